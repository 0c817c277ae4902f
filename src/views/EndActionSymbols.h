#pragma once

#include "model/LibraryTypes.h"

#include <QColor>
#include <QString>

// How an end action is drawn wherever it appears (the clip inspector's buttons, the clip table's
// column): its symbol and the colour of that symbol.
QString endActionSymbol(EndAction action); // "stop.fill", "repeat", "arrow.right"
QColor endActionTint(EndAction action);    // white, system blue, system green
