/*
 * Locates a control on a screenshot by averaging the positions of the pixels a colour test
 * accepts; the hue checks can be that test once a margin is bound.
 */
#include "harness/ScreenSpots.h"

#include <algorithm>

std::optional<QPoint> colourSpotCentre(const QImage &image, const QRect &area,
                                       const std::function<bool(const QColor &)> &matches, int minPixels)
{
    // An area wholly outside the image becomes an empty rectangle, so neither loop reads a pixel.
    const QRect inside = area.intersected(image.rect());
    qint64 sumX = 0;
    qint64 sumY = 0;
    int count = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (matches(QColor(image.pixel(x, y)))) {
                sumX += x;
                sumY += y;
                ++count;
            }
        }
    }
    if (count < minPixels)
        return std::nullopt;
    return QPoint(int(sumX / count), int(sumY / count));
}

bool isGreenish(const QColor &colour, int margin)
{
    // (40, 200, 90) gives 200 - 90 = 110; any grey gives 0.
    return colour.green() - std::max(colour.red(), colour.blue()) >= margin;
}

bool isBluish(const QColor &colour, int margin)
{
    return colour.blue() - std::max(colour.red(), colour.green()) >= margin;
}
