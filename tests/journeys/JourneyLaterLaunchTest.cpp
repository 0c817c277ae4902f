// Bellwick is already running when the operator starts it again (a double click on the launcher, a
// file manager's "open with"): no second one starts. The running window comes to the front, from
// behind another program's window and from the task bar, and a folder named in the second launch is
// added to its library. The second launch ends at once.

#include "harness/JourneyFiles.h"
#include "harness/OperatorSession.h"

#include <QDir>
#include <QTest>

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
    QVERIFY2(session.launch({QStringLiteral("--library"), festival}), qPrintable(session.error()));
    QVERIFY2(session.waitForText(QStringLiteral("Festival")), qPrintable(session.lastWords()));
    Desktop &desktop = session.desktop();
    const QString main = session.mainWindow();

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

    QVERIFY(session.isRunning());
    QCOMPARE(session.mainWindow(), main);
}

QTEST_MAIN(JourneyLaterLaunchTest)
#include "JourneyLaterLaunchTest.moc"
