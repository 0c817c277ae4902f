/*
 * Builds the main window's menu bar and lends its menus to another window. Triggered actions hand
 * their work on, for example to the playback session, the undo manager or whoever observes a
 * notification. Undo, Redo and Play also follow the state of the objects behind them, so their
 * titles change while the application runs. The bar has to be built before it is lent, because
 * lending goes through the menus present at that moment.
 */
#include "app/AppNotifications.h"
#include "app/BellwickApp.h"
#include "app/UpdateController.h"
#include "library/LibraryStore.h"
#include "model/EditHistory.h"
#include "platform/Notifications.h"

#include <QAction>
#include <QApplication>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace
{

// The identifier becomes the object name, which stays the same when the title is translated or
// changes, as Play does to Pause.
QAction *addItem(QMenu *menu, const QString &title, const QString &identifier,
                 const QList<QKeySequence> &shortcuts = {})
{
    QAction *action = menu->addAction(title);
    action->setObjectName(identifier);
    action->setShortcuts(shortcuts);
    // The application's commands, not the main window's: their keys work from every window.
    action->setShortcutContext(Qt::ApplicationShortcut);
    return action;
}

} // namespace

// The menu bar of the main window. Linux has no application menu: "Settings…" sits in the File menu
// and "Check for Updates…" in the Help menu.
void BellwickApp::buildMenus(QMainWindow *window)
{
    QMenuBar *bar = window->menuBar();
    // The lambdas below capture these references and run long after this function returns. They
    // refer to the objects behind m_library and m_playback, not to locals, so those objects must
    // stay in place for as long as the actions can fire.
    LibraryStore &library = *m_library;
    PlaybackSession &playback = *m_playback;

    QMenu *file = bar->addMenu(tr("&File"));
    file->setObjectName(QStringLiteral("menu-file"));
    connect(addItem(file, tr("Add Media Root…"), QStringLiteral("add-media-root")), &QAction::triggered, this,
            [this] { m_notifications->post(appnote::chooseLibrary); });
    connect(addItem(file, tr("Refresh"), QStringLiteral("refresh")), &QAction::triggered, this,
            &BellwickApp::refreshAllRoots);
    connect(addItem(file, tr("Show Library in File Manager"), QStringLiteral("reveal-library")), &QAction::triggered,
            this, &BellwickApp::revealLibrary);
    file->addSeparator();
    QAction *settings =
        addItem(file, tr("Settings…"), QStringLiteral("settings"), {QKeySequence(Qt::CTRL | Qt::Key_Comma)});
    connect(settings, &QAction::triggered, this, [this] { openWindow(QStringLiteral("settings")); });
    file->addSeparator();
    QAction *quit = addItem(file, tr("Quit"), QStringLiteral("quit"), {QKeySequence(Qt::CTRL | Qt::Key_Q)});
    // Closing the windows, rather than ending the event loop directly, gives each one a close
    // event it can refuse; the application then quits because its last window has closed.
    connect(quit, &QAction::triggered, qApp, &QApplication::closeAllWindows);

    QMenu *edit = bar->addMenu(tr("&Edit"));
    edit->setObjectName(QStringLiteral("menu-edit"));
    QAction *undo = addItem(edit, tr("Undo"), QStringLiteral("undo"), {QKeySequence(Qt::CTRL | Qt::Key_Z)});
    QAction *redo = addItem(edit, tr("Redo"), QStringLiteral("redo"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    UndoManager *manager = m_history->manager();
    connect(undo, &QAction::triggered, manager, &UndoManager::undo);
    connect(redo, &QAction::triggered, manager, &UndoManager::redo);
    // The enabled state matters even while the menu is closed: a disabled action's shortcut does
    // not fire, so Ctrl+Z works only if the last refresh found something to undo.
    auto refreshUndo = [undo, redo, manager] {
        undo->setText(manager->undoMenuItemTitle());
        undo->setEnabled(manager->canUndo());
        redo->setText(manager->redoMenuItemTitle());
        redo->setEnabled(manager->canRedo());
    };
    refreshUndo();
    connect(m_history.get(), &EditHistory::revisionChanged, undo, refreshUndo);
    // Opening the menu refreshes once more, which picks up a change in the undo manager that came
    // without a revision signal.
    connect(edit, &QMenu::aboutToShow, undo, refreshUndo);

    QMenu *play = bar->addMenu(tr("&Playback"));
    play->setObjectName(QStringLiteral("menu-playback"));
    connect(addItem(play, tr("Stop Immediately"), QStringLiteral("stop-immediately"),
                    {QKeySequence(Qt::CTRL | Qt::Key_Period)}),
            &QAction::triggered, this, [&playback, &library] { playback.stopImmediately(library); });
    QAction *playPause = addItem(play, tr("Play"), QStringLiteral("play-pause"));
    // Every state other than Playing reads "Play", so the title names what the next click is for.
    auto refreshPlayPause = [playPause, &playback] {
        playPause->setText(playback.state() == TransportState::Playing ? tr("Pause") : tr("Play"));
    };
    refreshPlayPause();
    connect(&playback, &PlaybackSession::stateChanged, playPause, refreshPlayPause);
    connect(playPause, &QAction::triggered, this, [&playback, &library] { playback.togglePlayPause(library); });
    connect(addItem(play, tr("Recue"), QStringLiteral("recue"), {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Left)}),
            &QAction::triggered, this, [&playback, &library] { playback.recue(library); });
    connect(addItem(play, tr("Previous"), QStringLiteral("previous")), &QAction::triggered, this,
            [&playback, &library] { playback.step(library, -1); });
    connect(addItem(play, tr("Next"), QStringLiteral("next")), &QAction::triggered, this,
            [&playback, &library] { playback.step(library, +1); });

    QMenu *view = bar->addMenu(tr("&View"));
    view->setObjectName(QStringLiteral("menu-view"));
    // "+" needs Shift on many keyboards: Ctrl+= is the same command.
    connect(addItem(view, tr("Increase UI Size"), QStringLiteral("increase-ui-size"),
                    {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)}),
            &QAction::triggered, this, [this] { stepUISize(+0.1); });
    connect(addItem(view, tr("Decrease UI Size"), QStringLiteral("decrease-ui-size"),
                    {QKeySequence(Qt::CTRL | Qt::Key_Minus)}),
            &QAction::triggered, this, [this] { stepUISize(-0.1); });

    QMenu *windows = bar->addMenu(tr("&Window"));
    windows->setObjectName(QStringLiteral("menu-window"));
    connect(addItem(windows, tr("Bellwick"), QStringLiteral("show-main-window")), &QAction::triggered, this,
            [this] { openWindow(QStringLiteral("main")); });

    QMenu *help = bar->addMenu(tr("&Help"));
    help->setObjectName(QStringLiteral("menu-help"));
    help->addAction(UpdateController::shared().makeCommandAction(help));
}

// The transcript window carries the application's menus too (the same menus and actions, so each
// key stays one shortcut): with the main window closed, Window › Bellwick brings it back.
void BellwickApp::addMenus(QWidget *window)
{
    // The window needs a layout before this call, since the bar is attached through it.
    auto *bar = new QMenuBar(window);
    bar->setObjectName(QStringLiteral("transcript-menu-bar"));
    // These are the actions that stand for whole menus. The menus still belong to the main
    // window's bar, so that window may be closed but must not be destroyed while this bar is in
    // use.
    for (QAction *menu : mainWindow()->menuBar()->actions())
        bar->addAction(menu);
    window->layout()->setMenuBar(bar);
}
