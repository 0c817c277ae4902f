/*
 * Runs the transcription service against a fake HTTP service and real files on disk, and checks
 * what a user would see: the transcript, the progress line or the error line. Most tests build a
 * Fixture, arrange a cache file or the fake server's answers, start a load or a run, wait for its
 * finishing signal, then compare the service's state with the files and the requests received.
 * Results arrive through the event loop, so a check made before the signal would read the old
 * state. The later tests cover temporary upload copies, start-up cleaning and where the access
 * token comes from. The temporary folder, the token variable and the keyring outlast a single
 * test, so tests that change them must tidy up.
 */
#include "transcripts/TranscriptionService.h"
#include "transcripts/TranscriptCachePaths.h"
#include "transcripts/TranscriptionErrors.h"
#include "transcripts/TranscriptionSetup.h"
#include "transcripts/VuZirevAPI.h"
#include "transcripts/VuZirevTranscriptJob.h"
#include "transcripts/VuZirevTranscriptionClient.h"

#include "platform/SerialQueue.h"
#include "support/FakeTranscriptionAwait.h"
#include "support/FakeTranscriptionFiles.h"
#include "support/FakeTranscriptionServer.h"
#include "support/PrivateKeyring.h"
#include "support/WavWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using Client = VuZirevTranscriptionClient;

namespace
{

// Milliseconds. It is only an upper limit: a wait ends as soon as its signal or condition comes,
// so a generous value costs time in failing runs alone.
constexpr int kTimeout = 30000;

// A recording, a fake service and a transcription service whose provider makes fast-polling clients.
struct Fixture {
    // Declared first so that it is destroyed last: the recording and its cache folder stay on disk
    // until the service below is gone.
    QTemporaryDir dir;
    QString path;
    QUrl url;
    TranscriptCachePaths files;
    FakeTranscriptionServer server;
    std::shared_ptr<VuZirevAPI> api;
    // Declared after the server and the API so that it is destroyed before them, while a run still
    // in progress can reach both.
    TranscriptionService service;
    // Counts calls of the provider. Zero after a finished run means that the run ended before it
    // asked for a client.
    int clientsMade = 0;

    // The order matters: the URL is derived from the path, the cache paths from the URL, and the
    // API from the server's origin.
    Fixture()
    {
        path = dir.filePath("take1.wav");
        writeTone(path, 0.25);
        url = QUrl::fromLocalFile(path);
        files = TranscriptCachePaths::forRecording(url);
        api = std::make_shared<VuZirevAPI>(VuZirevConfiguration{server.origin(), "production"});
        service.setClientProvider([this] {
            ++clientsMade;
            return std::make_shared<Client>(api, "tok", "production", Client::Options{std::chrono::milliseconds(20)});
        });
    }

    // Each call makes a new record, so two clips from here have the recording's URL in common but
    // not the record object. The cloud state is simply stated, whatever is on disk.
    ResolvedClip clip(CloudState cloud = CloudState::Local) const
    {
        ResolvedClip clip;
        clip.record = ClipRecord::newRecord("take1.wav");
        clip.url = url;
        clip.cloud = cloud;
        return clip;
    }

    // A cached transcript beside the recording, stamped from the file as it is now.
    void writeCache(const QString &status = "completed", qint64 sizeDelta = 0)
    {
        // Starts from a complete sample and changes only the fields under test, so a refused cache
        // is refused for its status or its stamp.
        std::optional<TranscriptDocument> document = transcriptDocumentFromJson(sampleTranscriptJson());
        QVERIFY(document);
        document->status = status;
        document->sourceFilename = "take1.wav";
        // With a delta of 10 the cache claims a recording ten bytes longer than the real one,
        // which looks just like a recording that changed after it was transcribed.
        document->sourceSize = QFileInfo(path).size() + sizeDelta;
        // The document keeps seconds as a floating-point number while Qt gives whole milliseconds:
        // 1765000000500 becomes 1765000000.5.
        document->sourceModified = QFileInfo(path).lastModified().toMSecsSinceEpoch() / 1000.0;
        QDir().mkpath(files.folder);
        QVERIFY(writeTestFile(files.transcriptFile, transcriptDocumentJson(*document)));
    }

    // The wait counts only signals that arrive while it runs. This therefore relies on
    // loadFinished coming later from the event loop, not from inside loadTranscript.
    bool load()
    {
        QSignalSpy finished(&service, &TranscriptionService::loadFinished);
        service.loadTranscript(url);
        return finished.wait(kTimeout);
    }

    // True means that the run ended, not that it succeeded; callers look at the error line or the
    // transcript afterwards. The clip is a local one, so tests of other cloud states call
    // prepareTranscript themselves.
    bool prepareAndWait()
    {
        QSignalSpy finished(&service, &TranscriptionService::jobFinished);
        service.prepareTranscript(clip());
        return finished.wait(kTimeout);
    }
};

// Runs secret-tool (the Secret Service's own client) with the arguments and input; true when it succeeded.
bool secretTool(const QStringList &arguments, const QByteArray &input = {})
{
    // Closing the write channel gives the tool its end of input, without which a store command
    // would go on waiting for the rest of the secret. A tool that cannot be started also ends as
    // false, because the wait fails.
    QProcess tool;
    tool.start("secret-tool", arguments);
    tool.write(input);
    tool.closeWriteChannel();
    return tool.waitForFinished(30000) && tool.exitCode() == 0;
}

// The keyring item of the application's transcription token.
QStringList tokenItem()
{
    // Attribute names and values in turn. Storing and clearing both use this list, so they address
    // the same item.
    return {"server", transcription_setup::kTokenService, "user", transcription_setup::kTokenAccount};
}

// The token goes in through standard input exactly as given, with no newline added, since the
// tests compare it byte for byte. The extra schema and type attributes are left out when clearing,
// where the server and user pairs are enough to find the item.
bool storeKeyringToken(const QByteArray &token)
{
    return secretTool(QStringList{"store", "--label=Bellwick transcription", "xdg:schema", "org.qt.keychain"} +
                          tokenItem() + QStringList{"type", "plaintext"},
                      token);
}

} // namespace

// Tests that need a recording make their own Fixture, so no transcript, job record or request log
// passes from one to the next.
class TranscriptionServiceTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;

private Q_SLOTS:
    // QDir::tempPath() follows TMPDIR, so upload copies and the fixtures' folders land in a folder
    // of this process. Tests can then count the *.audio files there without meeting those of other
    // programs.
    void initTestCase() { qputenv("TMPDIR", m_tmp.path().toLocal8Bit()); }

    void loadsAMatchingCache()
    {
        Fixture f;
        f.writeCache();
        QSignalSpy documents(&f.service, &TranscriptionService::documentsChanged);
        QVERIFY(f.load());
        QCOMPARE(documents.count(), 1);
        QVERIFY(f.service.hasTranscript(f.url));
        QCOMPARE(f.service.document(f.url)->words->size(), 2);
        QVERIFY(f.service.errors().isEmpty());
        QVERIFY(f.load()); // the same document again is no change
        QCOMPARE(documents.count(), 1);
    }

    // Finding no cache is not a result worth showing: the load finishes normally, yet the line
    // left by the refused run stays.
    void missingCacheLeavesAnEarlierError()
    {
        Fixture f;
        f.service.prepareTranscript(f.clip(CloudState::Remote));
        QTRY_VERIFY_WITH_TIMEOUT(f.service.errorLine(f.url).has_value(), kTimeout);
        QVERIFY(f.load());
        QCOMPARE(f.service.errorLine(f.url), std::optional<QString>(TranscriptionService::kDownloadFirstText));
        QVERIFY(!f.service.hasTranscript(f.url));
    }

    // Two ways to be unusable: a document that decodes but is not completed, and JSON that is no
    // transcript document.
    void unusableCachesAreIgnoredAndNotOverwritten_data()
    {
        QTest::addColumn<QByteArray>("cache");
        QTest::newRow("processing") << QByteArray();
        QTest::newRow("undecodable") << QByteArray("{\"id\":1}");
    }

    // Loading passes over such a file without a word; only preparing reports it. That run stops
    // before asking for a client, so nothing is uploaded for a result that could not be stored.
    void unusableCachesAreIgnoredAndNotOverwritten()
    {
        QFETCH(QByteArray, cache);
        Fixture f;
        if (cache.isEmpty()) {
            f.writeCache("processing");
        } else {
            QDir().mkpath(f.files.folder);
            QVERIFY(writeTestFile(f.files.transcriptFile, cache));
        }
        // Taken before the load, so the comparison at the end covers both the load and the run.
        const QByteArray before = readTestFile(f.files.transcriptFile);
        QSignalSpy errors(&f.service, &TranscriptionService::errorsChanged);
        QVERIFY(f.load());
        QCOMPARE(errors.count(), 0);
        QVERIFY(!f.service.hasTranscript(f.url));

        QVERIFY(f.prepareAndWait());
        QCOMPARE(f.service.errorLine(f.url), std::optional<QString>(TranscriptionService::kCacheInTheWayText));
        QCOMPARE(f.clientsMade, 0);
        QVERIFY(f.server.requests().isEmpty());
        QCOMPARE(readTestFile(f.files.transcriptFile), before);
    }

    // A mismatch hides the transcript and sets the error line but leaves the file in place. The
    // second half goes from mismatch to match and back, to show that the error and the document
    // each replace the other.
    void changedRecordingLoadsAsAMismatch()
    {
        Fixture f;
        f.writeCache("completed", 10);
        QVERIFY(f.load());
        QCOMPARE(f.service.errorLine(f.url), std::optional<QString>(TranscriptionService::kMismatchText));
        QVERIFY(!f.service.hasTranscript(f.url));
        QVERIFY(QFileInfo::exists(f.files.transcriptFile));

        // A transcript shown earlier leaves the screen once it no longer matches.
        f.writeCache();
        QVERIFY(f.load());
        QVERIFY(f.service.hasTranscript(f.url));
        QVERIFY(!f.service.errorLine(f.url));
        f.writeCache("completed", 10);
        QVERIFY(f.load());
        QVERIFY(!f.service.hasTranscript(f.url));
        QCOMPARE(f.service.errorLine(f.url), std::optional<QString>(TranscriptionService::kMismatchText));
    }

    // Unlike an unfinished or undecodable cache, a completed transcript of an earlier recording
    // does not stop a run: it is moved aside and a new job takes its place.
    void outdatedTranscriptDoesNotBlockANewOne()
    {
        Fixture f;
        f.writeCache("completed", 10);
        const QByteArray outdated = readTestFile(f.files.transcriptFile);
        // The job record that made it, for the recording as it was then.
        VuZirevTranscriptJob job;
        job.operationID = QUuid::createUuid();
        job.jobID = QUuid::createUuid();
        job.environment = "production";
        job.sourceHash = QString(64, QLatin1Char('0'));
        // The same ten extra bytes as in the cached transcript, so the record and the transcript
        // agree with each other and differ from the recording as it is now.
        job.sourceSize = QFileInfo(f.path).size() + 10;
        QVERIFY(writeTestFile(f.files.jobRecord, job.toJson()));
        QVERIFY(f.load());
        QVERIFY(!f.service.hasTranscript(f.url));

        QVERIFY(f.prepareAndWait());
        QCOMPARE(f.clientsMade, 1);
        QVERIFY2(f.service.errors().isEmpty(), qPrintable(f.service.errorLine(f.url).value_or(QString())));
        QVERIFY(f.service.hasTranscript(f.url));
        QVERIFY(f.service.document(f.url)->transcriptMatchesRecording(f.url));
        // Nothing lost: the outdated transcript and its job record are kept beside, renamed.
        const QStringList kept =
            QDir(f.files.folder).entryList({QStringLiteral("take1.wav.json.outdated-*")}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        // Byte for byte the old file: it was renamed, not written anew.
        QCOMPARE(readTestFile(QDir(f.files.folder).filePath(kept[0])), outdated);
        QCOMPARE(QDir(f.files.folder)
                     .entryList({QStringLiteral("take1.wav.vuzirev-job.json.outdated-*")}, QDir::Files)
                     .size(),
                 1);
    }

    // A transcript made by a job here, then the recording's modification time moves (a copy that did
    // not keep it). When the bytes are the ones the job was given, the transcript stays and no job
    // starts; when they changed (same size), the transcript is kept aside and a new job starts.
    void aTouchedRecordingKeepsItsTranscript_data()
    {
        QTest::addColumn<bool>("bytesChanged");
        QTest::newRow("only the time moved") << false;
        QTest::newRow("bytes changed too") << true;
    }

    // The load reports a mismatch in both rows, since it sees the moved time. Preparing is what
    // tells them apart: unchanged bytes get the old transcript a new time stamp, changed bytes get
    // a new job.
    void aTouchedRecordingKeepsItsTranscript()
    {
        QFETCH(bool, bytesChanged);
        Fixture f;
        // The fractions used here, .5 and .25, are exact in binary floating point, so the times
        // can later be compared for equality.
        QVERIFY(setFileModified(f.path, 1765000000.5));
        QVERIFY(f.prepareAndWait());
        QVERIFY(f.service.hasTranscript(f.url));
        QCOMPARE(f.server.submissions(), 1);
        // Copied now because the service's own document and the record on disk are both updated by
        // the second run.
        const TranscriptDocument made = *f.service.document(f.url);
        const VuZirevTranscriptJob job = VuZirevTranscriptJob::fromJson(readTestFile(f.files.jobRecord));

        if (bytesChanged) {
            QByteArray bytes = readTestFile(f.path);
            // XOR with a non-zero value always yields a different byte (0x00 becomes 0x55) and
            // leaves the length alone, so the size cannot give the change away.
            bytes[bytes.size() - 1] = char(bytes.at(bytes.size() - 1) ^ 0x55);
            QVERIFY(writeTestFile(f.path, bytes));
        }
        const double copied = 1765090000.25;
        // Must follow the rewrite above, which would itself set the modification time to the
        // present.
        QVERIFY(setFileModified(f.path, copied));
        QVERIFY(f.load());
        QCOMPARE(f.service.errorLine(f.url), std::optional<QString>(TranscriptionService::kMismatchText));
        // Empties the request log only; the count of submissions runs on, which is why 1 is still
        // expected below when no new job starts.
        f.server.clearRequests();

        QVERIFY(f.prepareAndWait());
        const QStringList keptAside =
            QDir(f.files.folder).entryList({QStringLiteral("take1.wav*.outdated-*")}, QDir::Files);
        if (bytesChanged) {
            QCOMPARE(f.server.submissions(), 2);
            QCOMPARE(keptAside.size(), 2); // the transcript and its job record
            return;
        }
        // Not a single request: the service settled from local files that the recording is the one
        // already transcribed.
        QVERIFY(f.server.requests().isEmpty());
        QCOMPARE(f.server.submissions(), 1);
        QVERIFY(keptAside.isEmpty());
        QVERIFY2(f.service.errors().isEmpty(), qPrintable(f.service.errorLine(f.url).value_or(QString())));
        QVERIFY(f.service.hasTranscript(f.url));
        // The same transcript, now recorded with the recording's new time; its job record follows.
        TranscriptDocument expected = made;
        // The one field that may differ. Comparing whole documents shows that nothing else was
        // touched, in memory or on disk.
        expected.sourceModified = copied;
        QCOMPARE(*f.service.document(f.url), expected);
        QCOMPARE(transcriptDocumentFromJson(readTestFile(f.files.transcriptFile)), std::optional(expected));
        VuZirevTranscriptJob expectedJob = job;
        expectedJob.sourceModified = copied;
        QCOMPARE(VuZirevTranscriptJob::fromJson(readTestFile(f.files.jobRecord)), expectedJob);
        // A later load finds it matching.
        QVERIFY(f.load());
        QVERIFY(f.service.errors().isEmpty());
    }

    void fileMustBeOnDisk_data()
    {
        QTest::addColumn<CloudState>("cloud");
        QTest::newRow("remote") << CloudState::Remote;
        QTest::newRow("missing") << CloudState::Missing;
        QTest::newRow("unreadable") << CloudState::Unreadable;
    }

    // The recording does exist in the fixture's folder, so the refusal comes from the clip's cloud
    // state and not from a look at the disk.
    void fileMustBeOnDisk()
    {
        QFETCH(CloudState, cloud);
        Fixture f;
        QSignalSpy finished(&f.service, &TranscriptionService::jobFinished);
        f.service.prepareTranscript(f.clip(cloud));
        QVERIFY(finished.wait(kTimeout));
        QCOMPARE(f.service.errorLine(f.url), std::optional<QString>(TranscriptionService::kDownloadFirstText));
        QVERIFY(f.service.progress().isEmpty());
        QCOMPARE(f.clientsMade, 0);
    }

    // Follows one run from start to end and checks that a second request for the same recording
    // joins it instead of starting another.
    void jobEndsWithTheTranscript()
    {
        Fixture f;
        f.server.setJobStates({"queued"});
        QStringList lines;
        // Reads the line at each change, so the list keeps their order. The change that removes
        // the line at the end has no value and adds nothing.
        connect(&f.service, &TranscriptionService::progressChanged, this, [&] {
            if (const auto line = f.service.progressLine(f.url))
                lines.append(*line);
        });
        QSignalSpy finished(&f.service, &TranscriptionService::jobFinished);
        f.service.prepareTranscript(f.clip());
        f.service.prepareTranscript(f.clip()); // already running: nothing more
        // Holds as soon as prepareTranscript returns, before the event loop has run, so a second
        // call made at once can already see the run.
        QVERIFY(f.service.isRunning(f.url));
        QVERIFY(finished.wait(kTimeout));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(f.clientsMade, 1);
        QCOMPARE(f.server.uploadReservations(), 1);
        QVERIFY(f.service.hasTranscript(f.url));
        QVERIFY(f.service.errors().isEmpty());
        QVERIFY(f.service.progress().isEmpty());
        QVERIFY(!f.service.isRunning(f.url));
        // The fake job is first reported as queued, yet the last line is the processing one: both
        // states share a text.
        QCOMPARE(lines, (QStringList{TranscriptionService::kPreparingText, Client::kCheckingText,
                                     Client::kUploadingText, Client::kStartingText, Client::kProcessingText}));
        QVERIFY(f.service.document(f.url)->transcriptMatchesRecording(f.url));

        // With the transcript in place, preparing again starts nothing.
        QVERIFY(f.prepareAndWait());
        // jobFinished came although no client was made, so callers may wait for it even when there
        // is nothing to do.
        QCOMPARE(f.clientsMade, 1);
    }

    // A pause ends the local run but not the job at the service; preparing again picks that job up
    // from its record.
    void pauseAndResumeTheSameJob()
    {
        Fixture f;
        // At one answer per 20 ms poll, 1000 answers last at least 20 seconds, so the job cannot
        // complete before the pause.
        f.server.setJobStates(QStringList(1000, "processing"));
        QSignalSpy finished(&f.service, &TranscriptionService::jobFinished);
        f.service.prepareTranscript(f.clip());
        QTRY_COMPARE_WITH_TIMEOUT(f.service.progressLine(f.url), std::optional<QString>(Client::kProcessingText),
                                  kTimeout);
        f.service.pauseTranscriptJob(f.url);
        QVERIFY(finished.wait(kTimeout));
        // A pause is reported through the error line, although nothing failed.
        QCOMPARE(f.service.errorLine(f.url), std::optional<QString>(TranscriptionService::kPausedText));
        QVERIFY(f.service.progress().isEmpty());
        QVERIFY(!f.service.hasTranscript(f.url));

        f.server.setJobStates({});
        // Without this the first line of the log would be from the paused run, and the check below
        // would say nothing about the resumed one.
        f.server.clearRequests();
        QVERIFY(f.prepareAndWait());
        QVERIFY(f.service.hasTranscript(f.url));
        QVERIFY(f.service.errors().isEmpty());
        // The resumed run begins by asking after the known job, with no new reservation or upload
        // before it.
        QCOMPARE(f.server.requestLines().first(), "GET jobs/" + vuzirev::lowerUuid(f.server.jobID()));
        QCOMPARE(f.server.submissions(), 1);
    }

    void failuresBecomeTheErrorLine_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("job failed") << "failed" << 200 << Client::kDidNotCompleteText;
        QTest::newRow("token refused") << "" << 401
                                       << TranscriptionRequestError::messageFor(
                                              TranscriptionRequestError::Kind::Rejected);
        QTest::newRow("service down") << "" << 503
                                      << TranscriptionRequestError::messageFor(
                                             TranscriptionRequestError::Kind::ServiceUnavailable);
    }

    // A row fails in one of two places. A job state lets the HTTP exchange succeed and the job
    // itself fail; a status other than 200 replaces the answer to every request, so the run cannot
    // get past its first.
    void failuresBecomeTheErrorLine()
    {
        QFETCH(QString, state);
        QFETCH(int, status);
        QFETCH(QString, error);
        Fixture f;
        if (!state.isEmpty())
            f.server.setJobStates({state});
        if (status != 200) {
            f.server.setOverride([status](const FakeTranscriptionServer::Request &) {
                return std::optional(FakeTranscriptionServer::Reply{status, "{}", {}});
            });
        }
        QVERIFY(f.prepareAndWait());
        QCOMPARE(f.service.errorLine(f.url), std::optional<QString>(error));
        QVERIFY(f.service.progress().isEmpty());
        QVERIFY(!f.service.hasTranscript(f.url));
    }

    // Covers a provider that is not set and one that throws. The text of the thrown error becomes
    // the error line unchanged, and neither run reaches the server.
    void withoutAClientTheRunFails()
    {
        Fixture f;
        f.service.setClientProvider(TranscriptionService::ClientProvider());
        QVERIFY(f.prepareAndWait());
        QCOMPARE(f.service.errorLine(f.url), std::optional<QString>(TranscriptionService::kNotConfiguredText));

        f.service.setClientProvider([]() -> std::shared_ptr<Client> { throw TranscriptError("Sign in first."); });
        QVERIFY(f.prepareAndWait());
        QCOMPARE(f.service.errorLine(f.url), std::optional<QString>("Sign in first."));
        QVERIFY(f.server.requests().isEmpty());
    }

    void closingWithARunningJob()
    {
        Fixture f;
        f.server.setJobStates(QStringList(1000, "processing"));
        // Separate from the fixture's service so that it can be destroyed while the server lives
        // on and keeps counting.
        auto service = std::make_unique<TranscriptionService>();
        service->setClientProvider([&f] {
            return std::make_shared<Client>(f.api, "tok", "production", Client::Options{std::chrono::milliseconds(20)});
        });
        service->prepareTranscript(f.clip());
        QTRY_COMPARE_WITH_TIMEOUT(service->progressLine(f.url), std::optional<QString>(Client::kProcessingText),
                                  kTimeout);
        service.reset();
        QTest::qWait(100); // a poll already on its way may still arrive
        const int polls = f.server.requests().size();
        // Fifteen poll intervals of 20 ms: a run that had outlived its service would show up as
        // further requests.
        QTest::qWait(300);
        QCOMPARE(f.server.requests().size(), polls); // the run stopped with its service
        QCOMPARE(f.server.submissions(), 1);
    }

    // The upload is sent from a temporary *.audio copy. Destroying the service in the middle of it
    // must remove that copy.
    void quittingDuringAnUploadLeavesNoCopy()
    {
        Fixture f;
        f.server.setOverride(
            [](const FakeTranscriptionServer::Request &request) -> std::optional<FakeTranscriptionServer::Reply> {
                if (request.method == "PUT")
                    return FakeTranscriptionServer::Reply{0, {}, {}}; // never answered
                return std::nullopt;
            });
        const auto copies = [] { return QDir(QDir::tempPath()).entryList({"*.audio"}, QDir::Files); };
        auto service = std::make_unique<TranscriptionService>();
        service->setClientProvider([&f] {
            return std::make_shared<Client>(f.api, "tok", "production", Client::Options{std::chrono::milliseconds(20)});
        });
        service->prepareTranscript(f.clip());
        // Once the PUT has arrived the copy must exist, so the count of one below cannot be taken
        // too early.
        QTRY_VERIFY_WITH_TIMEOUT(f.server.requestLines().join(' ').contains("PUT"), kTimeout);
        QCOMPARE(copies().size(), 1);
        // Quitting: the service goes while its run still waits for the upload to be answered.
        service.reset();
        // Checked without returning to the event loop, so the copy has to be gone by the time the
        // destructor returns.
        QVERIFY2(copies().isEmpty(), qPrintable(copies().join(' ')));
    }

    // A leftover is deleted when it has the name of an upload copy, is old and is not locked. The
    // three survivors are a foreign name, an old copy under a lock and a fresh copy without one.
    void staleCopiesAreRemovedAtStartUp()
    {
        const QDir temp(QDir::tempPath());
        // An upper-case UUID with the .audio suffix is the form of name the cleaning takes for an
        // upload copy.
        const auto copyPath = [&] {
            return temp.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".audio");
        };
        // Moves the modification time five minutes back. It has to run after the file is written,
        // since writing would make it fresh again.
        const auto age = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::ReadWrite) &&
                   file.setFileTime(QDateTime::currentDateTime().addSecs(-300), QFileDevice::FileModificationTime);
        };
        const QString stale = copyPath();
        const QString notOurs = temp.filePath("notes.audio");
        // Another instance's live uploads: one it holds, one it is still writing.
        const QString held = copyPath();
        const QString beingWritten = copyPath();
        QVERIFY(writeTestFile(stale, "left by a process that is gone") && age(stale));
        QVERIFY(writeTestFile(notOurs, "someone else's"));
        QVERIFY(writeTestFile(held, "uploading elsewhere") && age(held));
        QVERIFY(writeTestFile(beingWritten, "copying elsewhere"));
        // flock belongs to the open file description, so this lock also conflicts with a second
        // open in the same process. That lets the test play another instance.
        const int hold = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(hold >= 0 && ::flock(hold, LOCK_EX | LOCK_NB) == 0);

        // Constructing the service is enough to start the cleaning; no method is called.
        TranscriptionService service;
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(stale), kTimeout);
        // The stale file may go before the others are examined. Draining the queue lets the
        // cleaning finish, so the files below have survived it and are not merely waiting their
        // turn.
        ioQueue().drain();
        QVERIFY(QFileInfo::exists(notOurs));
        QVERIFY(QFileInfo::exists(held));
        QVERIFY(QFileInfo::exists(beingWritten));
        ::close(hold);
        // The temporary folder serves the whole class, and another test counts the *.audio files
        // in it.
        for (const QString &path : {notOurs, held, beingWritten})
            QFile::remove(path);
    }

    void applicationSetupMakesClients()
    {
        // Gives the failure's text, or a null string when a client was made. Only the provider's
        // call is inside the try: making a provider must not throw, as a bad setup is reported
        // when a client is asked for.
        const auto failure = [](const TranscriptionService::ClientMaker &provider) {
            try {
                provider();
            } catch (const TranscriptionFailure &error) {
                return error.localizedDescription();
            }
            return QString();
        };
        const QJsonObject unconfigured{{"DerIruzoduVidura", ""}, {"RovAdidezaDurevazadov", "production"}};
        QCOMPARE(failure(transcription_setup::clientProvider(unconfigured, [] { return QString("t"); })),
                 TranscriptionService::kNotConfiguredText);

        const QJsonObject configured{{"DerIruzoduVidura", "https://svc.example.org"},
                                     {"RovAdidezaDurevazadov", "staging"}};
        // The configuration is complete here and the token source yields nothing, so the message
        // is about the token.
        QCOMPARE(failure(transcription_setup::clientProvider(configured, [] { return QString(); })),
                 transcription_setup::kNoTokenText);
        const auto provider = transcription_setup::clientProvider(configured, [] { return QString("t"); });
        const std::shared_ptr<Client> client = provider();
        QVERIFY(client);
        QCOMPARE(client->environment(), QStringLiteral("staging"));
    }

    void applicationTokenComesFromTheVariableElseTheKeyring()
    {
        // Must stay first: what follows clears and overwrites a keyring item, which in an ordinary
        // session would be the user's own.
        BELLWICK_REQUIRE_PRIVATE_KEYRING();
        const QJsonObject configured{{"DerIruzoduVidura", "https://svc.example.org"},
                                     {"RovAdidezaDurevazadov", "staging"}};
        // Without a token source of its own the provider gives a task, which is awaited here. The
        // outcome is folded into one string: the token, the failure's text or a note that no
        // client came.
        const auto tokenOfClient = [&configured]() -> QString {
            const auto made = awaitTask(transcription_setup::clientProvider(configured)());
            if (const auto *failure = made.errorAs<TranscriptionFailure>())
                return QStringLiteral("failed: ") + failure->localizedDescription();
            return made.value && *made.value ? (*made.value)->token() : QStringLiteral("no client");
        };
        // The result is ignored, since there may be no item to clear yet.
        secretTool(QStringList{"clear"} + tokenItem());
        qunsetenv(transcription_setup::kTokenVariable.toUtf8().constData());
        QCOMPARE(tokenOfClient(), QStringLiteral("failed: ") + transcription_setup::kNoTokenText);

        // Stored as the README says.
        QVERIFY(storeKeyringToken("tok_from_keyring"));
        QCOMPARE(tokenOfClient(), QStringLiteral("tok_from_keyring"));

        // The keyring still holds its token at this point, so the next check shows that the
        // variable wins and not merely that it works.
        qputenv(transcription_setup::kTokenVariable.toUtf8().constData(), "tok_from_variable");
        QCOMPARE(tokenOfClient(), QStringLiteral("tok_from_variable"));
        qunsetenv(transcription_setup::kTokenVariable.toUtf8().constData());
        secretTool(QStringList{"clear"} + tokenItem());
    }

    // The service refuses the token: the error line says where that token came from and what to do
    // there. The variable wins over the keyring, so advice about the keyring would change nothing.
    void aRefusedTokenNamesWhereItCameFrom()
    {
        BELLWICK_REQUIRE_PRIVATE_KEYRING();
        Fixture f;
        // Replaces the fixture's provider with the application's own, on the same API object, so
        // that the token is looked up as in the application.
        f.service.setClientProvider(transcription_setup::clientProvider(f.api));
        f.server.setOverride([](const FakeTranscriptionServer::Request &) {
            return std::optional(FakeTranscriptionServer::Reply{401, "{}", {}});
        });
        const QByteArray variable = transcription_setup::kTokenVariable.toUtf8();
        qunsetenv(variable.constData());
        QVERIFY(storeKeyringToken("tok_from_keyring"));

        QVERIFY(f.prepareAndWait());
        // The header proves which token was refused, so the advice can be checked against the real
        // source.
        QCOMPARE(f.server.requests().last().header("Authorization"), QByteArray("Bearer tok_from_keyring"));
        QCOMPARE(f.service.errorLine(f.url),
                 std::optional<QString>("The transcription service refused the access token stored in the keyring. "
                                        "Store a new token in the keyring and try again."));

        qputenv(variable.constData(), "tok_from_variable");
        QVERIFY(f.prepareAndWait());
        // Cleared before the comparisons, because a failed QCOMPARE leaves the function at once
        // and would hand the variable and the keyring item on to later tests.
        qunsetenv(variable.constData());
        secretTool(QStringList{"clear"} + tokenItem());
        QCOMPARE(f.server.requests().last().header("Authorization"), QByteArray("Bearer tok_from_variable"));
        QCOMPARE(f.service.errorLine(f.url),
                 std::optional<QString>("The transcription service refused the access token set in "
                                        "BELLWICK_TRANSCRIPTION_TOKEN, which is used instead of the keyring. Set a "
                                        "valid token in that variable, or remove it to use the keyring, and quit "
                                        "Bellwick and start it again."));
    }
};

// The service needs an event loop for its signals and network traffic but no display, so a core
// application is enough.
QTEST_GUILESS_MAIN(TranscriptionServiceTest)
#include "TranscriptionServiceTest.moc"
