// The application quits in order when the desktop asks it to end: a termination signal writes the
// operator's pending edits before the process exits, also while a download is in flight.

#include "AppTestSupport.h"

#include "model/SidecarCodec.h"

#include <QProcess>
#include <QtTest>

#include <csignal>

class AppQuitTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { prepareAppTests(); }
    void init() { resetPrivateState(); }

    void signalQuitsAfterWritingTheEdit_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("downloading");
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGINT") << int(SIGINT) << false;
        QTest::newRow("SIGHUP") << int(SIGHUP) << false;
        QTest::newRow("SIGTERM while a download is in flight") << int(SIGTERM) << true;
    }
    void signalQuitsAfterWritingTheEdit()
    {
        QFETCH(int, signal);
        QFETCH(bool, downloading);
        TempMediaTree disk;
        QVERIFY(disk.addTone(QStringLiteral("one.wav"), 0.05));
        // A placeholder that takes minutes to read: the download is still running at the quit.
        if (downloading)
            QVERIFY(disk.addPlaceholder(QStringLiteral("huge.wav"), qint64(64) << 30));
        QProcess probe;
        probe.setProcessEnvironment(applicationEnvironment());
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start(QStringLiteral(QUIT_PROBE), {QStringLiteral("--library"), disk.root()});
        QVERIFY(probe.waitForStarted(10000));
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += probe.readAllStandardOutput()).contains("edited"), 20000);
        // Well inside the half second after which the edit would be written anyway.
        QCOMPARE(::kill(pid_t(probe.processId()), signal), 0);
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        const auto sidecar = readSidecar(disk.root());
        QVERIFY(sidecar);
        const auto one = std::find_if(sidecar->items.begin(), sidecar->items.end(),
                                      [](const ClipRecord &item) { return item.filename == "one.wav"; });
        QVERIFY(one != sidecar->items.end());
        QCOMPARE(one->title, std::optional<QString>(QStringLiteral("Saved by the quit")));
        QCOMPARE(QDir(disk.root()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), downloading ? 3 : 2);
    }

    void applicationExitsNormallyOnSigterm()
    {
        TempMediaTree disk;
        QVERIFY(disk.addTone(QStringLiteral("one.wav"), 0.05));
        QProcess bellwick;
        bellwick.setProcessEnvironment(applicationEnvironment());
        bellwick.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        bellwick.start(QStringLiteral(BELLWICK_BINARY), {QStringLiteral("--library"), disk.root()});
        QVERIFY(bellwick.waitForStarted(10000));
        // Its first scan writes the folder's sidecar: the application is up.
        QTRY_VERIFY_WITH_TIMEOUT(disk.exists(QStringLiteral(".quillrun.json")), 20000);
        QCOMPARE(::kill(pid_t(bellwick.processId()), SIGTERM), 0);
        QVERIFY(bellwick.waitForFinished(30000));
        QCOMPARE(bellwick.exitStatus(), QProcess::NormalExit);
        QCOMPARE(bellwick.exitCode(), 0);
    }
};

QTEST_MAIN(AppQuitTest)
#include "AppQuitTest.moc"
