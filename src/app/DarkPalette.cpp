/*
 * Fills a palette with fixed dark greys, near-white text and blue accents, whatever the desktop's
 * own scheme is. Roles not set here are left to Qt's own defaults.
 */
#include "app/DarkPalette.h"

QPalette darkPalette()
{
    QPalette palette;
    const QColor window(37, 37, 40);
    const QColor base(28, 28, 30);
    const QColor text(232, 232, 235);
    const QColor secondary(150, 150, 156);
    // Without a colour group, setColor() writes the active, inactive and disabled groups alike.
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, QColor(34, 34, 37));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(52, 52, 56));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, secondary);
    palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(64, 156, 255));
    palette.setColor(QPalette::Mid, QColor(60, 60, 64));
    palette.setColor(QPalette::Dark, QColor(20, 20, 22));
    palette.setColor(QPalette::Light, QColor(70, 70, 74));
    palette.setColor(QPalette::Midlight, QColor(62, 62, 66));
    palette.setColor(QPalette::Shadow, Qt::black);
    // Must follow the calls above, which would otherwise overwrite the disabled group with the
    // normal text colour. Disabled text thus becomes a mid grey of 110, 110, 115 instead of 232,
    // 232, 235.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(110, 110, 115));
    return palette;
}
