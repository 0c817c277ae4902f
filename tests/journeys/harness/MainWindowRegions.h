#pragma once

#include <QRect>

// Rough parts of the main window where the journeys look for text. They are generous on purpose: text is
// found inside them by OCR, so they only keep a search from matching the same words elsewhere (a clip's
// name is in the table, the inspector and the transport at once).
namespace regions
{

inline QRect menuBar(const QRect &main)
{
    return QRect(main.x(), main.y(), 500, 32);
}
// The output header: title, master volume, output picker, settings.
inline QRect header(const QRect &main)
{
    return QRect(main.x(), main.y() + 24, main.width(), 80);
}
inline QRect sidebar(const QRect &main)
{
    return QRect(main.x(), main.y() + 30, main.width() / 5, main.height() - 30);
}
// The clip table between the sidebar and the inspector.
inline QRect table(const QRect &main)
{
    return QRect(main.x() + main.width() / 5, main.y() + 90, main.width() * 3 / 5, main.height() - 200);
}
inline QRect inspector(const QRect &main)
{
    return QRect(main.x() + main.width() * 3 / 4, main.y() + 90, main.width() / 4, main.height() - 190);
}
inline QRect transport(const QRect &main)
{
    return QRect(main.x() + main.width() / 5, main.bottom() - 110, main.width() * 4 / 5, 110);
}

} // namespace regions
