// The controls that change the show (output picker, master volume) ignore a stray key or wheel
// notch after a mouse touch: the arrow keys go on moving the clip selection.

#include "harness/MainWindowRegions.h"
#include "harness/OperatorSession.h"
#include "harness/SampleLibrary.h"
#include "support/PulseHelpers.h"

#include <QRegularExpression>
#include <QTest>

// This journey's own output device: a word no other journey's sink holds.
const QString kSinkLabel = QStringLiteral("straykeys");
// How long a change is looked for on the screen.
constexpr int kSettleMs = 15000;

class JourneyStrayInputTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void strayKeysAndWheelChangeNothing();
};

void JourneyStrayInputTest::strayKeysAndWheelChangeNothing()
{
    BELLWICK_REQUIRE_SOUND_SERVER();
    OperatorSession session;
    QVERIFY2(session.start(), qPrintable(session.error()));
    TestSink sink(kSinkLabel);
    QVERIFY(sink.isValid());
    QVERIFY2(startOnBed(session, kSinkLabel), qPrintable(session.error() + session.lastWords()));
    const QRect main = session.mainRect();
    const QRect header = regions::header(main);

    // Each check starts on "intro.wav", the second clip, so that Up has somewhere to go; the picker shows
    // the journey's device, the last in its list, so that Up has another device to go to as well.
    auto selectIntro = [&] {
        session.desktop().activate(session.mainWindow());
        session.clickText(QStringLiteral("intro.wav"), regions::table(main));
        return bool(session.waitForText(kIntroLength, 10000, regions::inspector(main)));
    };

    // The output picker: opened with the mouse and the same device chosen again.
    QVERIFY(selectIntro());
    const std::optional<QRect> picker = session.waitForText(kSinkLabel, 10000, header);
    QVERIFY2(picker, qPrintable(session.lastWords()));
    session.desktop().click(picker->center());
    QTest::qWait(500);
    session.shot(QStringLiteral("output-picker-open"));
    // The same device chosen again on its own row: the row under the pointer may be another device's,
    // since other programs' devices come and go and the list is kept on the screen.
    const QRect list(main.x() + main.width() / 2, 0, main.width() / 2, header.bottom() + 300);
    QVERIFY2(session.clickText(kSinkLabel, list), qPrintable(session.lastWords()));
    // The list closes on that click; on a busy machine it may still be closing, and a key sent before it
    // has closed goes to the list.
    const QRect below(main.x(), header.bottom(), main.width(), 300);
    QVERIFY2(waitUntil([&] { return !session.findText(QStringLiteral("System Default"), below); }, 20000),
             qPrintable(QStringLiteral("the output list did not close: ") + session.lastWords()));
    session.key(QStringLiteral("Up"));
    // Each look at the screen is a screenshot and an OCR pass, seconds apiece while every core is busy.
    const bool selectionMoved = bool(session.waitForText(kBedLength, kSettleMs, regions::inspector(main)));
    const bool deviceKept = bool(session.findText(kSinkLabel, header));
    session.shot(QStringLiteral("after-up-on-picker"));
    QVERIFY2(deviceKept, qPrintable(QStringLiteral("the header shows: ") + session.lastWords()));
    QVERIFY2(selectionMoved, "Up did not select the previous clip");

    // The master volume: a click sets it; the arrow keys after that move the selection, not the volume.
    // OCR may read the small "%" as a degree sign; the same reading before and after is what counts.
    const QRegularExpression percent(QStringLiteral("^\\d{1,3}[%°]"));
    QVERIFY(selectIntro());
    const ScreenWord before = wordLike(session, header, percent);
    QVERIFY2(!before.text.isEmpty(), "no volume percentage shown");
    // Well inside the slider, left of its handle at 100 %: the click sets a lower volume.
    session.desktop().click(QPoint(before.box.left() - 60, before.box.center().y()));
    QString set;
    waitUntil(
        [&] {
            set = wordLike(session, header, percent).text;
            return !set.isEmpty() && set != before.text;
        },
        kSettleMs);
    QVERIFY2(!set.isEmpty() && set != before.text,
             qPrintable(QStringLiteral("the volume read %1 before the click and %2 after").arg(before.text, set)));
    session.key(QStringLiteral("Up"));
    const bool selectionBack = bool(session.waitForText(kBedLength, kSettleMs, regions::inspector(main)));
    const QString after = wordLike(session, header, percent).text;
    session.shot(QStringLiteral("after-up-on-volume"));
    QCOMPARE(after, set);
    QVERIFY2(selectionBack, "Up did not select the previous clip");

    // One wheel notch over the picker chooses nothing (up: the journey's device is the last one).
    if (!session.findText(kSinkLabel, header))
        QVERIFY(chooseOwnOutput(session, kSinkLabel));
    const std::optional<QRect> pickerNow = session.waitForText(kSinkLabel, kSettleMs, header);
    QVERIFY2(pickerNow, qPrintable(QStringLiteral("the output picker is not shown: ") + session.lastWords()));
    session.desktop().wheel(pickerNow->center(), true);
    QTest::qWait(700);
    const bool kept = bool(session.findText(kSinkLabel, header));
    QVERIFY2(kept, qPrintable(QStringLiteral("the header shows: ") + session.lastWords()));
}

QTEST_MAIN(JourneyStrayInputTest)
#include "JourneyStrayInputTest.moc"
