#include "ui/Palette.h"

#include <QApplication>
#include <QStyle>
#include <QToolTip>

namespace ui
{

QPalette darkPalette()
{
    QPalette palette;
    const QColor window(37, 37, 40);
    const QColor base(28, 28, 30);
    const QColor text(232, 232, 235);
    const QColor secondary(165, 165, 171);
    // Dimmer than the secondary text, and still 4.5:1 on the window, a menu and a disabled button's face.
    const QColor disabled(155, 155, 160);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, QColor(34, 34, 37));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Button, QColor(46, 46, 50));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, QColor(48, 48, 52));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, secondary);
    // The selection is deep enough for white text (7.4:1) and for the row's green and yellow status
    // symbols (3.7:1 and 5.3:1) to read on it; the brighter accent is for symbols and lines on the window.
    palette.setColor(QPalette::Highlight, QColor(10, 82, 173));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(64, 156, 255));
    palette.setColor(QPalette::LinkVisited, QColor(64, 156, 255));
    palette.setColor(QPalette::Mid, QColor(60, 60, 64));
    palette.setColor(QPalette::Dark, QColor(20, 20, 22));
    palette.setColor(QPalette::Light, QColor(70, 70, 74));
    palette.setColor(QPalette::Midlight, QColor(62, 62, 66));
    palette.setColor(QPalette::Shadow, Qt::black);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabled);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(70, 70, 74));
    // A button that cannot be pressed sinks towards the window, so its dimmed label keeps its contrast.
    palette.setColor(QPalette::Disabled, QPalette::Button, QColor(30, 30, 33));
    // An inactive window keeps its colours: an operator reading a second window still sees the selection.
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto r = QPalette::ColorRole(role);
        palette.setColor(QPalette::Inactive, r, palette.color(QPalette::Active, r));
    }
    return palette;
}

void applyApplicationScheme(QApplication &application)
{
    Q_UNUSED(application);
    QApplication::setStyle(QStringLiteral("Fusion"));
    const QPalette palette = darkPalette();
    QApplication::setPalette(palette);
    QToolTip::setPalette(palette);
}

QColor roleColor(const QPalette &palette, ColorRole role)
{
    switch (role) {
    case ColorRole::Normal:
        break;
    case ColorRole::Secondary:
        return palette.color(QPalette::Active, QPalette::PlaceholderText);
    case ColorRole::Accent:
        return palette.color(QPalette::Active, QPalette::Link);
    case ColorRole::Selection:
        return palette.color(QPalette::Active, QPalette::Highlight);
    case ColorRole::Disabled:
        return palette.color(QPalette::Disabled, QPalette::ButtonText);
    case ColorRole::OnSelection:
        return palette.color(QPalette::Active, QPalette::HighlightedText);
    }
    return palette.color(QPalette::Active, QPalette::ButtonText);
}

namespace color
{
QColor white()
{
    return QColor(Qt::white);
}
QColor red()
{
    return QColor(255, 105, 97);
}

QColor redOnButton()
{
    return QColor(255, 160, 150);
}
QColor orange()
{
    return QColor(255, 159, 10);
}
QColor yellow()
{
    return QColor(255, 214, 10);
}
QColor green()
{
    return QColor(48, 209, 88);
}
QColor blue()
{
    return QColor(64, 156, 255);
}
QColor purple()
{
    return QColor(205, 120, 250);
}
QColor pink()
{
    return QColor(255, 95, 128);
}
} // namespace color

void setTextColor(QWidget *widget, const QColor &textColor)
{
    QPalette palette = widget->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, textColor);
        palette.setColor(group, QPalette::ButtonText, textColor);
        palette.setColor(group, QPalette::Text, textColor);
    }
    widget->setPalette(palette);
}

} // namespace ui
