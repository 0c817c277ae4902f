// One running instance per socket: the first claim listens, a later one (another process) hands its
// request over and is told it was taken, a socket left by a killed instance is taken over (one that
// is listened on but never answers is not), of several claims at the same moment exactly one runs,
// and what another process sends is refused unless it is one JSON object of bounded size, sent whole
// and in time.
//
// The socket is its user's only: a process of another user (started through scripts/as-user) can
// neither reach it in the folder it is made in nor hand a request over where it can reach it. Silent
// connections hold no later launch up, and a launch while the running instance writes what is
// pending at its quit waits for it to end, then runs.
//
// The test program is also its own later launch: started with "--claim SOCKET REQUEST HOLD_MS
// [FLUSH_MS]" it claims the socket, prints "running", "handed-over" or "unanswered", and when running
// prints every request it takes for HOLD_MS milliseconds. Given FLUSH_MS it then quits as the
// application does (the socket closes first) and stays busy that long, as a quit that writes pending
// edits does; it prints when it ran and when that ended on the monotonic clock.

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

#include <QThread>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Milliseconds on the clock that every process reads alike.
long long monotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int runClaim(const QString &socketPath, const QByteArray &request, int holdMs, std::optional<int> flushMs)
{
    SingleInstance instance(socketPath);
    const auto claim = instance.claim(QJsonDocument::fromJson(request).object(), 5000);
    if (claim != SingleInstance::Claim::Running) {
        std::printf("%s\n", claim == SingleInstance::Claim::HandedOver ? "handed-over" : "unanswered");
        return 0;
    }
    std::printf("running\n");
    if (flushMs)
        std::printf("running-at %lld\n", monotonicMs());
    std::fflush(stdout);
    QObject::connect(&instance, &SingleInstance::requestReceived, [](const QJsonObject &received) {
        std::printf("request %s\n", QJsonDocument(received).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
    });
    // As the application quits: the socket closes first, then pending edits are written.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &instance, &SingleInstance::close);
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [flushMs] {
        if (!flushMs || *flushMs == 0)
            return;
        std::printf("flushing\n");
        std::fflush(stdout);
        QThread::msleep(ulong(*flushMs));
        std::printf("ended %lld\n", monotonicMs());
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

    void start(const QString &socketPath, const QJsonObject &request, int holdMs = 0,
               std::optional<int> flushMs = std::nullopt)
    {
        QStringList arguments{QStringLiteral("--claim"), socketPath,
                              QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)),
                              QString::number(holdMs)};
        if (flushMs)
            arguments.append(QString::number(*flushMs));
        process->start(QCoreApplication::applicationFilePath(), arguments);
    }
    // The same, as another user: scripts/as-user starts a copy of this program as "nobody".
    void startAsAnotherUser(const QString &socketPath, const QJsonObject &request)
    {
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QString::fromUtf8(BELLWICK_AS_USER),
                       {QCoreApplication::applicationFilePath(), QStringLiteral("--claim"), socketPath,
                        QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)), QStringLiteral("0")});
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
    // The number printed after `word`, or -1.
    qint64 printedNumber(const QByteArray &word)
    {
        output += process->readAllStandardOutput();
        for (const QByteArray &line : output.split('\n')) {
            if (line.startsWith(word + ' '))
                return line.mid(word.size() + 1).toLongLong();
        }
        return -1;
    }
};

// Another user's ids: scripts/as-user runs as "nobody".
struct OtherUser {
    uid_t uid = 0;
    gid_t gid = 0;
    static std::optional<OtherUser> nobody()
    {
        const passwd *entry = ::getpwnam("nobody");
        return entry ? std::optional<OtherUser>(OtherUser{entry->pw_uid, entry->pw_gid}) : std::nullopt;
    }
};

// The mode bits and owner of a path, not following a link.
struct stat statusOf(const QString &path)
{
    struct stat status {
    };
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status;
}

} // namespace

class SingleInstanceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QVERIFY(m_folder.isValid()); }

    void firstClaimRunsAndALaterOneHandsOver()
    {
        const QString path = socketPath();
        auto running = std::make_unique<SingleInstance>(path);
        QCOMPARE(running->claim({}), SingleInstance::Claim::Running);
        QVERIFY(running->isListening());
        QSignalSpy requests(running.get(), &SingleInstance::requestReceived);

        expectHandedOver(path, {{QStringLiteral("library"), QStringLiteral("/media/show/Act 1")}}, requests);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(running->isListening());

        // Closed as the application quits, then gone: the next claim runs.
        running->close();
        Claimant next;
        next.start(path, {}, 0);
        running.reset();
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

    // Another user's process reaches a socket that its folder and mode leave open to it: its request
    // is refused and logged, and the running instance takes nothing from it.
    void anotherUsersRequestIsRefused()
    {
        QVERIFY2(::geteuid() == 0, "starting a process of another user needs root (as CI runs)");
        QVERIFY(setModeOf(m_folder.path(), 0755));
        const QString path = socketPath();
        SingleInstance running(path);
        QCOMPARE(running.claim({}), SingleInstance::Claim::Running);
        QVERIFY(setModeOf(path, 0777));
        QSignalSpy requests(&running, &SingleInstance::requestReceived);

        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(
                QStringLiteral("refused a later launch's connection from user %1 ").arg(OtherUser::nobody()->uid)));
        Claimant stranger;
        stranger.startAsAnotherUser(path, {{QStringLiteral("library"), QStringLiteral("/home/stranger/take-me")}});
        QVERIFY(stranger.finish());
        QCOMPARE(stranger.output, QByteArray("unanswered\n"));
        QCOMPARE(requests.size(), 0);

        // The owner's own later launch is still taken.
        Claimant later;
        later.start(path, {{QStringLiteral("after"), true}});
        QVERIFY(later.finish());
        QCOMPARE(later.output, QByteArray("handed-over\n"));
        QCOMPARE(requests.size(), 1);
    }

    // No runtime folder is set and another user made the folders the socket would otherwise go to
    // first; the data folder is open to the group (umask 002). The socket still goes to a folder of
    // this user's own that nobody else may enter, and the other user's process hands nothing over.
    void socketFolderIsNeverOneSomeoneElseMade()
    {
        QVERIFY2(::geteuid() == 0, "making folders of another user needs root (as CI runs)");
        const std::optional<OtherUser> stranger = OtherUser::nobody();
        QVERIFY(stranger);
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        QVERIFY(setModeOf(temp.path(), 0777));
        const QString user = QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
        for (const QString &name :
             {QStringLiteral("runtime-") + user, QStringLiteral("bellwick-%1").arg(::geteuid())}) {
            const QString taken = QDir(temp.path()).filePath(name);
            QVERIFY(QDir().mkdir(taken));
            QVERIFY(::chown(QFile::encodeName(taken).constData(), stranger->uid, stranger->gid) == 0);
            QVERIFY(setModeOf(taken, 0777));
        }
        const QString data = QDir(temp.path()).filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkdir(data));
        QVERIFY(setModeOf(data, 0775));

        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray tmp = qgetenv("TMPDIR");
        const mode_t umask = ::umask(002);
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        const QString path = SingleInstance::socketPathFor(data);
        qputenv("XDG_RUNTIME_DIR", runtime);
        tmp.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", tmp);
        auto restoreUmask = qScopeGuard([umask] { ::umask(umask); });

        QVERIFY(!path.isEmpty());
        const QString folder = QFileInfo(path).absolutePath();
        const struct stat status = statusOf(folder);
        QVERIFY2(S_ISDIR(status.st_mode), qPrintable(folder));
        QCOMPARE(status.st_uid, ::geteuid());
        QVERIFY2((status.st_mode & 077) == 0, qPrintable(QString::number(status.st_mode & 0777, 8)));

        SingleInstance running(path);
        QCOMPARE(running.claim({}), SingleInstance::Claim::Running);
        QSignalSpy requests(&running, &SingleInstance::requestReceived);
        Claimant other;
        other.startAsAnotherUser(path, {{QStringLiteral("library"), QStringLiteral("/home/stranger/take-me")}});
        QVERIFY(other.finish());
        QVERIFY2(!other.output.contains("handed-over"), other.output.constData());
        QCOMPARE(requests.size(), 0);
    }

    // More silent peers than are read at once, each connecting again as soon as it is dropped: a later
    // launch that speaks still hands its request over.
    void silentConnectionsHoldNoLaterLaunchUp()
    {
        const QString path = socketPath();
        SingleInstance running(path);
        QCOMPARE(running.claim({}), SingleInstance::Claim::Running);
        QSignalSpy requests(&running, &SingleInstance::requestReceived);
        int dropped = 0;
        std::vector<std::unique_ptr<QLocalSocket>> silent;
        // Silent for good once the test ends, whichever way it ends.
        auto quiet = qScopeGuard([&silent] {
            for (const auto &peer : silent)
                peer->disconnect();
        });
        for (int i = 0; i < 2 * SingleInstance::kMaxReadingConnections; ++i) {
            auto peer = std::make_unique<QLocalSocket>();
            QLocalSocket *raw = peer.get();
            connect(raw, &QLocalSocket::disconnected, raw, [raw, path, &dropped] {
                ++dropped;
                raw->connectToServer(path);
            });
            raw->connectToServer(path);
            silent.push_back(std::move(peer));
        }
        // The peers hold every reading place before the launch comes.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(silent.begin(), silent.end(),
                        [](const auto &peer) { return peer->state() == QLocalSocket::ConnectedState; }),
            10000);

        expectHandedOver(path, {{QStringLiteral("library"), QStringLiteral("/media/show")}}, requests);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(dropped > 0, "the silent peers are dropped");
    }

    // The running instance quits and is busy for a while writing what is pending: a launch meanwhile
    // waits for it to end, then runs (it neither gives up nor runs beside it).
    void aLaunchWhileTheRunningOneQuitsWaitsThenRuns()
    {
        const QString path = socketPath();
        Claimant quitting;
        quitting.start(path, {}, 300, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(quitting.printed("flushing"), 20000);

        Claimant next;
        next.start(path, {}, 0, 0);
        QVERIFY(next.finish());
        QVERIFY(quitting.finish());
        QVERIFY2(next.output.startsWith("running\n"), next.output.constData());
        const qint64 ended = quitting.printedNumber("ended");
        const qint64 ran = next.printedNumber("running-at");
        QVERIFY(ended > 0 && ran > 0);
        QVERIFY2(ran >= ended, qPrintable(QStringLiteral("ran at %1, the other ended at %2").arg(ran).arg(ended)));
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
    // A later launch (another process) hands the request over, and it is the one request taken.
    static void expectHandedOver(const QString &path, const QJsonObject &request, const QSignalSpy &requests)
    {
        Claimant later;
        later.start(path, request);
        QVERIFY(later.finish());
        QCOMPARE(later.output, QByteArray("handed-over\n"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).at(0).toJsonObject(), request);
    }
    static bool setModeOf(const QString &path, mode_t mode)
    {
        return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
    }

    QTemporaryDir m_folder;
    int m_sockets = 0;
};

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if ((arguments.size() == 5 || arguments.size() == 6) && arguments[1] == QLatin1String("--claim"))
        return runClaim(arguments[2], arguments[3].toUtf8(), arguments[4].toInt(),
                        arguments.size() == 6 ? std::optional<int>(arguments[5].toInt()) : std::nullopt);
    SingleInstanceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SingleInstanceTest.moc"
