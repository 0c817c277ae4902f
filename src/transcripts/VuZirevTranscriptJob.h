#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>

// The record of one recording's transcription job, kept beside its transcript so that a later run
// continues the same job with the same idempotency key.
struct VuZirevTranscriptJob {
    QUuid operationID; // idempotency key of every state-changing request; never changes
    std::optional<QUuid> uploadID;
    std::optional<QUuid> jobID;
    std::optional<bool> submissionPending; // only true counts
    QString environment;
    QString sourceHash; // 64 lower-case hexadecimal digits
    qint64 sourceSize = 0;
    std::optional<double> sourceModified; // seconds since 1970; compared exactly between runs

    bool isSubmissionPending() const { return submissionPending.value_or(false); }

    // Compact JSON, optional fields without a value left out, UUIDs upper case.
    QByteArray toJson() const;
    // Throws TranscriptionSystemError when the bytes are not a valid record.
    static VuZirevTranscriptJob fromJson(const QByteArray &bytes);

    friend bool operator==(const VuZirevTranscriptJob &, const VuZirevTranscriptJob &) = default;
};
