#pragma once

#include "transcripts/TranscriptDocument.h"
#include "transcripts/TranscriptionErrors.h"
#include "transcripts/VuZirevTranscriptJob.h"
#include "transcripts/VuZirevWire.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class CancellationToken;
class SerialQueue;
class VuZirevAPI;

// Timing of a client's job runs; tests shorten the wait between polls.
struct VuZirevClientOptions {
    std::chrono::milliseconds pollInterval{5000};
};

// Turns one recording into a verified, word-timed transcript through the service's
// upload-and-job protocol and caches it beside the recording. Every step the service accepted is
// written to the job record at once, so an interrupted run resumes where it stopped with the same
// idempotency key. The run's control flow lives on the creating (GUI) thread; hashing, copying and
// every file read and write run on the client's own serial queue.
class VuZirevTranscriptionClient
{
public:
    using Intent = vuzirev::Intent;
    using Upload = vuzirev::Upload;
    using Submission = vuzirev::Submission;
    using Accepted = vuzirev::Accepted;
    using Status = vuzirev::Status;
    using Result = vuzirev::Result;
    // Called on the GUI thread with each progress line.
    using Progress = std::function<void(const QString &)>;

    using Options = VuZirevClientOptions;

    static constexpr qint64 kMaxRecordingBytes = 1073741824; // 1 GiB
    static constexpr qint64 kHashChunkBytes = 1048576;
    static constexpr double kMaxAudioDuration = 14400;
    // A job record is a few hundred bytes; anything far larger is not one of ours.
    static constexpr qint64 kMaxJobRecordBytes = 1048576;

    static inline const QString kTooLargeText = QStringLiteral("Choose an audio file no larger than 1 GiB.");
    static inline const QString kRecordChangedText = QStringLiteral(
        "This recording or service environment changed. The existing transcription job has been preserved.");
    static inline const QString kChangedBeforeUploadText =
        QStringLiteral("The recording changed before upload. Its job has been preserved.");
    static inline const QString kDidNotCompleteText =
        QStringLiteral("This transcription did not complete. Its job record is preserved; contact Pindrove before "
                       "creating a replacement.");
    static inline const QString kReconcilingText = QStringLiteral(
        "Pindrove is reconciling an uncertain submission. Resume this same job later; do not create a duplicate.");
    static inline const QString kNotVerifiedText = QStringLiteral(
        "The transcript or source recording could not be verified. The server job is preserved for recovery.");
    static inline const QString kSourceChangedText =
        QStringLiteral("The source recording changed. The completed job remains available for recovery.");
    static inline const QString kTranscriptAppearedText =
        QStringLiteral("A transcript was saved while this job ran. Both results have been preserved; reload the "
                       "existing transcript.");

    static inline const QString kCheckingText = QStringLiteral("Checking recording…");
    static inline const QString kUploadingText = QStringLiteral("Uploading recording to Pindrove…");
    static inline const QString kStartingText = QStringLiteral("Starting sponsored transcription…");
    static inline const QString kProcessingText = QStringLiteral("Sponsored transcription is processing…");

    // tokenSource: where the token came from, named when the service refuses it.
    VuZirevTranscriptionClient(std::shared_ptr<VuZirevAPI> api, QString token, QString environment,
                               Options options = {}, TokenSource tokenSource = TokenSource::Keyring);
    ~VuZirevTranscriptionClient();
    VuZirevTranscriptionClient(const VuZirevTranscriptionClient &) = delete;
    VuZirevTranscriptionClient &operator=(const VuZirevTranscriptionClient &) = delete;

    const QString &environment() const { return m_environment; }
    const QString &token() const { return m_token; }
    TokenSource tokenSource() const { return m_tokenSource; }

    // The verified document as written to the transcript file. Throws TranscriptError with the
    // operator's text, TranscriptionRequestError, TranscriptionSystemError (files, JSON, network)
    // and TranscriptionCancelled. Must be awaited on the thread that made the client.
    QCoro::Task<TranscriptDocument> transcribe(QUrl recording, Progress progress,
                                               std::shared_ptr<CancellationToken> cancellation);

    // SHA-256 of the file's bytes as 64 lower-case hexadecimal digits, read in 1 MiB chunks. Throws
    // TranscriptionSystemError when the file cannot be opened or read.
    static QString sha256HexOfFile(const QString &path);

private:
    struct Run;

    struct Call {
        QString path;
        QByteArray method;
        std::optional<QByteArray> body;
        std::optional<QString> uploadFile;
        QUuid key;
    };

    QCoro::Task<QByteArray> send(Run &run, Call call);
    QCoro::Task<> writeRecord(Run &run);
    QCoro::Task<> uploadPhase(Run &run);
    QCoro::Task<> submitPhase(Run &run);
    QCoro::Task<> pollPhase(Run &run);
    QCoro::Task<TranscriptDocument> resultPhase(Run &run);
    QCoro::Task<> waitBetweenPolls(Run &run);

    std::shared_ptr<VuZirevAPI> m_api;
    QString m_token;
    TokenSource m_tokenSource;
    QString m_environment;
    Options m_options;
    std::unique_ptr<SerialQueue> m_queue;
    std::unique_ptr<QObject> m_home; // resumption context on the creating thread
};
