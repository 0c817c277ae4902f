#include "harness/ReadableScreen.h"

#include <QRegularExpression>

#include <algorithm>

namespace
{

bool isAccentColour(const QColor &colour)
{
    // As the readability check judges a background: saturated and bright.
    return colour.hsvSaturationF() >= 0.6 && colour.valueF() >= 0.5;
}

// The accent colour most pixels of one line of the region have, and how many have it.
std::pair<QRgb, int> lineAccent(const QImage &image, int y, int left, int right)
{
    QHash<QRgb, int> counts;
    const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
    std::pair<QRgb, int> best{0, 0};
    for (int x = left; x <= right; ++x) {
        const QRgb colour = row[x] | 0xff000000;
        if (!isAccentColour(QColor(colour)))
            continue;
        const int count = ++counts[colour];
        if (count > best.second)
            best = {colour, count};
    }
    return best;
}

// The band as black ink on white paper: ink is whatever stands out from the accent as text does (a
// lighter mark on part of a row, such as the playing clip's, stays paper).
QImage inkOnPaper(const QImage &image, const QRect &band, const QColor &accent)
{
    QImage marked = image;
    for (int y = band.top(); y <= band.bottom(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(marked.scanLine(y));
        for (int x = band.left(); x <= band.right(); ++x)
            row[x] = contrastRatio(QColor(row[x]), accent) >= 1.6 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
    }
    return marked;
}

} // namespace

QList<ScreenWord> readAccentBands(const QImage &screenshot, const QRect &region)
{
    const QImage image = screenshot.convertToFormat(QImage::Format_RGB32);
    const QRect area = region.intersected(image.rect());
    QList<ScreenWord> words;
    // A line belongs to an accent band when a row's worth of it is one accent colour (a selected row, a
    // menu's highlighted command); a thin bar (a slider's groove) is lower than any text.
    constexpr int kRowWidth = 80;
    constexpr int kTextHeight = 12;
    int start = -1;
    QRgb accent = 0;
    for (int y = area.top(); y <= area.bottom() + 1; ++y) {
        const auto [colour, count] =
            y <= area.bottom() ? lineAccent(image, y, area.left(), area.right()) : std::pair<QRgb, int>{0, 0};
        const bool inBand = count >= kRowWidth;
        if (inBand && start < 0) {
            start = y;
            accent = colour;
        }
        if (!inBand && start >= 0) {
            if (y - start >= kTextHeight) {
                // Each stretch of accent is read on its own, only as far as it goes: the dark beside it would
                // stand out from the accent as a block of ink.
                const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(start));
                for (int x = area.left(); x <= area.right();) {
                    int end = x;
                    while (end <= area.right() && isAccentColour(QColor(line[end])))
                        ++end;
                    if (end - x >= kRowWidth) {
                        const QRect band(x, start, end - x, y - start);
                        words += readScreenWords(inkOnPaper(image, band, QColor(accent)), band, OcrPass::Plain);
                    }
                    x = end + 1;
                }
            }
            start = -1;
        }
    }
    return words;
}

ScreenCheck readWhenShown(OperatorSession &session, const QString &screen, const QStringList &texts,
                          const QRect &region, int timeoutMs)
{
    QString name = screen;
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.]+")), QStringLiteral("-"));
    const QRect area = region.isEmpty() ? session.mainRect() : region;
    QHash<QString, QRect> found;
    QList<ScreenWord> seen;
    auto take = [&](const QList<ScreenWord> &words) {
        seen += words;
        for (const QString &text : texts) {
            if (!found.contains(text)) {
                if (const std::optional<QRect> box = findPhrase(words, text))
                    found.insert(text, *box);
            }
        }
        return found.size() == texts.size();
    };
    waitUntil(
        [&] {
            found.clear();
            seen.clear();
            session.shot(name);
            return take(readScreenWords(session.lastShot(), area, OcrPass::Plain)) ||
                   take(readAccentBands(session.lastShot(), area));
        },
        timeoutMs, 300);
    // Faint text, or text on a background of another brightness than most of the region.
    if (found.size() < texts.size())
        take(readScreenWords(session.lastShot(), area, OcrPass::Ink));

    ScreenCheck check{ReadabilityReport(screen), found};
    for (const QString &text : texts) {
        if (found.contains(text))
            check.report.check(text, session.lastShot(), found.value(text));
        else
            check.report.missing(text);
    }
    qInfo().noquote() << check.report.summary();
    if (!check.report.passed())
        qInfo().noquote() << screen << "reads:" << describeWords(seen);
    return check;
}
