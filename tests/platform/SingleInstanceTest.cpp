// One running instance per socket: the first claim listens, a later one (another process) hands its
// request over and is told it was taken, a socket left by a killed instance is taken over (one that
// is listened on but never answers is not), of several claims at the same moment exactly one runs,
// and what another process sends is refused unless it is one JSON object of bounded size, sent whole
// and in time.
//
// The test program is also its own later launch: started with "--claim SOCKET REQUEST HOLD_MS" it
// claims the socket, prints "running", "handed-over" or "unanswered", and when running prints every
// request it takes for HOLD_MS milliseconds.

#include "platform/SingleInstance.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>
#include <QtTest>

#include <csignal>
#include <cstdio>

namespace
{

int runClaim(const QString &socketPath, const QByteArray &request, int holdMs)
{
    SingleInstance instance(socketPath);
    const auto claim = instance.claim(QJsonDocument::fromJson(request).object(), 5000);
    if (claim != SingleInstance::Claim::Running) {
        std::printf("%s\n", claim == SingleInstance::Claim::HandedOver ? "handed-over" : "unanswered");
        return 0;
    }
    std::printf("running\n");
    std::fflush(stdout);
    QObject::connect(&instance, &SingleInstance::requestReceived, [](const QJsonObject &received) {
        std::printf("request %s\n", QJsonDocument(received).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
    });
    QTimer::singleShot(holdMs, QCoreApplication::instance(), &QCoreApplication::quit);
    return QCoreApplication::exec();
}

QByteArray frame(quint32 length, const QByteArray &body)
{
    QByteArray header(4, '\0');
    qToBigEndian<quint32>(length, header.data());
    return header + body;
}

struct Claimant {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QByteArray output;

    void start(const QString &socketPath, const QJsonObject &request, int holdMs = 0)
    {
        process->start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--claim"), socketPath,
                        QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)),
                        QString::number(holdMs)});
    }
    // Waits with the event loop running, so that a server in this process can answer.
    bool finish()
    {
        const bool finished = QTest::qWaitFor([this] { return process->state() == QProcess::NotRunning; }, 20000);
        output += process->readAllStandardOutput();
        return finished && process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    }
    bool printed(const QByteArray &line)
    {
        output += process->readAllStandardOutput();
        return output.split('\n').contains(line);
    }
};

} // namespace

class SingleInstanceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QVERIFY(m_folder.isValid()); }

    void firstClaimRunsAndALaterOneHandsOver()
    {
        const QString path = socketPath();
        SingleInstance running(path);
        QCOMPARE(running.claim({}), SingleInstance::Claim::Running);
        QVERIFY(running.isListening());
        QSignalSpy requests(&running, &SingleInstance::requestReceived);

        const QJsonObject request{{QStringLiteral("library"), QStringLiteral("/media/show/Act 1")}};
        Claimant later;
        later.start(path, request);
        QVERIFY(later.finish());
        QCOMPARE(later.output, QByteArray("handed-over\n"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).at(0).toJsonObject(), request);
        QVERIFY(running.isListening());

        // Once closed, the next claim runs.
        running.close();
        Claimant next;
        next.start(path, {}, 0);
        QVERIFY(next.finish());
        QCOMPARE(next.output, QByteArray("running\n"));
    }

    void socketOfAKilledInstanceIsTakenOver()
    {
        const QString path = socketPath();
        Claimant crashed;
        crashed.start(path, {}, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(crashed.printed("running"), 20000);
        crashed.process->kill();
        QVERIFY(crashed.process->waitForFinished(10000));
        QVERIFY2(QFileInfo::exists(path), "the killed instance leaves its socket behind");

        SingleInstance running(path);
        QCOMPARE(running.claim({}), SingleInstance::Claim::Running);
        QSignalSpy requests(&running, &SingleInstance::requestReceived);
        Claimant later;
        later.start(path, {{QStringLiteral("library"), QStringLiteral("/x")}});
        QVERIFY(later.finish());
        QCOMPARE(later.output, QByteArray("handed-over\n"));
        QCOMPARE(requests.size(), 1);
    }

    void aSocketThatTakesNoRequestIsNotTakenOver()
    {
        // Someone listens but never answers (an instance hung at start-up): the claim neither runs
        // nor removes that socket.
        const QString path = socketPath();
        QLocalServer silent;
        QVERIFY(silent.listen(path));
        SingleInstance later(path);
        QCOMPARE(later.claim({}, 500), SingleInstance::Claim::Unanswered);
        QVERIFY(!later.isListening());
        QVERIFY(silent.isListening());
        QVERIFY(QFileInfo::exists(path));
    }

    void ofClaimsAtTheSameMomentExactlyOneRuns()
    {
        const QString path = socketPath();
        std::vector<Claimant> claimants(6);
        for (size_t i = 0; i < claimants.size(); ++i)
            claimants[i].start(path, {{QStringLiteral("n"), int(i)}}, 4000);
        int running = 0;
        int handedOver = 0;
        for (Claimant &claimant : claimants) {
            QVERIFY(claimant.finish());
            running += claimant.output.startsWith("running\n");
            handedOver += claimant.output == "handed-over\n";
        }
        QCOMPARE(running, 1);
        QCOMPARE(handedOver, int(claimants.size()) - 1);
        const auto winner = std::find_if(claimants.begin(), claimants.end(),
                                         [](const Claimant &c) { return c.output.startsWith("running\n"); });
        QCOMPARE(winner->output.count("request {\"n\":"), qsizetype(claimants.size()) - 1);
    }

    void whatAnotherProcessSendsIsChecked_data()
    {
        QTest::addColumn<QByteArray>("sent");
        // The one-byte answer, or nothing when the connection is dropped unanswered.
        QTest::addColumn<QByteArray>("answer");
        const QByteArray object = R"({"library":"/media/show"})";
        QTest::newRow("a JSON object") << frame(quint32(object.size()), object) << QByteArray("A");
        QTest::newRow("longer than the bound, refused unread")
            << frame(quint32(SingleInstance::kMaxRequestBytes) + 1, QByteArray(64, 'x')) << QByteArray("R");
        QTest::newRow("a length of four gigabytes") << frame(0xffffffffu, {}) << QByteArray("R");
        QTest::newRow("not JSON") << frame(5, "\xff\xfe<>!") << QByteArray("R");
        QTest::newRow("JSON but not an object") << frame(7, "[1,2,3]") << QByteArray("R");
        QTest::newRow("bytes after its end") << frame(quint32(object.size()), object) + "tail" << QByteArray("R");
        QTest::newRow("shorter than it says, then silence") << frame(100, object) << QByteArray();
        QTest::newRow("half a length, then silence") << QByteArray(2, '\0') << QByteArray();
    }
    void whatAnotherProcessSendsIsChecked()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, answer);
        const QString path = socketPath();
        SingleInstance running(path);
        QCOMPARE(running.claim({}), SingleInstance::Claim::Running);
        QSignalSpy requests(&running, &SingleInstance::requestReceived);

        QLocalSocket peer;
        peer.connectToServer(path);
        QVERIFY(peer.waitForConnected(5000));
        peer.write(sent);
        QByteArray received;
        QTRY_VERIFY_WITH_TIMEOUT((received += peer.readAll(), peer.state() == QLocalSocket::UnconnectedState), 10000);
        received += peer.readAll();
        QCOMPARE(received, answer);
        QCOMPARE(requests.size(), answer == "A" ? 1 : 0);

        // The server still takes a good request afterwards.
        Claimant later;
        later.start(path, {{QStringLiteral("after"), true}});
        QVERIFY(later.finish());
        QCOMPARE(later.output, QByteArray("handed-over\n"));
    }

    void socketIsNamedAfterTheDataFolderInTheRuntimeFolder()
    {
        QTemporaryDir data;
        QVERIFY(data.isValid());
        QVERIFY(QDir(data.path()).mkpath(QStringLiteral("one")));
        QVERIFY(QDir(data.path()).mkpath(QStringLiteral("two")));
        QVERIFY(QFile::link(data.filePath(QStringLiteral("one")), data.filePath(QStringLiteral("link"))));
        const QString one = SingleInstance::socketPathFor(data.filePath(QStringLiteral("one")));
        QCOMPARE(QFileInfo(one).absolutePath(),
                 QFileInfo(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)).absoluteFilePath());
        QCOMPARE(SingleInstance::socketPathFor(data.filePath(QStringLiteral("link"))), one);
        QVERIFY(SingleInstance::socketPathFor(data.filePath(QStringLiteral("two"))) != one);
    }

private:
    QString socketPath() { return m_folder.filePath(QStringLiteral("s%1").arg(++m_sockets)); }

    QTemporaryDir m_folder;
    int m_sockets = 0;
};

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 5 && arguments[1] == QLatin1String("--claim"))
        return runClaim(arguments[2], arguments[3].toUtf8(), arguments[4].toInt());
    SingleInstanceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SingleInstanceTest.moc"
