#pragma once

#include "model/LibraryTypes.h"
#include "transcripts/TranscriptDocument.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class CancellationToken;
class VuZirevTranscriptionClient;

// The application's one owner of transcripts, keyed by a recording's file URL: the transcript
// shown, the running job's progress line, the latest error line. Loads the cache beside a
// recording, starts, pauses and (by preparing again) resumes transcription jobs. GUI thread only;
// cache files are read on the file queue, the job's own file work runs on its client's queue.
class TranscriptionService : public QObject
{
    Q_OBJECT
public:
    // A cached transcript comes from one service answer, which may hold at most 32 MiB; a cache file
    // far larger is not ours and is never read whole.
    static constexpr qint64 kMaxCacheBytes = 64 * 1024 * 1024;
    // Yields an authenticated client each time a job run starts (it may await the keyring); throws a
    // TranscriptionFailure (e.g. TranscriptError) when none can be made.
    using ClientProvider = std::function<QCoro::Task<std::shared_ptr<VuZirevTranscriptionClient>>()>;
    // The same, for a provider that has its client at hand at once.
    using ClientMaker = std::function<std::shared_ptr<VuZirevTranscriptionClient>()>;

    static inline const QString kMismatchText = QStringLiteral(
        "The recording changed since this transcript was prepared. The previous transcript is preserved.");
    static inline const QString kCacheInTheWayText =
        QStringLiteral("The existing transcript does not match this recording. Preserve or move that cache before "
                       "preparing a replacement.");
    static inline const QString kDownloadFirstText = QStringLiteral("Download this recording before transcribing.");
    static inline const QString kPreparingText = QStringLiteral("Preparing recording…");
    static inline const QString kPausedText = QStringLiteral(
        "Paused waiting for this job. Resume to retrieve the result; the server may continue processing.");
    static inline const QString kNotConfiguredText = QStringLiteral("Transcription is not set up on this computer.");

    explicit TranscriptionService(QObject *parent = nullptr);
    ~TranscriptionService() override;

    void setClientProvider(ClientProvider provider);
    void setClientProvider(ClientMaker maker);
    bool hasClientProvider() const { return bool(m_clientProvider); }

    const QHash<QUrl, TranscriptDocument> &documents() const { return m_documents; }
    const QHash<QUrl, QString> &progress() const { return m_progress; }
    const QHash<QUrl, QString> &errors() const { return m_errors; }
    bool hasTranscript(const QUrl &recording) const { return m_documents.contains(recording); }
    std::optional<TranscriptDocument> document(const QUrl &recording) const;
    std::optional<QString> progressLine(const QUrl &recording) const;
    std::optional<QString> errorLine(const QUrl &recording) const;
    // True from prepareTranscript until its job (or its checks) ended.
    bool isRunning(const QUrl &recording) const { return m_jobs.contains(recording); }

    // Reads and checks the transcript cached beside the recording. Returns at once; the outcome
    // arrives with the change signals and then loadFinished(recording). A missing or undecodable
    // cache, or one whose status is not "completed", changes nothing.
    void loadTranscript(const QUrl &recording);
    // Starts a transcription job for the clip's file unless one runs, a transcript is loaded, a
    // cache is in the way, or the file is not on disk. Preparing again after a pause resumes the
    // same job from its job record.
    void prepareTranscript(const ResolvedClip &clip);
    // Stops waiting for the running job; the job and its record stay for a later prepare.
    void pauseTranscriptJob(const QUrl &recording);

Q_SIGNALS:
    void documentsChanged();
    void progressChanged();
    void errorsChanged();
    void loadFinished(const QUrl &recording);
    // A job run (or the checks before it) ended, whatever its outcome.
    void jobFinished(const QUrl &recording);

private:
    struct Job {
        std::shared_ptr<CancellationToken> cancellation;
    };
    struct CacheOutcome;

    QCoro::Task<> runLoad(QUrl recording);
    QCoro::Task<> runPrepare(QUrl recording, CloudState cloud, std::shared_ptr<CancellationToken> cancellation);
    QCoro::Task<> transcriptionJobTask(QUrl recording, std::shared_ptr<CancellationToken> cancellation);
    QCoro::Task<CacheOutcome> readCache(const QUrl &recording);
    static CacheOutcome readCacheNow(const QUrl &recording);
    static std::optional<TranscriptDocument> refreshTouchedTranscript(const QUrl &recording,
                                                                      const TranscriptDocument &document);
    static bool keepOutdatedCache(const QUrl &recording);
    void applyCacheOutcome(const QUrl &recording, const CacheOutcome &outcome);
    void finishTranscriptTask(const QUrl &recording);

    void setDocument(const QUrl &recording, const TranscriptDocument &document);
    void setProgress(const QUrl &recording, const QString &line);
    void removeProgress(const QUrl &recording);
    void setError(const QUrl &recording, const QString &line);
    void removeError(const QUrl &recording);

    ClientProvider m_clientProvider;
    QHash<QUrl, TranscriptDocument> m_documents;
    QHash<QUrl, QString> m_progress;
    QHash<QUrl, QString> m_errors;
    QHash<QUrl, Job> m_jobs;
    bool m_closing = false;
};
