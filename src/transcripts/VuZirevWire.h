#pragma once

#include "transcripts/TranscriptDocument.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

// The JSON bodies exchanged with the transcription service. Every response field is required; a
// missing key, a wrongly typed value or an unparsable UUID fails decoding with a
// TranscriptionSystemError; unknown keys are ignored. UUIDs are written in upper case and read in
// either case.
namespace vuzirev
{

struct Intent {
    QString sourceSHA256;
    qint64 bytes = 0;
    friend bool operator==(const Intent &, const Intent &) = default;
};

struct Upload {
    QUuid uploadID;
    friend bool operator==(const Upload &, const Upload &) = default;
};

struct Submission {
    QUuid uploadID;
    QString sourceSHA256;
    friend bool operator==(const Submission &, const Submission &) = default;
};

struct Accepted {
    QUuid jobID;
    friend bool operator==(const Accepted &, const Accepted &) = default;
};

struct Status {
    QString state;
    friend bool operator==(const Status &, const Status &) = default;
};

struct Result {
    QString sourceSHA256;
    TranscriptDocument document;
    friend bool operator==(const Result &, const Result &) = default;
};

QByteArray encode(const Intent &intent);
QByteArray encode(const Submission &submission);
// The acknowledgement of a saved result: {"sourceSHA256": hash}.
QByteArray encodeSavedAcknowledgement(const QString &sourceSHA256);

Intent decodeIntent(const QByteArray &body);
Upload decodeUpload(const QByteArray &body);
Submission decodeSubmission(const QByteArray &body);
Accepted decodeAccepted(const QByteArray &body);
Status decodeStatus(const QByteArray &body);
Result decodeResult(const QByteArray &body);

// Canonical UUID text: 36 characters with hyphens, upper case (bodies) or lower case (paths, keys).
QString upperUuid(const QUuid &id);
QString lowerUuid(const QUuid &id);
// Parses the canonical form in either case; nullopt for anything else.
std::optional<QUuid> parseUuid(const QString &text);

} // namespace vuzirev
