#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QWidget;

// Loads the project's own icon for a symbol name from the ":/icons" resource, so icons show under any
// platform theme (the offscreen platform has none); falls back to the desktop theme when the set lacks it.
QIcon bellwickIcon(const QString &symbolName);

// Gives a widget its icon and keeps the symbol name in the "symbolName" property, where tests read it.
void setSymbolName(QWidget *widget, const QString &symbolName);

// An icon of the set drawn in one colour (a symbol's tint); cached per symbol and colour.
QIcon tintedIcon(const QString &symbolName, const QColor &tint);
