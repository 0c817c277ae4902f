#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <optional>

// Text found on a screenshot by OCR (tesseract), with where each word sits on the screen.
struct ScreenWord {
    QString text;
    QRect box; // in the screenshot's coordinates
    double confidence = 0;
    int line = 0; // words of one line share this number
};

// How a region is prepared for OCR; both enlarge it three times.
enum class OcrPass {
    // Grey, split into ink and paper by Otsu's threshold, ink dark: ordinary text reads best this way.
    Plain,
    // Dark ink on white by local contrast (each pixel against the mean of its neighbourhood, all channels,
    // scaled by the strongest nearby), so that text of any colour on any background is located even where
    // it is hard to read: whether it can be read is for the readability check to judge on the pixels.
    Ink,
};

// Why the screen cannot be read here (tesseract or its English data missing or not running), or empty
// when it can. A journey that cannot read the screen fails with this reason.
QString ocrProblem();

// Reads the words in a region of a screenshot.
QList<ScreenWord> readScreenWords(const QImage &screenshot, const QRect &region, OcrPass pass = OcrPass::Plain);

// Where a phrase (one or more words, compared case-insensitively and without punctuation) is shown, as
// the box around its words; the first match in reading order.
std::optional<QRect> findPhrase(const QList<ScreenWord> &words, const QString &phrase);
// All places the phrase is shown.
QList<QRect> findPhraseAll(const QList<ScreenWord> &words, const QString &phrase);

// "word word word / next line …" for failure messages.
QString describeWords(const QList<ScreenWord> &words);
