/*
 * Tests the inspector pane for the selected clip on a library store, with a playback session on a
 * fake audio engine. InspectorRig selects the root folder, which leaves "a.wav" selected, shows
 * the pane and records the requests it emits. Checks run both ways: typing and clicking must reach
 * the ClipRecord, and store changes, undo, redo and a new selection must refill the widgets
 * without writing anything back. Setup changes pass std::nullopt and leave no undo step, so the
 * step counts reflect what the widgets did. Both step helpers settle the open undo group first,
 * which also splits edits into separate steps.
 */
#include "TransportBarTestRig.h"

#include "views/BookmarkScrubberButton.h"
#include "views/ClipInspector.h"
#include "views/ClipInspectorBookmarks.h"
#include "views/ClipInspectorSettings.h"
#include "views/ClipInspectorTagsNotes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

using Op = FakeAudioEngine::Op;

namespace
{

// A rig with "a.wav" and "b.wav" in the root folder and "c.wav" in "Other", and an inspector in a
// shown window.
struct InspectorRig : TransportRig {
    QUuid a, b, c;
    QList<std::pair<QUuid, ZezUrurozer>> edits;
    QList<QUuid> transcripts;
    // As a member of the derived struct it is destroyed before the base's store and session, which
    // the pane was given.
    std::unique_ptr<ClipInspector> inspector;

    explicit InspectorRig(bool editing = false)
    {
        library.install({{QString(), {QStringLiteral("a.wav"), QStringLiteral("b.wav")}},
                         {QStringLiteral("Other"), {QStringLiteral("c.wav")}}});
        a = library.clipID({}, 0);
        b = library.clipID({}, 1);
        c = library.clipID(QStringLiteral("Other"), 0);
        // The folder is selected before the pane is built, so the pane starts on an existing
        // selection instead of receiving a change.
        store().selectFolder(library.path());
        inspector = std::make_unique<ClipInspector>(store(), session, 1.0, editing);
        // The clip's id is kept with the bookmark so that a test can tell which clip a request was
        // for. The lambdas hold this, so the rig must stay where it was built.
        QObject::connect(inspector.get(), &ClipInspector::editBookmarkRequested, inspector.get(),
                         [this](const ResolvedClip &clip, const ZezUrurozer &bookmark) {
                             edits.append({clip.record.id, bookmark});
                         });
        QObject::connect(inspector.get(), &ClipInspector::transcriptRequested, inspector.get(),
                         [this](const ResolvedClip &clip) { transcripts.append(clip.record.id); });
        inspector->resize(360, 900);
        inspector->show();
    }

    template <typename T = QWidget> T *find(const QString &identifier) const
    {
        return inspector->findChild<T *>(identifier);
    }
    // False for a missing widget as well as a hidden one. Being asked relative to the inspector,
    // the answer takes hidden parents in between into account but not whether the window is on
    // screen.
    bool shown(const QString &identifier) const
    {
        const QWidget *widget = find(identifier);
        return widget && widget->isVisibleTo(inspector.get());
    }
    ClipRecord record(const QUuid &id) const { return library.record(id); }
    UndoManager &undo() { return library.undo; }
    // Ends this pass's undo group and returns the name of the step on top.
    QString lastStep()
    {
        // Closing the group matters beyond reading the name: the next edit then starts a step of
        // its own, which several tests use to keep two edits apart.
        EditLibrary::settleUndoGroup();
        return undo().canUndo() ? undo().undoActionName() : QString();
    }
    int undoDepth()
    {
        EditLibrary::settleUndoGroup();
        int depth = 0;
        // Counted by undoing everything and redoing it back.
        while (undo().canUndo()) {
            undo().undo();
            ++depth;
        }
        // Brings the records back to where they were. On the way the clip passes through its
        // earlier states, so widgets that follow the store are filled again and may show stored
        // text in place of typed text.
        for (int i = 0; i < depth; ++i)
            undo().redo();
        return depth;
    }
};

} // namespace

class ClipInspectorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        prepareStoreTests();
        // Gives numbers a decimal point whatever the machine's locale is. It has to be set before
        // the panes are built, as widgets take their locale from the default.
        QLocale::setDefault(QLocale::c());
    }
    void init() { resetPrivateState(); }

    void withoutSelectionOnlyTheHintIsShown()
    {
        InspectorRig rig;
        rig.store().setSelectedClipID(std::nullopt);
        QCOMPARE(rig.inspector->objectName(), QStringLiteral("clip-inspector"));
        QVERIFY(rig.shown(QStringLiteral("clip-inspector-empty")));
        QCOMPARE(rig.find<QLabel>(QStringLiteral("clip-inspector-empty"))->text(),
                 QStringLiteral("Select a clip to view bookmarks and notes."));
        QVERIFY(!rig.shown(QStringLiteral("clip-title")));
        QVERIFY(!rig.shown(QStringLiteral("clip-notes")));

        // The same pane switches from the hint back to the clip, with no need to build it again.
        rig.store().setSelectedClipID(rig.a);
        QVERIFY(!rig.shown(QStringLiteral("clip-inspector-empty")));
        QVERIFY(rig.shown(QStringLiteral("clip-title")));
    }

    void titleFallsBackToTheFileName_data()
    {
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("field");
        // The label shows the trimmed title, or the file name if nothing is left after trimming;
        // the edit field shows the stored text untouched. So " \n " counts as no title in the
        // label but still appears in the field.
        QTest::newRow("absent") << std::optional<QString>() << "a.wav"
                                << "";
        QTest::newRow("empty") << std::optional<QString>(QString()) << "a.wav"
                               << "";
        QTest::newRow("white space") << std::optional<QString>(QStringLiteral(" \n ")) << "a.wav"
                                     << " \n ";
        QTest::newRow("padded") << std::optional<QString>(QStringLiteral("  Gong ")) << "Gong"
                                << "  Gong ";
    }
    void titleFallsBackToTheFileName()
    {
        QFETCH(std::optional<QString>, title);
        InspectorRig rig;
        rig.store().updateClipTitle(rig.a, std::nullopt, title);
        // The length is cut to whole seconds: 75.9 shows as 1:15, not 1:16.
        rig.store().updateClip(rig.a, std::nullopt, [](ClipRecord &r) { r.lastKnownDuration = 75.9; });
        QTEST(rig.find<QLabel>(QStringLiteral("clip-title"))->text(), "shown");
        QCOMPARE(rig.find<QLabel>(QStringLiteral("clip-length"))->text(), QStringLiteral("1:15"));
        rig.inspector->setEditing(true);
        QVERIFY(rig.shown(QStringLiteral("clip-title-editor")));
        QVERIFY(!rig.shown(QStringLiteral("clip-title")));
        QTEST(rig.find<QLineEdit>(QStringLiteral("clip-title-editor"))->text(), "field");
        QCOMPARE(rig.find<QLabel>(QStringLiteral("clip-filename"))->text(), QStringLiteral("a.wav"));
    }

    void unmeasuredClipShowsZeroLength()
    {
        InspectorRig rig;
        QCOMPARE(rig.find<QLabel>(QStringLiteral("clip-length"))->text(), QStringLiteral("0:00"));
    }

    // Every keystroke is its own stored title and undo step; emptying the field stores an empty title.
    void typingTheTitleStoresEachChange()
    {
        InspectorRig rig(true);
        auto *field = rig.find<QLineEdit>(QStringLiteral("clip-title-editor"));
        QTest::keyClicks(field, QStringLiteral("H"));
        QCOMPARE(rig.record(rig.a).title, std::optional<QString>(QStringLiteral("H")));
        QCOMPARE(rig.lastStep(), QStringLiteral("Clip Name"));
        // lastStep() above closed the group of the "H", so this key becomes the second step;
        // without that both could merge into one.
        QTest::keyClicks(field, QStringLiteral("I"));
        QCOMPARE(rig.record(rig.a).title, std::optional<QString>(QStringLiteral("HI")));
        QCOMPARE(rig.undoDepth(), 2);

        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        // Emptied is stored as an empty string, not as an absent title. Both make the label fall
        // back to the file name.
        QCOMPARE(rig.record(rig.a).title, std::optional<QString>(QString()));
        rig.inspector->setEditing(false);
        QCOMPARE(rig.find<QLabel>(QStringLiteral("clip-title"))->text(), QStringLiteral("a.wav"));

        rig.undo().undo();
        QCOMPARE(rig.record(rig.a).title, std::optional<QString>(QStringLiteral("HI")));
        QCOMPARE(rig.find<QLabel>(QStringLiteral("clip-title"))->text(), QStringLiteral("HI"));
    }

    void titleFocusFollowsEditingAndTheSelection()
    {
        InspectorRig first(true);
        // In the window the clip table holds the focus; here a field of its own stands in for it.
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *table = new QLineEdit(&window);
        layout->addWidget(table);
        layout->addWidget(first.inspector.get());
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        table->setFocus();
        auto *field = first.find<QLineEdit>(QStringLiteral("clip-title-editor"));
        QVERIFY(first.shown(QStringLiteral("clip-title-editor")));
        // A focus request may be carried out later from the event loop, so some time has to pass
        // before its absence means anything.
        QTest::qWait(20);
        QVERIFY(!field->hasFocus()); // shown in editing mode: no focus until something changes

        // The title is set before the selection changes, so the field can be filled for b with
        // "Second" when it takes the focus.
        first.store().updateClipTitle(first.b, std::nullopt, QStringLiteral("Second"));
        first.store().setSelectedClipID(first.b);
        QTRY_VERIFY(field->hasFocus());
        QCOMPARE(field->text(), QStringLiteral("Second"));

        first.inspector->setEditing(false);
        QVERIFY(!field->hasFocus());
        first.inspector->setEditing(true);
        QTRY_VERIFY(field->hasFocus());
        // Undoes the reparenting by addWidget(). The window is destroyed before the rig and would
        // delete the pane as its child, and the rig's unique_ptr would then delete it a second
        // time.
        layout->removeWidget(first.inspector.get());
        first.inspector->setParent(nullptr); // the rig owns it
    }

    void titleColorSwatches()
    {
        InspectorRig rig;
        auto *red = rig.find<QAbstractButton>(QStringLiteral("title-color-red"));
        auto *standard = rig.find<QAbstractButton>(QStringLiteral("title-color-default"));
        QVERIFY(red && standard);
        QCOMPARE(red->toolTip(), QStringLiteral("Red"));
        QCOMPARE(standard->property("accessibleValue").toString(), QStringLiteral("selected"));
        QCOMPARE(red->property("accessibleValue").toString(), QString());
        for (const char *raw : {"orange", "yellow", "green", "blue", "purple", "pink"})
            QVERIFY2(rig.find<QAbstractButton>(QStringLiteral("title-color-") + QLatin1String(raw)), raw);

        // The checkmark: dark pixels in the middle of the clip's own swatch only.
        auto checkmarkPixels = [](QWidget *swatch) {
            // Draws the swatch and counts dark pixels from a quarter to three quarters of each
            // side, which leaves the border out. The count of 0 before the click shows that the
            // red itself is not dark enough to be counted.
            const QImage image = swatch->grab().toImage();
            int dark = 0;
            for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y) {
                for (int x = image.width() / 4; x < image.width() * 3 / 4; ++x)
                    dark += QColor(image.pixel(x, y)).lightness() < 60 ? 1 : 0;
            }
            return dark;
        };
        QCOMPARE(checkmarkPixels(red), 0);

        red->click();
        QCOMPARE(toString(rig.record(rig.a).titleColor), toString(ClipTitleColor::Red));
        QCOMPARE(rig.lastStep(), QStringLiteral("Title Color"));
        QCOMPARE(red->property("accessibleValue").toString(), QStringLiteral("selected"));
        QCOMPARE(red->property("symbolName").toString(), QStringLiteral("checkmark"));
        QVERIFY(checkmarkPixels(red) > 0);
        QCOMPARE(standard->property("accessibleValue").toString(), QString());
        QCOMPARE(standard->property("symbolName").toString(), QString());
        // Choosing the colour that is already set must not add a step; the depth of 1 comes from
        // the first click.
        red->click();
        QCOMPARE(rig.undoDepth(), 1);
        // Undo and redo go through the store, so the selected swatch has to follow changes it did
        // not cause.
        rig.undo().undo();
        QCOMPARE(toString(rig.record(rig.a).titleColor), toString(ClipTitleColor::Default));
        QCOMPARE(standard->property("accessibleValue").toString(), QStringLiteral("selected"));
        rig.undo().redo();
        QCOMPARE(toString(rig.record(rig.a).titleColor), toString(ClipTitleColor::Red));
        QCOMPARE(red->property("accessibleValue").toString(), QStringLiteral("selected"));
    }

    void endActionReachesThePlayingClip()
    {
        InspectorRig rig;
        QVERIFY(rig.play(rig.a));
        auto *loop = rig.find<QToolButton>(QStringLiteral("end-action-loop"));
        QCOMPARE(loop->text(), QStringLiteral("Loop"));
        QCOMPARE(rig.find<QToolButton>(QStringLiteral("end-action-stop"))->property("accessibleValue").toString(),
                 QStringLiteral("selected"));
        // Drops the calls made by starting playback, such as the load. The counts below then cover
        // the click alone, and 0 loads means that looping was switched on the running clip.
        rig.engine.forgetFinishedCalls();
        loop->click();
        QCOMPARE(toString(rig.record(rig.a).endAction), toString(EndAction::Loop));
        QCOMPARE(rig.lastStep(), QStringLiteral("End Action"));
        QCOMPARE(loop->property("accessibleValue").toString(), QStringLiteral("selected"));
        QTRY_COMPARE(rig.engine.count(Op::SetLooping), 1);
        QVERIFY(rig.engine.calls(Op::SetLooping).first().flag);
        QCOMPARE(rig.engine.count(Op::Load), 0); // not reloaded
    }

    void endFadeField_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("stored");
        QTest::addColumn<QString>("shown");
        // The typed value is held to 0 to 120 before it is stored, so 150 becomes 120 and -3
        // becomes 0. Rounding touches the display alone: 1.257 is stored whole and shown as 1.26.
        // Text that is not a number leaves the earlier 4.
        QTest::newRow("within range") << "2.5" << 2.5 << "2.5";
        QTest::newRow("above the limit") << "150" << 120.0 << "120";
        QTest::newRow("negative") << "-3" << 0.0 << "0";
        QTest::newRow("three decimals") << "1.257" << 1.257 << "1.26";
        QTest::newRow("not a number") << "soon" << 4.0 << "4";
    }
    void endFadeField()
    {
        QFETCH(QString, typed);
        InspectorRig rig;
        rig.store().updateClipEndFadeSeconds(rig.a, std::nullopt, 4.0);
        auto *field = rig.find<QLineEdit>(QStringLiteral("end-fade-seconds"));
        QCOMPARE(field->text(), QStringLiteral("4"));
        QCOMPARE(field->accessibleName(), QStringLiteral("End fade seconds"));
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, typed);
        QTest::keyClick(field, Qt::Key_Return);
        QTEST(rig.record(rig.a).endFadeSeconds, "stored");
        QTEST(field->text(), "shown");
        const double stored = rig.record(rig.a).endFadeSeconds;
        // The unreadable row leaves the value at 4, so there is no step to undo and the rest does
        // not apply.
        if (stored == 4.0) {
            QCOMPARE(rig.undoDepth(), 0);
            return;
        }
        QCOMPARE(rig.lastStep(), QStringLiteral("End Fade"));
        rig.undo().undo();
        QCOMPARE(rig.record(rig.a).endFadeSeconds, 4.0);
        QCOMPARE(field->text(), QStringLiteral("4"));
        rig.undo().redo();
        QCOMPARE(rig.record(rig.a).endFadeSeconds, stored);
    }

    // The field shows two decimals at most: passing through it without typing keeps the stored value.
    void endFadePassThroughKeepsTheStoredValue()
    {
        InspectorRig rig;
        rig.store().updateClipEndFadeSeconds(rig.a, std::nullopt, 1.257);
        auto *field = rig.find<QLineEdit>(QStringLiteral("end-fade-seconds"));
        QCOMPARE(field->text(), QStringLiteral("1.26"));
        field->setFocus();
        // Return and the loss of focus both finish the editing. Reading the shown "1.26" back at
        // either would replace 1.257, so text that was not edited must not be stored.
        QTest::keyClick(field, Qt::Key_Return);
        field->clearFocus();
        QCOMPARE(rig.record(rig.a).endFadeSeconds, 1.257);
        QCOMPARE(rig.undoDepth(), 0);
    }

    // Text typed for one clip is stored on that clip when another is selected before it was committed.
    void endFadeTextStaysWithItsClip()
    {
        InspectorRig rig;
        rig.store().updateClipEndFadeSeconds(rig.b, std::nullopt, 3.0);
        auto *field = rig.find<QLineEdit>(QStringLiteral("end-fade-seconds"));
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("7"));
        // The order inside this call matters: the 7 has to be stored on a before the field is
        // filled for b. The other way round it would be lost or land on b.
        rig.store().setSelectedClipID(rig.b);
        QCOMPARE(rig.record(rig.a).endFadeSeconds, 7.0);
        QCOMPARE(rig.record(rig.b).endFadeSeconds, 3.0);
        QCOMPARE(field->text(), QStringLiteral("3"));
        // The field holds b's own 3, untouched, so Return adds nothing; the single step left is
        // the 7 on a.
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(rig.record(rig.b).endFadeSeconds, 3.0);
        QCOMPARE(rig.lastStep(), QStringLiteral("End Fade"));
        QCOMPARE(rig.undoDepth(), 1);
    }

    // The field writes and reads numbers in the locale of the pane, and follows its changes.
    void endFadeFollowsTheLocale()
    {
        InspectorRig rig;
        rig.store().updateClipEndFadeSeconds(rig.a, std::nullopt, 1.257);
        auto *field = rig.find<QLineEdit>(QStringLiteral("end-fade-seconds"));
        // The value is written anew although the store did not change. A comma now separates
        // decimals, so the "2,5" typed below is read as 2.5.
        rig.inspector->setLocale(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(field->text(), QStringLiteral("1,26"));
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("2,5"));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(rig.record(rig.a).endFadeSeconds, 2.5);
        QCOMPARE(field->text(), QStringLiteral("2,5"));
    }

    void volumeShownAsPercent_data()
    {
        QTest::addColumn<double>("volume");
        QTest::addColumn<QString>("text");
        QTest::newRow("half") << 0.5 << "50%";
        // 12.5 is rounded up to 13. The slider keeps more detail, with 10000 standing for full
        // volume, so it is at 1250.
        QTest::newRow("an eighth rounds up") << 0.125 << "13%";
        QTest::newRow("silent") << 0.0 << "0%";
        QTest::newRow("full") << 1.0 << "100%";
    }
    void volumeShownAsPercent()
    {
        QFETCH(double, volume);
        InspectorRig rig;
        rig.store().updateClipVolume(rig.a, std::nullopt, volume);
        QTEST(rig.find<QLabel>(QStringLiteral("clip-volume-percent"))->text(), "text");
        QCOMPARE(rig.find<QSlider>(QStringLiteral("clip-volume"))->value(), int(volume * 10000));
    }

    // A drag stores every value at once and moves the playing clip's gain, and leaves one undo step.
    void volumeDragLeavesOneUndoStep()
    {
        InspectorRig rig;
        rig.store().updateClipVolume(rig.a, std::nullopt, 0.5);
        QVERIFY(rig.play(rig.a));
        rig.engine.forgetFinishedCalls();
        auto *slider = rig.find<QSlider>(QStringLiteral("clip-volume"));
        // Pressing makes the pane remember the volume the drag starts from, 0.5; volumeBefore()
        // has a value until the release.
        slider->setSliderDown(true);
        QVERIFY(rig.inspector->settings()->volumeBefore().has_value());
        for (int value : {6000, 7000, 8000}) {
            slider->setSliderPosition(value);
            QCOMPARE(rig.record(rig.a).volume, value / 10000.0);
        }
        QCOMPARE(rig.find<QLabel>(QStringLiteral("clip-volume-percent"))->text(), QStringLiteral("80%"));
        EditLibrary::settleUndoGroup();
        // The three values are stored, yet nothing can be undone so far. The step is added on
        // release and leads from 0.8 back to 0.5, past the values in between.
        QVERIFY(!rig.undo().canUndo());
        slider->setSliderDown(false);
        QVERIFY(!rig.inspector->settings()->volumeBefore().has_value());
        // One gain call for each of the three values; they may arrive later, so the count is
        // polled.
        QTRY_COMPARE(rig.engine.count(Op::SetClipGain), 3);
        QCOMPARE(rig.engine.calls(Op::SetClipGain).last().value, 0.8f);
        QCOMPARE(rig.lastStep(), QStringLiteral("Clip Volume"));
        QCOMPARE(rig.undoDepth(), 1);
        rig.undo().undo();
        QCOMPARE(rig.record(rig.a).volume, 0.5);
        QCOMPARE(slider->value(), 5000);
        rig.undo().redo();
        QCOMPARE(rig.record(rig.a).volume, 0.8);
    }

    void volumeDragBackToTheStartAndSingleValues()
    {
        InspectorRig rig;
        rig.store().updateClipVolume(rig.a, std::nullopt, 0.5);
        auto *slider = rig.find<QSlider>(QStringLiteral("clip-volume"));
        slider->setSliderDown(true);
        slider->setSliderPosition(9000);
        // The drag ends at the volume it began with, so the release has nothing to record although
        // 9000 was set in between.
        slider->setSliderPosition(5000);
        slider->setSliderDown(false);
        QCOMPARE(rig.undoDepth(), 0);

        // A value set with no drag under way carries its own step.
        slider->setValue(2500);
        QCOMPARE(rig.record(rig.a).volume, 0.25);
        QCOMPARE(rig.lastStep(), QStringLiteral("Clip Volume"));
        // The lastStep() call above closed the first group, so the two values count as two steps.
        slider->setValue(3000);
        QCOMPARE(rig.undoDepth(), 2);
    }

    // A click on the track moves the volume there at once, as one "Clip Volume" step.
    void clickOnTheVolumeTrackIsOneStep()
    {
        InspectorRig rig;
        auto *slider = rig.find<QSlider>(QStringLiteral("clip-volume"));
        QVERIFY(QTest::qWaitForWindowExposed(rig.inspector.get()));
        // A quarter of the track means about 0.25; the range allows for the handle's width and the
        // style. The click must also end the drag state, so volumeBefore() is empty again
        // afterwards.
        QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() / 4, slider->height() / 2));
        const double volume = rig.record(rig.a).volume;
        QVERIFY2(volume > 0.15 && volume < 0.35, qPrintable(QString::number(volume)));
        QVERIFY(!rig.inspector->settings()->volumeBefore().has_value());
        QCOMPARE(rig.lastStep(), QStringLiteral("Clip Volume"));
        QCOMPARE(rig.undoDepth(), 1);
        rig.undo().undo();
        QCOMPARE(rig.record(rig.a).volume, 1.0);
    }

    void addBookmarkAtTheSavedPosition_data()
    {
        QTest::addColumn<std::optional<double>>("pause");
        QTest::addColumn<double>("at");
        // A saved position that is missing, negative or NaN becomes 0, so a bad value in the
        // sidecar cannot put a bookmark before the start.
        QTest::newRow("never paused") << std::optional<double>() << 0.0;
        QTest::newRow("paused") << std::optional<double>(42.5) << 42.5;
        QTest::newRow("negative in the sidecar") << std::optional<double>(-7.0) << 0.0;
        QTest::newRow("not a number") << std::optional<double>(qQNaN()) << 0.0;
    }
    void addBookmarkAtTheSavedPosition()
    {
        QFETCH(std::optional<double>, pause);
        QFETCH(double, at);
        InspectorRig rig;
        const ZezUrurozer one{QUuid::createUuid(), QStringLiteral("Bookmark 1"), 5, {}};
        const ZezUrurozer three{QUuid::createUuid(), QStringLiteral("Bookmark 3"), 9, {}};
        rig.store().updateClip(rig.a, std::nullopt, [&](ClipRecord &r) {
            r.pausePositionSeconds = pause;
            r.bookmarks = {one, three};
        });
        rig.find<QToolButton>(QStringLiteral("add-bookmark-button"))->click();
        const QList<ZezUrurozer> marks = rig.record(rig.a).bookmarks;
        QCOMPARE(marks.size(), 3);
        // Two bookmarks exist, so the new one is number 2 + 1 = 3, even though that name is taken.
        QCOMPARE(marks.last().name, QStringLiteral("Bookmark 3")); // counted, not compared with the names
        QCOMPARE(marks.last().seconds, at);
        QVERIFY(marks.last().unknownKeys.isEmpty());
        QCOMPARE(rig.lastStep(), QStringLiteral("Add Bookmark"));
        // Adding also asks for the editor, with the very bookmark that was stored, so a sheet can
        // open on it.
        QCOMPARE(rig.edits.size(), 1);
        QCOMPARE(rig.edits.first().first, rig.a);
        QCOMPARE(rig.edits.first().second, marks.last());
        rig.undo().undo();
        QCOMPARE(rig.record(rig.a).bookmarks.size(), 2);
    }

    void addBookmarkWhilePlayingUsesThePlayhead()
    {
        InspectorRig rig;
        rig.store().updateClip(rig.a, std::nullopt, [](ClipRecord &r) {
            // The saved position differs from the playhead: a result of 3 instead of 12.25 would
            // mean the wrong source was used.
            r.pausePositionSeconds = 3;
            r.lastKnownDuration = 60;
        });
        rig.engine.playhead = 12.25;
        QVERIFY(rig.play(rig.a));
        // The session takes over the engine's playhead with a delay; clicking earlier could store
        // an older position.
        QTRY_COMPARE(rig.session.playhead(), 12.25);
        rig.find<QToolButton>(QStringLiteral("add-bookmark-button"))->click();
        QCOMPARE(rig.record(rig.a).bookmarks.last().seconds, 12.25);
        QCOMPARE(rig.record(rig.a).bookmarks.last().name, QStringLiteral("Bookmark 1"));
        QCOMPARE(rig.edits.size(), 1);
    }

    void bookmarkRowsAreSortedAndAct()
    {
        InspectorRig rig;
        const ZezUrurozer late{QUuid::createUuid(), QStringLiteral("Late"), 50, {}};
        const ZezUrurozer first{QUuid::createUuid(), QStringLiteral("First"), 10, {}};
        const ZezUrurozer second{QUuid::createUuid(), QStringLiteral("Second"), 10, {}};
        QVERIFY(rig.shown(QStringLiteral("bookmarks-hint")));
        rig.store().updateClip(rig.a, std::nullopt, [&](ClipRecord &r) {
            // Stored latest first. The rows go by time, and the two at 10 s keep their order from
            // the list, so the sort has to be stable.
            r.bookmarks = {late, first, second};
            r.lastKnownDuration = 60;
        });
        QVERIFY(!rig.shown(QStringLiteral("bookmarks-hint")));
        QStringList order;
        for (BookmarkScrubberButton *row : rig.inspector->bookmarks()->rows())
            order.append(row->objectName());
        QCOMPARE(order, (QStringList{QStringLiteral("bookmark-") + uuidString(first.id),
                                     QStringLiteral("bookmark-") + uuidString(second.id),
                                     QStringLiteral("bookmark-") + uuidString(late.id)}));
        auto *lateRow = rig.find<BookmarkScrubberButton>(QStringLiteral("bookmark-") + uuidString(late.id));
        QCOMPARE(lateRow->toolTip(), QStringLiteral("Click to seek \u00b7 Ctrl-click to rename"));
        QCOMPARE(lateRow->findChild<QLabel *>(QStringLiteral("bookmark-time-label"))->text(), QStringLiteral("0:50"));

        QTest::mouseClick(lateRow, Qt::LeftButton, Qt::ControlModifier);
        QCOMPARE(rig.edits.size(), 1);
        QCOMPARE(rig.edits.first().second, late);
        QTest::mouseClick(lateRow, Qt::LeftButton, Qt::AltModifier);
        QCOMPARE(rig.edits.size(), 2);
        // A load could come after the click has returned, so the test waits before it concludes
        // that Ctrl and Alt clicks started nothing.
        QTest::qWait(20);
        QCOMPARE(rig.engine.count(Op::Load), 0);

        QTest::mouseClick(lateRow, Qt::LeftButton);
        QTRY_VERIFY(rig.engine.isWaiting(Op::Load));
        // The clip was not playing, so the seek loads it with the bookmark's time as the start.
        QCOMPARE(rig.engine.calls(Op::Load).last().request.startSeconds, 50.0);
        QCOMPARE(rig.edits.size(), 2);

        // The context menu: edit, then delete.
        auto *menu = lateRow->findChild<QMenu *>();
        QVERIFY(menu);
        const QList<QAction *> actions = menu->actions();
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions[0]->text(), QStringLiteral("Rename / Edit Time\u2026"));
        QCOMPARE(actions[1]->text(), QStringLiteral("Delete Bookmark"));
        actions[0]->trigger();
        QCOMPARE(rig.edits.size(), 3);
        // The rows follow the new list, so lateRow, its menu and the actions may be gone after
        // this and are not used again.
        actions[1]->trigger();
        QCOMPARE(rig.record(rig.a).bookmarks, (QList<ZezUrurozer>{first, second}));
        QCOMPARE(rig.lastStep(), QStringLiteral("Delete Bookmark"));
        QCOMPARE(rig.inspector->bookmarks()->rows().size(), 2);
        rig.inspector->bookmarks()->deleteBookmark(late); // already gone: nothing registered
        QCOMPARE(rig.undoDepth(), 1);
    }

    // Showing a clip fills the tags field and writes nothing: no "Edit Tags" step, no dirty folder,
    // no sidecar write, also for tags that the parser would tidy up.
    void selectingAClipFillsTheTagsWithoutWriting_data()
    {
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QString>("text");
        QTest::newRow("tidy") << QStringList{QStringLiteral("Rock"), QStringLiteral("Jazz")} << "Rock, Jazz";
        QTest::newRow("untidy") << QStringList{QStringLiteral(" Rock"), QStringLiteral("rock")} << " Rock, rock";
        QTest::newRow("none") << QStringList{} << "";
    }
    void selectingAClipFillsTheTagsWithoutWriting()
    {
        QFETCH(QStringList, tags);
        InspectorRig rig;
        rig.store().updateClip(rig.b, std::nullopt, [&](ClipRecord &r) { r.tags = tags; });
        // Writes the setup change to disk, so that the folder is clean and the file read next can
        // serve as the baseline.
        QVERIFY(rig.store().flushNow());
        QVERIFY(rig.store().dirtyFolders().isEmpty());
        const QByteArray before = rig.library.disk.read(QStringLiteral(".quillrun.json"));

        rig.store().setSelectedClipID(rig.b);
        QTEST(rig.find<QLineEdit>(QStringLiteral("clip-tags-editor"))->text(), "text");
        // Leaves and returns, so the field is filled once more from the store; the untidy " Rock,
        // rock" must come back as it is stored.
        rig.store().setSelectedClipID(rig.a);
        rig.store().setSelectedClipID(rig.b);
        QTEST(rig.find<QLineEdit>(QStringLiteral("clip-tags-editor"))->text(), "text");
        QCOMPARE(rig.record(rig.b).tags, tags);
        QCOMPARE(rig.undoDepth(), 0);
        QVERIFY(rig.store().dirtyFolders().isEmpty());
        QVERIFY(!rig.store().isFlushPending());
        // Writes are delayed by kFlushDebounceMs, so comparing at once would miss one that is
        // still due.
        QTest::qWait(LibraryStore::kFlushDebounceMs + 200);
        QCOMPARE(rig.library.disk.read(QStringLiteral(".quillrun.json")), before);
    }

    void typedTagsAreStoredParsedAndTheTextKept()
    {
        InspectorRig rig;
        auto *field = rig.find<QLineEdit>(QStringLiteral("clip-tags-editor"));
        QCOMPARE(field->accessibleName(), QStringLiteral("Tags, separated by commas"));
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("Rock, rock"));
        // Puts the third tag in a group of its own, so one undo further down leads back to the
        // list with Rock alone. The "rock" was dropped as a repeat of "Rock", with the first
        // spelling kept.
        EditLibrary::settleUndoGroup();
        QTest::keyClicks(field, QStringLiteral(", Jazz"));
        QCOMPARE(rig.record(rig.a).tags, (QStringList{QStringLiteral("Rock"), QStringLiteral("Jazz")}));
        // The field is not rewritten with the parsed list, which would change the text under the
        // cursor while typing.
        QCOMPARE(field->text(), QStringLiteral("Rock, rock, Jazz"));
        QCOMPARE(rig.lastStep(), QStringLiteral("Edit Tags"));
        const int depth = rig.undoDepth();

        QTest::keyClicks(field, QStringLiteral(", ")); // the parsed list stays the same: nothing stored
        QCOMPARE(rig.undoDepth(), depth);

        rig.undo().undo();
        QCOMPARE(rig.record(rig.a).tags, QStringList{QStringLiteral("Rock")});
        // After the undo the text no longer stands for the stored tags, so it is replaced by them.
        QCOMPARE(field->text(), QStringLiteral("Rock"));

        // An edit elsewhere rewrites the field; one the text already stands for leaves it as typed.
        field->setText(QStringLiteral("rock ,"));
        rig.store().updateClipTags(rig.a, std::nullopt, QStringLiteral("rock"));
        // "rock ," parses to the same single tag as the stored list, so the field is left alone;
        // "Blues, Folk" differs and replaces it.
        QCOMPARE(field->text(), QStringLiteral("rock ,"));
        rig.store().updateClipTags(rig.a, std::nullopt, QStringLiteral("Blues, Folk"));
        QCOMPARE(field->text(), QStringLiteral("Blues, Folk"));
    }

    void repeatCueAddsASecondEntry()
    {
        InspectorRig rig;
        rig.find<QPushButton>(QStringLiteral("repeat-cue"))->click();
        // The repeated entry comes right after its original, with the same file name, and b moves
        // down.
        QCOMPARE(rig.library.filenames(),
                 (QStringList{QStringLiteral("a.wav"), QStringLiteral("a.wav"), QStringLiteral("b.wav")}));
        QCOMPARE(rig.lastStep(), QStringLiteral("Repeat Vaz"));
    }

    void notesFollowTheStore()
    {
        InspectorRig rig;
        auto *notes = rig.find<QPlainTextEdit>(QStringLiteral("clip-notes"));
        QCOMPARE(notes->accessibleName(), QStringLiteral("Clip notes"));
        notes->setFocus();
        QTest::keyClicks(notes, QStringLiteral("Go"));
        QCOMPARE(rig.record(rig.a).notes, QStringLiteral("Go"));
        QCOMPARE(rig.lastStep(), QStringLiteral("Clip Notes"));
        // The store's answer to the typing must not fill the field again: setPlainText() would put
        // the cursor back to 0.
        QCOMPARE(notes->textCursor().position(), 2);

        rig.store().updateClipNotes(rig.a, std::nullopt, QStringLiteral("Changed elsewhere"));
        QCOMPARE(notes->toPlainText(), QStringLiteral("Changed elsewhere"));
        rig.store().setSelectedClipID(rig.b);
        QCOMPARE(notes->toPlainText(), QString());
        EditLibrary::settleUndoGroup();
        QCOMPARE(rig.record(rig.b).notes, QString()); // the refill wrote nothing
    }

    void linkedRowsWithoutServices()
    {
        InspectorRig rig;
        QCOMPARE(rig.find<QLabel>(QStringLiteral("hub-history-note"))->text(),
                 QStringLiteral("Connect Kestrel Hub in Settings to track retreat playback."));
        auto *transcript = rig.find<QPushButton>(QStringLiteral("open-transcript"));
        QCOMPARE(transcript->text(), QStringLiteral("Transcript\u2026"));
        transcript->click();
        QCOMPARE(rig.transcripts, QList<QUuid>{rig.a});

        // "a.wav" is in the root playlist only; a clip of the same recording in "Other" adds that one.
        QVERIFY(rig.shown(QStringLiteral("hub-history-playlists")));
        // Looks the labels up at each call, since the list may be built again when the store
        // changes and old pointers would be stale.
        auto playlistLines = [&rig] {
            QStringList lines;
            for (QLabel *label : rig.find(QStringLiteral("hub-history-playlists"))->findChildren<QLabel *>())
                lines.append(label->text());
            return lines;
        };
        QVERIFY(playlistLines().contains(rig.library.folder().name));
        QVERIFY(!playlistLines().contains(QStringLiteral("Other")));
        // Giving c the id of a as its recording makes the two count as the same recording. c lies
        // in another folder and is not selected, so the pane has to react to changes outside its
        // own clip.
        rig.store().updateClipRecordingID(rig.c, std::nullopt, rig.a);
        QVERIFY(playlistLines().contains(QStringLiteral("Other")));
    }
};

QTEST_MAIN(ClipInspectorTest)
#include "ClipInspectorTest.moc"
