/*
 * Turns key presses into calls of the replaceable callbacks, which do nothing until the owner sets
 * them.
 */
#include "app/KeyCatcher.h"

#include "app/KeyMonitor.h"

#include <QKeyEvent>

KeyCatcher::KeyCatcher(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("key-catcher"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Given the focus only by the window (it lets clicks through); Tab passes it by.
    setFocusPolicy(Qt::ClickFocus);
    setFixedSize(0, 0);
}

void KeyCatcher::keyPressEvent(QKeyEvent *event)
{
    // While a text field has the window's focus, the base class ignores the key and it travels on
    // to the parent.
    if (KeyMonitor::isTextInput(window()->focusWidget())) {
        QWidget::keyPressEvent(event);
        return;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Tested before the switch, where Ctrl+Alt+Left would count as a plain Left.
    if (event->key() == Qt::Key_Left && (modifiers & Qt::ControlModifier) && (modifiers & Qt::AltModifier)) {
        onRecue();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A repeat is still consumed: returning without the base class keeps it from the parent.
        if (!KeyMonitor::isRepeat(*event))
            onReturn();
        return;
    case Qt::Key_Space:
        if (!KeyMonitor::isRepeat(*event))
            onSpace();
        return;
    case Qt::Key_Escape:
        onEscape();
        return;
    case Qt::Key_Home:
        onRecue();
        return;
    case Qt::Key_Left:
        onLeft();
        return;
    case Qt::Key_Right:
        onRight();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}
