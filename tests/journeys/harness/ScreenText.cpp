#include "harness/ScreenText.h"

#include <QBuffer>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

constexpr int kScale = 3;
constexpr int kPadding = 30;
constexpr int kRadius = 8; // of the neighbourhood each pixel is compared with

// Per pixel, how far it stands out from the mean of its neighbourhood (largest channel difference), then
// scaled by the largest such difference nearby: every glyph becomes solid ink on white paper however
// faint it was, while its anti-aliased edges stay grey as they were drawn.
QImage inkImage(const QImage &crop)
{
    const int w = crop.width();
    const int h = crop.height();
    // One summed-area table per channel makes each neighbourhood mean a constant-time look-up.
    std::vector<qint64> sums[3];
    for (auto &table : sums)
        table.assign(std::size_t(w + 1) * std::size_t(h + 1), 0);
    auto at = [w](std::vector<qint64> &table, int x, int y) -> qint64 & { return table[std::size_t(y) * (w + 1) + x]; };
    for (int y = 0; y < h; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(crop.constScanLine(y));
        qint64 running[3] = {0, 0, 0};
        for (int x = 0; x < w; ++x) {
            const int channel[3] = {qRed(row[x]), qGreen(row[x]), qBlue(row[x])};
            for (int c = 0; c < 3; ++c) {
                running[c] += channel[c];
                at(sums[c], x + 1, y + 1) = at(sums[c], x + 1, y) + running[c];
            }
        }
    }
    std::vector<float> difference(std::size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(crop.constScanLine(y));
        const int y0 = std::max(0, y - kRadius), y1 = std::min(h, y + kRadius + 1);
        for (int x = 0; x < w; ++x) {
            const int x0 = std::max(0, x - kRadius), x1 = std::min(w, x + kRadius + 1);
            const double area = double(x1 - x0) * (y1 - y0);
            const int channel[3] = {qRed(row[x]), qGreen(row[x]), qBlue(row[x])};
            double most = 0;
            for (int c = 0; c < 3; ++c) {
                const qint64 sum =
                    at(sums[c], x1, y1) - at(sums[c], x0, y1) - at(sums[c], x1, y0) + at(sums[c], x0, y0);
                most = std::max(most, std::abs(channel[c] - sum / area));
            }
            difference[std::size_t(y) * w + x] = float(most);
        }
    }
    // The largest difference in each neighbourhood, by a separable maximum filter.
    std::vector<float> rowMax(difference.size()), localMax(difference.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float most = 0;
            for (int k = std::max(0, x - kRadius); k <= std::min(w - 1, x + kRadius); ++k)
                most = std::max(most, difference[std::size_t(y) * w + k]);
            rowMax[std::size_t(y) * w + x] = most;
        }
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float most = 0;
            for (int k = std::max(0, y - kRadius); k <= std::min(h - 1, y + kRadius); ++k)
                most = std::max(most, rowMax[std::size_t(k) * w + x]);
            localMax[std::size_t(y) * w + x] = most;
        }
    }
    QImage ink(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y) {
        uchar *out = ink.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const float most = localMax[std::size_t(y) * w + x];
            // Below a few levels nothing is drawn there: dithering and gradients stay paper.
            const float strength = most < 6 ? 0 : std::min(1.0f, 1.2f * difference[std::size_t(y) * w + x] / most);
            out[x] = uchar(255 - 255 * strength);
        }
    }
    QImage scaled = ink.scaled(w * kScale, h * kScale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Ink or paper, nothing between: the faint halo a frame leaves must not read as a stroke.
    for (int y = 0; y < scaled.height(); ++y) {
        uchar *row = scaled.scanLine(y);
        for (int x = 0; x < scaled.width(); ++x)
            row[x] = row[x] < 160 ? 0 : 255;
    }
    return scaled;
}

// Otsu's threshold of a grey image: the level that best splits it into two classes.
int otsuThreshold(const QImage &grey)
{
    std::vector<double> histogram(256, 0);
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            ++histogram[row[x]];
    }
    const double total = double(grey.width()) * grey.height();
    double sum = 0;
    for (int i = 0; i < 256; ++i)
        sum += i * histogram[i];
    double below = 0, belowSum = 0, best = -1;
    int threshold = 128;
    for (int i = 0; i < 256; ++i) {
        below += histogram[i];
        if (below == 0 || below == total)
            continue;
        belowSum += i * histogram[i];
        const double meanBelow = belowSum / below, meanAbove = (sum - belowSum) / (total - below);
        const double between = below * (total - below) * (meanBelow - meanAbove) * (meanBelow - meanAbove);
        if (between > best) {
            best = between;
            threshold = i;
        }
    }
    return threshold;
}

// The region in grey, enlarged, split into ink and paper by Otsu's threshold with the ink taken as the
// smaller class (text is less of a window than its background): how OCR reads ordinary text best.
QImage plainImage(const QImage &crop)
{
    QImage grey =
        crop.convertToFormat(QImage::Format_Grayscale8)
            .scaled(crop.width() * kScale, crop.height() * kScale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const int threshold = otsuThreshold(grey);
    qint64 darker = 0;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            darker += row[x] <= threshold ? 1 : 0;
    }
    const bool inkIsDark = darker * 2 < qint64(grey.width()) * grey.height();
    for (int y = 0; y < grey.height(); ++y) {
        uchar *row = grey.scanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            row[x] = ((row[x] <= threshold) == inkIsDark) ? 0 : 255;
    }
    return grey;
}

// Erases long straight runs of ink (frames of buttons, fields, rows and menus): OCR reads text that touches
// a frame as garbage, and no glyph is that long.
void eraseLines(QImage &image, int minimumLength)
{
    const int w = image.width(), h = image.height();
    auto erase = [&](int x, int y) { image.scanLine(y)[x] = 255; };
    for (int y = 0; y < h; ++y) {
        const uchar *row = image.constScanLine(y);
        for (int x = 0; x < w;) {
            int end = x;
            while (end < w && row[end] < 128)
                ++end;
            if (end - x >= minimumLength) {
                for (int k = x; k < end; ++k)
                    erase(k, y);
            }
            x = end + 1;
        }
    }
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h;) {
            int end = y;
            while (end < h && image.constScanLine(end)[x] < 128)
                ++end;
            if (end - y >= minimumLength) {
                for (int k = y; k < end; ++k)
                    erase(x, k);
            }
            y = end + 1;
        }
    }
}

QString normalised(const QString &word)
{
    QString out;
    for (const QChar ch : word) {
        if (ch.isLetterOrNumber())
            out += ch.toLower();
    }
    return out;
}

QList<QRect> matches(const QList<ScreenWord> &words, const QString &phrase, bool firstOnly)
{
    QStringList wanted;
    for (const QString &part : phrase.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString word = normalised(part);
        if (!word.isEmpty())
            wanted << word;
    }
    QList<QRect> found;
    if (wanted.isEmpty())
        return found;
    for (qsizetype i = 0; i + wanted.size() <= words.size(); ++i) {
        QRect box;
        bool all = true;
        for (qsizetype k = 0; k < wanted.size() && all; ++k) {
            const ScreenWord &word = words[i + k];
            const QString text = normalised(word.text);
            // The last word of the phrase may be cut short by the view ("Session…").
            const bool last = k == wanted.size() - 1;
            all = word.line == words[i].line &&
                  (text == wanted[k] || (last && wanted.size() > 1 && text.startsWith(wanted[k])) ||
                   (wanted.size() == 1 && text.startsWith(wanted[k]) && text.size() <= wanted[k].size() + 1));
            box = box.united(word.box);
        }
        if (all) {
            found << box;
            if (firstOnly)
                break;
        }
    }
    return found;
}

} // namespace

QString ocrProblem()
{
    QProcess tesseract;
    tesseract.start(QStringLiteral("tesseract"), {QStringLiteral("--list-langs")});
    if (!tesseract.waitForStarted(10000))
        return QStringLiteral("tesseract cannot be started (scripts/setup installs it): %1")
            .arg(tesseract.errorString());
    if (!tesseract.waitForFinished(60000) || tesseract.exitCode() != 0)
        return QStringLiteral("tesseract --list-langs did not answer");
    const QList<QByteArray> languages = tesseract.readAllStandardOutput().split('\n');
    if (!languages.contains("eng"))
        return QStringLiteral("tesseract has no English data (tesseract-ocr-eng)");
    return {};
}

QList<ScreenWord> readScreenWords(const QImage &screenshot, const QRect &region, OcrPass pass)
{
    const QRect area = region.isEmpty() ? screenshot.rect() : region.intersected(screenshot.rect());
    QList<ScreenWord> words;
    if (area.isEmpty())
        return words;
    const QImage crop = screenshot.copy(area).convertToFormat(QImage::Format_RGB32);
    QImage ink = pass == OcrPass::Plain ? plainImage(crop) : inkImage(crop);
    eraseLines(ink, 40 * kScale);
    // A white margin: OCR misses words that touch the picture's edge.
    QImage padded(ink.width() + 2 * kPadding, ink.height() + 2 * kPadding, QImage::Format_Grayscale8);
    padded.fill(255);
    {
        QPainter painter(&padded);
        painter.drawImage(kPadding, kPadding, ink);
    }
    const QString dump = qEnvironmentVariable("BELLWICK_JOURNEY_OCR_DUMP");
    if (!dump.isEmpty())
        padded.save(dump); // to see what OCR was given
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    padded.save(&buffer, "PNG");

    QProcess tesseract;
    // One thread: OpenMP's workers spin and crawl when the machine runs other journeys in parallel.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    tesseract.setProcessEnvironment(environment);
    tesseract.start(QStringLiteral("tesseract"),
                    {QStringLiteral("stdin"), QStringLiteral("stdout"), QStringLiteral("--psm"), QStringLiteral("11"),
                     QStringLiteral("tsv")});
    tesseract.write(png);
    tesseract.closeWriteChannel();
    if (!tesseract.waitForFinished(60000)) {
        tesseract.kill();
        tesseract.waitForFinished(2000);
        return words;
    }
    const QList<QByteArray> lines = tesseract.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split('\t');
        // level page block paragraph line word left top width height confidence text
        if (fields.size() < 12 || fields[0] != "5")
            continue;
        const QString text = QString::fromUtf8(fields[11]).trimmed();
        if (text.isEmpty())
            continue;
        ScreenWord word;
        word.text = text;
        word.confidence = fields[10].toDouble();
        word.line = fields[2].toInt() * 10000 + fields[3].toInt() * 100 + fields[4].toInt();
        const int left = fields[6].toInt() - kPadding, top = fields[7].toInt() - kPadding;
        const int width = fields[8].toInt(), height = fields[9].toInt();
        word.box = QRect(area.x() + left / kScale, area.y() + top / kScale, (width + kScale - 1) / kScale,
                         (height + kScale - 1) / kScale);
        words << word;
    }
    return words;
}

std::optional<QRect> findPhrase(const QList<ScreenWord> &words, const QString &phrase)
{
    const QList<QRect> found = matches(words, phrase, true);
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

QList<QRect> findPhraseAll(const QList<ScreenWord> &words, const QString &phrase)
{
    return matches(words, phrase, false);
}

QString describeWords(const QList<ScreenWord> &words)
{
    QString out;
    int line = -1;
    for (const ScreenWord &word : words) {
        if (!out.isEmpty())
            out += word.line == line ? QStringLiteral(" ") : QStringLiteral(" / ");
        out += word.text;
        line = word.line;
    }
    return out;
}
