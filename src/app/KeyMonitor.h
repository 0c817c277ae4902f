#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class AppDelegate;
class Notifications;
class QKeyEvent;
class QWidget;

// The application's key monitor: an event filter on the application that sees every key press
// before any widget does. Ctrl+Period stops playback from every window; in the main window, while
// no text is being edited and no sheet of its own or application-modal dialog is open, the transport keys become
// "ai.pindrove.bellwick.key.*" notifications and are swallowed. Holding Space, Return or Delete
// posts once: their automatic repeats pass on, in whatever shape they arrive (HeldKeyTracker).
// GUI thread only.
class KeyMonitor : public QObject
{
    Q_OBJECT
public:
    KeyMonitor(AppDelegate *delegate, Notifications &notifications);

    // The notification the key stands for in that window; none lets the key pass.
    static std::optional<QString> keyNotificationName(const QKeyEvent &event, const QWidget *window);
    // True while the widget edits text (line edits, text edits, spin boxes, editable combo boxes).
    static bool isTextInput(const QWidget *widget);
    static bool isMainWindow(const QWidget *window);
    // True for an automatic repeat of any key, and for a press of Space, Return or Delete that
    // continues a hold (HeldKeyTracker), whatever Qt's repeat flag says.
    static bool isRepeat(const QKeyEvent &event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // True when the key was swallowed.
    bool handleKeyEvent(QObject *watched, QKeyEvent &event);
    bool isStopKeyWithAction(const QKeyEvent &event) const;

    QPointer<AppDelegate> m_delegate;
    Notifications &m_notifications;
};
