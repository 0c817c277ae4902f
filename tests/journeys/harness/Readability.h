#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

// How readable a piece of text is, measured on the pixels of a screenshot with the WCAG 2 formula.
struct TextContrast {
    QColor background;     // the box's dominant colour
    QColor glyph;          // the glyphs' colour: the pixels farthest in luminance from the background
    double ratio = 1;      // (L1 + 0.05) / (L2 + 0.05), 1 to 21
    bool onAccent = false; // the background is saturated and bright: a selection, a button that is on
    // Text an operator reads in a dark room: 4.5:1 on every background, the selection and buttons too.
    static constexpr double kRequired = 4.5;
    double required() const { return kRequired; }
    bool passes() const { return ratio >= required(); }
};

// WCAG 2 relative luminance of an sRGB colour, 0 to 1.
double relativeLuminance(const QColor &colour);
double contrastRatio(const QColor &a, const QColor &b);

// Measures the text inside a box (a word's box from OCR, a couple of pixels of margin around the glyphs).
// The background is the most frequent colour of the box; the glyph colour is taken from the 5 % of pixels
// farthest from it in contrast (see the code), so anti-aliased edges do not lower the figure and a stray
// pixel does not raise it.
TextContrast measureTextContrast(const QImage &image, const QRect &box);

// The texts of one screenshot that an operator must read, checked together.
class ReadabilityReport
{
public:
    explicit ReadabilityReport(QString screen) : m_screen(std::move(screen)) {}
    // A text found at box: its contrast is measured and judged.
    void check(const QString &text, const QImage &image, const QRect &box);
    // A text that should be shown but was not found at all.
    void missing(const QString &text);
    bool passed() const { return m_failures.isEmpty(); }
    // "main window, sample library: 'walk-on.wav' 1.31:1 (#060607 on #222225, needs 4.5:1); …"
    QString summary() const;
    const QStringList &failures() const { return m_failures; }

private:
    QString m_screen;
    QStringList m_failures;
    QStringList m_passes;
};
