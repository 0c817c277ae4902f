#pragma once

// The dark scheme's named accent colours, in one place for every view that tints a symbol or text.

#include <QColor>

namespace systemcolor
{
inline QColor red()
{
    return QColor(255, 69, 58);
}
inline QColor orange()
{
    return QColor(255, 159, 10);
}
inline QColor yellow()
{
    return QColor(255, 214, 10);
}
inline QColor green()
{
    return QColor(48, 209, 88);
}
inline QColor blue()
{
    return QColor(10, 132, 255);
}
inline QColor purple()
{
    return QColor(191, 90, 242);
}
inline QColor pink()
{
    return QColor(255, 55, 95);
}
} // namespace systemcolor
