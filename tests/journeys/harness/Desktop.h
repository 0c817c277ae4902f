#pragma once

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// A private X display for one journey: Xvfb on a display number the server picks itself, with openbox as
// its window manager (shortcuts, focus and window activation depend on one). Input reaches the
// applications on it only as real X events through XTest (xdotool); output is read back as screenshots.
class Desktop
{
public:
    static constexpr int kScreenWidth = 1600;
    static constexpr int kScreenHeight = 1000;

    Desktop() = default;
    ~Desktop();
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    // Starts Xvfb and openbox; false with the reason in error() when either does not come up.
    bool start(const QString &scratchFolder);
    QString display() const { return m_display; }
    QString error() const { return m_error; }
    // A log that every input sent from now on is noted in, with the time it was sent, beside what the
    // application writes there: a failed journey then shows which of its own lines each key led to.
    void setInputLog(const QString &path) { m_inputLog = path; }
    // Adds a line to that log, stamped like the application's own lines.
    void note(const QString &line) const;

    // Runs an X client (xdotool, xprop, import) on this display and returns its standard output.
    QByteArray run(const QString &program, const QStringList &arguments, bool *ok = nullptr,
                   int timeoutMs = 10000) const;
    // Starts an X client (another program's window) on this display; it runs until the process goes.
    std::unique_ptr<QProcess> startClient(const QString &program, const QStringList &arguments) const;

    // The first visible window whose title matches the regular expression, waiting for it to appear;
    // an empty string when none appeared in time.
    QString waitForWindow(const QString &titlePattern, int timeoutMs = 20000) const;
    // The window that has the keyboard focus now (its X id in decimal), empty when none.
    QString activeWindow() const;
    QString windowTitle(const QString &window) const;
    // Where the window's content is on the screen.
    QRect geometry(const QString &window) const;
    bool isVisible(const QString &window) const;
    void activate(const QString &window) const;
    void moveAndResize(const QString &window, const QRect &frame) const;
    // Clicks the close button in the window manager's title bar of the window, as an operator closes a
    // window with its frame's ×.
    void clickCloseButton(const QString &window) const;

    // Real key presses through XTest to whichever window has the focus, in xdotool's key names
    // ("ctrl+o", "Return", "ctrl+shift+z").
    void key(const QString &keys) const;
    void type(const QString &text) const;
    // Mouse actions at a screen position.
    void click(const QPoint &screenPosition, int button = 1, int repeat = 1) const;
    void moveMouse(const QPoint &screenPosition) const;
    // One wheel notch (button 4 up, 5 down) at a screen position.
    void wheel(const QPoint &screenPosition, bool up) const;
    // Several notches in one turn of the wheel.
    void wheel(const QPoint &screenPosition, bool up, int notches) const;

    // The whole screen as the operator sees it.
    QImage screenshot() const;

private:
    QProcessEnvironment environment() const;

    std::unique_ptr<QProcess> m_server;
    std::unique_ptr<QProcess> m_windowManager;
    QString m_display;
    QString m_error;
    QString m_inputLog;
};

// Polls a condition until it holds or the time runs out, handling events meanwhile so that processes
// started by the test keep delivering their output.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs, int intervalMs = 150);
