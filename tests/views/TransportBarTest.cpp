/*
 * Checks the transport bar over a playback session and a library store, in most tests with a fake
 * engine whose operations wait until the test finishes them. What the bar shows comes from the
 * loaded clip while the library still holds it, otherwise from the saved values of the selected
 * clip. Button and slider input goes through the session to the engine or changes the store's
 * selection, and the bar then follows. Texts and properties are read by object name, often without
 * showing the bar. The last test uses a real engine and a private sink, with times that really
 * pass.
 */
#include "TransportBarTestRig.h"

#include "engine/AudioEngineController.h"
#include "library/SelectionKeys.h"
#include "support/PulseHelpers.h"
#include "views/BookmarkScrubber.h"
#include "views/BookmarkScrubberButton.h"
#include "views/TransportBar.h"

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QToolButton>

using Op = FakeAudioEngine::Op;

// Each test builds its own rig and then the bar on the stack. The bar refers to the rig's store
// and session, so it is declared after the rig and destroyed before it.
class TransportBarTest : public QObject
{
    Q_OBJECT

private:
    // A root with "a.wav" and "b.wav" in its own folder and "c.wav" in the folder "Other".
    static void installLibrary(TransportRig &rig)
    {
        rig.library.install({{QString(), {QStringLiteral("a.wav"), QStringLiteral("b.wav")}},
                             {QStringLiteral("Other"), {QStringLiteral("c.wav")}}});
        // Selects the root folder, so a.wav and b.wav are in the selected folder as clips 0 and 1,
        // and c.wav is outside it.
        rig.store().selectFolder(rig.library.path());
    }
    // A missing label gives a text that no test expects, so the comparison fails with a readable
    // message where a null pointer would crash the run.
    static QString text(TransportBar &bar, const QString &identifier)
    {
        const QLabel *label = child<QLabel>(bar, identifier);
        return label ? label->text() : QStringLiteral("<none>");
    }
    // Writes both fields on each call, so nullopt clears a value and does not mean "leave it as it
    // is".
    static void setSaved(TransportRig &rig, const QUuid &clip, std::optional<double> pause,
                         std::optional<double> length)
    {
        rig.store().updateClip(clip, std::nullopt, [&](ClipRecord &r) {
            r.pausePositionSeconds = pause;
            r.lastKnownDuration = length;
        });
    }
    static QString playPauseSymbol(TransportBar &bar)
    {
        return child<QToolButton>(bar, QStringLiteral("play-pause-button"))->property("symbolName").toString();
    }

private Q_SLOTS:
    void initTestCase() { prepareStoreTests(); }
    void init() { resetPrivateState(); }

    void nothingCurrentAndNothingSelected()
    {
        TransportRig rig;
        TransportBar bar(rig.store(), rig.session);
        // The bar is not shown in this test, so isVisible() would be false for all its children.
        // Visibility is therefore asked relative to the bar.
        QVERIFY(!shownIn(child(bar, QStringLiteral("transport-title")), bar));
        QCOMPARE(text(bar, QStringLiteral("elapsed-label")), QStringLiteral("0:00"));
        // The sign is the real minus character U+2212, not a hyphen, and it stays even at zero.
        QCOMPARE(text(bar, QStringLiteral("remaining-label")), QStringLiteral("\u22120:00"));
        QCOMPARE(text(bar, QStringLiteral("duration-label")), QStringLiteral("/ 0:00"));
        // Without a length there is no position to move to, so the slider is disabled.
        QVERIFY(!child<QSlider>(bar, QStringLiteral("scrubber"))->isEnabled());
        QVERIFY(!shownIn(child(bar, QStringLiteral("transport-banner")), bar));
        for (const char *identifier :
             {"previous-button", "recue-button", "play-pause-button", "stop-button", "next-button"})
            QVERIFY2(child<QToolButton>(bar, QLatin1String(identifier)), identifier);
    }

    // A selected clip is previewed with its saved values while nothing is loaded.
    void selectedClipShowsItsSavedValues_data()
    {
        QTest::addColumn<std::optional<double>>("pause");
        QTest::addColumn<std::optional<double>>("length");
        QTest::addColumn<QString>("elapsed");
        QTest::addColumn<QString>("remaining");
        QTest::addColumn<QString>("duration");
        // 12.5 is cut to 12, and 3725 - 12 = 3713 seconds remain, which is 1:01:53.
        QTest::newRow("saved position") << std::optional<double>(12.5) << std::optional<double>(3725.0) << "0:12"
                                        << "\u22121:01:53"
                                        << "/ 1:02:05";
        // Missing values count as zero.
        QTest::newRow("never measured") << std::optional<double>() << std::optional<double>() << "0:00"
                                        << "\u22120:00"
                                        << "/ 0:00";
        // The saved position is shown as it is, 1:40 in a clip of 1:00, while the remaining time
        // stops at zero and does not go negative.
        QTest::newRow("position past the end") << std::optional<double>(100.0) << std::optional<double>(60.0) << "1:40"
                                               << "\u22120:00"
                                               << "/ 1:00";
        // Elapsed and remaining count the same whole seconds, so they add up to the length shown.
        QTest::newRow("paused within a second") << std::optional<double>(1.54) << std::optional<double>(4.0) << "0:01"
                                                << "\u22120:03"
                                                << "/ 0:04";
        // 61.9 counts as 61 and 125.4 as 125, which leaves 64 seconds, 1:04. Subtracting first
        // would give 63.5 and show 1:03, one second short of the length shown.
        QTest::newRow("fractional length") << std::optional<double>(61.9) << std::optional<double>(125.4) << "1:01"
                                           << "\u22121:04"
                                           << "/ 2:05";
        // Both values count as 4 whole seconds, so nothing remains although 0.3 seconds are still
        // to play.
        QTest::newRow("last fraction of a second") << std::optional<double>(4.6) << std::optional<double>(4.9) << "0:04"
                                                   << "\u22120:00"
                                                   << "/ 0:04";
    }
    void selectedClipShowsItsSavedValues()
    {
        QFETCH(std::optional<double>, pause);
        QFETCH(std::optional<double>, length);
        TransportRig rig;
        installLibrary(rig);
        const QUuid b = rig.library.clipID({}, 1);
        setSaved(rig, b, pause, length);
        // Saved with spaces at both ends; the bar has to show the title without them.
        rig.store().updateClipTitle(b, std::nullopt, QStringLiteral("  Opening Bell "));
        TransportBar bar(rig.store(), rig.session);
        // Selected after the bar was built, so the labels must follow the store's change and not
        // just be filled at construction.
        rig.store().setSelectedClipID(b);
        QCOMPARE(text(bar, QStringLiteral("transport-title")), QStringLiteral("Opening Bell"));
        QVERIFY(shownIn(child(bar, QStringLiteral("transport-title")), bar));
        // QTEST compares with the named column of the current data row, so the expected texts need
        // no fetching of their own.
        QTEST(text(bar, QStringLiteral("elapsed-label")), "elapsed");
        QTEST(text(bar, QStringLiteral("remaining-label")), "remaining");
        QTEST(text(bar, QStringLiteral("duration-label")), "duration");
        // A length that is missing or zero leaves the slider disabled.
        QCOMPARE(child<QSlider>(bar, QStringLiteral("scrubber"))->isEnabled(), length.value_or(0) > 0);
    }

    // A long title is kept whole as the label's text but never sets the bar's narrowest width.
    void longTitleDoesNotWidenTheBar()
    {
        TransportRig rig;
        installLibrary(rig);
        const QUuid a = rig.library.clipID({}, 0);
        // Trimmed, because the last repeat ends in a space and the label shows titles without
        // outer spaces.
        const QString title = QStringLiteral("A very long title of a recording ").repeated(8).trimmed();
        rig.store().updateClipTitle(a, std::nullopt, title);
        TransportBar bar(rig.store(), rig.session);
        rig.store().setSelectedClipID(a);
        auto *label = child<QLabel>(bar, QStringLiteral("transport-title"));
        QCOMPARE(label->text(), title);
        // Compared with half the width of the title, so the check does not depend on exact font
        // sizes.
        QVERIFY(bar.minimumSizeHint().width() < label->fontMetrics().horizontalAdvance(title) / 2);
        bar.resize(bar.minimumSizeHint().width() + 40, bar.sizeHint().height());
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        // Confirms that the label really is narrower than its text; the grab below then paints it
        // in that state.
        QVERIFY(label->width() < label->fontMetrics().horizontalAdvance(title));
        QVERIFY(!label->grab().isNull());

        // So does a long message in the banner.
        const int narrowest = bar.minimumSizeHint().width();
        const QString message = QStringLiteral("Copy failed: ") + title;
        rig.store().setBanner(message);
        QCOMPARE(text(bar, QStringLiteral("transport-message")), message);
        // Exactly the width from before the banner: the message may not add a single pixel to the
        // narrowest bar.
        QCOMPARE(bar.minimumSizeHint().width(), narrowest);
    }

    void movingTheSliderCuesTheSelectedClipThere()
    {
        TransportRig rig;
        installLibrary(rig);
        const QUuid b = rig.library.clipID({}, 1);
        setSaved(rig, b, std::nullopt, 40.0);
        TransportBar bar(rig.store(), rig.session);
        rig.store().setSelectedClipID(b);
        // A quarter of the slider's range over a clip of 40 seconds is 10 seconds, the start the
        // load must carry.
        child<QSlider>(bar, QStringLiteral("scrubber"))->setValue(BookmarkScrubber::kSliderSteps / 4);
        // The request reaches the engine in a later event-loop pass, and the fake engine then
        // holds it open so it can be examined.
        QTRY_VERIFY(rig.engine.isWaiting(Op::Load));
        const auto load = rig.engine.calls(Op::Load).last();
        QCOMPARE(load.request.clipID, b);
        QCOMPARE(load.request.startSeconds, 10.0);
        QVERIFY(!load.flag); // nothing was playing: the clip is cued paused
    }

    // The loaded clip shows the live playhead; once the library no longer holds it, the bar falls back to
    // the selected clip's saved values.
    void loadedClipShowsLivePlayheadUntilItLeavesTheLibrary()
    {
        TransportRig rig;
        installLibrary(rig);
        const QUuid a = rig.library.clipID({}, 0);
        const QUuid b = rig.library.clipID({}, 1);
        setSaved(rig, a, 5.0, 50.0);
        setSaved(rig, b, 3.0, 30.0);
        TransportBar bar(rig.store(), rig.session);
        // Differs from the saved 5.0, so 0:07 can come only from the engine's playhead.
        rig.engine.playhead = 7.4;
        QVERIFY(rig.play(a));
        QTRY_COMPARE(text(bar, QStringLiteral("elapsed-label")), QStringLiteral("0:07"));
        QCOMPARE(bar.displayedClip()->record.id, a);

        // Selecting another clip while one is loaded keeps showing the loaded one.
        rig.store().setSelectedClipID(b);
        QCOMPARE(bar.displayedClip()->record.id, a);

        rig.store().forgetClip(a, false);
        // The session still names the clip as its current one. The bar has to find out for itself
        // that the library no longer holds it.
        QCOMPARE(rig.session.currentClipID(), std::optional<QUuid>(a));
        QCOMPARE(bar.displayedClip()->record.id, b);
        // The 3.0 and 30.0 saved for b, not the playhead of the clip that is still loaded.
        QCOMPARE(text(bar, QStringLiteral("elapsed-label")), QStringLiteral("0:03"));
        QCOMPARE(text(bar, QStringLiteral("duration-label")), QStringLiteral("/ 0:30"));

        // With the loaded clip gone from the library and nothing selected, the bar is as empty as
        // at the start.
        rig.store().setSelectedClipID(std::nullopt);
        QVERIFY(!shownIn(child(bar, QStringLiteral("transport-title")), bar));
        QCOMPARE(text(bar, QStringLiteral("elapsed-label")), QStringLiteral("0:00"));
    }

    void playPauseButtonFollowsTheTransport()
    {
        TransportRig rig;
        installLibrary(rig);
        const QUuid a = rig.library.clipID({}, 0);
        // The end fade gives pausing a stretch of time in which the button can be seen fading.
        // Without one, a clip pauses at once.
        rig.store().updateClipEndFadeSeconds(a, std::nullopt, 2.0);
        setSaved(rig, a, std::nullopt, 60.0);
        TransportBar bar(rig.store(), rig.session);
        auto *button = child<QToolButton>(bar, QStringLiteral("play-pause-button"));
        // A failed comparison in here leaves just this lambda, so the test goes on to the later
        // states.
        auto check = [&](const QString &symbol, const QString &label, const QString &value, const QColor &color) {
            QCOMPARE(button->property("symbolName").toString(), symbol);
            QCOMPARE(button->accessibleName(), label);
            QCOMPARE(button->property("accessibleValue").toString(), value);
            QCOMPARE(button->property("symbolTint").value<QColor>(), color);
        };
        const QColor white(Qt::white);
        const QColor green(0x30, 0xd1, 0x58);
        check(QStringLiteral("play.circle.fill"), QStringLiteral("Play"), QStringLiteral("stopped"), white);

        rig.store().setSelectedClipID(a);
        // Nothing is loaded, so the press plays the selected clip.
        button->click();
        QTRY_VERIFY(rig.engine.isWaiting(Op::Load));
        // The load stays open until the test finishes it; only then can the session go on to
        // Playing.
        rig.engine.finish(Op::Load);
        QTRY_COMPARE(rig.session.state(), TransportState::Playing);
        check(QStringLiteral("pause.circle.fill"), QStringLiteral("Pause"), QStringLiteral("playing"), green);

        button->click();
        QTRY_VERIFY(rig.engine.isWaiting(Op::Pause));
        // While the fade runs the clip can still be heard, so the value stays "playing" and the
        // colour green. The symbol and the name alone tell that a pause is on its way.
        QVERIFY(rig.session.isFading());
        check(QStringLiteral("speaker.wave.1.fill"), QStringLiteral("Fading to pause"), QStringLiteral("playing"),
              green);

        rig.engine.finish(Op::Pause, 1.0);
        QTRY_COMPARE(rig.session.state(), TransportState::Paused);
        check(QStringLiteral("play.circle.fill"), QStringLiteral("Play"), QStringLiteral("paused"), white);

        child<QToolButton>(bar, QStringLiteral("stop-button"))->click();
        // Stopping takes effect within the click, with no engine operation to wait for, and it
        // also unloads the clip.
        QCOMPARE(rig.session.state(), TransportState::Idle);
        check(QStringLiteral("play.circle.fill"), QStringLiteral("Play"), QStringLiteral("stopped"), white);
        QVERIFY(!rig.session.currentClipID());
    }

    void previousAndNextMoveTheSelectionWhileStopped()
    {
        TransportRig rig;
        installLibrary(rig);
        const QUuid a = rig.library.clipID({}, 0);
        const QUuid b = rig.library.clipID({}, 1);
        TransportBar bar(rig.store(), rig.session);
        rig.store().setSelectedClipID(a);
        child<QToolButton>(bar, QStringLiteral("next-button"))->click();
        QCOMPARE(rig.store().selectedClipID(), std::optional<QUuid>(b));
        child<QToolButton>(bar, QStringLiteral("next-button"))->click(); // no wrap-around
        // b is the last clip of the folder, so another press leaves the selection where it is and
        // does not go on to c.wav in the other folder.
        QCOMPARE(rig.store().selectedClipID(), std::optional<QUuid>(b));
        child<QToolButton>(bar, QStringLiteral("previous-button"))->click();
        QCOMPARE(rig.store().selectedClipID(), std::optional<QUuid>(a));
        // While stopped, these buttons just move the selection; nothing is loaded on the way.
        QCOMPARE(rig.engine.count(Op::Load), 0);
    }

    void recueSeeksTheLoadedClipToItsStart()
    {
        TransportRig rig;
        installLibrary(rig);
        const QUuid a = rig.library.clipID({}, 0);
        TransportBar bar(rig.store(), rig.session);
        child<QToolButton>(bar, QStringLiteral("recue-button"))->click(); // nothing loaded: nothing happens
        // A seek would be sent in a later pass, so the test waits a little before it counts none.
        QTest::qWait(20);
        QCOMPARE(rig.engine.count(Op::Seek), 0);
        QVERIFY(rig.play(a));
        child<QToolButton>(bar, QStringLiteral("recue-button"))->click();
        QTRY_COMPARE(rig.engine.count(Op::Seek), 1);
        QCOMPARE(rig.engine.calls(Op::Seek).first().seconds, 0.0);
        QVERIFY(rig.engine.calls(Op::Seek).first().flag);
    }

    void showPlayingClipSelectsItsFolderAndClip()
    {
        TransportRig rig;
        installLibrary(rig);
        const QUuid b = rig.library.clipID({}, 1);
        TransportBar bar(rig.store(), rig.session);
        auto *button = child<QPushButton>(bar, QStringLiteral("show-playing-clip"));
        QVERIFY(rig.play(b));
        QVERIFY(!shownIn(button, bar)); // the playing clip's folder is the selected one

        // The clip plays on while another folder is selected, and that difference is what brings
        // the button up.
        rig.store().selectFolder(rig.library.path(QStringLiteral("Other")));
        QVERIFY(shownIn(button, bar));
        // Removes the stored key, so the value read after the click must have been written by the
        // click.
        QSettings().remove(kLastSelectedClipKey);
        button->click();
        QCOMPARE(rig.store().selectedFolderRelPath(), std::optional<QString>(rig.library.path()));
        QCOMPARE(rig.store().selectedClipID(), std::optional<QUuid>(b));
        QCOMPARE(QSettings().value(kLastSelectedClipKey).toString(), uuidString(b));
        QVERIFY(!shownIn(button, bar));

        rig.store().setSelectedFolderRelPath(std::nullopt); // an absent selection differs from the playing folder
        QVERIFY(shownIn(button, bar));
    }

    // The loaded clip has left the library: the clip on show is worked out after the folder change,
    // so the playing folder's first clip is selected, never the clip of the folder just left.
    void showPlayingClipAfterTheLoadedClipLeftTheLibrary()
    {
        TransportRig rig;
        installLibrary(rig);
        const QUuid a = rig.library.clipID({}, 0);
        const QUuid b = rig.library.clipID({}, 1);
        TransportBar bar(rig.store(), rig.session);
        QVERIFY(rig.play(b));
        rig.store().selectFolder(rig.library.path(QStringLiteral("Other")));
        rig.store().forgetClip(b, false);
        // Forgetting the clip does not clear the folder in the session, so the button still has
        // somewhere to go.
        QCOMPARE(rig.session.currentFolderRelPath(), std::optional<QString>(rig.library.path()));

        child<QPushButton>(bar, QStringLiteral("show-playing-clip"))->click();
        QCOMPARE(rig.store().selectedFolderRelPath(), std::optional<QString>(rig.library.path()));
        // a is the first clip of the playing folder. Working out the clip before changing the
        // folder would have kept a selection from "Other".
        QCOMPARE(rig.store().selectedClipID(), std::optional<QUuid>(a));
        QCOMPARE(QSettings().value(kLastSelectedClipKey).toString(), uuidString(a));
    }

    void bannerShowsThePlaybackErrorFirstAndOnePressDismissesBoth()
    {
        TransportRig rig;
        installLibrary(rig);
        // A cloud placeholder: the session refuses to play it.
        LibraryNode tree = rig.library.folder();
        // Changed in a copy of the tree, which goes back through setRoots(), so the store learns
        // of it the usual way.
        tree.clips[0].cloud = CloudState::Remote;
        QList<MediaRoot> roots = rig.store().roots();
        roots[0].node = tree;
        rig.store().setRoots(roots);
        TransportBar bar(rig.store(), rig.session);
        QWidget *banner = child(bar, QStringLiteral("transport-banner"));

        rig.store().setBanner(QStringLiteral("Could not save playlist (disk or sync error)."));
        QVERIFY(shownIn(banner, bar));
        QCOMPARE(text(bar, QStringLiteral("transport-message")),
                 QStringLiteral("Could not save playlist (disk or sync error)."));

        rig.store().setSelectedClipID(tree.clips[0].record.id);
        child<QToolButton>(bar, QStringLiteral("play-pause-button"))->click();
        // The refusal comes within the click, before anything is loaded, so no waiting is needed.
        QCOMPARE(rig.session.playError(), std::optional<QString>(QStringLiteral("Download this file before playing.")));
        // Both messages are set now, and the playback error hides the store's banner.
        QCOMPARE(text(bar, QStringLiteral("transport-message")), QStringLiteral("Download this file before playing."));

        auto *dismiss = child<QToolButton>(bar, QStringLiteral("dismiss-message-button"));
        QCOMPARE(dismiss->accessibleName(), QStringLiteral("Dismiss message"));
        // The spies start after both messages were set, so they count changes made from here on.
        QSignalSpy bannerChanges(&rig.store(), &LibraryStore::bannerChanged);
        QSignalSpy errorChanges(&rig.session, &PlaybackSession::playErrorChanged);
        dismiss->click();
        QVERIFY(!rig.store().banner());
        QVERIFY(!rig.session.playError());
        QCOMPARE(bannerChanges.count(), 1);
        QCOMPARE(errorChanges.count(), 1);
        QVERIFY(!shownIn(banner, bar)); // the banner hidden behind the error does not surface

        dismiss->click(); // nothing set any more: no change notification
        QCOMPARE(bannerChanges.count(), 1);
        QCOMPARE(errorChanges.count(), 1);

        // The playback error alone: one press clears it and leaves the unset banner alone.
        child<QToolButton>(bar, QStringLiteral("play-pause-button"))->click();
        QVERIFY(shownIn(banner, bar));
        // Pressing play set the error again but no banner, so the banner's count must still be 1
        // after this press.
        dismiss->click();
        QVERIFY(!rig.session.playError());
        QVERIFY(!shownIn(banner, bar));
        QCOMPARE(bannerChanges.count(), 1);
    }

    void bookmarkMarksSeekOrAskForTheEditor()
    {
        TransportRig rig;
        installLibrary(rig);
        const QUuid a = rig.library.clipID({}, 0);
        setSaved(rig, a, std::nullopt, 60.0);
        const ZezUrurozer mark{QUuid::createUuid(), QStringLiteral("Chorus"), 21.5, {}};
        rig.store().updateClipBookmarks(a, std::nullopt, {mark});
        TransportBar bar(rig.store(), rig.session);
        QList<std::pair<QUuid, ZezUrurozer>> edits;
        // Records the clip together with the mark, since the editor needs to know which clip a
        // mark belongs to.
        connect(&bar, &TransportBar::editBookmarkRequested, &bar,
                [&](const ResolvedClip &clip, const ZezUrurozer &bookmark) {
                    edits.append({clip.record.id, bookmark});
                });
        rig.store().setSelectedClipID(a);
        // The button's object name carries the mark's id, so it can be found whatever the mark's
        // title is.
        auto *button = child<BookmarkScrubberButton>(bar, QStringLiteral("scrub-bookmark-") + uuidString(mark.id));
        QVERIFY(button);

        QTest::mouseClick(button, Qt::LeftButton, Qt::ControlModifier);
        QCOMPARE(edits.size(), 1);
        QCOMPARE(edits.first().first, a);
        QCOMPARE(edits.first().second, mark);
        // Time for a load that should not come: a click with Control held asks for the editor and
        // leaves the transport alone.
        QTest::qWait(20);
        QCOMPARE(rig.engine.count(Op::Load), 0);

        // The plain click cues the clip at the mark, 21.5 seconds in, and must not ask for the
        // editor again.
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(rig.engine.isWaiting(Op::Load));
        QCOMPARE(rig.engine.calls(Op::Load).last().request.startSeconds, 21.5);
        QCOMPARE(edits.size(), 1);
    }

    // The bar over the real engine on a private null sink: the elapsed time follows what is heard,
    // and stands still once paused.
    void realEngineDrivesTheTimes()
    {
        BELLWICK_REQUIRE_SOUND_SERVER();
        TestSink sink(QStringLiteral("transport"));
        QVERIFY(sink.isValid());
        // A new sink takes a moment to appear among the devices, so the list is asked again and
        // again for up to 10 seconds before the sink is selected.
        QVERIFY(QTest::qWaitFor(
            [&sink] {
                const QList<OutputDeviceInfo> devices = outputDevices();
                return std::any_of(devices.cbegin(), devices.cend(),
                                   [&sink](const OutputDeviceInfo &d) { return d.uid == sink.name(); });
            },
            10000));
        EditLibrary library;
        library.install({{QString(), {QStringLiteral("a.wav")}}});
        // Four seconds of tone are long enough to see 0:01 and pause well before the clip ends.
        QVERIFY(library.disk.addTone(QStringLiteral("a.wav"), 4.0));
        AudioEngineController engine;
        Notifications notifications;
        PlaybackSession::Parts parts;
        parts.beginActivity = [](const QString &) { return std::unique_ptr<SleepInhibitor>(); };
        PlaybackSession session(engine, notifications, parts);
        // Chosen before anything plays, so the tone goes to the private sink and not to the
        // machine's speakers.
        session.selectOutputDevice(sink.name(), nullptr);
        library.store.selectFolder(library.path());

        TransportBar bar(library.store, session);
        auto *button = child<QToolButton>(bar, QStringLiteral("play-pause-button"));
        button->click();
        QTRY_COMPARE_WITH_TIMEOUT(session.state(), TransportState::Playing, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(text(bar, QStringLiteral("duration-label")), QStringLiteral("/ 0:04"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(text(bar, QStringLiteral("elapsed-label")), QStringLiteral("0:01"), 10000);
        QCOMPARE(button->property("accessibleValue").toString(), QStringLiteral("playing"));

        button->click(); // no end fade: pauses at once
        QTRY_COMPARE_WITH_TIMEOUT(session.state(), TransportState::Paused, 10000);
        // A last position report may still refresh the label just after the pause: take it once it
        // has settled.
        QString pausedAt;
        // The macro evaluates its condition anew on each try, so the lambda runs until two
        // readings 200 ms apart agree. pausedAt then holds the settled text.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QString before = text(bar, QStringLiteral("elapsed-label"));
                QTest::qWait(200);
                pausedAt = text(bar, QStringLiteral("elapsed-label"));
                return before == pausedAt;
            }(),
            10000);
        // Longer than a second, so a clock that was still running would have moved the label by at
        // least one.
        QTest::qWait(1200);
        QCOMPARE(text(bar, QStringLiteral("elapsed-label")), pausedAt);
        QCOMPARE(button->property("accessibleValue").toString(), QStringLiteral("paused"));
        child<QToolButton>(bar, QStringLiteral("stop-button"))->click();
        QCOMPARE(session.state(), TransportState::Idle);
    }
};

// Runs the tests with a QApplication, and the included moc file supplies the code for the Q_OBJECT
// class defined above.
QTEST_MAIN(TransportBarTest)
#include "TransportBarTest.moc"
