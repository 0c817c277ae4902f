// Bellwick is already running when the operator starts it again (a double click on the launcher, a
// file manager's "open with", the README's "--sample-library"): no second one starts. The running
// window comes to the front, from behind another program's window and from the task bar, and a folder
// named in the second launch is opened in its library for this run only; "--sample-library" opens the
// sample library there, or the window says why it cannot. Each second launch ends at once, and the
// title the operator typed in the running window is on disk at the end, with only the folder that was
// remembered before still remembered.

#include "harness/JourneyFiles.h"
#include "harness/MainWindowRegions.h"
#include "harness/OperatorSession.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace
{

const QString kTitle = QStringLiteral("Opening Fanfare");

QString titleOnDisk(const QString &folder)
{
    for (const QJsonValue &item : sidecarItems(folder)) {
        if (item.toObject().value(QStringLiteral("filename")).toString() == QLatin1String("fanfare.wav"))
            return item.toObject().value(QStringLiteral("title")).toString();
    }
    return {};
}

} // namespace

class JourneyLaterLaunchTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void laterLaunchBringsTheRunningWindowForward();
};

void JourneyLaterLaunchTest::laterLaunchBringsTheRunningWindowForward()
{
    OperatorSession session;
    QVERIFY2(session.start(), qPrintable(session.error()));
    const QString festival = QDir(session.home()).filePath(QStringLiteral("Shows/Festival"));
    const QString encore = QDir(session.home()).filePath(QStringLiteral("Shows/Encore"));
    QVERIFY(writeToneFolder(festival, {QStringLiteral("fanfare.wav")}, 0.5));
    QVERIFY(writeToneFolder(encore, {QStringLiteral("curtain.wav")}, 0.5));
    QVERIFY(seedSavedRoots(session, {festival}));
    QVERIFY2(session.launch(), qPrintable(session.error()));
    Desktop &desktop = session.desktop();
    const QString main = session.mainWindow();

    // The operator retitles a clip in the running window, through the row's "Edit Clip".
    const QRect frame = session.mainRect();
    const std::optional<QRect> playlist =
        session.waitForText(QStringLiteral("Festival"), 20000, regions::sidebar(frame));
    QVERIFY2(playlist, qPrintable(session.lastWords()));
    desktop.click(playlist->center());
    const std::optional<QRect> row = session.waitForText(QStringLiteral("fanfare.wav"), 15000, regions::table(frame));
    QVERIFY2(row, qPrintable(session.lastWords()));
    desktop.click(row->center(), 3);
    const std::optional<QRect> editItem =
        session.waitForText(QStringLiteral("Edit Clip"), 10000, QRect(row->center(), QSize(400, 400)));
    QVERIFY2(editItem, qPrintable(session.lastWords()));
    desktop.click(editItem->center());
    QTest::qWait(500);
    session.key(QStringLiteral("ctrl+a"));
    session.type(kTitle);
    session.key(QStringLiteral("Return"));
    QVERIFY2(waitUntil([&] { return titleOnDisk(festival) == kTitle; }, 10000), qPrintable(titleOnDisk(festival)));

    // Another program's window over the whole of Bellwick's, and it has the focus.
    const auto other =
        desktop.startClient(QStringLiteral("xmessage"), {QStringLiteral("-geometry"), QStringLiteral("1560x960+0+0"),
                                                         QStringLiteral("Another program")});
    const QString otherWindow = desktop.waitForWindow(QStringLiteral("^xmessage$"));
    QVERIFY(!otherWindow.isEmpty());
    desktop.activate(otherWindow);
    QVERIFY(waitUntil([&] { return desktop.activeWindow() == otherWindow; }, 10000));
    session.shot(QStringLiteral("01-behind-another-window"));
    QVERIFY2(!session.findInLastShot(QStringLiteral("Festival")), "the other window covers Bellwick's");

    QCOMPARE(session.launchAgain({QStringLiteral("--library"), encore}), 0);
    QVERIFY2(waitUntil([&] { return desktop.activeWindow() == main; }, 10000),
             qPrintable(
                 QStringLiteral("the focus is on %1, not on Bellwick's window %2").arg(desktop.activeWindow(), main)));
    // In front and showing the folder the second launch named, beside the first.
    QVERIFY2(session.waitForText(QStringLiteral("Encore")), qPrintable(session.lastWords()));
    QVERIFY(session.findInLastShot(QStringLiteral("Festival")));
    session.shot(QStringLiteral("02-brought-forward-with-encore"));

    // Minimised to the task bar: the second launch restores it.
    desktop.run(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), QStringLiteral("--sync"), main});
    QVERIFY(waitUntil([&] { return !desktop.isVisible(main); }, 10000));
    QCOMPARE(session.launchAgain({}), 0);
    QVERIFY2(waitUntil([&] { return desktop.isVisible(main) && desktop.activeWindow() == main; }, 10000),
             "the minimised window is shown again and has the focus");
    QVERIFY2(session.waitForText(QStringLiteral("Encore")), qPrintable(session.lastWords()));
    session.shot(QStringLiteral("03-restored-from-minimised"));

    // "--sample-library" where the sample library cannot be built (a file is in the way): the running
    // window says so.
    const QString sample = QDir(session.appDataFolder()).filePath(QStringLiteral("BellwickSample"));
    QVERIFY(QDir().mkpath(session.appDataFolder()));
    {
        QFile blocker(sample);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    QCOMPARE(session.launchAgain({QStringLiteral("--sample-library")}), 0);
    QVERIFY2(session.waitForText(QStringLiteral("Could not build sample library.")), qPrintable(session.lastWords()));
    session.shot(QStringLiteral("04-sample-library-cannot-be-built"));

    // With the way clear it opens in the running window, beside the other folders.
    QVERIFY(QFile::remove(sample));
    QCOMPARE(session.launchAgain({QStringLiteral("--sample-library")}), 0);
    QVERIFY2(session.waitForText(QStringLiteral("BellwickSample"), 20000, regions::sidebar(session.mainRect())),
             qPrintable(session.lastWords()));
    QVERIFY2(session.waitForText(QStringLiteral("walk-on.wav"), 15000, regions::table(session.mainRect())),
             qPrintable(session.lastWords()));
    QVERIFY(session.findText(QStringLiteral("Encore"), regions::sidebar(session.mainRect())));
    session.shot(QStringLiteral("05-sample-library-opened"));

    // The one instance quits as the desktop asks it to: the title typed in it is still on disk, and
    // only the folder remembered before is remembered: the later launches opened theirs for this run.
    QVERIFY(session.isRunning());
    session.kill();
    QCOMPARE(titleOnDisk(festival), kTitle);
    QCOMPARE(savedRootPaths(session), QStringList{festival});
}

QTEST_MAIN(JourneyLaterLaunchTest)
#include "JourneyLaterLaunchTest.moc"
