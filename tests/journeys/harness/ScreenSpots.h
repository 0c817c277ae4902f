#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>

#include <functional>
#include <optional>

// Controls that carry no text (a colour swatch, a "+" symbol) found on a screenshot by their pixels.

// The centre of the pixels inside the area whose colour matches; none when fewer than minPixels match.
std::optional<QPoint> colourSpotCentre(const QImage &image, const QRect &area,
                                       const std::function<bool(const QColor &)> &matches, int minPixels = 12);

// Whether a colour is clearly of one hue family: the named channel stands above both others by margin.
bool isGreenish(const QColor &colour, int margin = 50);
bool isBluish(const QColor &colour, int margin = 50);
