/*
 * Translates between the service's JSON bodies and the plain structs used by the client. Encoders
 * build a compact object; decoders parse the body with objectOf and fetch each member through a
 * typed accessor that throws TranscriptionSystemError when the member is missing or has the wrong
 * type. Members that are not asked for are ignored. Only the form is checked here, so whether a
 * hash or state fits the run is left to the caller.
 */
#include "transcripts/VuZirevWire.h"

#include "transcripts/TranscriptionErrors.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

namespace vuzirev
{

namespace
{

[[noreturn]] void fail(const QString &what)
{
    throw TranscriptionSystemError(
        QStringLiteral("The data couldn’t be read because it isn’t in the correct format (%1).").arg(what));
}

QJsonObject objectOf(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        fail(error.errorString());
    if (!json.isObject())
        fail(QStringLiteral("not an object"));
    return json.object();
}

// A missing key gives an undefined value, which is no string either, so absent and mistyped
// members fail alike with the key in the message.
QString stringAt(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        fail(QStringLiteral("\"%1\"").arg(key));
    return value.toString();
}

QUuid uuidAt(const QJsonObject &object, const QString &key)
{
    const std::optional<QUuid> id = parseUuid(stringAt(object, key));
    if (!id)
        fail(QStringLiteral("\"%1\"").arg(key));
    return *id;
}

qint64 integerAt(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    const double d = value.toDouble();
    if (!value.isDouble() || !std::isfinite(d) || std::trunc(d) != d)
        fail(QStringLiteral("\"%1\"").arg(key));
    return value.toInteger();
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// Upper case is the form for JSON bodies and the job record, lowerUuid the one for request paths;
// parseUuid reads both.
QString upperUuid(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString lowerUuid(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toLower();
}

std::optional<QUuid> parseUuid(const QString &text)
{
    static const QRegularExpression canonical(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    // The pattern comes first because QUuid::fromString also takes other spellings, such as one in
    // braces, and answers malformed text with a null UUID instead of an error.
    if (!canonical.match(text).hasMatch())
        return std::nullopt;
    return QUuid::fromString(text);
}

QByteArray encode(const Intent &intent)
{
    return compact(
        QJsonObject{{QStringLiteral("sourceSHA256"), intent.sourceSHA256}, {QStringLiteral("bytes"), intent.bytes}});
}

QByteArray encode(const Submission &submission)
{
    return compact(QJsonObject{{QStringLiteral("uploadID"), upperUuid(submission.uploadID)},
                               {QStringLiteral("sourceSHA256"), submission.sourceSHA256}});
}

QByteArray encodeSavedAcknowledgement(const QString &sourceSHA256)
{
    return compact(QJsonObject{{QStringLiteral("sourceSHA256"), sourceSHA256}});
}

Intent decodeIntent(const QByteArray &body)
{
    const QJsonObject object = objectOf(body);
    return Intent{stringAt(object, QStringLiteral("sourceSHA256")), integerAt(object, QStringLiteral("bytes"))};
}

Upload decodeUpload(const QByteArray &body)
{
    return Upload{uuidAt(objectOf(body), QStringLiteral("uploadID"))};
}

Submission decodeSubmission(const QByteArray &body)
{
    const QJsonObject object = objectOf(body);
    return Submission{uuidAt(object, QStringLiteral("uploadID")), stringAt(object, QStringLiteral("sourceSHA256"))};
}

Accepted decodeAccepted(const QByteArray &body)
{
    return Accepted{uuidAt(objectOf(body), QStringLiteral("jobID"))};
}

Status decodeStatus(const QByteArray &body)
{
    // Any string is accepted as a state; pollPhase decides what it means.
    return Status{stringAt(objectOf(body), QStringLiteral("state"))};
}

Result decodeResult(const QByteArray &body)
{
    const QJsonObject object = objectOf(body);
    Result result;
    result.sourceSHA256 = stringAt(object, QStringLiteral("sourceSHA256"));
    QString error;
    const std::optional<TranscriptDocument> document =
        decodeTranscriptDocument(object.value(QStringLiteral("document")), &error);
    // The document has its own decoder, which reports through an error string; it is turned into
    // the same exception as other malformed members.
    if (!document)
        fail(QStringLiteral("\"document\": %1").arg(error));
    result.document = *document;
    return result;
}

} // namespace vuzirev
