#include "transcripts/TranscriptCachePaths.h"
#include "transcripts/TranscriptionService.h"
#include "transcripts/VuZirevAPI.h"
#include "transcripts/VuZirevTranscriptionClient.h"

#include "support/FakeTranscriptionServer.h"
#include "support/WavWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>

using Client = VuZirevTranscriptionClient;

namespace
{

const QString kToken = QStringLiteral("tok-5e1f0c9a-never-logged");
// Short, so that a stalled or dripping answer ends the run soon; far longer than any answer of the
// fake service on a loaded machine.
constexpr int kRequestDeadlineMs = 3000;

QStringList &loggedLines()
{
    static QStringList lines;
    return lines;
}

QtMessageHandler previousHandler = nullptr;

void keepLogLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    loggedLines().append(QString::fromLatin1(context.category ? context.category : "") + u' ' + message);
    if (previousHandler)
        previousHandler(type, context, message);
}

// The status line and headers of a 200 answer announcing `length` bytes of JSON body.
QByteArray answerHead(qint64 length)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(length) +
           "\r\nConnection: close\r\n\r\n";
}

// How the service misbehaves in the interrupted request; nullopt for the interruptions of the
// application and the connection, which are played elsewhere. A broken 200 answer comes from a service
// that did what was asked.
std::optional<FakeTranscriptionServer::Reply> misbehaviour(const QString &how, const QUrl &elsewhere)
{
    using Reply = FakeTranscriptionServer::Reply;
    if (how == QLatin1String("stall"))
        return Reply{0, {}, {}};
    if (how == QLatin1String("drip"))
        return Reply{200, {}, {}, answerHead(200) + QByteArray(200, ' '), 400, false, true};
    if (how == QLatin1String("close mid-answer"))
        return Reply{200, {}, {}, answerHead(400) + "{\"jobID\":\"", 0, false, true};
    if (how == QLatin1String("500"))
        return Reply{500, "{}", {}};
    if (how == QLatin1String("bad JSON"))
        return Reply{200, "{\"uploadID\": [", {}, {}, 0, false, true};
    if (how == QLatin1String("oversize"))
        return Reply{200, {}, {}, answerHead(300 * 1000 * 1000) + "{\"a\":\"", 0, true, true};
    if (how == QLatin1String("redirect"))
        return Reply{307, {}, elsewhere.toString().toUtf8() + "/api/v1/vuzirev/uploads"};
    return std::nullopt;
}

} // namespace

// A transcription job interrupted in each of its requests, in each way an evening can interrupt it
// (the application quits, the service restarts, the connection drops) and in each way a service can
// misbehave (it stalls, drips its answer a byte at a time, closes inside its answer, answers 500, bad
// JSON, far too much, or a redirect elsewhere), then prepared again: the job goes on, the recording is
// uploaded once, the redirect's target hears nothing and the token is in no log. Prints its figures.
class TranscriptionScenarioTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    int m_lost = 0;
    int m_duplicated = 0;
    int m_runs = 0;

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("TMPDIR", m_tmp.path().toLocal8Bit());
        // Every line of the application's categories, debug included, is read for the token.
        QLoggingCategory::setFilterRules(QStringLiteral("ai.pindrove.bellwick.*=true"));
        previousHandler = qInstallMessageHandler(keepLogLine);
    }
    void interruptedAndResumed_data();
    void interruptedAndResumed();
    void cleanupTestCase() { std::printf("runs: %d\nlost: %d\nduplicated: %d\n", m_runs, m_lost, m_duplicated); }
};

void TranscriptionScenarioTest::interruptedAndResumed_data()
{
    QTest::addColumn<QString>("phase"); // "METHOD path-start" of the request that is interrupted
    QTest::addColumn<QString>("how");
    const QStringList phases{"POST uploads", "PUT uploads/", "POST jobs", "GET jobs/", "GET result"};
    const QStringList hows{"quit", "service restart", "dropped connection", "stall",   "drip", "close mid-answer",
                           "500",  "bad JSON",        "oversize",           "redirect"};
    for (const QString &phase : phases)
        for (const QString &how : hows)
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
    FakeTranscriptionServer elsewhere;
    auto api = std::make_shared<VuZirevAPI>(VuZirevConfiguration{server.origin(), "production"});
    api->setRequestTimeout(kRequestDeadlineMs);
    loggedLines().clear();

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
    // The upload's answer has no body to read: a bad one passes as the upload's success.
    const bool bodyUnread = how == QLatin1String("bad JSON") && phase.startsWith(QLatin1String("PUT"));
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
                if (const auto reply = misbehaviour(how, elsewhere.origin()))
                    return reply;
                return FakeTranscriptionServer::Reply{-1, {}, {}};
            }
            if (request.method == "PUT")
                ++putsAnswered;
            return std::nullopt;
        });
    const auto makeService = [&api] {
        auto service = std::make_unique<TranscriptionService>();
        service->setClientProvider([api] {
            return std::make_shared<Client>(api, kToken, "production", Client::Options{std::chrono::milliseconds(20)});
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
            if (how != QLatin1String("dropped connection") && !bodyUnread) {
                QVERIFY(service->errorLine(url));
                QVERIFY(!service->hasTranscript(url));
            }
            // An answer that broke off is a lost connection, not an answer that cannot be read.
            if (how == QLatin1String("close mid-answer"))
                QCOMPARE(service->errorLine(url), QStringLiteral("The network connection was lost."));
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
    QCOMPARE(putsAnswered, bodyUnread ? 0 : 1);
    QCOMPARE(duplicated, 0);
    QCOMPARE(QDir(QDir::tempPath()).entryList({"*.audio"}, QDir::Files), QStringList());
    QCOMPARE(elsewhere.requests().size(), 0);
    const QStringList withToken = loggedLines().filter(kToken);
    QVERIFY2(withToken.isEmpty(), qPrintable(withToken.join(u'\n')));
    QVERIFY2(!loggedLines().isEmpty(), "the log is read");
}

QTEST_MAIN(TranscriptionScenarioTest)
#include "TranscriptionScenarioTest.moc"
