/*
 * Runs the transcription client from start to finish against a fake service and checks what it
 * leaves behind: the requests in order, the progress lines, the job record and the transcript
 * beside the recording. A full run checks and hashes the recording, reserves an upload, sends the
 * bytes, submits a job, polls it, fetches and verifies the result, saves it and acknowledges that.
 * Fixture sets up a run, and since each run() makes a new client, a second run() on the same
 * Fixture acts like a restart that has the stored record to go on. Tests steer a run by writing a
 * record beforehand, by scripting the server, or by changing files when a given request arrives.
 * The last three tests call the file, record and hash functions directly.
 */
#include "transcripts/VuZirevTranscriptionClient.h"
#include "platform/FileCoordination.h"
#include "transcripts/RecordingAttributes.h"
#include "transcripts/TranscriptCachePaths.h"
#include "transcripts/TranscriptionErrors.h"
#include "transcripts/VuZirevAPI.h"

#include "support/FakeTranscriptionAwait.h"
#include "support/FakeTranscriptionFiles.h"
#include "support/FakeTranscriptionServer.h"
#include "support/WavWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using Client = VuZirevTranscriptionClient;

namespace
{

// A recording in a temporary folder, a fake service and a client with a short poll interval.
struct Fixture {
    // Members are destroyed in reverse order, so the folder, declared first, is removed after the
    // api and the server are gone.
    QTemporaryDir dir;
    QString path;
    QUrl url;
    TranscriptCachePaths files;
    FakeTranscriptionServer server;
    std::shared_ptr<VuZirevAPI> api;
    // Lines from each run on this Fixture are appended here and not cleared in between, so a test
    // that runs twice sees both sets.
    QStringList progress;

    Fixture()
    {
        path = dir.filePath("take1.wav");
        writeTone(path, 0.25);
        // The date is set after the file is written, as writing would replace it. The half second
        // makes sure that fractions of a second survive in the record and the transcript.
        setFileModified(path, 1765000000.5);
        url = QUrl::fromLocalFile(path);
        files = TranscriptCachePaths::forRecording(url);
        api = std::make_shared<VuZirevAPI>(VuZirevConfiguration{server.origin(), "staging"});
    }

    // The environment goes to the client separately from the api's own configuration. The client
    // compares it with the one in a stored record.
    std::unique_ptr<Client> client(const QString &environment = "staging")
    {
        return std::make_unique<Client>(api, "token-1", environment, Client::Options{std::chrono::milliseconds(20)});
    }

    // Returns at once with an outcome that fills in later. The progress callback holds a pointer
    // to this Fixture, and the client is only borrowed, so the caller keeps both until the outcome
    // is finished.
    std::shared_ptr<TaskOutcome<TranscriptDocument>> start(Client &client,
                                                           std::shared_ptr<CancellationToken> cancellation = {})
    {
        // A run without a token from the caller gets one that nobody cancels.
        if (!cancellation)
            cancellation = std::make_shared<CancellationToken>();
        return startTask(client.transcribe(
            url, [this](const QString &line) { progress.append(line); }, cancellation));
    }

    // The client is a local here and lives until the wait is over. If the time limit passes first,
    // the copy returned has "finished" still false, which shows as a missing value or as "<no
    // error>" in the caller's checks.
    TaskOutcome<TranscriptDocument> run(const QString &environment = "staging")
    {
        auto c = client(environment);
        const auto outcome = start(*c);
        // Long enough for a run that hashes a whole 1 GiB recording while the rest of the suite runs.
        (void)QTest::qWaitFor([&] { return outcome->finished; }, 180000);
        return *outcome;
    }

    // Uses the client's own hash function, so a mistake in it would not show in tests that compare
    // with this. sha256OfFile() checks it against known digests.
    QString hash() const { return Client::sha256HexOfFile(path); }
    qint64 size() const { return QFileInfo(path).size(); }
    // Dereferenced without a check, so the recording must exist when this is called.
    std::optional<double> modified() const { return readRecordingAttributes(path)->modified; }

    // Builds a record that matches the recording in each field the client compares, with no upload
    // or job yet. Tests then change one field or add the ids of the stage they want to resume
    // from. The operation id is new on each call, so keep the record to compare keys later.
    VuZirevTranscriptJob recordFor(const QString &environment = "staging") const
    {
        VuZirevTranscriptJob record;
        record.operationID = QUuid::createUuid();
        record.environment = environment;
        record.sourceHash = hash();
        record.sourceSize = size();
        record.sourceModified = modified();
        return record;
    }

    void writeRecord(const VuZirevTranscriptJob &record)
    {
        // Before the first run the folder does not exist yet; the client creates it itself during
        // a run.
        QDir().mkpath(files.folder);
        QVERIFY(writeTestFile(files.jobRecord, record.toJson()));
    }

    VuZirevTranscriptJob storedRecord() const { return VuZirevTranscriptJob::fromJson(readTestFile(files.jobRecord)); }

    QString jobPath() const { return "jobs/" + vuzirev::lowerUuid(server.jobID()); }
};

// Turns an outcome into text that a QCOMPARE can show. A TranscriptionFailure gives its own
// message; other errors give a marker in angle brackets, which equals no expected message and so
// fails the comparison while naming the type. "<no error>" is what success looks like.
QString errorText(const TaskOutcome<TranscriptDocument> &outcome)
{
    if (const auto *error = outcome.errorAs<TranscriptionFailure>())
        return error->localizedDescription();
    if (outcome.error) {
        // An exception_ptr can be looked into only by throwing it again. What is not a
        // std::exception falls through to the plain marker below.
        try {
            std::rethrow_exception(outcome.error);
        } catch (const std::exception &e) {
            return QStringLiteral("<other error: %1 %2>").arg(QString::fromUtf8(e.what()), typeid(e).name());
        } catch (...) {
        }
    }
    return outcome.error ? QStringLiteral("<other error>") : QStringLiteral("<no error>");
}

QStringList audioCopiesIn(const QString &folder)
{
    // Takes files only, so the temporary folders of the fixtures, which lie in the same place, do
    // not count.
    return QDir(folder).entryList({"*.audio"}, QDir::Files);
}

} // namespace

class VuZirevTranscriptionClientTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;

private Q_SLOTS:
    void initTestCase()
    {
        // The upload copies go to the system's temporary folder; a private one lets the tests look.
        QVERIFY(m_tmp.isValid());
        // Must come before any test creates a temporary file, which is why it stands in
        // initTestCase(), run by Qt Test ahead of the others. On Unix QDir::tempPath() looks at
        // TMPDIR.
        qputenv("TMPDIR", m_tmp.path().toLocal8Bit());
        // Canonical paths are compared because a temporary path may lead through a symbolic link.
        QCOMPARE(QDir(QDir::tempPath()).canonicalPath(), QDir(m_tmp.path()).canonicalPath());
    }

    void newJobUploadsSubmitsPollsAndSaves()
    {
        Fixture f;
        // After the listed states the fake reports the job as completed. Two states therefore mean
        // three polls, and with the result four GET requests.
        f.server.setJobStates({"queued", "processing"});
        // Stays -1 unless exactly one copy is found while the bytes are being sent, so a missing
        // or a second copy fails the comparison below.
        int copyMode = -1;
        QByteArray recordAtReservation;
        // Looks at the disk at the moment a request arrives. After the run it would be too late,
        // as the record has moved on and the copy has been deleted.
        connect(&f.server, &FakeTranscriptionServer::requestReceived, this,
                [&](const FakeTranscriptionServer::Request &request) {
                    if (request.method == "POST" && request.path == "uploads")
                        recordAtReservation = readTestFile(f.files.jobRecord);
                    if (request.method == "PUT") {
                        const QStringList copies = audioCopiesIn(QDir::tempPath());
                        if (copies.size() == 1)
                            copyMode = int(QFileInfo(QDir(QDir::tempPath()).filePath(copies.first())).permissions());
                    }
                });
        const auto outcome = f.run();
        QCOMPARE(errorText(outcome), QStringLiteral("<no error>"));

        const QString job = f.jobPath();
        QCOMPARE(f.server.requestLines(),
                 (QStringList{"POST uploads", "PUT uploads/" + vuzirev::lowerUuid(f.server.uploadID()), "POST jobs",
                              "GET " + job, "GET " + job, "GET " + job, "GET " + job + "/result",
                              "POST " + job + "/saved"}));
        // The processing line appears once for each poll that finds the job unfinished, here
        // twice; the poll that reads "completed" adds none.
        QCOMPARE(f.progress, (QStringList{Client::kCheckingText, Client::kUploadingText, Client::kStartingText,
                                          Client::kProcessingText, Client::kProcessingText}));

        // The record was on disk before the first request, holding only the recording's identity.
        const VuZirevTranscriptJob first = VuZirevTranscriptJob::fromJson(recordAtReservation);
        QCOMPARE(first.sourceHash, f.hash());
        QCOMPARE(first.sourceSize, f.size());
        QCOMPARE(first.sourceModified, f.modified());
        QVERIFY(!first.uploadID && !first.jobID && !first.submissionPending);

        // The bytes sent are the recording's; the copy was private and is gone.
        QVERIFY(f.server.uploadedBytes() == readTestFile(f.path));
        // Qt reports the rights of the owner and of the current user separately. All four flags
        // together are file mode 0600, with nothing for group or others.
        QCOMPARE(copyMode, int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                               QFileDevice::WriteUser));
        QVERIFY(audioCopiesIn(QDir::tempPath()).isEmpty());

        // State-changing requests share the record's key; polls and the result get fresh ones.
        const VuZirevTranscriptJob record = f.storedRecord();
        QCOMPARE(record.jobID, std::optional<QUuid>(f.server.jobID()));
        QCOMPARE(record.uploadID, std::optional<QUuid>(f.server.uploadID()));
        QVERIFY(!record.submissionPending);
        QSet<QByteArray> pollKeys;
        for (const auto &request : f.server.requests()) {
            const QByteArray key = request.header("Idempotency-Key");
            QCOMPARE(request.header("Authorization"), QByteArray("Bearer token-1"));
            if (request.method == "GET")
                pollKeys.insert(key);
            else
                QCOMPARE(key, vuzirev::lowerUuid(record.operationID).toLatin1());
        }
        // A set drops duplicates, so four entries for four GET requests prove that no key was used
        // twice.
        QCOMPARE(pollKeys.size(), 4);
        QVERIFY(!pollKeys.contains(vuzirev::lowerUuid(record.operationID).toLatin1()));
        QCOMPARE(f.server.requests().last().body, QByteArray(R"({"sourceSHA256":")") + f.hash().toLatin1() + "\"}");

        // The document comes back stamped, exactly as it was written beside the recording.
        const TranscriptDocument document = *outcome.value;
        QCOMPARE(document.sourceFilename, std::optional<QString>("take1.wav"));
        QCOMPARE(document.sourceSize, std::optional<qint64>(f.size()));
        QCOMPARE(document.sourceModified, f.modified());
        QCOMPARE(document.words->size(), 2);
        // The file is parsed and compared as a document, so what the caller receives and what a
        // later start reads are the same.
        QCOMPARE(transcriptDocumentFromJson(readTestFile(f.files.transcriptFile)), std::optional(document));
        QVERIFY(document.transcriptMatchesRecording(f.url));
    }

    // 1073741824 is 1024 * 1024 * 1024. The limit is inclusive, and an empty file is refused with
    // the same message as one that is too large.
    void sizeLimits_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("empty") << qint64(0) << false;
        QTest::newRow("1 GiB and a byte") << qint64(1073741825) << false;
        QTest::newRow("exactly 1 GiB") << qint64(1073741824) << true;
    }

    void sizeLimits()
    {
        QFETCH(qint64, size);
        QFETCH(bool, accepted);
        Fixture f;
        QFile file(f.path);
        QVERIFY(file.resize(size)); // sparse: no disk space used
        if (accepted) {
            // A record of another environment stops the run right after the size test and the hash.
            VuZirevTranscriptJob other;
            other.operationID = QUuid::createUuid();
            other.environment = "production";
            f.writeRecord(other);
        }
        // In the accepted case the run still ends in an error, but kRecordChangedText can only
        // come after the size test, so it proves the size was let through without sending 1 GiB.
        const auto outcome = f.run();
        QVERIFY2(outcome.finished, "the run did not end");
        QVERIFY(QFileInfo(f.files.folder).isDir()); // made before the size test
        if (accepted) {
            QCOMPARE(errorText(outcome), Client::kRecordChangedText);
        } else {
            QCOMPARE(errorText(outcome), Client::kTooLargeText);
            QVERIFY(f.progress.isEmpty()); // refused before anything was hashed
            QVERIFY(!QFileInfo::exists(f.files.jobRecord));
        }
        QVERIFY(f.server.requests().isEmpty());
    }

    void changedRecordingOrEnvironmentKeepsTheRecord_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("environment") << "environment";
        QTest::newRow("hash") << "hash";
        QTest::newRow("size") << "size";
        QTest::newRow("modified by a microsecond") << "modified";
        QTest::newRow("modified now absent") << "modifiedAbsent";
    }

    void changedRecordingOrEnvironmentKeepsTheRecord()
    {
        QFETCH(QString, change);
        Fixture f;
        VuZirevTranscriptJob record = f.recordFor(change == "environment" ? "production" : "staging");
        // The record names a job, so overwriting it would lose track of work that the service has
        // already accepted.
        record.jobID = QUuid::createUuid();
        if (change == "hash")
            record.sourceHash = QString(64, u'0');
        if (change == "size")
            record.sourceSize += 1;
        // The comparison has to be exact. Near 1765000000 neighbouring doubles are about
        // 0.00000024 apart, so adding a microsecond moves the value by about four steps and cannot
        // be rounded away.
        if (change == "modified")
            record.sourceModified = *record.sourceModified + 1e-6;
        // A record without a date does not match a recording that has one; absence is not treated
        // as "unknown, so accept".
        if (change == "modifiedAbsent")
            record.sourceModified.reset();
        f.writeRecord(record);
        const QByteArray before = readTestFile(f.files.jobRecord);
        const auto outcome = f.run();
        QCOMPARE(errorText(outcome), Client::kRecordChangedText);
        QCOMPARE(readTestFile(f.files.jobRecord), before);
        QVERIFY(f.server.requests().isEmpty());
    }

    void unreadableRecordIsNeverOverwritten()
    {
        Fixture f;
        QDir().mkpath(f.files.folder);
        // The JSON is well formed but the id is not a UUID. Treating such a record as absent would
        // start a second job under a new key, so the run must stop and leave the bytes as they
        // are.
        QVERIFY(writeTestFile(f.files.jobRecord, R"({"operationID":"not-a-uuid","environment":"staging"})"));
        const auto outcome = f.run();
        QVERIFY(outcome.errorAs<TranscriptionSystemError>());
        QCOMPARE(readTestFile(f.files.jobRecord),
                 QByteArray(R"({"operationID":"not-a-uuid","environment":"staging"})"));
        QVERIFY(f.server.requests().isEmpty());
    }

    void resumesAnAcceptedJob()
    {
        Fixture f;
        VuZirevTranscriptJob record = f.recordFor();
        record.uploadID = QUuid::createUuid();
        record.jobID = f.server.jobID();
        f.writeRecord(record);
        // This run sends no bytes, so the fake is told which hash its result has to carry. Tests
        // whose run uploads the recording do not need this call.
        f.server.setResultHash(f.hash());
        f.server.setJobStates({"running"});
        const auto outcome = f.run();
        QVERIFY(outcome.value);
        QCOMPARE(f.server.requestLines(),
                 (QStringList{"GET " + f.jobPath(), "GET " + f.jobPath(), "GET " + f.jobPath() + "/result",
                              "POST " + f.jobPath() + "/saved"}));
        QCOMPARE(f.progress, (QStringList{Client::kCheckingText, Client::kProcessingText}));
        QVERIFY(audioCopiesIn(QDir::tempPath()).isEmpty());
        // Resuming and finishing a job changes nothing in the record, and success does not delete
        // it.
        QCOMPARE(f.storedRecord(), record);
    }

    void resumesAReservedUpload()
    {
        Fixture f;
        VuZirevTranscriptJob record = f.recordFor();
        record.uploadID = f.server.uploadID();
        f.writeRecord(record);
        const auto outcome = f.run();
        QVERIFY(outcome.value);
        // The upload id from the record is used again. The bytes are sent anew, since the record
        // says that a place was reserved but not that the upload was completed.
        QCOMPARE(f.server.uploadReservations(), 0);
        QCOMPARE(f.server.requestLines().mid(0, 2),
                 (QStringList{"PUT uploads/" + vuzirev::lowerUuid(record.uploadID.value()), "POST jobs"}));
        QCOMPARE(f.server.requests().at(1).header("Idempotency-Key"),
                 vuzirev::lowerUuid(record.operationID).toLatin1());
        QCOMPARE(f.progress.mid(0, 3),
                 (QStringList{Client::kCheckingText, Client::kUploadingText, Client::kStartingText}));
        QCOMPARE(f.storedRecord().operationID, record.operationID);
    }

    void resumesAPendingSubmission()
    {
        Fixture f;
        VuZirevTranscriptJob record = f.recordFor();
        record.uploadID = f.server.uploadID();
        // This state means that the upload is done and a submission was begun with its answer
        // unknown. The client skips the upload and submits again under the same key, which lets a
        // service recognise the repeat.
        record.submissionPending = true;
        f.writeRecord(record);
        f.server.setResultHash(f.hash());
        const auto outcome = f.run();
        QVERIFY(outcome.value);
        QCOMPARE(f.server.requestLines().first(), QStringLiteral("POST jobs"));
        QCOMPARE(f.server.requests().first().header("Idempotency-Key"),
                 vuzirev::lowerUuid(record.operationID).toLatin1());
        // Pins the body byte for byte: the hash first, then the upload id in capitals, although
        // the same id is written in lower case in request paths.
        QCOMPARE(f.server.requests().first().body, QByteArray(R"({"sourceSHA256":")") + f.hash().toLatin1() +
                                                       R"(","uploadID":")" +
                                                       vuzirev::upperUuid(f.server.uploadID()).toLatin1() + "\"}");
        QCOMPARE(f.progress.mid(0, 2), (QStringList{Client::kCheckingText, Client::kStartingText}));
        QVERIFY(!f.storedRecord().submissionPending);
    }

    void pendingSubmissionWithoutUploadIsUnavailable()
    {
        Fixture f;
        VuZirevTranscriptJob record = f.recordFor();
        // The flag without an upload id contradicts itself: there is nothing to submit. The run
        // must end before any request and not guess a stage to go on from.
        record.submissionPending = true;
        f.writeRecord(record);
        const auto outcome = f.run();
        QVERIFY(outcome.errorAs<TranscriptionRequestError>());
        QCOMPARE(outcome.errorAs<TranscriptionRequestError>()->kind(),
                 TranscriptionRequestError::Kind::ServiceUnavailable);
        QVERIFY(f.server.requests().isEmpty());
    }

    void jobStates_data()
    {
        QTest::addColumn<QStringList>("states");
        QTest::addColumn<QString>("error");
        QTest::newRow("failed") << QStringList{"queued", "failed"} << Client::kDidNotCompleteText;
        QTest::newRow("canceled before submit") << QStringList{"canceled_before_submit"} << Client::kDidNotCompleteText;
        QTest::newRow("submission unknown") << QStringList{"submission_unknown"} << Client::kReconcilingText;
        // States are matched exactly, including case. "COMPLETED", "Failed" and an empty state are
        // therefore unknown and mean "still working", so this run polls on until the fake reports
        // its own "completed".
        QTest::newRow("odd states keep working") << QStringList{"COMPLETED", "", "Failed"} << QString();
    }

    void jobStates()
    {
        QFETCH(QStringList, states);
        QFETCH(QString, error);
        Fixture f;
        f.server.setJobStates(states);
        const auto outcome = f.run();
        // An empty error column stands for a run that must succeed. The odd states give three
        // processing lines, one for each entry.
        if (error.isEmpty()) {
            QVERIFY(outcome.value);
            QCOMPARE(f.progress.count(Client::kProcessingText), states.size());
        } else {
            QCOMPARE(errorText(outcome), error);
            QVERIFY(f.storedRecord().jobID); // kept for the operator and the service
            QVERIFY(!QFileInfo::exists(f.files.transcriptFile));
        }
    }

    void resultIsVerified_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("otherHash");
        QTest::addColumn<bool>("accepted");
        // Supplies the opening of a completed document and the closing brace. A row passes the
        // rest with its leading comma, or nothing at all.
        const auto doc = [](const QByteArray &rest) {
            return QByteArray(R"({"id":"t","status":"completed")") + rest + '}';
        };
        QTest::newRow("good") << doc(R"(,"audio_duration":2,"words":[{"text":"a","start":0,"end":10}])") << false
                              << true;
        QTest::newRow("other hash") << doc(R"(,"audio_duration":2)") << true << false;
        QTest::newRow("not completed") << QByteArray(R"({"id":"t","status":"processing","audio_duration":2})") << false
                                       << false;
        QTest::newRow("no duration") << doc("") << false << false;
        QTest::newRow("zero duration") << doc(R"(,"audio_duration":0)") << false << false;
        QTest::newRow("negative duration") << doc(R"(,"audio_duration":-1)") << false << false;
        // 14400 is 4 * 60 * 60 seconds; the limit itself is accepted and half a second more is
        // not.
        QTest::newRow("duration over 4 h") << doc(R"(,"audio_duration":14400.5)") << false << false;
        QTest::newRow("duration of 4 h") << doc(R"(,"audio_duration":14400)") << false << true;
        QTest::newRow("no words") << doc(R"(,"audio_duration":2)") << false << true;
        QTest::newRow("word ends before it starts")
            << doc(R"(,"audio_duration":2,"words":[{"text":"a","start":10,"end":9}])") << false << false;
        QTest::newRow("word starts below 0")
            << doc(R"(,"audio_duration":2,"words":[{"text":"a","start":-1,"end":9}])") << false << false;
        // The duration is in seconds and word times are in milliseconds. A duration of 2 allows
        // ends up to 2000 + 1000 = 3000, so 3000 passes and 3001 in the next row does not.
        QTest::newRow("word ends a second after the end")
            << doc(R"(,"audio_duration":2,"words":[{"text":"a","start":0,"end":3000}])") << false << true;
        QTest::newRow("word ends later still")
            << doc(R"(,"audio_duration":2,"words":[{"text":"a","start":0,"end":3001}])") << false << false;
    }

    void resultIsVerified()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, otherHash);
        QFETCH(bool, accepted);
        Fixture f;
        f.server.setResultDocument(document);
        if (otherHash)
            f.server.setResultHash(QString(64, u'f'));
        const auto outcome = f.run();
        if (accepted) {
            QVERIFY(outcome.value);
            QVERIFY(QFileInfo::exists(f.files.transcriptFile));
        } else {
            QCOMPARE(errorText(outcome), Client::kNotVerifiedText);
            QVERIFY(!QFileInfo::exists(f.files.transcriptFile));
            // A refused result must not be acknowledged either, since that would tell the service
            // the transcript had been saved.
            QVERIFY(!f.server.requestLines().last().endsWith("/saved"));
        }
    }

    void recordingChangedWhileTheServiceWorked_data()
    {
        QTest::addColumn<bool>("contentChanged");
        QTest::addColumn<QString>("error");
        QTest::newRow("touched only") << false << Client::kSourceChangedText;
        // This row changes both the bytes and the date, yet expects the message about the hash. A
        // mismatch in content is thus reported ahead of a changed date.
        QTest::newRow("content changed") << true << Client::kNotVerifiedText;
    }

    void recordingChangedWhileTheServiceWorked()
    {
        QFETCH(bool, contentChanged);
        QFETCH(QString, error);
        Fixture f;
        connect(&f.server, &FakeTranscriptionServer::requestReceived, this,
                [&](const FakeTranscriptionServer::Request &request) {
                    if (!request.path.endsWith("/result"))
                        return;
                    if (contentChanged) {
                        QByteArray bytes = readTestFile(f.path);
                        // XOR with a value other than zero always alters the byte, for example
                        // 0x00 into 0x55, while the size stays the same. Only the hash can reveal
                        // this edit.
                        bytes[bytes.size() - 1] = char(bytes.back() ^ 0x55);
                        writeTestFile(f.path, bytes);
                    }
                    // Done in both rows, and after the write, which would set a date of its own.
                    // The new date is 99.5 seconds later than the one from Fixture.
                    setFileModified(f.path, 1765000100.0);
                });
        const auto outcome = f.run();
        QCOMPARE(errorText(outcome), error);
        QVERIFY(!QFileInfo::exists(f.files.transcriptFile));
        QVERIFY(f.storedRecord().jobID);
    }

    void transcriptSavedMeanwhileIsKept()
    {
        Fixture f;
        connect(&f.server, &FakeTranscriptionServer::requestReceived, this,
                [&](const FakeTranscriptionServer::Request &request) {
                    // The foreign file appears after the run has begun, so a check for an existing
                    // transcript at the start would not be enough. The save itself must refuse to
                    // replace it.
                    if (request.path.endsWith("/result"))
                        writeTestFile(f.files.transcriptFile, "other");
                });
        const auto outcome = f.run();
        QCOMPARE(errorText(outcome), Client::kTranscriptAppearedText);
        QCOMPARE(readTestFile(f.files.transcriptFile), QByteArray("other"));
        QVERIFY(!f.server.requestLines().last().endsWith("/saved"));
    }

    void failedAcknowledgementStillSucceeds()
    {
        Fixture f;
        // Answers only the acknowledgement with 500; nullopt leaves other requests to the fake's
        // normal handling. By then the transcript is on disk, so the failure must not turn the run
        // into an error.
        f.server.setOverride(
            [](const FakeTranscriptionServer::Request &request) -> std::optional<FakeTranscriptionServer::Reply> {
                if (request.path.endsWith("/saved"))
                    return FakeTranscriptionServer::Reply{500, "{}", {}};
                return std::nullopt;
            });
        const auto outcome = f.run();
        QVERIFY(outcome.value);
        QCOMPARE(transcriptDocumentFromJson(readTestFile(f.files.transcriptFile)), std::optional(*outcome.value));
    }

    // A failingPath ending in a slash is matched as a prefix, because an upload id follows it; the
    // others must be equal. "jobs" therefore hits the submission but not the polls under "jobs/".
    // expectUpload tells whether the record holds an upload id when the run fails.
    void requestFailuresEndTheRunAndKeepTheRecord_data()
    {
        QTest::addColumn<QString>("failingPath");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("expectUpload");
        QTest::newRow("reservation refused") << "uploads" << 401 << false;
        QTest::newRow("upload unavailable") << "uploads/" << 503 << true;
        QTest::newRow("submission unavailable") << "jobs" << 500 << true;
    }

    void requestFailuresEndTheRunAndKeepTheRecord()
    {
        QFETCH(QString, failingPath);
        QFETCH(int, status);
        QFETCH(bool, expectUpload);
        Fixture f;
        f.server.setOverride(
            [&](const FakeTranscriptionServer::Request &request) -> std::optional<FakeTranscriptionServer::Reply> {
                const bool hit =
                    failingPath.endsWith('/') ? request.path.startsWith(failingPath) : request.path == failingPath;
                if (hit)
                    return FakeTranscriptionServer::Reply{status, "{}", {}};
                return std::nullopt;
            });
        const auto outcome = f.run();
        const auto *error = outcome.errorAs<TranscriptionRequestError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), status == 401 ? TranscriptionRequestError::Kind::Rejected
                                              : TranscriptionRequestError::Kind::ServiceUnavailable);
        QCOMPARE(f.storedRecord().uploadID.has_value(), expectUpload);
        QVERIFY(!f.storedRecord().jobID);
        QVERIFY(audioCopiesIn(QDir::tempPath()).isEmpty());

        // The next run continues with the same key and reserves no second upload.
        const QUuid key = f.storedRecord().operationID;
        // An empty function removes the override, so the second run meets a working service.
        // Clearing the requests lets the checks below see that run alone.
        f.server.setOverride({});
        f.server.clearRequests();
        QVERIFY(f.run().value);
        QCOMPARE(f.server.requestLines().contains("POST uploads"), !expectUpload);
        QCOMPARE(f.storedRecord().operationID, key);
    }

    void cancelledWhilePollingResumesTheSameJob()
    {
        Fixture f;
        // Far more states than the test will poll, so the job cannot finish before the
        // cancellation.
        f.server.setJobStates(QStringList(1000, "processing"));
        auto client = f.client();
        auto cancellation = std::make_shared<CancellationToken>();
        const auto outcome = f.start(*client, cancellation);
        // Polling has begun by then, so the job id must already be in the record, which is what
        // the second run needs.
        QTRY_VERIFY_WITH_TIMEOUT(f.server.requestLines().count("GET " + f.jobPath()) >= 2, 30000);
        cancellation->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, 30000);
        QVERIFY(outcome->errorAs<TranscriptionCancelled>());
        QCOMPARE(f.storedRecord().jobID, std::optional<QUuid>(f.server.jobID()));
        QVERIFY(!QFileInfo::exists(f.files.transcriptFile));

        f.server.setJobStates({});
        f.server.clearRequests();
        QVERIFY(f.run().value);
        QCOMPARE(f.server.requestLines().first(), "GET " + f.jobPath());
        // These counters are not reset by clearRequests(), so they cover both runs: one upload and
        // one submission in total.
        QCOMPARE(f.server.submissions(), 1);
        QCOMPARE(f.server.uploadReservations(), 1);
    }

    void cancelledDuringTheUploadSendsTheBytesAgain()
    {
        Fixture f;
        auto client = f.client();
        auto cancellation = std::make_shared<CancellationToken>();
        connect(&f.server, &FakeTranscriptionServer::requestReceived, this,
                [&](const FakeTranscriptionServer::Request &request) {
                    // Cancels as the upload reaches the server. The record then holds the upload
                    // id but no pending submission, so the next run cannot assume the bytes
                    // arrived and begins with the PUT to the same id.
                    if (request.method == "PUT")
                        cancellation->cancel();
                });
        const auto outcome = f.start(*client, cancellation);
        QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, 30000);
        QVERIFY(outcome->errorAs<TranscriptionCancelled>());
        const VuZirevTranscriptJob record = f.storedRecord();
        QVERIFY(record.uploadID);
        QVERIFY(!record.submissionPending);
        QVERIFY(audioCopiesIn(QDir::tempPath()).isEmpty());

        f.server.clearRequests();
        QVERIFY(f.run().value);
        QCOMPARE(f.server.requestLines().first(), "PUT uploads/" + vuzirev::lowerUuid(*record.uploadID));
    }

    void cancelledWhileARequestIsInFlight()
    {
        Fixture f;
        f.server.setOverride(
            [](const FakeTranscriptionServer::Request &request) -> std::optional<FakeTranscriptionServer::Reply> {
                if (request.method == "POST" && request.path == "jobs")
                    return FakeTranscriptionServer::Reply{0, {}, {}};
                return std::nullopt;
            });
        auto client = f.client();
        auto cancellation = std::make_shared<CancellationToken>();
        const auto outcome = f.start(*client, cancellation);
        QTRY_VERIFY_WITH_TIMEOUT(f.server.requestLines().contains("POST jobs"), 30000);
        QVERIFY(!outcome->finished);
        cancellation->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, 30000);
        // Reported as the pause, not as a network failure; the next run submits again with the same key.
        QVERIFY(outcome->errorAs<TranscriptionCancelled>());
        // The flag is stored before the submission is answered, and a cancellation leaves it set.
        // The service may have accepted the job, and this is the only trace of that.
        QVERIFY(f.storedRecord().isSubmissionPending());
    }

    void savingNeverReplacesAnExistingTranscript()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("take1.wav.json");
        QCOMPARE(writeNewFileAtomically(path, "first"), NewFileWrite::Written);
        QCOMPARE(writeNewFileAtomically(path, "second"), NewFileWrite::Exists);
        QCOMPARE(readTestFile(path), QByteArray("first"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"take1.wav.json"}); // no temporary left
        QString error;
        QCOMPARE(writeNewFileAtomically(dir.filePath("no/such/folder.json"), "x", &error), NewFileWrite::Failed);
        // The temporary file lies beside its target and is named after it, with ".tmp-" and a UUID
        // in capitals: 32 hex digits and 4 hyphens make 36 characters. The folder is escaped
        // because a path may contain characters special to a pattern.
        const QRegularExpression cannotCreate(QStringLiteral("^cannot create ") +
                                              QRegularExpression::escape(dir.filePath("no/such/folder.json")) +
                                              QStringLiteral("\\.tmp-[0-9A-F-]{36}: No such file or directory$"));
        QVERIFY2(cannotCreate.match(error).hasMatch(), qPrintable(error));
    }

    void recordingWithoutDateRoundTrips()
    {
        VuZirevTranscriptJob record;
        record.operationID = QUuid::createUuid();
        record.environment = "staging";
        record.sourceHash = QString(64, u'a');
        // Larger than 4294967295, the most that 32 bits can hold, so a size cut to 32 bits would
        // not come back equal.
        record.sourceSize = 5000000000LL;
        // A missing date is left out of the JSON altogether, not written as null.
        QVERIFY(!record.toJson().contains("sourceModified"));
        QVERIFY(!record.toJson().contains("null"));
        QCOMPARE(VuZirevTranscriptJob::fromJson(record.toJson()), record);
        // The literal is rounded to the nearest double, and that exact value must return. Too few
        // digits in the JSON would make the next run see a changed recording.
        record.sourceModified = 1765000000.123456789;
        record.submissionPending = false; // a stored false reads back but does not count
        QCOMPARE(VuZirevTranscriptJob::fromJson(record.toJson()), record);
        QVERIFY(!VuZirevTranscriptJob::fromJson(record.toJson()).isSubmissionPending());
        QVERIFY(record.toJson().contains(vuzirev::upperUuid(record.operationID).toLatin1()));
    }

    void sha256OfFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("f");
        QVERIFY(writeTestFile(path, "abc"));
        // The published SHA-256 digests of "abc" and of empty input check the function
        // independently of the client. They also fix the output as lower-case hex.
        QCOMPARE(Client::sha256HexOfFile(path),
                 QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        QVERIFY(writeTestFile(path, QByteArray()));
        QCOMPARE(Client::sha256HexOfFile(path),
                 QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
        // An unreadable file throws; returning the digest of empty input instead would pass for a
        // real hash.
        QVERIFY_THROWS_EXCEPTION(TranscriptionSystemError, Client::sha256HexOfFile(dir.filePath("none")));
    }
};

QTEST_GUILESS_MAIN(VuZirevTranscriptionClientTest)
#include "VuZirevTranscriptionClientTest.moc"
