#include "transcripts/TranscriptionService.h"

#include "platform/BoundedRead.h"
#include "platform/FileCoordination.h"
#include "platform/LogCategories.h"
#include "platform/SerialQueue.h"
#include "transcripts/QueueCall.h"
#include "transcripts/TranscriptCachePaths.h"
#include "transcripts/TranscriptionErrors.h"
#include "transcripts/UploadCopies.h"
#include "transcripts/VuZirevTranscriptionClient.h"

#include "transcripts/RecordingAttributes.h"
#include "transcripts/VuZirevTranscriptJob.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

// What reading a recording's cache found: the cache file's presence and, when it decoded as a
// completed transcript, the document and whether it still belongs to the recording.
struct TranscriptionService::CacheOutcome {
    bool fileExists = false;
    std::optional<TranscriptDocument> document;
    bool matches = false;
};

TranscriptionService::TranscriptionService(QObject *parent) : QObject(parent)
{
    // Copies for upload that a process which is gone left behind.
    ioQueue().post([folder = QDir::tempPath()] { UploadCopies::removeStale(folder); });
}

TranscriptionService::~TranscriptionService()
{
    // A cancelled run may end synchronously and reach back here: it finds the service closing.
    m_closing = true;
    const QList<Job> jobs = m_jobs.values();
    for (const Job &job : jobs) {
        job.cancellation->cancel();
        // The runs may never get to their own clean-up once the application stops.
        UploadCopies::releaseOwnedBy(job.cancellation.get());
    }
}

void TranscriptionService::setClientProvider(ClientProvider provider)
{
    m_clientProvider = std::move(provider);
}

void TranscriptionService::setClientProvider(ClientMaker maker)
{
    if (!maker) {
        m_clientProvider = nullptr;
        return;
    }
    m_clientProvider = [maker]() -> QCoro::Task<std::shared_ptr<VuZirevTranscriptionClient>> { co_return maker(); };
}

std::optional<TranscriptDocument> TranscriptionService::document(const QUrl &recording) const
{
    const auto it = m_documents.constFind(recording);
    return it == m_documents.cend() ? std::nullopt : std::optional<TranscriptDocument>(*it);
}

std::optional<QString> TranscriptionService::progressLine(const QUrl &recording) const
{
    const auto it = m_progress.constFind(recording);
    return it == m_progress.cend() ? std::nullopt : std::optional<QString>(*it);
}

std::optional<QString> TranscriptionService::errorLine(const QUrl &recording) const
{
    const auto it = m_errors.constFind(recording);
    return it == m_errors.cend() ? std::nullopt : std::optional<QString>(*it);
}

void TranscriptionService::loadTranscript(const QUrl &recording)
{
    runLoad(recording);
}

void TranscriptionService::prepareTranscript(const ResolvedClip &clip)
{
    const QUrl recording = clip.url;
    if (m_jobs.contains(recording))
        return;
    auto cancellation = std::make_shared<CancellationToken>();
    m_jobs.insert(recording, Job{cancellation});
    runPrepare(recording, clip.cloud, cancellation);
}

void TranscriptionService::pauseTranscriptJob(const QUrl &recording)
{
    const auto it = m_jobs.constFind(recording);
    if (it == m_jobs.cend())
        return;
    // Held here: the run may end inside cancel() and drop the entry with its token.
    const std::shared_ptr<CancellationToken> cancellation = it->cancellation;
    cancellation->cancel();
}

QCoro::Task<TranscriptionService::CacheOutcome> TranscriptionService::readCache(const QUrl &recording)
{
    auto reading = QueueCall(ioQueue(), this, [recording] { return readCacheNow(recording); });
    co_return co_await reading;
}

QCoro::Task<> TranscriptionService::runLoad(QUrl recording)
{
    const QPointer<TranscriptionService> self(this);
    const CacheOutcome outcome = co_await readCache(recording);
    if (!self || self->m_closing)
        co_return;
    applyCacheOutcome(recording, outcome);
    Q_EMIT loadFinished(recording);
}

void TranscriptionService::applyCacheOutcome(const QUrl &recording, const CacheOutcome &outcome)
{
    if (!outcome.document)
        return;
    if (outcome.matches) {
        setDocument(recording, *outcome.document);
        removeError(recording);
    } else {
        // A transcript of what the recording was no longer stays on screen as if it were this one.
        if (m_documents.remove(recording) > 0)
            Q_EMIT documentsChanged();
        setError(recording, kMismatchText);
    }
}

QCoro::Task<> TranscriptionService::runPrepare(QUrl recording, CloudState cloud,
                                               std::shared_ptr<CancellationToken> cancellation)
{
    const QPointer<TranscriptionService> self(this);
    CacheOutcome outcome = co_await readCache(recording);
    if (!self || self->m_closing)
        co_return;
    // A recording copied without its times reads as changed, yet its bytes may be those the transcript
    // was made from: then the transcript is kept rather than paid for again.
    if (outcome.document && !outcome.matches && cloud == CloudState::Local) {
        auto refreshing = QueueCall(ioQueue(), this, [recording, document = *outcome.document] {
            return refreshTouchedTranscript(recording, document);
        });
        std::optional<TranscriptDocument> refreshed = co_await refreshing;
        if (!self || self->m_closing)
            co_return;
        if (refreshed) {
            outcome.document = std::move(refreshed);
            outcome.matches = true;
        }
    }
    applyCacheOutcome(recording, outcome);
    Q_EMIT loadFinished(recording);

    // A completed transcript of an earlier state of the recording does not block a new one: it is
    // kept beside, under another name, together with the job record that made it.
    bool outdatedKept = false;
    if (outcome.document && !outcome.matches && cloud == CloudState::Local) {
        auto keeping = QueueCall(ioQueue(), this, [recording] { return keepOutdatedCache(recording); });
        outdatedKept = co_await keeping;
        if (!self || self->m_closing)
            co_return;
    }

    QString refusal;
    if (m_documents.contains(recording))
        refusal = QString(); // already shown: nothing more to do
    else if (outcome.fileExists && !outdatedKept)
        refusal = kCacheInTheWayText;
    else if (cloud != CloudState::Local)
        refusal = kDownloadFirstText;
    else if (cancellation->isCancelled())
        refusal = kPausedText;
    if (m_documents.contains(recording) || !refusal.isEmpty()) {
        if (!refusal.isEmpty())
            setError(recording, refusal);
        m_jobs.remove(recording);
        Q_EMIT jobFinished(recording);
        co_return;
    }

    removeError(recording);
    setProgress(recording, kPreparingText);
    co_await transcriptionJobTask(recording, cancellation);
}

QCoro::Task<> TranscriptionService::transcriptionJobTask(QUrl recording,
                                                         std::shared_ptr<CancellationToken> cancellation)
{
    const QPointer<TranscriptionService> self(this);
    std::optional<TranscriptDocument> document;
    QString failure;
    try {
        if (!m_clientProvider)
            throw TranscriptError(kNotConfiguredText);
        auto providing = m_clientProvider();
        const std::shared_ptr<VuZirevTranscriptionClient> client = co_await providing;
        if (!self || self->m_closing)
            co_return;
        if (!client)
            throw TranscriptError(kNotConfiguredText);
        // Named, not converted inside the co_await (see VuZirevTranscriptionClient::send).
        const VuZirevTranscriptionClient::Progress progress = [self, recording](const QString &line) {
            if (self && self->m_jobs.contains(recording))
                self->setProgress(recording, line);
        };
        auto run = client->transcribe(recording, progress, cancellation);
        document = co_await run;
    } catch (const TranscriptionCancelled &) {
        failure = kPausedText;
    } catch (const TranscriptionFailure &error) {
        failure = error.localizedDescription();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self || self->m_closing)
        co_return;
    if (document) {
        setDocument(recording, *document);
    } else {
        qCInfo(lcTranscripts) << "transcription ended" << recording << failure;
        setError(recording, failure);
    }
    finishTranscriptTask(recording);
}

void TranscriptionService::finishTranscriptTask(const QUrl &recording)
{
    m_jobs.remove(recording);
    removeProgress(recording);
    Q_EMIT jobFinished(recording);
}

// Stores the value under the recording; true when that changed what the map held.
template <typename Value>
static bool insertIfChanged(QHash<QUrl, Value> &map, const QUrl &recording, const Value &value)
{
    const auto it = map.constFind(recording);
    if (it != map.cend() && *it == value)
        return false;
    map.insert(recording, value);
    return true;
}

void TranscriptionService::setDocument(const QUrl &recording, const TranscriptDocument &document)
{
    if (insertIfChanged(m_documents, recording, document))
        Q_EMIT documentsChanged();
}

void TranscriptionService::setProgress(const QUrl &recording, const QString &line)
{
    if (insertIfChanged(m_progress, recording, line))
        Q_EMIT progressChanged();
}

void TranscriptionService::removeProgress(const QUrl &recording)
{
    if (m_progress.remove(recording) > 0)
        Q_EMIT progressChanged();
}

void TranscriptionService::setError(const QUrl &recording, const QString &line)
{
    if (insertIfChanged(m_errors, recording, line))
        Q_EMIT errorsChanged();
}

void TranscriptionService::removeError(const QUrl &recording)
{
    if (m_errors.remove(recording) > 0)
        Q_EMIT errorsChanged();
}

// Runs on the file queue. The transcript's recorded size and time are those its job record was made
// for; when the recording still has that size and its bytes still hash to the record's, only its
// modification time moved (a copy that did not keep it, a touch). The transcript and the record then
// take the new time, so that neither reads as changed again. None when anything differs or cannot be
// read or written: the caller goes on as for a changed recording.
std::optional<TranscriptDocument> TranscriptionService::refreshTouchedTranscript(const QUrl &recording,
                                                                                 const TranscriptDocument &document)
{
    const QString path = recording.toLocalFile();
    const TranscriptCachePaths paths = TranscriptCachePaths::forRecording(recording);
    const std::optional<RecordingAttributes> now = readRecordingAttributes(path);
    if (!now || !now->size || document.sourceFilename != QFileInfo(path).fileName() || document.sourceSize != now->size)
        return std::nullopt;
    QString error;
    const std::optional<QByteArray> bytes =
        readFileWithLimit(paths.jobRecord, VuZirevTranscriptionClient::kMaxJobRecordBytes, &error);
    if (!bytes)
        return std::nullopt;
    VuZirevTranscriptJob job;
    try {
        job = VuZirevTranscriptJob::fromJson(*bytes);
        // The transcript came from this record's job: it was stamped with the times the record holds.
        if (!job.jobID || job.sourceSize != *now->size || job.sourceModified != document.sourceModified ||
            VuZirevTranscriptionClient::sha256HexOfFile(path) != job.sourceHash)
            return std::nullopt;
    } catch (const TranscriptionFailure &failure) {
        qCInfo(lcTranscripts) << "cannot check the recording against its job" << failure.localizedDescription();
        return std::nullopt;
    }
    TranscriptDocument refreshed = document;
    refreshed.sourceModified = now->modified;
    job.sourceModified = now->modified;
    // The record first: should the transcript then fail to be written, the next preparation finds the
    // record in step with the recording and resumes its job rather than starting another.
    if (!writeFileAtomically(paths.jobRecord, job.toJson(), &error) ||
        !writeFileAtomically(paths.transcriptFile, transcriptDocumentJson(refreshed), &error)) {
        qCWarning(lcTranscripts) << "could not refresh the transcript's recording time" << error;
        return std::nullopt;
    }
    qCInfo(lcTranscripts) << "recording touched, content unchanged; transcript kept" << paths.transcriptFile;
    return refreshed;
}

// Runs on the file queue: renames the transcript (and a job record made for another state of the
// recording) to "<name>.outdated-<UTC time>", so nothing is lost and preparing starts afresh.
bool TranscriptionService::keepOutdatedCache(const QUrl &recording)
{
    const TranscriptCachePaths paths = TranscriptCachePaths::forRecording(recording);
    const QString suffix =
        QStringLiteral(".outdated-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    if (!QFile::rename(paths.transcriptFile, paths.transcriptFile + suffix)) {
        qCWarning(lcTranscripts) << "could not keep the outdated transcript aside" << paths.transcriptFile;
        return false;
    }
    QString error;
    const std::optional<QByteArray> bytes = readFileWithLimit(paths.jobRecord, kMaxCacheBytes, &error);
    const std::optional<RecordingAttributes> now = readRecordingAttributes(recording.toLocalFile());
    if (bytes && now) {
        try {
            const VuZirevTranscriptJob job = VuZirevTranscriptJob::fromJson(*bytes);
            if (now->size != job.sourceSize || now->modified != job.sourceModified)
                QFile::rename(paths.jobRecord, paths.jobRecord + suffix);
        } catch (const TranscriptionFailure &) {
            // Not ours to judge: the run reports an unreadable record itself.
        }
    }
    return true;
}

// Runs on the file queue: reads, decodes and checks the cache; never changes it.
TranscriptionService::CacheOutcome TranscriptionService::readCacheNow(const QUrl &recording)
{
    TranscriptionService::CacheOutcome outcome;
    if (!recording.isLocalFile())
        return outcome;
    const QString path = TranscriptCachePaths::forRecording(recording).transcriptFile;
    // The file's presence decides whether preparing would overwrite something, whatever it holds.
    outcome.fileExists = QFileInfo::exists(path);
    QString error;
    const std::optional<QByteArray> bytes = readFileWithLimit(path, kMaxCacheBytes, &error);
    if (!bytes) {
        if (outcome.fileExists)
            qCInfo(lcTranscripts) << "ignoring transcript cache" << path << error;
        return outcome;
    }
    std::optional<TranscriptDocument> document = transcriptDocumentFromJson(*bytes, &error);
    if (!document) {
        qCInfo(lcTranscripts) << "ignoring transcript cache" << path << error;
        return outcome;
    }
    if (document->status != kTranscriptStatusCompleted)
        return outcome;
    outcome.matches = document->transcriptMatchesRecording(recording);
    outcome.document = std::move(document);
    return outcome;
}
