#include "EngineRig.h"

#include "support/Unprivileged.h"
#include "support/WavWriter.h"

#include <QDir>
#include <QFile>
#include <QtTest>

// A clip the operator's account may not read (the file, or a folder on its way): the load says that
// the file cannot be read, not that it is not audio. Runs as an ordinary user (root reads everything).
class EngineUnreadableFileTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { BELLWICK_REQUIRE_UNPRIVILEGED(); }
    void unreadableFileSaysSo_data();
    void unreadableFileSaysSo();
};

void EngineUnreadableFileTest::unreadableFileSaysSo_data()
{
    QTest::addColumn<QString>("locked"); // what loses its permissions: the file or its folder
    QTest::newRow("file") << QStringLiteral("show/cue.wav");
    QTest::newRow("folder") << QStringLiteral("show");
}

void EngineUnreadableFileTest::unreadableFileSaysSo()
{
    QFETCH(QString, locked);
    EngineRig rig;
    QVERIFY(QDir(rig.dir.path()).mkdir(QStringLiteral("show")));
    QVERIFY(writeTone(rig.path(QStringLiteral("show/cue.wav")), 1.0));
    QVERIFY(QFile::setPermissions(rig.path(locked), QFileDevice::Permissions()));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("audio open failed.*Permission denied")));
    try {
        rig.engine->load(rig.request(QStringLiteral("show/cue.wav")), true).waitForFinished();
        QFAIL("the load should have failed");
    } catch (const AudioEngineError &error) {
        QCOMPARE(error.domain(), AudioEngineError::Domain::File);
        QCOMPARE(error.description(), QStringLiteral("The file “cue.wav” cannot be read."));
    }
    QVERIFY(rig.events().isEmpty());
    // Put back, so that the temporary folder can be removed.
    QVERIFY(QFile::setPermissions(rig.path(locked),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

QTEST_GUILESS_MAIN(EngineUnreadableFileTest)
#include "EngineUnreadableFileTest.moc"
