#pragma once

#include <QObject>

class QAction;
class QPushButton;

// The update command's controller. Linux packages bring their own updates, so there is no update
// framework behind it: the controller never reports that it can check, which keeps every
// "Check for Updates…" control disabled. One instance, created on first use.
class UpdateController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
public:
    static UpdateController &shared();

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    bool updaterStarted() const { return m_started; }
    void startUpdater();
    void checkForUpdates();

    // The command as a menu action and as a button; both follow canCheckForUpdates.
    QAction *makeCommandAction(QObject *parent);
    QPushButton *makeCommandButton(QWidget *parent);

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);

private:
    UpdateController() = default;

    bool m_canCheckForUpdates = false;
    bool m_started = false;
};
