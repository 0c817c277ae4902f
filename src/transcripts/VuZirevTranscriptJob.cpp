/*
 * Converts a job record to compact JSON and back, strictly enough that a damaged record stops a
 * run instead of being taken for a new job. Reading fills the record field by field, and the first
 * field that is missing or of the wrong type throws with its key in the message. Optional fields
 * may also be absent or null, and both come back as no value.
 */
#include "transcripts/VuZirevTranscriptJob.h"

#include "transcripts/TranscriptionErrors.h"
#include "transcripts/VuZirevWire.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace
{

[[noreturn]] void fail(const QString &what)
{
    throw TranscriptionSystemError(
        QStringLiteral("The transcription job record couldn’t be read because it isn’t in the correct format (%1).")
            .arg(what));
}

std::optional<QUuid> optionalUuid(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    // A value of another type and a string that is no UUID both end up empty here, so a damaged ID
    // fails and is not mistaken for an absent one.
    const std::optional<QUuid> id = value.isString() ? vuzirev::parseUuid(value.toString()) : std::nullopt;
    if (!id)
        fail(key);
    return id;
}

} // namespace

QByteArray VuZirevTranscriptJob::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("operationID"), vuzirev::upperUuid(operationID));
    if (uploadID)
        object.insert(QStringLiteral("uploadID"), vuzirev::upperUuid(*uploadID));
    if (jobID)
        object.insert(QStringLiteral("jobID"), vuzirev::upperUuid(*jobID));
    // Tests whether a value is present, not whether it is true: a stored false is written out and
    // survives the round trip.
    if (submissionPending)
        object.insert(QStringLiteral("submissionPending"), *submissionPending);
    object.insert(QStringLiteral("environment"), environment);
    object.insert(QStringLiteral("sourceHash"), sourceHash);
    object.insert(QStringLiteral("sourceSize"), sourceSize);
    if (sourceModified)
        object.insert(QStringLiteral("sourceModified"), *sourceModified);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

VuZirevTranscriptJob VuZirevTranscriptJob::fromJson(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        fail(error.errorString());
    if (!json.isObject())
        fail(QStringLiteral("not an object"));
    const QJsonObject object = json.object();

    VuZirevTranscriptJob job;
    const QJsonValue operation = object.value(QStringLiteral("operationID"));
    const std::optional<QUuid> operationID =
        operation.isString() ? vuzirev::parseUuid(operation.toString()) : std::nullopt;
    if (!operationID)
        fail(QStringLiteral("operationID"));
    job.operationID = *operationID;
    job.uploadID = optionalUuid(object, QStringLiteral("uploadID"));
    job.jobID = optionalUuid(object, QStringLiteral("jobID"));
    const QJsonValue pending = object.value(QStringLiteral("submissionPending"));
    // Only a JSON boolean is taken; 1 or "true" fails, since a misread flag would send the resumed
    // run down the wrong path.
    if (pending.isBool())
        job.submissionPending = pending.toBool();
    else if (!pending.isUndefined() && !pending.isNull())
        fail(QStringLiteral("submissionPending"));
    const QJsonValue environment = object.value(QStringLiteral("environment"));
    if (!environment.isString())
        fail(QStringLiteral("environment"));
    job.environment = environment.toString();
    const QJsonValue hash = object.value(QStringLiteral("sourceHash"));
    if (!hash.isString())
        fail(QStringLiteral("sourceHash"));
    job.sourceHash = hash.toString();
    const QJsonValue size = object.value(QStringLiteral("sourceSize"));
    // isDouble holds for every JSON number, so whole values are told apart by truncation: 12.0
    // passes as 12, while 12.5 fails.
    if (!size.isDouble() || !std::isfinite(size.toDouble()) || std::trunc(size.toDouble()) != size.toDouble())
        fail(QStringLiteral("sourceSize"));
    job.sourceSize = size.toInteger();
    const QJsonValue modified = object.value(QStringLiteral("sourceModified"));
    if (modified.isDouble())
        job.sourceModified = modified.toDouble();
    else if (!modified.isUndefined() && !modified.isNull())
        fail(QStringLiteral("sourceModified"));
    return job;
}
