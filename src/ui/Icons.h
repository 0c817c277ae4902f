#pragma once

// The application's icon set (compiled in, so icons show under any platform theme, the offscreen one
// included) and its tinting: every symbol is drawn in the colour of where it sits, never in the
// set's own ink.

#include "ui/Palette.h"

#include <QColor>
#include <QIcon>
#include <QString>

class QWidget;

namespace ui
{

// The set's own drawing of a symbol; the desktop theme stands in for a symbol the set lacks.
QIcon symbolIcon(const QString &symbolName);

// A symbol drawn in one colour at any size. Its Selected mode (a selected row, a checked accent
// button) is drawn in onSelection and its Disabled mode in disabled, so the same icon reads wherever
// a view puts it.
QIcon tintedIcon(const QString &symbolName, const QColor &tint, const QColor &onSelection = color::white(),
                 const QColor &disabled = QColor());

// A symbol tinted in a colour role of the given palette (see roleColor).
QIcon roleIcon(const QString &symbolName, const QPalette &palette, ColorRole role = ColorRole::Normal);

// Gives a button or a label its symbol, tinted in the role as read from the widget's own palette and
// tinted again whenever that palette changes. The name stays readable in the "symbolName" property.
// labelSide is the side of a label's picture.
void setSymbol(QWidget *widget, const QString &symbolName, ColorRole role = ColorRole::Normal, int labelSide = 16);

// The same in one of the named colours (a green status, a blue bookmark).
void setSymbol(QWidget *widget, const QString &symbolName, const QColor &tint, int labelSide = 16);

} // namespace ui
