#pragma once

// Makes the texts of a whole window part follow the UI size: every label, button, field and picker in
// it, also the ones it builds later (rows of a list that is filled anew).

class QWidget;

namespace ui
{

// Sizes every font in root's subtree at its normal size times scale, now and for widgets added later.
// A widget keeps the font it was built with as its normal size; one that inherits its font follows root.
void scaleFonts(QWidget *root, double scale);

// Leaves the widget's font (and what it inherits from it) to its own view, which sizes it with the scale.
void keepOwnFontSize(QWidget *widget);

} // namespace ui
