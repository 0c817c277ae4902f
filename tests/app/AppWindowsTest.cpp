// The application's windows: the menu commands' keys work from every window, and closing the last
// of the main and transcript windows ends the application.

#include "AppTestSupport.h"

#include "app/UIScaleStore.h"
#include "model/EditHistory.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

namespace
{

// Notes the application's quit requests in the order of the test's own steps.
class QuitWatcher : public QObject
{
public:
    explicit QuitWatcher(QStringList &steps) : m_steps(steps)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit)
            m_steps << QStringLiteral("quit");
        return false;
    }

private:
    QStringList &m_steps;
};

// Brings the window to the front as the operator does, with no text field being edited in it.
bool activate(QWidget *window)
{
    window->show();
    QApplication::setActiveWindow(window);
    if (!QTest::qWaitForWindowActive(window))
        return false;
    if (QWidget *focus = window->focusWidget())
        focus->clearFocus();
    return true;
}

QAction *menuAction(const QMainWindow &window, const QString &identifier)
{
    return window.menuBar()->findChild<QAction *>(identifier);
}

} // namespace

class AppWindowsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { prepareAppTests(); }
    void init() { resetPrivateState(); }

    void menuKeysWorkFromEveryWindow_data();
    void menuKeysWorkFromEveryWindow();
    void quitFromAnotherWindow();
    void closingTheLastWindowQuits();
};

void AppWindowsTest::menuKeysWorkFromEveryWindow_data()
{
    QTest::addColumn<QString>("window");
    QTest::newRow("main") << QStringLiteral("main");
    QTest::newRow("settings") << QStringLiteral("settings");
    QTest::newRow("transcript") << QStringLiteral("transcript");
}

void AppWindowsTest::menuKeysWorkFromEveryWindow()
{
    QFETCH(QString, window);
    AppRig rig;
    ShowFolder show;
    QVERIFY(rig.addRoot(show.root()));
    QVERIFY(rig.show());
    const ResolvedClip one = *rig.clipNamed(QStringLiteral("one.wav"));
    rig.library().updateClipVolume(one.record.id, QStringLiteral("Clip Volume"), 0.5);
    QTRY_VERIFY(menuAction(rig.window(), QStringLiteral("undo"))->isEnabled());

    rig.app->openWindow(window);
    QWidget *front = window == QLatin1String("settings")     ? rig.app->settingsWindow()
                     : window == QLatin1String("transcript") ? rig.app->transcriptWindow()
                                                             : &rig.window();
    QVERIFY(activate(front));
    QWindow *keys = front->windowHandle();

    // Ctrl+Z undoes the last edit.
    QTest::keyClick(keys, Qt::Key_Z, Qt::ControlModifier);
    QTRY_COMPARE(rig.library().clip(one.record.id)->record.volume, 1.0);

    // Bigger UI with Ctrl+Plus and with Ctrl+= (no Shift needed), smaller with Ctrl+Minus.
    QTest::keyClick(keys, Qt::Key_Plus, Qt::ControlModifier);
    QCOMPARE(rig.app->uiScale().scale(), 1.1);
    QTest::keyClick(keys, Qt::Key_Equal, Qt::ControlModifier);
    QCOMPARE(rig.app->uiScale().scale(), 1.2);
    QTest::keyClick(keys, Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(rig.app->uiScale().scale(), 1.1);

    // The Playback menu's Recue.
    QSignalSpy recue(menuAction(rig.window(), QStringLiteral("recue")), &QAction::triggered);
    QTest::keyClick(keys, Qt::Key_Left, Qt::ControlModifier | Qt::AltModifier);
    QCOMPARE(recue.count(), 1);
}

void AppWindowsTest::quitFromAnotherWindow()
{
    AppRig rig;
    QVERIFY(rig.show());
    rig.app->openWindow(QStringLiteral("settings"));
    QVERIFY(activate(rig.app->settingsWindow()));
    QTest::keyClick(rig.app->settingsWindow()->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(!rig.window().isVisible());
    QVERIFY(!rig.app->settingsWindow()->isVisible());
}

// Closing the main window while the transcript window is open hides it and the sound goes on; the
// transcript window's Window menu brings it back; closing the last open window quits (the settings
// window does not keep the application). The application quits by itself only from its running
// event loop, so the steps run inside it.
void AppWindowsTest::closingTheLastWindowQuits()
{
    AppRig rig;
    ShowFolder show;
    QVERIFY(rig.addRoot(show.root()));
    QVERIFY(rig.show());
    rig.select(*rig.clipNamed(QStringLiteral("one.wav")));
    QVERIFY(rig.playSelected());
    for (const char *window : {"settings", "transcript"})
        rig.app->openWindow(QString::fromLatin1(window));
    QWidget *transcript = rig.app->transcriptWindow();
    QVERIFY(QTest::qWaitForWindowExposed(transcript));
    auto *bar = transcript->findChild<QMenuBar *>();
    QVERIFY(bar);
    QAction *showMain = bar->findChild<QAction *>(QStringLiteral("show-main-window"));
    QVERIFY(!showMain); // the menus are the main window's own, shared
    showMain = menuAction(rig.window(), QStringLiteral("show-main-window"));
    QVERIFY(showMain);
    const auto carried = [bar](const QAction *action) {
        for (QAction *menu : bar->actions()) {
            if (menu->menu() && menu->menu()->actions().contains(action))
                return true;
        }
        return false;
    };
    QVERIFY(carried(showMain));
    QVERIFY(carried(menuAction(rig.window(), QStringLiteral("quit"))));

    QStringList steps;
    QuitWatcher watcher(steps);
    QTimer::singleShot(0, &rig.window(), [&] {
        rig.window().windowHandle()->close();
        steps << QStringLiteral("main closed");
        QTimer::singleShot(200, &rig.window(), [&] {
            steps << (rig.playback().state() == TransportState::Playing ? QStringLiteral("playing")
                                                                        : QStringLiteral("stopped"));
            showMain->trigger();
            steps << (rig.window().isVisible() ? QStringLiteral("main back") : QStringLiteral("main away"));
            rig.window().windowHandle()->close();
            rig.app->settingsWindow()->windowHandle()->close();
            steps << QStringLiteral("main and settings closed");
            QTimer::singleShot(200, &rig.window(), [&] {
                transcript->windowHandle()->close();
                steps << QStringLiteral("transcript closed");
            });
        });
    });
    // Ends the loop when the application does not.
    QTimer::singleShot(10000, &watcher, [] { QCoreApplication::exit(1); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(steps, (QStringList{QStringLiteral("main closed"), QStringLiteral("playing"), QStringLiteral("main back"),
                                 QStringLiteral("main and settings closed"), QStringLiteral("transcript closed"),
                                 QStringLiteral("quit")}));
}

QTEST_MAIN(AppWindowsTest)
#include "AppWindowsTest.moc"
