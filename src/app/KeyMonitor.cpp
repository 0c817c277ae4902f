#include "app/KeyMonitor.h"

#include "app/AppDelegate.h"
#include "app/AppNotifications.h"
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

bool hasOpenSheet(const QWidget *window)
{
    if (QApplication::activeModalWidget())
        return true;
    const auto dialogs = window->findChildren<QDialog *>();
    for (const QDialog *dialog : dialogs) {
        if (dialog->isVisible() && dialog->isWindow())
            return true;
    }
    return false;
}

} // namespace

KeyMonitor::KeyMonitor(AppDelegate *delegate, Notifications &notifications)
    : m_delegate(delegate), m_notifications(notifications)
{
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
    if (isTextInput(focus))
        return std::nullopt;
    if (!isMainWindow(window))
        return std::nullopt;
    if (hasOpenSheet(window))
        return std::nullopt;
    const bool repeat = event.isAutoRepeat();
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
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return false;
    if (!watched->isWidgetType() && !watched->isWindowType())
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
