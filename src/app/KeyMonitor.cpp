#include "app/KeyMonitor.h"

#include "app/AppDelegate.h"
#include "app/AppNotifications.h"
#include "app/HeldKeyTracker.h"
#include "platform/Notifications.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace
{

// Ctrl is the platform's Command, Alt its Option and Meta its Control.
constexpr Qt::KeyboardModifiers kBlockingModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

QWidget *windowOf(QObject *watched)
{
    if (auto *widget = qobject_cast<QWidget *>(watched))
        return widget->window();
    if (auto *window = qobject_cast<QWindow *>(watched)) {
        for (QWidget *topLevel : QApplication::topLevelWidgets()) {
            if (topLevel->windowHandle() == window)
                return topLevel;
        }
    }
    if (QWidget *active = QApplication::activeWindow())
        return active;
    for (QWidget *topLevel : QApplication::topLevelWidgets()) {
        if (KeyMonitor::isMainWindow(topLevel))
            return topLevel;
    }
    return nullptr;
}

// A dialog that takes the main window's keys away: a sheet of the main window itself (window-modal
// over it) or an application-modal one. A window-modal dialog of another window (the transcript
// reader's bookmark editor) or a panel open beside the main window leaves its keys working.
bool blocksMainWindow(const QWidget *dialog, const QWidget *mainWindow)
{
    if (dialog == mainWindow || !dialog->isVisible())
        return false;
    switch (dialog->windowModality()) {
    case Qt::ApplicationModal:
        return true;
    case Qt::WindowModal:
        return dialog->parentWidget() && dialog->parentWidget()->window() == mainWindow;
    case Qt::NonModal:
        return false;
    }
    return false;
}

// A focused list picker (Tab reached it) opens its list on Space or Return: the operator asked for it.
bool opensItsList(const QWidget *focus, const QKeyEvent &event)
{
    const auto *combo = qobject_cast<const QComboBox *>(focus);
    const int key = event.key();
    return combo && !combo->isEditable() && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter);
}

bool hasOpenSheet(const QWidget *window)
{
    const auto windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(),
                       [window](const QWidget *each) { return blocksMainWindow(each, window); });
}

// The held keys, seen where every key event of the window system arrives first: at its window.
HeldKeyTracker &heldKeys()
{
    static HeldKeyTracker keys;
    return keys;
}

} // namespace

KeyMonitor::KeyMonitor(AppDelegate *delegate, Notifications &notifications)
    : m_delegate(delegate), m_notifications(notifications)
{
    heldKeys().reset();
}

bool KeyMonitor::isRepeat(const QKeyEvent &event)
{
    return heldKeys().isRepeat(event);
}

bool KeyMonitor::isTextInput(const QWidget *widget)
{
    if (!widget)
        return false;
    if (qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QTextEdit *>(widget) ||
        qobject_cast<const QPlainTextEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget))
        return true;
    // A text edit's viewport can hold the focus on its behalf.
    if (widget->parentWidget() && (qobject_cast<const QTextEdit *>(widget->parentWidget()) ||
                                   qobject_cast<const QPlainTextEdit *>(widget->parentWidget())))
        return true;
    const auto *combo = qobject_cast<const QComboBox *>(widget);
    return combo && combo->isEditable();
}

bool KeyMonitor::isMainWindow(const QWidget *window)
{
    if (!window)
        return false;
    if (window->objectName() == QLatin1String("main"))
        return true;
    const QString title = window->windowTitle();
    return title == QLatin1String("Bellwick") || title == QLatin1String("Bellwick In-House");
}

std::optional<QString> KeyMonitor::keyNotificationName(const QKeyEvent &event, const QWidget *window)
{
    const Qt::KeyboardModifiers modifiers = event.modifiers() & (kBlockingModifiers | Qt::ShiftModifier);
    if (modifiers == Qt::ControlModifier && event.key() == Qt::Key_Period)
        return appnote::keyStop;
    if (modifiers & kBlockingModifiers)
        return std::nullopt;
    if (!window)
        return std::nullopt;
    const QWidget *focus = window->focusWidget();
    if (isTextInput(focus) || opensItsList(focus, event))
        return std::nullopt;
    if (!isMainWindow(window))
        return std::nullopt;
    if (hasOpenSheet(window))
        return std::nullopt;
    const bool repeat = isRepeat(event);
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return repeat ? std::nullopt : std::optional(appnote::keyReturn);
    case Qt::Key_Space:
        return repeat ? std::nullopt : std::optional(appnote::keySpace);
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        if (!focus || !focus->inherits("ClipListView") || repeat)
            return std::nullopt;
        return appnote::keyDelete;
    case Qt::Key_Escape:
        return appnote::keyEscape;
    case Qt::Key_Home:
        return appnote::keyRecue;
    case Qt::Key_Left:
        return appnote::keyLeft;
    case Qt::Key_Right:
        return appnote::keyRight;
    default:
        return std::nullopt;
    }
}

bool KeyMonitor::eventFilter(QObject *watched, QEvent *event)
{
    // Every event of the application passes here: the cheapest test comes first.
    const QEvent::Type type = event->type();
    if (type == QEvent::ApplicationStateChange) {
        // A key released while another program had the keyboard sends no release here.
        heldKeys().reset();
        return false;
    }
    if (type == QEvent::WindowBlocked && watched->isWindowType()) {
        heldKeys().forgetKeysDownIn(watched);
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    if (!watched->isWidgetType() && !watched->isWindowType())
        return false;
    // A key event reaches the window once and then each widget it propagates to: it is counted once.
    if (type != QEvent::ShortcutOverride && watched->isWindowType())
        heldKeys().observe(static_cast<QKeyEvent &>(*event), watched);
    if (type == QEvent::KeyRelease)
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Claim Ctrl+Period from the menu's shortcut so that the key press reaches this monitor,
        // which stops playback from every window, not only where the menu's shortcut works.
        auto &key = static_cast<QKeyEvent &>(*event);
        if (isStopKeyWithAction(key)) {
            key.accept();
            return true;
        }
        return false;
    }
    return handleKeyEvent(watched, static_cast<QKeyEvent &>(*event));
}

bool KeyMonitor::isStopKeyWithAction(const QKeyEvent &event) const
{
    const Qt::KeyboardModifiers modifiers = event.modifiers() & (kBlockingModifiers | Qt::ShiftModifier);
    return modifiers == Qt::ControlModifier && event.key() == Qt::Key_Period && m_delegate &&
           m_delegate->stopImmediately();
}

bool KeyMonitor::handleKeyEvent(QObject *watched, QKeyEvent &event)
{
    // A key that passes is seen again by each widget it propagates to; the answer stays the same,
    // and only a swallowed key acts, so it acts once.
    const std::optional<QString> name = keyNotificationName(event, windowOf(watched));
    if (!name)
        return false;
    if (*name != appnote::keyStop) {
        m_notifications.post(*name);
        return true;
    }
    if (m_delegate && m_delegate->stopImmediately()) {
        m_delegate->stopImmediately()();
        return true;
    }
    return false;
}
