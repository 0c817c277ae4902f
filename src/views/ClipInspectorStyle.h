#pragma once

// Fonts, colours and small widgets shared by the clip inspector's sections.

#include "model/LibraryTypes.h"

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPalette>

namespace inspector
{

// The designs' point sizes are for a 13-point system font; here they keep their proportion to the
// desktop's own font size.
inline double systemPoints(double designPoints)
{
    return designPoints * QFont().pointSizeF() / 13.0;
}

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

inline void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

// A label in the secondary style (dimmer than the body text).
inline QLabel *secondaryLabel(const QString &text, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    return label;
}

inline QLabel *headline(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(headlineFont());
    return label;
}

inline QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace inspector
