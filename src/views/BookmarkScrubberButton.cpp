#include "views/BookmarkScrubberButton.h"

#include <QGuiApplication>
#include <QMouseEvent>

BookmarkScrubberButton::BookmarkScrubberButton(QWidget *parent) : QToolButton(parent)
{
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, &BookmarkScrubberButton::reportClick);
}

void BookmarkScrubberButton::mouseReleaseEvent(QMouseEvent *event)
{
    // clicked() is emitted from inside the base handler, so the event's modifiers are known then.
    m_mouseModifiers = event->modifiers();
    QToolButton::mouseReleaseEvent(event);
    m_mouseModifiers.reset();
}

void BookmarkScrubberButton::reportClick()
{
    Q_EMIT activated(m_mouseModifiers.value_or(QGuiApplication::keyboardModifiers()));
}
