/*
 * Tests the scrubber, a slider with a strip of bookmark marks. State goes in through setState() as
 * position, duration and bookmarks; what the operator does comes out as seekRequested and
 * editRequested, which a Recorder gathers in order. Positions and bookmark times are turned into
 * fractions of the duration by two static functions, tested first on their own, and the slider
 * value is that fraction times kSliderSteps. Tests that click or check where marks lie show the
 * window and wait for it to be exposed, because the layout is not settled before.
 */
#include "views/BookmarkScrubber.h"
#include "model/LibraryTypes.h"
#include "views/BookmarkScrubberButton.h"

#include <QSignalSpy>
#include <QSlider>
#include <QTest>

class BookmarkScrubberTest : public QObject
{
    Q_OBJECT

private:
    static ZezUrurozer bookmark(const QString &name, double seconds)
    {
        return ZezUrurozer{QUuid::createUuid(), name, seconds, {}};
    }

    struct Recorder {
        QList<double> seeks;
        QList<ZezUrurozer> edits;
        // The scrubber is the context object, so the connections end with it. The lambdas hold
        // this, so a Recorder must stay at its address while the scrubber can emit.
        explicit Recorder(BookmarkScrubber &scrubber)
        {
            QObject::connect(&scrubber, &BookmarkScrubber::seekRequested, &scrubber,
                             [this](double seconds) { seeks.append(seconds); });
            QObject::connect(&scrubber, &BookmarkScrubber::editRequested, &scrubber,
                             [this](const ZezUrurozer &b) { edits.append(b); });
        }
    };

    // x() counts from the parent's left edge. With marks 18 pixels wide, a mark at x 0 has its
    // centre at 9, the first value in the placement rows.
    static int markCentre(const BookmarkScrubberButton *mark) { return mark->x() + BookmarkScrubber::kMarkWidth / 2; }

private Q_SLOTS:
    // The position is divided by the duration, but by no less than 0.001 s, and held to 0 to 1: 30
    // / 120 = 0.25, and 0.0005 / 0.001 = 0.5 with no length. The lower bound avoids a division by
    // zero. NaN has a row of its own because limiting by comparison alone may let it through.
    void sliderFraction_data()
    {
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("fraction");
        QTest::newRow("middle") << 30.0 << 120.0 << 0.25;
        QTest::newRow("past the end") << 130.0 << 120.0 << 1.0;
        QTest::newRow("negative") << -4.0 << 120.0 << 0.0;
        QTest::newRow("not a number") << qQNaN() << 120.0 << 0.0;
        QTest::newRow("no length, at 0") << 0.0 << 0.0 << 0.0;
        QTest::newRow("no length, a millisecond in") << 0.001 << 0.0 << 1.0;
        QTest::newRow("no length, half a millisecond in") << 0.0005 << 0.0 << 0.5;
    }
    void sliderFraction()
    {
        QFETCH(double, position);
        QFETCH(double, duration);
        QFETCH(double, fraction);
        QCOMPARE(BookmarkScrubber::sliderFraction(position, duration), fraction);
    }

    void markFraction_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("fraction");
        QTest::newRow("middle") << 60.0 << 120.0 << 0.5;
        QTest::newRow("beyond the clip") << 200.0 << 120.0 << 1.0;
        QTest::newRow("negative time") << -1.0 << 120.0 << 0.0;
        QTest::newRow("no length, at 0") << 0.0 << 0.0 << 0.0;
        QTest::newRow("no length, later") << 0.001 << 0.0 << 1.0;
        // 0.0002 is raised to 0.001, so the result is 0.0005 / 0.001 = 0.5; the bare length would
        // give 2.5, cut to 1.
        QTest::newRow("tiny length counts as a millisecond") << 0.0005 << 0.0002 << 0.5;
    }
    void markFraction()
    {
        QFETCH(double, seconds);
        QFETCH(double, duration);
        QFETCH(double, fraction);
        QCOMPARE(BookmarkScrubber::markFraction(seconds, duration), fraction);
    }

    void sliderShowsThePositionWithoutAskingToSeek()
    {
        BookmarkScrubber scrubber;
        Recorder recorder(scrubber);
        QSlider *slider = scrubber.findChild<QSlider *>(QStringLiteral("scrubber"));
        QVERIFY(slider);
        QCOMPARE(slider->accessibleName(), QStringLiteral("Playback position"));
        QVERIFY(!slider->isEnabled());

        // 30 of 120 s puts the slider at a quarter. A position that is merely reported must not
        // come back as a seek, or playback would be sent to the place it has just been; the
        // Recorder stays empty to the end.
        scrubber.setState(30, 120, {});
        QVERIFY(slider->isEnabled());
        QCOMPARE(slider->value(), BookmarkScrubber::kSliderSteps / 4);
        scrubber.setState(300, 120, {});
        QCOMPARE(slider->value(), BookmarkScrubber::kSliderSteps);
        scrubber.setState(0, 0, {});
        QVERIFY(!slider->isEnabled());
        QCOMPARE(slider->value(), 0);
        QVERIFY(recorder.seeks.isEmpty());
    }

    // Every change of the value asks for a seek, not only the end of a drag.
    void movingTheSliderAsksForEveryValue()
    {
        BookmarkScrubber scrubber;
        Recorder recorder(scrubber);
        // At 200 s a tenth of the steps is 20 s and a fifth is 40 s. The final list has just these
        // two, so neither the setState() during the drag nor the release adds a seek.
        scrubber.setState(0, 200, {});
        QSlider *slider = scrubber.slider();
        slider->setSliderDown(true);
        slider->setSliderPosition(BookmarkScrubber::kSliderSteps / 10);
        slider->setSliderPosition(BookmarkScrubber::kSliderSteps / 5);
        // The playhead keeps coming in during the drag; the handle stays where the operator holds it.
        scrubber.setState(3, 200, {});
        QCOMPARE(slider->value(), BookmarkScrubber::kSliderSteps / 5);
        slider->setSliderDown(false);
        QCOMPARE(recorder.seeks, (QList<double>{20.0, 40.0}));
    }

    // Reached by Tab, the scrubber moves on no key: the position is aimed with the pointer, and an arrow
    // or End pressed by mistake must not move or end the playing clip.
    void aFocusedScrubberMovesOnNoKey_data()
    {
        QTest::addColumn<int>("key");
        for (const auto &[name, key] :
             std::initializer_list<std::pair<const char *, int>>{{"down", Qt::Key_Down},
                                                                 {"up", Qt::Key_Up},
                                                                 {"left", Qt::Key_Left},
                                                                 {"right", Qt::Key_Right},
                                                                 {"page down", Qt::Key_PageDown},
                                                                 {"page up", Qt::Key_PageUp},
                                                                 {"home", Qt::Key_Home},
                                                                 {"end", Qt::Key_End}})
            QTest::newRow(name) << key;
    }
    void aFocusedScrubberMovesOnNoKey()
    {
        QFETCH(int, key);
        BookmarkScrubber scrubber;
        Recorder recorder(scrubber);
        scrubber.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scrubber));
        // A quarter of the way along, so that keys in both directions would show as a changed
        // value; at 0, Home or Left would prove nothing.
        scrubber.setState(50, 200, {});
        QSlider *slider = scrubber.slider();
        QCOMPARE(slider->focusPolicy(), Qt::TabFocus);
        slider->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(slider->hasFocus());
        QTest::keyClick(slider, Qt::Key(key));
        QVERIFY(recorder.seeks.isEmpty());
        QCOMPARE(slider->value(), BookmarkScrubber::kSliderSteps / 4);
        QVERIFY(slider->findChild<QWidget *>(QStringLiteral("focus-ring"))->isVisible());
    }

    // A click on the track moves the handle to the click and asks for that time, as a drag there would.
    void clickingTheTrackSeeksThere()
    {
        BookmarkScrubber scrubber;
        Recorder recorder(scrubber);
        scrubber.resize(400, 60);
        scrubber.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scrubber));
        scrubber.setState(0, 200, {});
        QSlider *slider = scrubber.slider();
        // Three quarters of 200 s is 150 s. The checked range is wide because the handle's width
        // and the style shift the exact value.
        QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() * 3 / 4, slider->height() / 2));
        QVERIFY(!recorder.seeks.isEmpty());
        QVERIFY2(recorder.seeks.last() > 130 && recorder.seeks.last() < 170,
                 qPrintable(QString::number(recorder.seeks.last())));
    }

    void stripHeightAndMarkPlacement_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<double>>("times");
        QTest::addColumn<QList<int>>("centres");
        QTest::addColumn<int>("height");
        // A mark's centre is 9 + fraction * (width - 18), with the fraction held to 0 to 1: at
        // width 218, time 50 of 100 gives 9 + 100 = 109 and time 150 gives 209. In a 12 pixel
        // strip the span would be negative and counts as 0, so both marks sit at 9. The strip is 4
        // high without bookmarks and 20 with them.
        QTest::newRow("no bookmarks") << 218 << QList<double>{} << QList<int>{} << 4;
        QTest::newRow("start, middle, end, beyond, negative")
            << 218 << QList<double>{0, 50, 100, 150, -3} << QList<int>{9, 109, 209, 209, 9} << 20;
        QTest::newRow("equal times overlap") << 218 << QList<double>{25, 25} << QList<int>{59, 59} << 20;
        QTest::newRow("strip narrower than a mark") << 12 << QList<double>{0, 100} << QList<int>{9, 9} << 20;
    }
    void stripHeightAndMarkPlacement()
    {
        QFETCH(int, width);
        QFETCH(QList<double>, times);
        QFETCH(QList<int>, centres);
        QFETCH(int, height);
        BookmarkScrubber scrubber;
        scrubber.setMinimumWidth(0);
        scrubber.slider()->setMinimumWidth(0);
        QList<ZezUrurozer> bookmarks;
        for (double t : times)
            bookmarks.append(bookmark(QStringLiteral("B"), t));
        // The bookmarks are set before the width, so the marks must also end up in the right place
        // when the strip is resized afterwards.
        scrubber.setState(0, 100, bookmarks);
        scrubber.setFixedWidth(width);
        scrubber.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scrubber));
        QTRY_COMPARE(scrubber.markStrip()->width(), width);
        QCOMPARE(scrubber.markStrip()->height(), height);
        QCOMPARE(scrubber.marks().size(), centres.size());
        for (qsizetype i = 0; i < centres.size(); ++i)
            QCOMPARE(markCentre(scrubber.marks()[i]), centres[i]);
    }

    void marksShowTheirBookmark()
    {
        BookmarkScrubber scrubber;
        // The time is cut to whole seconds, not rounded: 83.7 shows as 1:23.
        const ZezUrurozer chorus = bookmark(QStringLiteral("Chorus"), 83.7);
        scrubber.setState(0, 200, {chorus});
        auto *mark = scrubber.findChild<BookmarkScrubberButton *>(QStringLiteral("scrub-bookmark-") +
                                                                  chorus.id.toString(QUuid::WithoutBraces).toUpper());
        QVERIFY(mark);
        QCOMPARE(mark->toolTip(), QStringLiteral("Chorus \u00b7 1:23 \u00b7 Ctrl-click to edit"));
        QCOMPARE(mark->accessibleName(), QStringLiteral("Bookmark Chorus, 1:23"));
        QCOMPARE(mark->property("symbolName").toString(), QStringLiteral("bookmark.fill"));
        QCOMPARE(mark->size(), QSize(18, 20));

        // A new list rebuilds the marks; the same list keeps them.
        scrubber.setState(5, 200, {chorus});
        // The list passed is a new object with equal contents, so lists are compared by value; a
        // moved position alone keeps the button.
        QCOMPARE(scrubber.marks().first(), mark);
        scrubber.setState(5, 200, {});
        QVERIFY(scrubber.marks().isEmpty());
    }

    void plainClickSeeksAndCtrlOrAltClickEdits()
    {
        BookmarkScrubber scrubber;
        Recorder recorder(scrubber);
        const ZezUrurozer verse = bookmark(QStringLiteral("Verse"), 12.25);
        scrubber.setState(0, 100, {verse});
        scrubber.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scrubber));
        BookmarkScrubberButton *mark = scrubber.marks().first();

        // Ctrl-click, and Alt-click where the desktop lets it through.
        QTest::mouseClick(mark, Qt::LeftButton, Qt::ControlModifier);
        QVERIFY(recorder.seeks.isEmpty());
        QCOMPARE(recorder.edits, QList<ZezUrurozer>{verse});
        QTest::mouseClick(mark, Qt::LeftButton, Qt::AltModifier);
        QVERIFY(recorder.seeks.isEmpty());
        QCOMPARE(recorder.edits, (QList<ZezUrurozer>{verse, verse}));

        QTest::mouseClick(mark, Qt::LeftButton);
        QCOMPARE(recorder.seeks, QList<double>{12.25});
        // The recorder's lists keep growing through the test: still two edits, so the plain click
        // asked for a seek alone.
        QCOMPARE(recorder.edits.size(), 2);

        // Marks work while the slider is disabled (no length known).
        scrubber.setState(0, 0, {verse});
        // The mark is fetched again, since the pointer from before need not survive a setState().
        QTest::mouseClick(scrubber.marks().first(), Qt::LeftButton);
        QCOMPARE(recorder.seeks.size(), 2);
    }
};

QTEST_MAIN(BookmarkScrubberTest)
#include "BookmarkScrubberTest.moc"
