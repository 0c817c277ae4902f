#pragma once

// Fonts and colours of the hub's two views (the settings section and the inspector's history), kept
// in step with the clip inspector's look: the views layer sits above this one, so its helpers are not
// reachable from here.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>

namespace hubstyle
{

inline QFont captionFont(QFont::Weight weight = QFont::Normal)
{
    QFont font;
    font.setPointSizeF(font.pointSizeF() * 0.85);
    font.setWeight(weight);
    return font;
}

inline QFont headlineFont()
{
    QFont font;
    font.setWeight(QFont::DemiBold);
    return font;
}

// The dark scheme's orange, for marks that still need attention.
inline QColor orange()
{
    return QColor(255, 159, 10);
}

inline QLabel *label(const QString &text, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A caption in the secondary style (dimmer than the body text).
inline QLabel *secondaryCaption(const QString &text, QWidget *parent)
{
    QLabel *caption = label(text, captionFont(), parent);
    caption->setForegroundRole(QPalette::PlaceholderText);
    return caption;
}

} // namespace hubstyle
