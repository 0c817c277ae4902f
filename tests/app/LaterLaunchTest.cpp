// The application runs once per user and data folder: a later launch of the real binary hands its
// "--library" folder or "--sample-library" to the running instance, which opens it for this run only
// (never among the saved roots, as the same argument at a first launch), and ends without starting a
// store of its own; of launches at the same moment exactly one keeps running. The running instance checks what a
// later launch asks (it comes from another process) and never lets it stop the saved roots' restore.

#include "AppTestSupport.h"

#include "platform/AppPaths.h"
#include "platform/SingleInstance.h"

#include <QJsonArray>
#include <QProcess>
#include <QtTest>

#include <csignal>

namespace
{

std::unique_ptr<QProcess> launch(const QStringList &arguments, const QString &workingDirectory = {})
{
    auto bellwick = std::make_unique<QProcess>();
    bellwick->setProcessEnvironment(applicationEnvironment());
    bellwick->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!workingDirectory.isEmpty())
        bellwick->setWorkingDirectory(workingDirectory);
    bellwick->start(QStringLiteral(BELLWICK_BINARY), arguments);
    return bellwick;
}

bool endedNormally(QProcess &process, int timeoutMs = 20000)
{
    return process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

QByteArray mediaRootList()
{
    QFile file(appSupportDirectory() + QStringLiteral("/MediaRoots.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool quitBySignal(QProcess &process)
{
    return ::kill(pid_t(process.processId()), SIGTERM) == 0 && endedNormally(process, 30000);
}

} // namespace

class LaterLaunchTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { prepareAppTests(); }
    void init() { resetPrivateState(); }

    void requestBeforeTheLaunchArgumentsWaitsForTheSavedRoots()
    {
        TempMediaTree saved;
        TempMediaTree later;
        QVERIFY(saved.addTone(QStringLiteral("one.wav"), 0.05));
        QVERIFY(later.addTone(QStringLiteral("two.wav"), 0.05));
        {
            LibraryStore earlier;
            earlier.addRoot(saved.rootUrl(), true);
            QVERIFY(waitForStoreScans(earlier));
        }
        AppRig rig({}, false);
        // Taken before the window is shown, when the store holds no root yet.
        rig.app->handleLaterLaunch({{QStringLiteral("library"), later.root()}});
        QVERIFY(rig.show());
        QTRY_COMPARE(rig.library().roots().size(), 2);
        QCOMPARE(rig.library().roots().at(0).url, saved.rootUrl());
        QCOMPARE(rig.library().roots().at(1).url, later.rootUrl());
        QVERIFY(waitForStoreScans(rig.library()));
    }

    void requestNamingNoAbsoluteFolderOnlyBringsTheWindowForward_data()
    {
        QTest::addColumn<QJsonValue>("library");
        QTest::newRow("a number") << QJsonValue(5);
        QTest::newRow("a relative path") << QJsonValue(QStringLiteral("Shows/Friday"));
        QTest::newRow("a NUL inside") << QJsonValue(QStringLiteral("/tmp") + QChar(u'\0') + QStringLiteral("x"));
        QTest::newRow("longer than any path") << QJsonValue(QLatin1Char('/') + QString(5000, QLatin1Char('a')));
        QTest::newRow("a list") << QJsonValue(QJsonArray{QStringLiteral("/tmp")});
    }
    void requestNamingNoAbsoluteFolderOnlyBringsTheWindowForward()
    {
        QFETCH(QJsonValue, library);
        AppRig rig({}, false);
        QVERIFY(rig.show());
        rig.window().showMinimized();
        QTRY_VERIFY(rig.window().windowState() & Qt::WindowMinimized);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("ignored a later launch's library")));
        rig.app->handleLaterLaunch({{QStringLiteral("library"), library}});
        QTRY_VERIFY(!(rig.window().windowState() & Qt::WindowMinimized));
        QVERIFY(rig.window().isVisible());
        QVERIFY(rig.library().roots().isEmpty());
    }

    void laterLaunchesHandTheirLibraryToTheRunningInstance()
    {
        TempMediaTree first;
        TempMediaTree second;
        QVERIFY(first.addTone(QStringLiteral("one.wav"), 0.05));
        QVERIFY(second.addTone(QStringLiteral("two.wav"), 0.05));
        const auto running = launch({});
        QVERIFY(running->waitForStarted(10000));
        const QString socket = SingleInstance::socketPathFor(appSupportDirectory());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 20000);

        const auto later = launch({QStringLiteral("--library"), first.root()});
        QVERIFY2(endedNormally(*later), "the later launch ends at once, with success");
        // The running instance opened it: scanned.
        QTRY_VERIFY_WITH_TIMEOUT(first.exists(QStringLiteral(".quillrun.json")), 20000);

        // A relative folder is taken from where the later launch runs.
        const QFileInfo secondRoot(second.root());
        const auto relative = launch({QStringLiteral("--library"), secondRoot.fileName()}, secondRoot.absolutePath());
        QVERIFY(endedNormally(*relative));
        QTRY_VERIFY_WITH_TIMEOUT(second.exists(QStringLiteral(".quillrun.json")), 20000);

        // The sample library, built in the private folder and opened beside them.
        const QString sample = appSupportDirectory() + QStringLiteral("/BellwickSample");
        const auto withSample = launch({QStringLiteral("--sample-library")});
        QVERIFY(endedNormally(*withSample));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(sample + QStringLiteral("/walk-on.wav")), 20000);

        QCOMPARE(running->state(), QProcess::Running);
        QVERIFY(quitBySignal(*running));
        // Opened for that run only: none of them is among the saved roots.
        for (const QString &folder : {first.root(), second.root(), sample})
            QVERIFY2(!mediaRootList().contains(folder.toUtf8()), qPrintable(folder));
        QVERIFY2(!QFileInfo::exists(socket), "the instance that quit removes its socket");
    }

    void ofLaunchesAtTheSameMomentOneKeepsRunning()
    {
        std::vector<std::unique_ptr<QProcess>> launches;
        for (int i = 0; i < 3; ++i)
            launches.push_back(launch({}));
        for (const auto &bellwick : launches)
            QVERIFY(bellwick->waitForStarted(10000));
        // The two that hand over end; the one that runs stays.
        QTRY_COMPARE_WITH_TIMEOUT(std::count_if(launches.begin(), launches.end(),
                                                [](const auto &p) { return p->state() == QProcess::NotRunning; }),
                                  qsizetype(2), 30000);
        QTest::qWait(1000);
        std::unique_ptr<QProcess> *running = nullptr;
        for (auto &bellwick : launches) {
            if (bellwick->state() == QProcess::Running) {
                QVERIFY2(!running, "only one instance runs");
                running = &bellwick;
            } else {
                QCOMPARE(bellwick->exitStatus(), QProcess::NormalExit);
                QCOMPARE(bellwick->exitCode(), 0);
            }
        }
        QVERIFY(running);
        QVERIFY(quitBySignal(**running));
    }

    void aSocketLeftByAKilledInstanceIsTakenOver()
    {
        const auto killed = launch({});
        QVERIFY(killed->waitForStarted(10000));
        const QString socket = SingleInstance::socketPathFor(appSupportDirectory());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 20000);
        killed->kill();
        QVERIFY(killed->waitForFinished(10000));
        QVERIFY(QFileInfo::exists(socket));

        TempMediaTree disk;
        QVERIFY(disk.addTone(QStringLiteral("one.wav"), 0.05));
        const auto next = launch({QStringLiteral("--library"), disk.root()});
        QVERIFY(next->waitForStarted(10000));
        // It runs as the one instance: it scans its folder and stays.
        QTRY_VERIFY_WITH_TIMEOUT(disk.exists(QStringLiteral(".quillrun.json")), 20000);
        QCOMPARE(next->state(), QProcess::Running);
        QVERIFY(quitBySignal(*next));
    }
};

QTEST_MAIN(LaterLaunchTest)
#include "LaterLaunchTest.moc"
