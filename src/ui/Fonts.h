#pragma once

// The design's font roles. Its point sizes are written for a 13-point body font; here each keeps its
// proportion to the desktop's own font, so a larger desktop font makes every window larger alike.

#include <QFont>

namespace ui
{

// The point size that designPoints (13 is the body size) stands for on this desktop.
double designPoints(double designPoints);

// The desktop font at designPoints (13 is the body size) in the given weight.
QFont designFont(double designPoints, QFont::Weight weight = QFont::Normal);

// Figures of equal width, so a changing number does not shift its neighbours.
QFont digitsFont(double designPoints, QFont::Weight weight = QFont::Normal);

QFont captionFont(QFont::Weight weight = QFont::Normal); // 11 points: captions, hints, status lines
QFont calloutFont();                                     // 12 points
QFont headlineFont();                                    // 13 points, semibold: section headings
QFont title2Font();                                      // 17 points, semibold: sheet titles
QFont largeTitleFont();                                  // 26 points, semibold: the empty window's name

} // namespace ui
