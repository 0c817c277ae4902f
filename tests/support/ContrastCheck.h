#pragma once

// WCAG 2 contrast for widget tests: the relative luminance of a colour, the ratio of two colours, and
// the contrast of what a widget drew against the colour it drew it on.

#include <QColor>
#include <QHash>
#include <QImage>
#include <QRect>

#include <cmath>

inline double relativeLuminance(const QColor &color)
{
    auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// 1 for equal colours, 21 for black on white; text wants 4.5 and symbols 3.
inline double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour most pixels of the area have: the background a symbol or a text is drawn on.
inline QColor dominantColor(const QImage &image, QRect area = {})
{
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    if (area.isNull())
        area = pixels.rect();
    area &= pixels.rect();
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[pixels.pixel(x, y)];
    }
    QRgb best = 0;
    int bestCount = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > bestCount) {
            best = it.key();
            bestCount = it.value();
        }
    }
    return QColor(best);
}

// The strongest contrast any drawn pixel of the area has with the area's background. A symbol is
// readable when its ink reaches 3:1; an untinted dark glyph on the dark scheme stays near 1.3:1.
inline double inkContrast(const QImage &image, QRect area = {})
{
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    if (area.isNull())
        area = pixels.rect();
    area &= pixels.rect();
    const QColor background = dominantColor(pixels, area);
    double strongest = 1.0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            strongest = std::max(strongest, contrastRatio(QColor(pixels.pixel(x, y)), background));
    }
    return strongest;
}
