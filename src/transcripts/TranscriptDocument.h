#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// One timed word of a transcript. Times are whole milliseconds from the start of the recording.
struct TranscriptWord {
    QString text;
    qint64 start = 0;
    qint64 end = 0;
    std::optional<double> confidence;
    std::optional<QString> speaker;

    friend bool operator==(const TranscriptWord &, const TranscriptWord &) = default;
};

// A saved transcript: what the service returned, stamped with the recording it was made from.
struct TranscriptDocument {
    QString id;
    QString status; // "completed" when usable
    std::optional<QString> text;
    std::optional<QList<TranscriptWord>> words; // ascending by start
    std::optional<double> audio_duration;
    std::optional<QString> speech_model_used;
    std::optional<QString> sourceFilename;
    std::optional<qint64> sourceSize;
    std::optional<double> sourceModified; // seconds since 1970-01-01 00:00 UTC

    // Whether this document was made from the file at the URL in its present state: same name,
    // same size, modification time within 2 seconds (when both sides know one).
    bool transcriptMatchesRecording(const QUrl &recording) const;

    friend bool operator==(const TranscriptDocument &, const TranscriptDocument &) = default;
};

inline const QString kTranscriptStatusCompleted = QStringLiteral("completed");

// JSON form: keys are the field names; optional fields without a value are left out. Decoding
// fails as a whole (nullopt, with a reason when asked) on a missing required key or a wrongly typed
// value; null counts as "no value" for optional keys; unknown keys are ignored.
QJsonObject encodeTranscriptWord(const TranscriptWord &word);
QJsonObject encodeTranscriptDocument(const TranscriptDocument &document);
std::optional<TranscriptWord> decodeTranscriptWord(const QJsonValue &value, QString *error = nullptr);
std::optional<TranscriptDocument> decodeTranscriptDocument(const QJsonValue &value, QString *error = nullptr);

// Compact JSON bytes of a document, and the document read back from bytes.
QByteArray transcriptDocumentJson(const TranscriptDocument &document);
std::optional<TranscriptDocument> transcriptDocumentFromJson(const QByteArray &bytes, QString *error = nullptr);
