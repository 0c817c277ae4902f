/*
 * Runs a transcription as a chain of coroutine phases that share one Run: measure and hash the
 * recording, load or create the job record, upload a private copy, submit the job, poll it, then
 * verify and save the result. The record decides where the chain is entered, and it is rewritten
 * after each step that a later run must not lose. Requests go through send, and file work goes
 * through QueueCall with captured copies, so the queue's thread does not touch the Run. Failures
 * travel as exceptions to the caller of transcribe.
 */
#include "transcripts/VuZirevTranscriptionClient.h"

#include "platform/BoundedRead.h"
#include "platform/ContinuousTimer.h"
#include "platform/FileCoordination.h"
#include "platform/LogCategories.h"
#include "platform/SerialQueue.h"
#include "transcripts/QueueCall.h"
#include "transcripts/RecordingAttributes.h"
#include "transcripts/TranscriptCachePaths.h"
#include "transcripts/TranscriptionErrors.h"
#include "transcripts/UploadCopies.h"
#include "transcripts/VuZirevAPI.h"

#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The state of one run of transcribe.
struct VuZirevTranscriptionClient::Run {
    QUrl recording;
    QString path;
    TranscriptCachePaths files;
    Progress progress;
    std::shared_ptr<CancellationToken> cancellation;
    // Size, modification time and hash are measured once at the start and stay the reference for
    // the run: the record, the upload copy, the result and the final look at the source are all
    // held against them.
    qint64 size = 0;
    std::optional<double> modified;
    QString hash;
    VuZirevTranscriptJob record;
    // Relative request path, "jobs/" and the lower-case job ID. It is set from the record on
    // resumption or by submitPhase, and must be set before pollPhase and resultPhase use it.
    QString jobPath;

    void report(const QString &line) const
    {
        if (progress)
            progress(line);
    }
    void checkCancellation() const
    {
        if (cancellation)
            cancellation->check();
    }
};

namespace
{

[[noreturn]] void failWithErrno(const QString &what, const QString &path, int err)
{
    throw TranscriptionSystemError(
        QStringLiteral("%1 “%2”: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(err))));
}

RecordingAttributes attributesOrThrow(const QString &path)
{
    QString error;
    const std::optional<RecordingAttributes> attributes = readRecordingAttributes(path, &error);
    if (!attributes)
        throw TranscriptionSystemError(error);
    return *attributes;
}

// The recording's bytes copied to a new file that only the owner may read (created 0600, so the
// copy is never readable by others, not even for a moment).
void copyPrivately(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw TranscriptionSystemError(QStringLiteral("%1: %2").arg(source, in.errorString()));
    const int fd = UploadCopies::create(target);
    // ECANCELED is sorted out first so that a cancelled run ends as a cancellation and not as a
    // file error.
    if (fd < 0 && errno == ECANCELED)
        throw TranscriptionCancelled();
    if (fd < 0)
        failWithErrno(QStringLiteral("Cannot create"), target, errno);
    QFile out;
    if (!out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw TranscriptionSystemError(QStringLiteral("%1: %2").arg(target, out.errorString()));
    }
    QByteArray chunk;
    for (;;) {
        chunk = in.read(VuZirevTranscriptionClient::kHashChunkBytes);
        // An empty read means either the end of the file or a failure. Without the look at error()
        // a read error would pass for a complete but shorter copy.
        if (chunk.isEmpty()) {
            if (in.error() != QFileDevice::NoError)
                throw TranscriptionSystemError(QStringLiteral("%1: %2").arg(source, in.errorString()));
            break;
        }
        if (out.write(chunk) != chunk.size())
            throw TranscriptionSystemError(QStringLiteral("%1: %2").arg(target, out.errorString()));
    }
    // QFile buffers writes, so an error such as a full disk may show only now; left to the
    // destructor, it would go unnoticed.
    if (!out.flush())
        throw TranscriptionSystemError(QStringLiteral("%1: %2").arg(target, out.errorString()));
    // The mode is set again in case the file existed with other rights (O_EXCL makes that unlikely).
    if (::fchmod(fd, 0600) != 0)
        failWithErrno(QStringLiteral("Cannot set permissions of"), target, errno);
}

bool sameModification(const std::optional<double> &a, const std::optional<double> &b)
{
    // Two absent times count as equal, while one absent and one present time differ.
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

// Accepts a result only if it names this recording's hash, is completed, has a duration above zero
// and up to the limit, and keeps its words inside that duration. A document without a word list
// passes as one with no words. Words are checked one at a time, so their order and overlaps are
// not examined.
bool resultVerifies(const vuzirev::Result &result, const QString &hash)
{
    if (result.sourceSHA256 != hash)
        return false;
    const TranscriptDocument &document = result.document;
    if (document.status != kTranscriptStatusCompleted)
        return false;
    if (!document.audio_duration)
        return false;
    const double duration = *document.audio_duration;
    if (!std::isfinite(duration) || !(duration > 0) || duration > VuZirevTranscriptionClient::kMaxAudioDuration)
        return false;
    // Word times are in milliseconds and the duration in seconds, with one second of tolerance at
    // the end: for a duration of 60, a word may end at 61000 but not at 61001.
    const double latestEnd = duration * 1000.0 + 1000.0;
    for (const TranscriptWord &word : document.words.value_or(QList<TranscriptWord>())) {
        if (word.start < 0 || word.end < word.start || static_cast<double>(word.end) > latestEnd)
            return false;
    }
    return true;
}

} // namespace

VuZirevTranscriptionClient::VuZirevTranscriptionClient(std::shared_ptr<VuZirevAPI> api, QString token,
                                                       QString environment, Options options, TokenSource tokenSource)
    : m_api(std::move(api)), m_token(std::move(token)), m_tokenSource(tokenSource),
      m_environment(std::move(environment)), m_options(options),
      m_queue(std::make_unique<SerialQueue>(QStringLiteral("ai.pindrove.bellwick.transcription"))),
      m_home(std::make_unique<QObject>())
{
}

// Defaulted here and not in the header, because unique_ptr needs the complete SerialQueue to
// delete it and the header only declares it.
VuZirevTranscriptionClient::~VuZirevTranscriptionClient() = default;

QString VuZirevTranscriptionClient::sha256HexOfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw TranscriptionSystemError(QStringLiteral("%1: %2").arg(path, file.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (;;) {
        const QByteArray chunk = file.read(kHashChunkBytes);
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                throw TranscriptionSystemError(QStringLiteral("%1: %2").arg(path, file.errorString()));
            break;
        }
        hash.addData(chunk);
    }
    return QString::fromLatin1(hash.result().toHex());
}

QCoro::Task<TranscriptDocument> VuZirevTranscriptionClient::transcribe(QUrl recording, Progress progress,
                                                                       std::shared_ptr<CancellationToken> cancellation)
{
    Run run;
    run.recording = recording;
    run.path = recording.toLocalFile();
    run.files = TranscriptCachePaths::forRecording(recording);
    run.progress = std::move(progress);
    run.cancellation = std::move(cancellation);

    // Phase A: preparation and resumption.
    auto prepare = QueueCall(*m_queue, m_home.get(), [folder = run.files.folder, path = run.path] {
        if (!QDir().mkpath(folder))
            throw TranscriptionSystemError(QStringLiteral("Cannot create the folder “%1”.").arg(folder));
        return attributesOrThrow(path);
    });
    const RecordingAttributes attributes = co_await prepare;
    // Subtracting one before the unsigned comparison covers both ends: size 0 becomes -1, which
    // wraps to a huge number and is refused, while 1073741824 becomes 1073741823 and just passes.
    // An empty recording therefore gets the same text as one that is too large.
    if (!attributes.size || static_cast<quint64>(*attributes.size - 1) >= static_cast<quint64>(kMaxRecordingBytes))
        throw TranscriptError(kTooLargeText);
    run.size = *attributes.size;
    run.modified = attributes.modified;
    run.report(kCheckingText);

    auto hashing = QueueCall(*m_queue, m_home.get(), [path = run.path] { return sha256HexOfFile(path); });
    run.hash = co_await hashing;
    auto reading = QueueCall(*m_queue, m_home.get(), [recordPath = run.files.jobRecord] {
        // Only a missing file means a new job. A record that exists but cannot be read or parsed
        // throws, because starting afresh would replace the key of a job the service may already
        // hold.
        if (!QFileInfo::exists(recordPath))
            return std::optional<VuZirevTranscriptJob>();
        QString error;
        const std::optional<QByteArray> bytes = readFileWithLimit(recordPath, kMaxJobRecordBytes, &error);
        if (!bytes)
            throw TranscriptionSystemError(QStringLiteral("%1: %2").arg(recordPath, error));
        return std::optional<VuZirevTranscriptJob>(VuZirevTranscriptJob::fromJson(*bytes));
    });
    const std::optional<VuZirevTranscriptJob> existing = co_await reading;
    if (existing) {
        run.record = *existing;
    } else {
        run.record.operationID = QUuid::createUuid();
        run.record.environment = m_environment;
        run.record.sourceHash = run.hash;
        run.record.sourceSize = run.size;
        run.record.sourceModified = run.modified;
    }
    // A new record passes trivially, having just been filled from the same values. For an existing
    // one any difference ends the run before the record is rewritten or a request is sent.
    if (run.record.environment != m_environment || run.record.sourceHash != run.hash ||
        run.record.sourceSize != run.size || !sameModification(run.record.sourceModified, run.modified))
        throw TranscriptError(kRecordChangedText);
    // The operation ID must be on disk before the first request carries it; otherwise a crash
    // after that request would leave the next run with a different key.
    co_await writeRecord(run);

    // The most advanced step in the record wins. A job ID goes straight to polling, a pending
    // submission is sent again without another upload, and anything else goes through the upload,
    // which reuses an upload ID if there is one.
    if (run.record.jobID) {
        run.jobPath = QStringLiteral("jobs/") + vuzirev::lowerUuid(*run.record.jobID);
        run.checkCancellation();
    } else if (run.record.isSubmissionPending()) {
        // submitPhase dereferences the upload ID, so a record that is pending without one must
        // stop here.
        if (!run.record.uploadID)
            throw TranscriptionRequestError(TranscriptionRequestError::Kind::ServiceUnavailable);
        run.report(kStartingText);
        co_await submitPhase(run);
    } else {
        co_await uploadPhase(run);
        co_await submitPhase(run);
    }
    co_await pollPhase(run);
    co_return co_await resultPhase(run);
}

// Requests are made from named values: GCC 12 destroys braced temporaries inside a co_await
// expression twice, which frees strings that the run still holds.
QCoro::Task<QByteArray> VuZirevTranscriptionClient::send(Run &run, Call call)
{
    auto request =
        m_api->sendRequest(call.path, m_token, call.method, call.body, call.uploadFile, call.key, run.cancellation);
    try {
        co_return co_await request;
    } catch (const TranscriptionRequestError &error) {
        // Other kinds pass through unchanged. A rejection leaves the handler and is thrown anew
        // with the token's source, which sendRequest is not given.
        if (error.kind() != TranscriptionRequestError::Kind::Rejected)
            throw;
    }
    throw TranscriptionRequestError(TranscriptionRequestError::Kind::Rejected, m_tokenSource);
}

QCoro::Task<> VuZirevTranscriptionClient::writeRecord(Run &run)
{
    // The record is serialised while the lambda is being made, on the calling thread, so the queue
    // writes a fixed snapshot.
    auto writing = QueueCall(*m_queue, m_home.get(), [path = run.files.jobRecord, bytes = run.record.toJson()] {
        QString error;
        if (!writeFileAtomically(path, bytes, &error))
            throw TranscriptionSystemError(error);
    });
    co_await writing;
}

QCoro::Task<> VuZirevTranscriptionClient::uploadPhase(Run &run)
{
    const QString copy = UploadCopies::newPath();
    UploadCopies::claim(copy, run.cancellation.get());
    std::exception_ptr failure;
    try {
        auto copying = QueueCall(*m_queue, m_home.get(), [source = run.path, copy] {
            copyPrivately(source, copy);
            // The copy is hashed, not the source, because the copy is what gets uploaded: a
            // recording that changed since the first hash, even during the copying, shows up as a
            // mismatch.
            return sha256HexOfFile(copy);
        });
        const QString copyHash = co_await copying;
        if (copyHash != run.hash)
            throw TranscriptError(kChangedBeforeUploadText);
        // A resumed run that already has an upload ID skips the reservation and sends the file to
        // the same upload. A new ID is saved before the file is sent, so an interruption during
        // the transfer does not lose it.
        if (!run.record.uploadID) {
            const vuzirev::Intent intent{run.hash, run.size};
            const Call reserve{QStringLiteral("uploads"), "POST", vuzirev::encode(intent), std::nullopt,
                               run.record.operationID};
            const QByteArray answer = co_await send(run, reserve);
            run.record.uploadID = vuzirev::decodeUpload(answer).uploadID;
            co_await writeRecord(run);
        }
        run.report(kUploadingText);
        const Call put{QStringLiteral("uploads/") + vuzirev::lowerUuid(*run.record.uploadID), "PUT", std::nullopt, copy,
                       run.record.operationID};
        co_await send(run, put);
        run.checkCancellation();
        // Set and saved before the job is submitted. If the run breaks off during the submission,
        // the next one sees the flag and repeats only that request with the same key. A
        // cancellation just above leaves the flag unset, and the next run uploads again.
        run.record.submissionPending = true;
        co_await writeRecord(run);
    } catch (...) {
        failure = std::current_exception();
    }
    // Every way out of the upload removes the copy (at once: nothing may stand between a failure and
    // the removal); a failure to remove it is ignored.
    UploadCopies::release(copy);
    if (failure)
        std::rethrow_exception(failure);
    run.report(kStartingText);
}

QCoro::Task<> VuZirevTranscriptionClient::submitPhase(Run &run)
{
    const vuzirev::Submission submission{*run.record.uploadID, run.hash};
    const Call submit{QStringLiteral("jobs"), "POST", vuzirev::encode(submission), std::nullopt,
                      run.record.operationID};
    const QByteArray answer = co_await send(run, submit);
    run.record.jobID = vuzirev::decodeAccepted(answer).jobID;
    // The job ID and the cleared flag reach the disk in one write, so no saved record lies between
    // the two states. The cancellation check waits until after that write, so that an accepted job
    // is not forgotten.
    run.record.submissionPending.reset();
    co_await writeRecord(run);
    run.jobPath = QStringLiteral("jobs/") + vuzirev::lowerUuid(*run.record.jobID);
    run.checkCancellation();
}

QCoro::Task<> VuZirevTranscriptionClient::pollPhase(Run &run)
{
    for (;;) {
        // A poll changes nothing at the service, so each one gets a fresh key instead of the
        // operation ID.
        const Call poll{run.jobPath, "GET", std::nullopt, std::nullopt, QUuid::createUuid()};
        const QByteArray answer = co_await send(run, poll);
        const QString state = vuzirev::decodeStatus(answer).state;
        if (state == QLatin1String("completed"))
            co_return;
        if (state == QLatin1String("failed") || state == QLatin1String("canceled_before_submit"))
            throw TranscriptError(kDidNotCompleteText);
        if (state == QLatin1String("submission_unknown"))
            throw TranscriptError(kReconcilingText);
        // Every other state, including one this code does not know, counts as still processing.
        // The number of polls is not limited; the loop ends by completion, an exception or
        // cancellation.
        run.report(kProcessingText);
        co_await waitBetweenPolls(run);
        run.checkCancellation();
    }
}

QCoro::Task<> VuZirevTranscriptionClient::waitBetweenPolls(Run &run)
{
    run.checkCancellation();
    // On the continuous clock, so a suspend of the computer counts as waiting; a cancellation ends
    // the wait at once.
    ContinuousTimer timer;
    // Cancellation restarts the same timer at zero, so the wait has a single way out, the timeout
    // signal, and the check after it tells the two cases apart. With the timer as context object,
    // the connection ends when the timer is destroyed.
    if (run.cancellation) {
        QObject::connect(run.cancellation.get(), &CancellationToken::cancelled, &timer,
                         [&timer] { timer.start(std::chrono::milliseconds(0)); });
    }
    timer.start(m_options.pollInterval);
    co_await qCoro(&timer, &ContinuousTimer::timeout);
    run.checkCancellation();
}

QCoro::Task<TranscriptDocument> VuZirevTranscriptionClient::resultPhase(Run &run)
{
    const Call fetch{run.jobPath + QStringLiteral("/result"), "GET", std::nullopt, std::nullopt, QUuid::createUuid()};
    const QByteArray answer = co_await send(run, fetch);
    const vuzirev::Result result = vuzirev::decodeResult(answer);
    if (!resultVerifies(result, run.hash))
        throw TranscriptError(kNotVerifiedText);
    // The source is hashed again because the job may have run for a long time, and a transcript
    // must not be saved beside audio it does not belong to.
    auto hashing = QueueCall(*m_queue, m_home.get(), [path = run.path] { return sha256HexOfFile(path); });
    const QString hashNow = co_await hashing;
    if (hashNow != run.hash)
        throw TranscriptError(kNotVerifiedText);

    auto rereading = QueueCall(*m_queue, m_home.get(), [path = run.path] { return attributesOrThrow(path); });
    const RecordingAttributes now = co_await rereading;
    // Equal bytes are not enough: a changed modification time also refuses the result, since the
    // saved document records that time.
    if (!now.size || *now.size != run.size || !sameModification(now.modified, run.modified))
        throw TranscriptError(kSourceChangedText);

    TranscriptDocument document = result.document;
    // The source fields come from this run's own measurements and replace whatever the service's
    // document held.
    document.sourceFilename = run.recording.fileName();
    document.sourceSize = run.size;
    document.sourceModified = run.modified;

    auto saving =
        QueueCall(*m_queue, m_home.get(), [path = run.files.transcriptFile, bytes = transcriptDocumentJson(document)] {
            QString error;
            const NewFileWrite outcome = writeNewFileAtomically(path, bytes, &error);
            if (outcome == NewFileWrite::Failed)
                throw TranscriptionSystemError(error);
            return outcome;
        });
    const NewFileWrite written = co_await saving;
    // An existing transcript is left as it is. Throwing here also skips the acknowledgement, so
    // the service is not told that its result was saved.
    if (written == NewFileWrite::Exists)
        throw TranscriptError(kTranscriptAppearedText);

    const Call acknowledge{run.jobPath + QStringLiteral("/saved"), "POST",
                           vuzirev::encodeSavedAcknowledgement(run.hash), std::nullopt, run.record.operationID};
    try {
        co_await send(run, acknowledge);
    } catch (const std::exception &error) {
        // The transcript is saved; the service only misses the news that it can let the result go.
        qCInfo(lcTranscripts) << "acknowledging the saved result failed:" << error.what();
    }
    co_return document;
}
