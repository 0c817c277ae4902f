// The journeys' readability check and text locator, tried on pictures whose colours are known.

#include "harness/Readability.h"
#include "harness/ScreenText.h"

#include <QFont>
#include <QPainter>
#include <QTest>

// Paints short words in known colours and checks the contrast formula, the measurement of text in
// a picture, the OCR phrase search and the failure report against figures known beforehand. The
// two table-driven tests get their rows from the matching _data functions, which Qt Test runs
// first. Measuring and reporting use the box that the drawing helper hands back, so they need no
// OCR; the faint-text test reads the picture through OCR and measures inside the box it finds
// there. No state is shared, so each test can run alone.
class ReadabilityCheckTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formulaMatchesTheStandard_data();
    void formulaMatchesTheStandard();
    void measuresDrawnText_data();
    void measuresDrawnText();
    void locatesFaintText();
    void reportNamesTheFailingText();
};

namespace
{

// The text drawn at (20, 10); `box` gets the tight box around its glyphs, as OCR reports a word.
QImage drawnWord(const QString &text, const QColor &ink, const QColor &paper, int pixelSize = 14, QRect *box = nullptr)
{
    QImage image(360, 60, QImage::Format_RGB32);
    image.fill(paper);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(ink);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QRect drawn;
    // Vertical centring puts the line's middle near y 30 at either pixel size used here. The
    // rectangle handed back is as high as the font's line, with space above and below the glyphs,
    // hence the trim of two pixels at top and bottom.
    painter.drawText(QRect(20, 10, 320, 40), Qt::AlignLeft | Qt::AlignVCenter, text, &drawn);
    if (box)
        *box = drawn.adjusted(0, 2, 0, -2);
    return image;
}

} // namespace

void ReadabilityCheckTest::formulaMatchesTheStandard_data()
{
    QTest::addColumn<QColor>("a");
    QTest::addColumn<QColor>("b");
    QTest::addColumn<double>("ratio");
    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("same colour") << QColor(0x22, 0x22, 0x25) << QColor(0x22, 0x22, 0x25) << 1.0;
    QTest::newRow("grey 777 on white, just under AA") << QColor(0x77, 0x77, 0x77) << QColor(Qt::white) << 4.48;
    // 0x06 is about 0.024 of full scale, on the straight part of the sRGB curve, which the lighter
    // colour is not. The luminances come to about 0.0018 and 0.0162, so the ratio is 0.0662 /
    // 0.0518 = 1.28.
    QTest::newRow("near-black on the dark window") << QColor(0x06, 0x06, 0x07) << QColor(0x22, 0x22, 0x25) << 1.28;
}

void ReadabilityCheckTest::formulaMatchesTheStandard()
{
    QFETCH(QColor, a);
    QFETCH(QColor, b);
    QFETCH(double, ratio);
    QVERIFY2(qAbs(contrastRatio(a, b) - ratio) < 0.01, qPrintable(QString::number(contrastRatio(a, b))));
    QCOMPARE(contrastRatio(a, b), contrastRatio(b, a));
}

void ReadabilityCheckTest::measuresDrawnText_data()
{
    QTest::addColumn<QColor>("ink");
    QTest::addColumn<QColor>("paper");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<bool>("accent");
    QTest::newRow("white on the dark window") << QColor(Qt::white) << QColor(0x22, 0x22, 0x25) << true << false;
    QTest::newRow("black on the dark window") << QColor(0x06, 0x06, 0x07) << QColor(0x22, 0x22, 0x25) << false << false;
    QTest::newRow("mid grey on the dark window")
        << QColor(0x66, 0x66, 0x66) << QColor(0x22, 0x22, 0x25) << false << false;
    QTest::newRow("dark on light") << QColor(0x20, 0x20, 0x20) << QColor(0xf0, 0xf0, 0xf0) << true << false;
    // An accent background is no excuse: white on a bright blue reads only 3.6:1.
    QTest::newRow("white on a bright blue") << QColor(Qt::white) << QColor(0x0a, 0x84, 0xff) << false << true;
    QTest::newRow("white on the deep selection blue") << QColor(Qt::white) << QColor(0x0a, 0x52, 0xad) << true << true;
    QTest::newRow("black on a blue") << QColor(Qt::black) << QColor(0x20, 0x40, 0xc0) << false << true;
}

void ReadabilityCheckTest::measuresDrawnText()
{
    QFETCH(QColor, ink);
    QFETCH(QColor, paper);
    QFETCH(bool, readable);
    QFETCH(bool, accent);
    QRect box;
    const QImage image = drawnWord(QStringLiteral("Session 2"), ink, paper, 14, &box);
    const TextContrast contrast = measureTextContrast(image, box);
    QCOMPARE(contrast.background, paper);
    QCOMPARE(contrast.onAccent, accent);
    // Anti-aliased edges must not lower the figure: the glyphs' own colour is what is measured.
    QVERIFY2(qAbs(contrast.ratio - contrastRatio(ink, paper)) < 0.15 * contrastRatio(ink, paper),
             qPrintable(QStringLiteral("%1 measured, %2 drawn").arg(contrast.ratio).arg(contrastRatio(ink, paper))));
    // The rows lie far enough from 4.5:1 that the 15% allowance above cannot turn a verdict: 3.6
    // can measure at most about 4.2, and the deep blue's 7.4 at least about 6.3.
    QCOMPARE(contrast.passes(), readable);
}

void ReadabilityCheckTest::locatesFaintText()
{
    // An OCR tool that cannot be used is reported as such here, not later as a phrase that was not
    // found.
    const QString ocr = ocrProblem();
    QVERIFY2(ocr.isEmpty(), qPrintable(ocr));
    // Text nobody can read must still be found, so that the check can say it is unreadable.
    const QImage image =
        drawnWord(QStringLiteral("Session 2 bed.wav"), QColor(0x06, 0x06, 0x07), QColor(0x22, 0x22, 0x25), 13);
    const QList<ScreenWord> words = readScreenWords(image, image.rect());
    const std::optional<QRect> box = findPhrase(words, QStringLiteral("Session 2"));
    QVERIFY2(box, qPrintable(describeWords(words)));
    QVERIFY2(
        QRect(15, 10, 200, 40).contains(*box),
        qPrintable(QStringLiteral("%1,%2 %3x%4").arg(box->x()).arg(box->y()).arg(box->width()).arg(box->height())));
    // The box comes from OCR this time, so this also shows that a located box is good enough to
    // measure in.
    QVERIFY(!measureTextContrast(image, *box).passes());
}

void ReadabilityCheckTest::reportNamesTheFailingText()
{
    QRect badBox, goodBox;
    const QImage bad =
        drawnWord(QStringLiteral("walk-on.wav"), QColor(0x06, 0x06, 0x07), QColor(0x22, 0x22, 0x25), 14, &badBox);
    const QImage good =
        drawnWord(QStringLiteral("intro.wav"), QColor(Qt::white), QColor(0x22, 0x22, 0x25), 14, &goodBox);
    ReadabilityReport report(QStringLiteral("clip table"));
    report.check(QStringLiteral("intro.wav"), good, goodBox);
    QVERIFY(report.passed());
    report.check(QStringLiteral("walk-on.wav"), bad, badBox);
    report.missing(QStringLiteral("outro.wav"));
    QVERIFY(!report.passed());
    QCOMPARE(report.failures().size(), 2);
    // Matching only "1.2" leaves room for a measured ratio slightly off the drawn 1.28. The last
    // check relies on "intro.wav" not being part of either failing name.
    QVERIFY2(report.summary().contains(QStringLiteral("'walk-on.wav' 1.2")), qPrintable(report.summary()));
    QVERIFY2(report.summary().contains(QStringLiteral("'outro.wav' not found")), qPrintable(report.summary()));
    QVERIFY(!report.summary().contains(QStringLiteral("intro.wav")));
}

QTEST_MAIN(ReadabilityCheckTest)
#include "ReadabilityCheckTest.moc"
