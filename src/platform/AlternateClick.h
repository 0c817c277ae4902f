#pragma once

#include <QtCore/qnamespace.h>

// The click that edits instead of acting (rename a bookmark, edit a clip, bookmark a transcript word):
// Ctrl+click. Many Linux desktops take Alt+click for moving windows, so the application would never
// see it there; where the desktop lets Alt+click through, it counts too.
inline bool isAlternateClick(Qt::KeyboardModifiers modifiers)
{
    return modifiers & (Qt::ControlModifier | Qt::AltModifier);
}
