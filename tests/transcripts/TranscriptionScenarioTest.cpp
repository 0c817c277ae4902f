#include "transcripts/TranscriptCachePaths.h"
#include "transcripts/TranscriptionService.h"
#include "transcripts/VuZirevAPI.h"
#include "transcripts/VuZirevTranscriptionClient.h"

#include "support/FakeTranscriptionServer.h"
#include "support/WavWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>

using Client = VuZirevTranscriptionClient;

// A transcription job interrupted in each of its requests, in each way an evening can interrupt it
// (the application quits, the service restarts, the connection drops), then prepared again. Prints
// its figures.
class TranscriptionScenarioTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    int m_lost = 0;
    int m_duplicated = 0;
    int m_runs = 0;

private Q_SLOTS:
    void initTestCase() { qputenv("TMPDIR", m_tmp.path().toLocal8Bit()); }
    void interruptedAndResumed_data();
    void interruptedAndResumed();
    void cleanupTestCase() { std::printf("runs: %d\nlost: %d\nduplicated: %d\n", m_runs, m_lost, m_duplicated); }
};

void TranscriptionScenarioTest::interruptedAndResumed_data()
{
    QTest::addColumn<QString>("phase"); // "METHOD path-start" of the request that is interrupted
    QTest::addColumn<QString>("how");
    const QStringList phases{"POST uploads", "PUT uploads/", "POST jobs", "GET jobs/", "GET result"};
    for (const QString &phase : phases)
        for (const QString &how :
             {QStringLiteral("quit"), QStringLiteral("service restart"), QStringLiteral("dropped connection")})
            QTest::addRow("%s, %s", qPrintable(phase), qPrintable(how)) << phase << how;
}

void TranscriptionScenarioTest::interruptedAndResumed()
{
    QFETCH(QString, phase);
    QFETCH(QString, how);
    ++m_runs;
    QTemporaryDir dir;
    const QString path = dir.filePath("take1.wav");
    QVERIFY(writeTone(path, 0.25));
    const QUrl url = QUrl::fromLocalFile(path);
    FakeTranscriptionServer server;
    auto api = std::make_shared<VuZirevAPI>(VuZirevConfiguration{server.origin(), "production"});

    const auto matches = [&phase](const FakeTranscriptionServer::Request &request) {
        const QString line = QString::fromLatin1(request.method) + u' ' + request.path;
        if (phase == QLatin1String("GET result"))
            return request.method == "GET" && request.path.endsWith("/result");
        if (phase == QLatin1String("GET jobs/"))
            return request.method == "GET" && !request.path.endsWith("/result") && line.startsWith(phase);
        if (phase == QLatin1String("POST jobs"))
            return line == phase;
        return line.startsWith(phase);
    };
    bool interrupted = false;
    int putsAnswered = 0;
    QHash<QString, QSet<QByteArray>> keys; // state-changing request -> idempotency keys sent
    server.setOverride(
        [&](const FakeTranscriptionServer::Request &request) -> std::optional<FakeTranscriptionServer::Reply> {
            if (request.method != "GET" && !request.path.endsWith("/saved"))
                keys[QString::fromLatin1(request.method) + u' ' + request.path.section(u'/', 0, 0)].insert(
                    request.header("Idempotency-Key"));
            if (!interrupted && matches(request)) {
                interrupted = true;
                if (how == QLatin1String("quit"))
                    return FakeTranscriptionServer::Reply{0, {}, {}};
                if (how == QLatin1String("service restart"))
                    return FakeTranscriptionServer::Reply{503, "{}", {}};
                return FakeTranscriptionServer::Reply{-1, {}, {}};
            }
            if (request.method == "PUT")
                ++putsAnswered;
            return std::nullopt;
        });
    const auto makeService = [&api] {
        auto service = std::make_unique<TranscriptionService>();
        service->setClientProvider([api] {
            return std::make_shared<Client>(api, "tok", "production", Client::Options{std::chrono::milliseconds(20)});
        });
        return service;
    };
    ResolvedClip clip;
    clip.record = ClipRecord::newRecord("take1.wav");
    clip.url = url;
    clip.cloud = CloudState::Local;

    auto service = makeService();
    {
        QSignalSpy finished(service.get(), &TranscriptionService::jobFinished);
        service->prepareTranscript(clip);
        if (how == QLatin1String("quit")) {
            QTRY_VERIFY_WITH_TIMEOUT(interrupted, 30000);
            service.reset(); // the application quits with the request unanswered
            service = makeService();
        } else {
            QVERIFY(finished.wait(30000));
            QVERIFY(interrupted);
            // The network layer may send a request again by itself over a new connection when one
            // drops; otherwise the run ends with its error line.
            if (how != QLatin1String("dropped connection")) {
                QVERIFY(service->errorLine(url));
                QVERIFY(!service->hasTranscript(url));
            }
        }
    }
    // Prepared again: the same job goes on (nothing to do when the first run got through after all).
    if (!service->hasTranscript(url)) {
        QSignalSpy finished(service.get(), &TranscriptionService::jobFinished);
        service->prepareTranscript(clip);
        QVERIFY(finished.wait(30000));
    }

    const TranscriptCachePaths files = TranscriptCachePaths::forRecording(url);
    const bool verified = service->hasTranscript(url) && service->document(url)->transcriptMatchesRecording(url) &&
                          QFileInfo::exists(files.transcriptFile);
    const QStringList transcripts = QDir(files.folder).entryList({"*.json"}, QDir::Files);
    int duplicated = 0;
    for (const QSet<QByteArray> &sent : std::as_const(keys))
        duplicated += int(sent.size()) - 1;
    duplicated += std::max(0, putsAnswered - 1); // an upload repeated after its PUT succeeded
    m_duplicated += duplicated;
    m_lost += verified ? 0 : 1;
    QVERIFY2(verified, qPrintable(service->errorLine(url).value_or(QStringLiteral("no transcript"))));
    QCOMPARE(transcripts.filter(QStringLiteral("take1.wav.json")).size(), 1);
    QCOMPARE(putsAnswered, 1);
    QCOMPARE(duplicated, 0);
    QCOMPARE(QDir(QDir::tempPath()).entryList({"*.audio"}, QDir::Files), QStringList());
}

QTEST_MAIN(TranscriptionScenarioTest)
#include "TranscriptionScenarioTest.moc"
