#pragma once

// Small widgets every window builds the same way: the divider, the secondary label, the headline and
// the plain wrapping label.

#include "ui/Fonts.h"

#include <QFrame>
#include <QLabel>
#include <QString>

namespace ui
{

QFrame *divider(QWidget *parent);

// A plain-text label that wraps and is always given the height its wrapped lines need.
QLabel *wrappingLabel(const QString &text, const QFont &font, QWidget *parent);

// A wrapping label in the secondary style (dimmer than the body text).
QLabel *secondaryLabel(const QString &text, const QFont &font, QWidget *parent);

// A section heading in the headline font.
QLabel *headline(const QString &text, QWidget *parent);

// Makes an existing word-wrapping label keep the height its wrapped text needs at its current width,
// also inside layouts that centre it or place it beside others.
void keepWrappedHeight(QLabel *label);

} // namespace ui
