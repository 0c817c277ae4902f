#pragma once

// The application's one colour scheme: a dark palette set on the application before any window
// exists, the design's named colours, and the colour roles that text and symbols are drawn in.

#include <QColor>
#include <QPalette>

class QApplication;

namespace ui
{

// The dark scheme every window, dialog, menu, sheet and tool tip of the application follows.
QPalette darkPalette();

// Fusion draws everything from the palette, so setting both makes the scheme hold on any desktop.
// Call it once, after the QApplication is made and before the first window.
void applyApplicationScheme(QApplication &application);

// Where a symbol or a text sits decides its colour; each role reads the palette it is drawn with.
enum class ColorRole {
    Normal,      // body text and plain symbols
    Secondary,   // the dimmer captions, hints and secondary symbols
    Accent,      // the accent of symbols and lines drawn on the window
    Selection,   // the background of a selected row, a highlighted menu entry, a pressed accent button
    Disabled,    // a control that cannot be used now
    OnSelection, // drawn on a selected row or a pressed accent button
};

QColor roleColor(const QPalette &palette, ColorRole role);

// The design's named colours, tuned for the dark scheme (each reads at least 4.5:1 on its windows).
namespace color
{
QColor white();
QColor red();
// Red for the text of a destructive button: a button's face is lighter than the window, and the
// title red reads only about 3.5:1 on it.
QColor redOnButton();
QColor orange();
QColor yellow();
QColor green();
QColor blue();
QColor purple();
QColor pink();
} // namespace color

// Gives a widget one text colour for every text role it may draw with (labels, buttons, fields).
void setTextColor(QWidget *widget, const QColor &color);

} // namespace ui
