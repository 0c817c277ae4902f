/*
 * Derives every font from the application's current font at each call, so fonts already handed out
 * do not follow a later change of it.
 */
#include "ui/Fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace ui
{

namespace
{
constexpr double kBodyDesignPoints = 13.0;

double desktopPoints()
{
    // pointSizeF() is -1 for a font sized in pixels, hence the fallback.
    const double points = QGuiApplication::font().pointSizeF();
    return points > 0 ? points : 10.0;
}
} // namespace

double designPoints(double points)
{
    // With a 10-point desktop font, 26 becomes 26 * 10 / 13 = 20.
    return points * desktopPoints() / kBodyDesignPoints;
}

QFont designFont(double points, QFont::Weight weight)
{
    QFont font = QGuiApplication::font();
    font.setPointSizeF(designPoints(points));
    font.setWeight(weight);
    return font;
}

QFont digitsFont(double points, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Only the family comes from the fixed font; its size follows the general font, so digits
    // match the text beside them.
    font.setPointSizeF(designPoints(points));
    font.setWeight(weight);
    return font;
}

QFont captionFont(QFont::Weight weight)
{
    return designFont(11, weight);
}

QFont calloutFont()
{
    return designFont(12);
}

QFont headlineFont()
{
    return designFont(13, QFont::DemiBold);
}

QFont title2Font()
{
    return designFont(17, QFont::DemiBold);
}

QFont largeTitleFont()
{
    return designFont(26, QFont::DemiBold);
}

} // namespace ui
