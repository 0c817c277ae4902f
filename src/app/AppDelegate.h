#pragma once

#include <QObject>

#include <functional>

class KeyMonitor;
class QuitSignals;
class Notifications;

// The application's delegate: installs the key monitor when launching finishes, holds the stop
// action that Ctrl+Period runs (set when the main window is configured), and announces termination
// so the main window can flush pending sidecar writes. Closing the last window quits (Qt's
// quitOnLastWindowClosed). GUI thread only.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    explicit AppDelegate(Notifications &notifications, QObject *parent = nullptr);
    ~AppDelegate() override;

    KeyMonitor *keyMonitor() const { return m_keyMonitor; }
    const std::function<void()> &stopImmediately() const { return m_stopImmediately; }
    void setStopImmediately(std::function<void()> action) { m_stopImmediately = std::move(action); }

    // Installs the key monitor on the application, once.
    void applicationDidFinishLaunching();
    // Posts "ai.pindrove.bellwick.willTerminate"; the observers run before it returns.
    void applicationWillTerminate();
    // SIGTERM, SIGINT and SIGHUP quit the application as the Quit command does: the event loop
    // ends, and the termination notice makes the main window write pending edits before exit.
    void quitOnTerminationSignals();

private:
    Notifications &m_notifications;
    KeyMonitor *m_keyMonitor = nullptr;
    QuitSignals *m_quitSignals = nullptr;
    std::function<void()> m_stopImmediately;
};
