/*
 * Judges text by pixels alone: measureTextContrast takes the commonest colour of a word's box as
 * background, ranks the pixels by contrast with it, and picks one near the far end as the glyph
 * colour. ReadabilityReport::check turns that measurement into one line of text and files it under
 * passes or failures, while missing files a failure with no measurement. A single failure is
 * enough to fail the report, and summary then lists failures only.
 */
#include "harness/Readability.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

double channel(int value)
{
    // Undoes the sRGB transfer curve, since luminance weights apply to linear light: 0 gives 0,
    // 255 gives 1, and the lowest values take the straight segment.
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

QColor dominantColour(const QImage &image, const QRect &box)
{
    // The most frequent exact colour: a flat background outnumbers every shade of the glyphs' edges.
    QHash<QRgb, int> counts;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        // Forcing the top byte to opaque keeps pixels that differ only in that unused byte from
        // being counted as separate colours.
        for (int x = box.left(); x <= box.right(); ++x)
            ++counts[row[x] | 0xff000000];
    }
    QRgb best = 0;
    int bestCount = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > bestCount) {
            best = it.key();
            bestCount = it.value();
        }
    }
    return QColor(best);
}

bool isAccent(const QColor &background)
{
    // Both limits are inclusive: #3060C0 has saturation 0.75 and value 0.75, so it counts; white
    // has saturation 0 and does not.
    return background.hsvSaturationF() >= 0.6 && background.valueF() >= 0.5;
}

} // namespace

double relativeLuminance(const QColor &colour)
{
    return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) + 0.0722 * channel(colour.blue());
}

double contrastRatio(const QColor &a, const QColor &b)
{
    // Sorting out the lighter colour makes the argument order irrelevant. Black on white gives
    // 1.05 / 0.05 = 21, equal colours give 1.
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TextContrast measureTextContrast(const QImage &source, const QRect &wordBox)
{
    // The loops read each scan line as 32-bit QRgb values, which is valid only after this
    // conversion.
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    // Clipping after the margin keeps the raw row access inside the image. A box wholly outside
    // leaves the default ratio of 1, which does not pass.
    const QRect box = wordBox.adjusted(-2, -2, 2, 2).intersected(image.rect());
    TextContrast result;
    if (box.isEmpty())
        return result;
    result.background = dominantColour(image, box);
    const double backgroundLuminance = relativeLuminance(result.background);
    struct Pixel {
        double distance;
        QRgb colour;
    };
    std::vector<Pixel> pixels;
    pixels.reserve(std::size_t(box.width()) * box.height());
    for (int y = box.top(); y <= box.bottom(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = box.left(); x <= box.right(); ++x)
            pixels.push_back({contrastRatio(QColor(row[x]), result.background), row[x]});
    }
    std::sort(pixels.begin(), pixels.end(), [](const Pixel &a, const Pixel &b) { return a.distance > b.distance; });
    // Of the 5 % farthest pixels, keep the side (lighter or darker) that most of them are on; the glyphs'
    // own colour is the one a tenth of the way in from the most extreme, so a few stray pixels do not count
    // and the anti-aliased edges, which are most of any small glyph, do not either.
    const std::size_t extreme = std::max<std::size_t>(1, pixels.size() / 20);
    std::vector<Pixel> lighter, darker;
    // Pixels are pushed in sorted order, so each side stays ranked from most to least contrast, as
    // the index below requires.
    for (std::size_t i = 0; i < extreme; ++i)
        (relativeLuminance(QColor(pixels[i].colour)) >= backgroundLuminance ? lighter : darker).push_back(pixels[i]);
    // At least one pixel was sorted, so the larger side is never empty. A 40 by 20 box has 800
    // pixels: 40 are extreme, and if all are lighter, index 4 is the glyph colour.
    const std::vector<Pixel> &side = lighter.size() >= darker.size() ? lighter : darker;
    result.glyph = QColor(side[side.size() / 10].colour);
    result.ratio = contrastRatio(result.glyph, result.background);
    result.onAccent = isAccent(result.background);
    return result;
}

void ReadabilityReport::check(const QString &text, const QImage &image, const QRect &box)
{
    const TextContrast contrast = measureTextContrast(image, box);
    // The verdict uses the unrounded ratio, so 4.498 prints as 4.50 and still fails.
    const QString line =
        QStringLiteral("'%1' %2:1 (%3 on %4%5)")
            .arg(text)
            .arg(contrast.ratio, 0, 'f', 2)
            .arg(contrast.glyph.name(), contrast.background.name(),
                 contrast.passes() ? QString() : QStringLiteral(", needs %1:1").arg(contrast.required(), 0, 'f', 1));
    (contrast.passes() ? m_passes : m_failures) << line;
}

void ReadabilityReport::missing(const QString &text)
{
    m_failures << QStringLiteral("'%1' not found on screen").arg(text);
}

QString ReadabilityReport::summary() const
{
    if (m_failures.isEmpty())
        return QStringLiteral("%1: all readable: %2").arg(m_screen, m_passes.join(QStringLiteral("; ")));
    return QStringLiteral("%1: unreadable: %2").arg(m_screen, m_failures.join(QStringLiteral("; ")));
}
