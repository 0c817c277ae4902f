/*
 * Converts transcripts between structs and JSON, and tests whether a saved transcript still
 * belongs to a recording on disk. Reading goes from bytes through the JSON parser to documentFrom
 * and wordFrom, whose small typed getters throw DecodeFailure at the first bad value; the two
 * public decode functions catch it and return nullopt with the reason. Writing goes the other way
 * and leaves out optionals that hold nothing. Key names are spelled out in the encoder and again
 * in the decoder, so a new field must be added on both sides.
 */
#include "transcripts/TranscriptDocument.h"

#include "transcripts/RecordingAttributes.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace
{

// Carries a decoding error from any depth up to the public decode functions, which turn it into
// nullopt. A new caller of the helpers below needs the same catch, or the exception escapes.
struct DecodeFailure {
    QString reason;
};

// Qt reports every JSON number as a double, so whole values are told apart by truncation: 5 and
// 5.0 pass, 5.5 fails. The bound is 2^53, beyond which a double can't hold every whole number.
bool isWholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    return std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= 9007199254740992.0;
}

// With required set, an explicit null counts as missing just like an absent key, so both give the
// same message.
QJsonValue member(const QJsonObject &object, const QString &key, bool required)
{
    const QJsonValue value = object.value(key);
    if (required && (value.isUndefined() || value.isNull()))
        throw DecodeFailure{QStringLiteral("missing \"%1\"").arg(key)};
    return value;
}

QString requiredString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = member(object, key, true);
    if (!value.isString())
        throw DecodeFailure{QStringLiteral("\"%1\" is not a string").arg(key)};
    return value.toString();
}

qint64 requiredInteger(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = member(object, key, true);
    if (!isWholeNumber(value))
        throw DecodeFailure{QStringLiteral("\"%1\" is not an integer").arg(key)};
    return value.toInteger();
}

bool absent(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

std::optional<QString> optionalString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (absent(value))
        return std::nullopt;
    if (!value.isString())
        throw DecodeFailure{QStringLiteral("\"%1\" is not a string").arg(key)};
    return value.toString();
}

std::optional<double> optionalDouble(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (absent(value))
        return std::nullopt;
    if (!value.isDouble())
        throw DecodeFailure{QStringLiteral("\"%1\" is not a number").arg(key)};
    return value.toDouble();
}

std::optional<qint64> optionalInteger(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (absent(value))
        return std::nullopt;
    if (!isWholeNumber(value))
        throw DecodeFailure{QStringLiteral("\"%1\" is not an integer").arg(key)};
    return value.toInteger();
}

QJsonObject objectOf(const QJsonValue &value, const QString &what)
{
    if (!value.isObject())
        throw DecodeFailure{QStringLiteral("%1 is not an object").arg(what)};
    return value.toObject();
}

TranscriptWord wordFrom(const QJsonValue &value)
{
    const QJsonObject object = objectOf(value, QStringLiteral("word"));
    TranscriptWord word;
    word.text = requiredString(object, QStringLiteral("text"));
    word.start = requiredInteger(object, QStringLiteral("start"));
    word.end = requiredInteger(object, QStringLiteral("end"));
    word.confidence = optionalDouble(object, QStringLiteral("confidence"));
    word.speaker = optionalString(object, QStringLiteral("speaker"));
    return word;
}

TranscriptDocument documentFrom(const QJsonValue &value)
{
    const QJsonObject object = objectOf(value, QStringLiteral("document"));
    TranscriptDocument document;
    document.id = requiredString(object, QStringLiteral("id"));
    document.status = requiredString(object, QStringLiteral("status"));
    document.text = optionalString(object, QStringLiteral("text"));
    const QJsonValue words = object.value(QStringLiteral("words"));
    // A missing list leaves document.words without a value, while [] gives a present list with no
    // words, and the encoder keeps that difference. One bad word throws out of the loop and
    // rejects the whole document.
    if (!absent(words)) {
        if (!words.isArray())
            throw DecodeFailure{QStringLiteral("\"words\" is not an array")};
        QList<TranscriptWord> list;
        const QJsonArray array = words.toArray();
        list.reserve(array.size());
        for (const QJsonValue &item : array)
            list.append(wordFrom(item));
        document.words = std::move(list);
    }
    document.audio_duration = optionalDouble(object, QStringLiteral("audio_duration"));
    document.speech_model_used = optionalString(object, QStringLiteral("speech_model_used"));
    document.sourceFilename = optionalString(object, QStringLiteral("sourceFilename"));
    document.sourceSize = optionalInteger(object, QStringLiteral("sourceSize"));
    document.sourceModified = optionalDouble(object, QStringLiteral("sourceModified"));
    return document;
}

// T must be a type QJsonValue can be built from; here it serves QString, double and qint64.
template <typename T> void putOptional(QJsonObject &object, const QString &key, const std::optional<T> &value)
{
    if (value)
        object.insert(key, QJsonValue(*value));
}

} // namespace

QJsonObject encodeTranscriptWord(const TranscriptWord &word)
{
    QJsonObject object;
    object.insert(QStringLiteral("text"), word.text);
    object.insert(QStringLiteral("start"), word.start);
    object.insert(QStringLiteral("end"), word.end);
    putOptional(object, QStringLiteral("confidence"), word.confidence);
    putOptional(object, QStringLiteral("speaker"), word.speaker);
    return object;
}

QJsonObject encodeTranscriptDocument(const TranscriptDocument &document)
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), document.id);
    object.insert(QStringLiteral("status"), document.status);
    putOptional(object, QStringLiteral("text"), document.text);
    if (document.words) {
        QJsonArray words;
        for (const TranscriptWord &word : *document.words)
            words.append(encodeTranscriptWord(word));
        object.insert(QStringLiteral("words"), words);
    }
    putOptional(object, QStringLiteral("audio_duration"), document.audio_duration);
    putOptional(object, QStringLiteral("speech_model_used"), document.speech_model_used);
    putOptional(object, QStringLiteral("sourceFilename"), document.sourceFilename);
    putOptional(object, QStringLiteral("sourceSize"), document.sourceSize);
    putOptional(object, QStringLiteral("sourceModified"), document.sourceModified);
    return object;
}

std::optional<TranscriptWord> decodeTranscriptWord(const QJsonValue &value, QString *error)
{
    try {
        return wordFrom(value);
    } catch (const DecodeFailure &failure) {
        if (error)
            *error = failure.reason;
        return std::nullopt;
    }
}

std::optional<TranscriptDocument> decodeTranscriptDocument(const QJsonValue &value, QString *error)
{
    try {
        return documentFrom(value);
    } catch (const DecodeFailure &failure) {
        if (error)
            *error = failure.reason;
        return std::nullopt;
    }
}

QByteArray transcriptDocumentJson(const TranscriptDocument &document)
{
    return QJsonDocument(encodeTranscriptDocument(document)).toJson(QJsonDocument::Compact);
}

std::optional<TranscriptDocument> transcriptDocumentFromJson(const QByteArray &bytes, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &parseError);
    // Syntax errors are reported with Qt's own text. A well-formed array at the top level gets
    // past this check and is refused by the next one.
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = parseError.errorString();
        return std::nullopt;
    }
    if (!json.isObject()) {
        if (error)
            *error = QStringLiteral("document is not an object");
        return std::nullopt;
    }
    return decodeTranscriptDocument(json.object(), error);
}

// A document lacking a source name or size never matches, since nothing ties it to the file. The
// attributes are read from disk on each call, so the answer can change between two calls.
bool TranscriptDocument::transcriptMatchesRecording(const QUrl &recording) const
{
    if (!recording.isLocalFile())
        return false;
    const QString path = recording.toLocalFile();
    const std::optional<RecordingAttributes> attributes = readRecordingAttributes(path);
    // No size means the path is a folder or another non-regular file, so it is refused like an
    // unreadable one.
    if (!attributes || !attributes->size)
        return false;
    if (!sourceFilename || *sourceFilename != recording.fileName())
        return false;
    if (!sourceSize || *sourceSize != *attributes->size)
        return false;
    // With a time missing on either side, the equal name and size already checked are enough.
    if (!sourceModified || !attributes->modified)
        return true;
    // The limit itself is excluded: times of 100.0 and 101.9 match, 100.0 and 102.0 don't. The
    // difference is absolute, so the file may be older or newer.
    return std::fabs(*sourceModified - *attributes->modified) < 2.0;
}
