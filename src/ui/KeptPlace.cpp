#include "ui/KeptPlace.h"

#include <QEvent>

KeptPlace::KeptPlace(QWidget *content, QWidget *parent) : QWidget(parent), m_content(content)
{
    content->setParent(this);
    QSizePolicy policy = content->sizePolicy();
    setSizePolicy(policy);
    // So that the content tells of a new size (a new icon size, a new font) while it is hidden too.
    policy.setRetainSizeWhenHidden(true);
    content->setSizePolicy(policy);
}

QSize KeptPlace::sizeHint() const
{
    m_told = m_content->sizeHint();
    return m_told;
}

bool KeptPlace::event(QEvent *event)
{
    // The content's size hint may have changed: a new text, font or style, or it was shown.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show || event->type() == QEvent::Polish)
        followContent();
    return QWidget::event(event);
}

void KeptPlace::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_content->setGeometry(rect());
}

void KeptPlace::followContent()
{
    if (m_content->sizeHint() != m_told)
        updateGeometry();
}
