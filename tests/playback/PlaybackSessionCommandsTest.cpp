/*
 * Drives a PlaybackSession one command at a time against a fake engine, then checks the session's
 * state, the positions saved in the store and the engine calls made. The usual path is to select a
 * clip, give a command, wait for the engine call with waitForCall, and answer it with finish or
 * fail. The answer reaches the session through the event loop, so results are awaited with QTRY or
 * looked at after a pump. Holding an answer back while another command is given is how the tests
 * produce superseded loads, late position readings and interrupted fades. Each test body builds
 * its own rig, and init resets the private state between tests.
 */
#include "PlaybackSessionRig.h"

#include "library/SelectionKeys.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

// Command execution: each command's engine calls and the state it writes afterwards, the generation
// guard that drops the results of superseded commands, the timers, the playback activity and the
// engine's events.
class PlaybackSessionCommandsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { prepareSessionTests(); }
    void init() { resetPrivateState(); }

    void loadWithSoundSetsTheWholeState()
    {
        SessionRig rig;
        // After the end action come the saved position, the known duration, the end fade and the
        // gain. Clip 1 should therefore load at 42 s of 90 with gain 0.5, and loop.
        rig.install(
            {{QString(), {RigClip{"a.wav"}, RigClip{"b.wav", CloudState::Local, EndAction::Loop, 42.0, 90.0, 0, 0.5}}}},
            QStringLiteral("Act One"));
        // Drops earlier calls, so that first() below means the load made by this command.
        rig.engine.forgetFinishedCalls();
        rig.select(1);
        rig.session->togglePlayPause(rig.store);
        QCOMPARE(rig.session->state(), TransportState::Idle); // nothing is written before the engine answers
        QVERIFY(rig.waitForCall(Op::Load));
        const FakeAudioEngine::Call load = rig.engine.calls(Op::Load).first();
        QCOMPARE(load.request.clipID, rig.clipID(1));
        QCOMPARE(load.request.url, rig.clip(1).url);
        QCOMPARE(load.request.startSeconds, 42.0); // another clip resumes from its saved position
        QCOMPARE(load.request.clipGain, 0.5f);
        QVERIFY(load.request.looping);
        // The flag of a load tells whether it starts with sound; a cue loads with false.
        QVERIFY(load.flag);

        rig.store.setSelectedClipID(rig.clipID(0)); // the load selects its clip again
        rig.engine.finish(Op::Load);
        QTRY_COMPARE(rig.session->state(), TransportState::Playing);
        QCOMPARE(rig.session->currentClipID(), rig.clipID(1));
        QCOMPARE(rig.session->currentFolderRelPath(), rig.path());
        QCOMPARE(rig.session->nowPlayingFolderName(), QStringLiteral("Act One"));
        QCOMPARE(rig.session->playhead(), 42.0);
        QCOMPARE(rig.session->duration(), 90.0);
        QVERIFY(rig.session->recordedCurrentStart());
        QCOMPARE(rig.startedClips.size(), 1);
        QCOMPARE(rig.startedClips.first().record.id, rig.clipID(1));
        QCOMPARE(rig.store.selectedClipID(), rig.clipID(1));
        QCOMPARE(QSettings().value(kLastSelectedClipKey).toString(), uuidString(rig.clipID(1)));
        QVERIFY(rig.session->timersRunning());
        QVERIFY(rig.session->holdsPlaybackActivity());
    }

    // Unlike the test above, install() gets no display name here, so the session has only the
    // folder's own name to show.
    void folderNameFallsBackToTheNodeName()
    {
        SessionRig rig;
        rig.install({{QStringLiteral("Warm Up"), {RigClip{"a.wav"}}}});
        QVERIFY(rig.play(0, QStringLiteral("Warm Up")));
        QCOMPARE(rig.session->nowPlayingFolderName(), QStringLiteral("Warm Up"));
    }

    // Clip 0 is cued at 5 s when the load of clip 1 fails. The state drops to Idle, but the
    // current clip and the playhead still belong to clip 0, and the message puts a fixed beginning
    // before the engine's text.
    void loadFailureKeepsTheCurrentClip()
    {
        SessionRig rig;
        rig.installPlaylist(2);
        QVERIFY(rig.cue(0, 5));
        rig.select(1);
        rig.session->playSelectedFromStart(rig.store);
        QVERIFY(rig.waitForCall(Op::Load));
        rig.engine.fail(Op::Load, QStringLiteral("The file is damaged."));
        QTRY_COMPARE(rig.session->playError(), QStringLiteral("Could not open this clip: The file is damaged."));
        QCOMPARE(rig.session->state(), TransportState::Idle);
        QCOMPARE(rig.session->currentClipID(), rig.clipID(0));
        QCOMPARE(rig.session->playhead(), 5.0);
        QVERIFY(!rig.session->timersRunning());
        QVERIFY(!rig.session->holdsPlaybackActivity());

        // The next successful load clears the message.
        QVERIFY(rig.play(1));
        QCOMPARE(rig.session->playError(), std::nullopt);
    }

    void newerLoadSupersedesAnOlderOne_data()
    {
        QTest::addColumn<bool>("olderFails");
        QTest::newRow("older load completes late") << false;
        QTest::newRow("older load fails late") << true;
    }

    void newerLoadSupersedesAnOlderOne()
    {
        QFETCH(bool, olderFails);
        SessionRig rig;
        rig.installPlaylist(2);
        rig.select(0);
        rig.session->togglePlayPause(rig.store);
        QVERIFY(rig.waitForCall(Op::Load));
        rig.select(1);
        rig.session->togglePlayPause(rig.store);
        // The first load's future is cancelled, so the engine may skip it.
        QTRY_VERIFY(rig.engine.calls(Op::Load).first().cancelled);
        // Both loads are now waiting in the engine, the older one first.
        QTRY_COMPARE(rig.engine.count(Op::Load), 2);

        // This answer goes to the older load and the later finish to the newer one. The older
        // answer, good or bad, must leave no trace: no state change, no current clip, no error and
        // no recorded start.
        if (olderFails)
            rig.engine.fail(Op::Load, QStringLiteral("late failure"));
        else
            rig.engine.finish(Op::Load);
        SessionRig::pump();
        QCOMPARE(rig.session->state(), TransportState::Idle);
        QCOMPARE(rig.session->currentClipID(), std::nullopt);
        QCOMPARE(rig.session->playError(), std::nullopt);
        QVERIFY(rig.startedClips.isEmpty());

        rig.engine.finish(Op::Load);
        QTRY_COMPARE(rig.session->currentClipID(), rig.clipID(1));
        QCOMPARE(rig.session->state(), TransportState::Playing);
        // One start, not two: the superseded load was never counted as played.
        QCOMPARE(rig.startedClips.size(), 1);
    }

    void commandSupersededBeforeItsTaskRunsNeverCallsTheEngine()
    {
        SessionRig rig;
        rig.installPlaylist(2);
        rig.engine.forgetFinishedCalls();
        // The generation rises when a command is given, not when its task runs, so two commands
        // add 2 even though a single load follows.
        const quint64 before = rig.session->commandGeneration();
        rig.select(0);
        rig.session->togglePlayPause(rig.store);
        rig.select(1);
        rig.session->togglePlayPause(rig.store); // same event-loop pass: the first task never starts
        QCOMPARE(rig.session->commandGeneration(), before + 2);
        QVERIFY(rig.waitForCall(Op::Load));
        // Gives a wrongly started first task the time to show up as a second load.
        SessionRig::pump();
        QCOMPARE(rig.engine.count(Op::Load), 1);
        QCOMPARE(rig.engine.calls(Op::Load).first().request.clipID, rig.clipID(1));
    }

    void loadWhileAnotherClipPlaysReadsItsPositionFirst()
    {
        SessionRig rig;
        rig.installPlaylist(3);
        QVERIFY(rig.play(0));
        rig.engine.forgetFinishedCalls();
        rig.select(1);
        rig.session->togglePlayPause(rig.store);
        QVERIFY(rig.waitForCall(Op::ReadPlayheadForReplacement));
        // The position read is still unanswered here, and pumping lets a load that did not wait
        // for it appear.
        SessionRig::pump();
        QCOMPARE(rig.engine.count(Op::Load), 0); // the new file opens only after the position is read
        // The store is updated only once the engine has the load: a store slow to update (the views
        // that show it) does not hold the cut back.
        std::optional<qsizetype> loadsAskedAtTheUpdate;
        QObject::connect(&rig.store, &LibraryStore::rootsChanged, &rig.store, [&] {
            // Only the first store change is recorded, so later ones cannot overwrite the count. A
            // count of 0 would mean that the store was written before the engine was asked to
            // load.
            if (!loadsAskedAtTheUpdate)
                loadsAskedAtTheUpdate = rig.engine.count(Op::Load);
        });
        rig.engine.finish(Op::ReadPlayheadForReplacement, 12.5);
        QVERIFY(rig.waitForCall(Op::Load));
        // The outgoing clip gets the 12.5 s just read, although it is the incoming clip that is
        // selected.
        QCOMPARE(rig.savedPause(rig.clipID(0)), 12.5);
        QCOMPARE(loadsAskedAtTheUpdate, std::optional<qsizetype>(1));
        rig.engine.finish(Op::Load);
        QTRY_COMPARE(rig.session->currentClipID(), rig.clipID(1));
    }

    void loadOpensTheSelectedClipAheadAgain_data()
    {
        QTest::addColumn<bool>("overSound");
        QTest::newRow("GO from silence") << false;
        QTest::newRow("GO on the sounding clip again") << true;
    }

    void loadOpensTheSelectedClipAheadAgain()
    {
        // A load takes the file the engine opened ahead for the selected clip; the next GO on the same
        // clip would otherwise open it on its own path.
        QFETCH(bool, overSound);
        SessionRig rig;
        rig.installPlaylist(2);
        if (overSound)
            QVERIFY(rig.play(0));
        rig.select(0);
        // Cleared after the selection, so only files opened ahead from here on count. The list
        // must then hold this clip exactly once.
        rig.engine.prepared.clear();
        rig.session->playSelectedFromStart(rig.store);
        QVERIFY(rig.completeLoad());
        QTRY_COMPARE(rig.engine.prepared, QList<QUrl>{rig.clip(0).url});
        QCOMPARE(rig.session->state(), TransportState::Playing);
    }

    void thirdCommandDuringThePositionReadDropsStoreAndLoad()
    {
        SessionRig rig;
        rig.installPlaylist(3);
        QVERIFY(rig.play(0));
        rig.engine.forgetFinishedCalls();
        rig.select(1);
        rig.session->togglePlayPause(rig.store);
        QVERIFY(rig.waitForCall(Op::ReadPlayheadForReplacement));
        // Recue replaces the clip switch while its position read is still open. The 12.5 that
        // arrives next belongs to an outdated command, so it is neither saved nor followed by a
        // load, and clip 0 is sought instead.
        rig.session->recue(rig.store);
        rig.engine.finish(Op::ReadPlayheadForReplacement, 12.5);
        QVERIFY(rig.waitForCall(Op::Seek));
        // The seek is already in, so this pump is there to let a wrong save or load show itself.
        SessionRig::pump();
        QCOMPARE(rig.savedPause(rig.clipID(0)), std::nullopt);
        QCOMPARE(rig.engine.count(Op::Load), 0);
        QCOMPARE(rig.session->currentClipID(), rig.clipID(0));
    }

    // The held position is measured against the duration of 120 s. At 20 the clip is paused and 20
    // is saved; at 120 or 121 it counts as ended and nothing stays saved.
    void pauseFadesAndHolds_data()
    {
        QTest::addColumn<double>("endFade");
        QTest::addColumn<std::optional<double>>("knownDuration");
        QTest::addColumn<double>("heldAt");
        QTest::addColumn<TransportState>("expectedState");
        QTest::addColumn<std::optional<double>>("expectedSaved");
        QTest::newRow("fade, held inside the clip")
            << 3.0 << std::optional(120.0) << 20.0 << TransportState::Paused << std::optional(20.0);
        QTest::newRow("no fade") << 0.0 << std::optional(120.0) << 20.0 << TransportState::Paused
                                 << std::optional(20.0);
        // A fade that ran into the end leaves the clip at its end: it starts from 0 next time.
        QTest::newRow("fade ran to the end")
            << 3.0 << std::optional(120.0) << 120.0 << TransportState::StoppedAtEnd << std::optional<double>();
        QTest::newRow("held past the end")
            << 3.0 << std::optional(120.0) << 121.0 << TransportState::StoppedAtEnd << std::optional<double>();
        // With no duration to measure 20 against, the state is the one for the end, yet the
        // position is still saved.
        QTest::newRow("duration not known yet")
            << 3.0 << std::optional<double>() << 20.0 << TransportState::StoppedAtEnd << std::optional(20.0);
    }

    void pauseFadesAndHolds()
    {
        QFETCH(double, endFade);
        QFETCH(std::optional<double>, knownDuration);
        QFETCH(double, heldAt);
        QFETCH(TransportState, expectedState);
        QFETCH(std::optional<double>, expectedSaved);
        SessionRig rig;
        // The clip begins with 7 s saved, a value no row expects. Rows that expect no saved
        // position thus prove that the old one is removed, not just left unwritten.
        rig.install({{QString(), {RigClip{"a.wav", CloudState::Local, EndAction::Stop, 7.0, knownDuration, endFade}}}});
        QVERIFY(rig.play(0));
        // Created after play(), so it counts only the changes made by the pause.
        QSignalSpy fading(rig.session.get(), &PlaybackSession::isFadingChanged);
        rig.session->togglePlayPause(rig.store);
        QVERIFY(rig.waitForCall(Op::Pause));
        QCOMPARE(rig.engine.calls(Op::Pause).first().seconds, endFade);
        // The engine has not answered yet: the session itself marks the fade as running, and only
        // if its length is above 0.
        QCOMPARE(rig.session->isFading(), endFade > 0);
        rig.engine.finish(Op::Pause, heldAt);
        QTRY_COMPARE(rig.session->state(), expectedState);
        QCOMPARE(rig.session->isFading(), false);
        // A fade gives two changes, on and off. A pause without a fade must not signal at all.
        QCOMPARE(fading.size(), endFade > 0 ? 2 : 0);
        QCOMPARE(rig.session->playhead(), heldAt);
        QCOMPARE(rig.savedPause(rig.clipID(0)), expectedSaved);
        QVERIFY(!rig.session->timersRunning());
        QVERIFY(!rig.session->holdsPlaybackActivity());
    }

    // While a clip fades, Play/Pause takes the fade back instead of acting on the selected clip.
    // With clip 1 selected the engine is asked to resume, not to load, and clip 0 stays current.
    void playPauseDuringAFadeResumes()
    {
        SessionRig rig;
        rig.install(
            {{QString(), {RigClip{"a.wav", CloudState::Local, EndAction::Stop, {}, 120.0, 5.0}, RigClip{"b.wav"}}}});
        QVERIFY(rig.play(0));
        rig.session->togglePlayPause(rig.store);
        QVERIFY(rig.waitForCall(Op::Pause));
        QVERIFY(rig.session->isFading());
        rig.store.setSelectedClipID(std::nullopt); // with nothing selected Play/Pause does nothing
        rig.session->togglePlayPause(rig.store);
        QVERIFY(rig.session->isFading());
        rig.select(1); // whichever clip is selected
        rig.session->togglePlayPause(rig.store);
        // The fade mark goes at once, before the engine has answered the resume.
        QCOMPARE(rig.session->isFading(), false);
        QVERIFY(rig.waitForCall(Op::Resume));
        rig.engine.finish(Op::Pause, 30); // the interrupted fade's answer is dropped
        SessionRig::pump();
        QCOMPARE(rig.session->state(), TransportState::Playing);
        // Had the late answer counted, 30 would be saved here and the state would be Paused.
        QCOMPARE(rig.savedPause(rig.clipID(0)), std::nullopt);
        rig.engine.finish(Op::Resume);
        SessionRig::pump();
        QCOMPARE(rig.session->state(), TransportState::Playing);
        QCOMPARE(rig.session->currentClipID(), rig.clipID(0));
        QVERIFY(rig.session->timersRunning());
    }

    // StopAtEnd does not raise the generation, so the pause given before it is still the newest
    // command. Its answer therefore counts: the state goes from StoppedAtEnd back to Paused, and
    // 50 is saved.
    void stopAtEndLeavesARunningFadeValid()
    {
        SessionRig rig;
        rig.install({{QString(), {RigClip{"a.wav", CloudState::Local, EndAction::Stop, {}, 120.0, 5.0}}}});
        QVERIFY(rig.play(0));
        rig.session->togglePlayPause(rig.store);
        QVERIFY(rig.waitForCall(Op::Pause));
        const quint64 generation = rig.session->commandGeneration();
        rig.session->apply(transport::StopAtEnd{}, rig.store);
        QCOMPARE(rig.session->state(), TransportState::StoppedAtEnd);
        QCOMPARE(rig.session->commandGeneration(), generation);
        rig.engine.finish(Op::Pause, 50);
        QTRY_COMPARE(rig.session->state(), TransportState::Paused);
        QCOMPARE(rig.savedPause(rig.clipID(0)), 50.0);
    }

    // A cue makes no sound, so it records no start, runs no timers and holds no activity. The
    // start is recorded by the first resume.
    void cueThenResumeRecordsTheStartOnce()
    {
        SessionRig rig;
        rig.installPlaylist(1);
        QVERIFY(rig.cue(0, 8.0));
        QCOMPARE(rig.engine.calls(Op::Load).last().flag, false);
        QCOMPARE(rig.savedPause(rig.clipID(0)), 8.0);
        QVERIFY(!rig.session->recordedCurrentStart());
        QVERIFY(!rig.session->timersRunning());
        QVERIFY(!rig.session->holdsPlaybackActivity());
        QVERIFY(rig.startedClips.isEmpty());

        // The second round resumes the same loaded clip; a start recorded on every resume would
        // give 2 below.
        for (int round = 0; round < 2; ++round) {
            rig.session->togglePlayPause(rig.store);
            QVERIFY(rig.waitForCall(Op::Resume));
            rig.engine.finish(Op::Resume);
            QTRY_COMPARE(rig.session->state(), TransportState::Playing);
            QVERIFY(rig.session->timersRunning());
            QVERIFY(rig.session->holdsPlaybackActivity());
            rig.session->togglePlayPause(rig.store);
            QVERIFY(rig.waitForCall(Op::Pause));
            rig.engine.finish(Op::Pause, 9.0);
            QTRY_COMPARE(rig.session->state(), TransportState::Paused);
        }
        QCOMPARE(rig.startedClips.size(), 1);
    }

    void seekWithPlayAfterACueRecordsTheStart()
    {
        SessionRig rig;
        rig.installPlaylist(1);
        QVERIFY(rig.cue(0, 8.0));
        // The second value asks the seek to play as well, which makes it the first sound of the
        // cued clip and so its start.
        rig.session->apply(transport::SeekCurrent{30, true}, rig.store);
        QCOMPARE(rig.session->state(), TransportState::Playing); // at once
        QVERIFY(rig.waitForCall(Op::Seek));
        QCOMPARE(rig.engine.calls(Op::Seek).first().flag, true);
        rig.engine.finish(Op::Seek);
        QTRY_COMPARE(rig.session->playhead(), 30.0);
        QCOMPARE(rig.startedClips.size(), 1);
        // Sounding now: the playhead follows the engine and the computer stays awake.
        QVERIFY(rig.session->timersRunning());
        QVERIFY(rig.session->holdsPlaybackActivity());
        // The session can learn of this value only by asking the engine, so seeing 31.5 proves
        // that the playhead timer runs.
        rig.engine.playhead = 31.5;
        QTRY_COMPARE(rig.session->playhead(), 31.5);
    }

    void failedSeekOrResumeShowsTheDescription_data()
    {
        QTest::addColumn<bool>("resume");
        QTest::newRow("seek") << false;
        QTest::newRow("resume") << true;
    }

    // Both commands begin from a cue at 8 s. After the failure the session is still Paused at 8,
    // not at the 20 asked for, and the engine's text is shown without the beginning that a failed
    // load puts before it.
    void failedSeekOrResumeShowsTheDescription()
    {
        QFETCH(bool, resume);
        SessionRig rig;
        rig.installPlaylist(1);
        QVERIFY(rig.cue(0, 8.0));
        const Op op = resume ? Op::Resume : Op::Seek;
        if (resume)
            rig.session->togglePlayPause(rig.store);
        else
            rig.session->seek(rig.clip(0), 20, rig.store);
        QVERIFY(rig.waitForCall(op));
        rig.engine.fail(op, QStringLiteral("No sound server."));
        QTRY_COMPARE(rig.session->playError(), QStringLiteral("No sound server."));
        QCOMPARE(rig.session->state(), TransportState::Paused);
        QCOMPARE(rig.session->playhead(), 8.0);
    }

    // The engine reports the clip's duration with `started`; the report and the load's completion
    // reach the session in either order.
    void startedReportsTheDuration_data()
    {
        // The reported 61.5 must win in every row: over no duration, over a stored 99, and when it
        // comes before the load is complete.
        QTest::addColumn<bool>("reportFirst");
        QTest::addColumn<std::optional<double>>("knownDuration");
        QTest::newRow("report before completion, no known duration") << true << std::optional<double>();
        QTest::newRow("report after completion, no known duration") << false << std::optional<double>();
        QTest::newRow("report after completion, other known duration") << false << std::optional(99.0);
    }

    void startedReportsTheDuration()
    {
        QFETCH(bool, reportFirst);
        QFETCH(std::optional<double>, knownDuration);
        SessionRig rig;
        rig.install({{QString(), {RigClip{"a.wav", CloudState::Local, EndAction::Stop, {}, knownDuration}}}});
        rig.select(0);
        rig.session->togglePlayPause(rig.store);
        QVERIFY(rig.waitForCall(Op::Load));
        if (reportFirst) {
            rig.engine.yield(EngineEvent::started(rig.clipID(0), 61.5));
            // Delivers the report while the load is still open, so the session has to keep it
            // until the load completes.
            SessionRig::pump();
        }
        rig.engine.finish(Op::Load);
        QTRY_COMPARE(rig.session->state(), TransportState::Playing);
        if (!reportFirst)
            rig.engine.yield(EngineEvent::started(rig.clipID(0), 61.5));
        QTRY_COMPARE(rig.session->duration(), 61.5);
    }

    void startedForAnotherClipIsIgnored()
    {
        SessionRig rig;
        rig.installPlaylist(2);
        QVERIFY(rig.play(0));
        // Clip 0 is current, so a duration for clip 1 has nothing to apply to.
        rig.engine.yield(EngineEvent::started(rig.clipID(1), 5));
        // A report of a superseded load of the same clip does not reach the newer load either.
        rig.select(1);
        rig.session->togglePlayPause(rig.store);
        // Sent before the event loop has run the new command's task, so the engine has no load for
        // it yet and the 7 can only belong to an earlier one.
        rig.engine.yield(EngineEvent::started(rig.clipID(1), 7));
        SessionRig::pump();
        QVERIFY(rig.completeLoad());
        QTRY_COMPARE(rig.session->currentClipID(), rig.clipID(1));
        // Neither 5 nor 7 may replace the duration the clip came with.
        QCOMPARE(rig.session->duration(), 120.0);
    }

    // A failure counts only for the current clip. The report for clip 1 changes nothing, while the
    // one for clip 0 ends playback and shows the engine's text as it is.
    void failedEventIdlesTheCurrentClip()
    {
        SessionRig rig;
        rig.installPlaylist(2);
        QVERIFY(rig.play(0));
        rig.engine.yield(EngineEvent::failed(rig.clipID(1), QStringLiteral("other")));
        SessionRig::pump();
        QCOMPARE(rig.session->state(), TransportState::Playing);
        rig.engine.yield(EngineEvent::failed(rig.clipID(0), QStringLiteral("Decoding stopped.")));
        QTRY_COMPARE(rig.session->state(), TransportState::Idle);
        QCOMPARE(rig.session->playError(), QStringLiteral("Decoding stopped."));
    }

    void endedNaturallyIsPostedForAnyClip()
    {
        SessionRig rig;
        rig.installPlaylist(2);
        QVERIFY(rig.play(0));
        // Clip 1 is not the current clip, yet its end is still posted. The session passes the id
        // on and leaves its own state alone.
        rig.engine.yield(EngineEvent::endedNaturally(rig.clipID(1)));
        QTRY_COMPARE(rig.endedPosts.size(), 1);
        QCOMPARE(rig.endedPosts.first().value<QUuid>(), rig.clipID(1));
        QCOMPARE(rig.session->state(), TransportState::Playing); // the main window decides
    }

    void playheadTicksOnlyWhilePlaying()
    {
        SessionRig rig;
        rig.installPlaylist(1);
        QVERIFY(rig.play(0));
        rig.engine.playhead = 3.25;
        QTRY_COMPARE(rig.session->playhead(), 3.25);

        rig.session->togglePlayPause(rig.store);
        QVERIFY(rig.waitForCall(Op::Pause));
        rig.engine.finish(Op::Pause, 4.0);
        QTRY_COMPARE(rig.session->state(), TransportState::Paused);
        rig.engine.playhead = 9.0;
        // Waits for four playhead intervals, long enough for a timer that still ran to bring in
        // the 9.
        QTest::qWait(4 * PlaybackSession::kPlayheadIntervalMs);
        QCOMPARE(rig.session->playhead(), 4.0);
    }

    // A reading asked for before a seek describes the place the clip has left. Here it is answered
    // with 2 s after the seek to 60 has finished, and taking it would make the playhead jump back.
    void playheadTickStraddlingASeekIsDropped()
    {
        SessionRig rig;
        rig.installPlaylist(1);
        QVERIFY(rig.play(0));
        // From here on position readings wait until the test answers them.
        rig.engine.setAutomatic(Op::ReadPlayhead, false);
        QVERIFY(rig.waitForCall(Op::ReadPlayhead, 10000));
        rig.session->seek(rig.clip(0), 60, rig.store);
        QVERIFY(rig.waitForCall(Op::Seek));
        rig.engine.finish(Op::Seek);
        QTRY_COMPARE(rig.session->playhead(), 60.0);
        // Several readings may be waiting; finish returns false once none is left.
        while (rig.engine.finish(Op::ReadPlayhead, 2.0)) {
        }
        SessionRig::pump();
        QCOMPARE(rig.session->playhead(), 60.0);
    }

    void heartbeatStoresThePositionWithinTheClip_data()
    {
        QTest::addColumn<double>("enginePosition");
        QTest::addColumn<std::optional<double>>("knownDuration");
        QTest::addColumn<double>("expected");
        // The stored position is kept between 0 and the duration: 95.3 stays, -2 becomes 0 and 130
        // becomes 120.
        QTest::newRow("inside") << 95.3 << std::optional(120.0) << 95.3;
        QTest::newRow("negative") << -2.0 << std::optional(120.0) << 0.0;
        QTest::newRow("past the end") << 130.0 << std::optional(120.0) << 120.0;
        // Without a known duration the range shrinks to 0, so 12 is stored as 0.
        QTest::newRow("duration not known yet") << 12.0 << std::optional<double>() << 0.0;
    }

    void heartbeatStoresThePositionWithinTheClip()
    {
        QFETCH(double, enginePosition);
        QFETCH(std::optional<double>, knownDuration);
        QFETCH(double, expected);
        SessionRig rig(50);
        // The saved position starts at 7, which no row expects, so each row needs a real write to
        // pass.
        rig.install({{QString(), {RigClip{"a.wav", CloudState::Local, EndAction::Stop, 7.0, knownDuration}}}});
        QVERIFY(rig.play(0));
        rig.engine.playhead = enginePosition;
        QTRY_COMPARE(rig.savedPause(rig.clipID(0)), std::optional(expected));
        QCOMPARE(rig.undo.canUndo(), false); // saved positions make no undo step
    }

    // The reading is asked for while the clip plays and answered after the stop. Its 33 must be
    // dropped, because the session is no longer playing when it arrives.
    void heartbeatWritesNothingOnceStopped()
    {
        SessionRig rig(50);
        rig.installPlaylist(1);
        QVERIFY(rig.play(0));
        rig.engine.setAutomatic(Op::ReadPlayhead, false);
        QVERIFY(rig.waitForCall(Op::ReadPlayhead, 10000));
        rig.session->apply(transport::StopAtEnd{}, rig.store);
        while (rig.engine.finish(Op::ReadPlayhead, 33.0)) {
        }
        SessionRig::pump();
        QCOMPARE(rig.savedPause(rig.clipID(0)), std::nullopt);
    }

    // Switching clips while one plays: until the incoming clip's load has finished the session still
    // shows the outgoing clip as playing, while the engine may already report the incoming clip's
    // position. Neither the playhead nor the outgoing clip's saved position may take that reading.
    void ticksDuringALoadOfAnotherClipAreNotTheOutgoingClips()
    {
        SessionRig rig(50);
        rig.installPlaylist(2);
        QVERIFY(rig.play(0));
        rig.engine.setAutomatic(Op::ReadPlayhead, false);
        // Answers every waiting reading with the same position for the given time. The short waits
        // let the event loop run, so that the timers can ask again and the next readings are
        // answered too.
        const auto answerTicksFor = [&rig](double position, int ms) {
            QElapsedTimer elapsed;
            elapsed.start();
            while (elapsed.elapsed() < ms) {
                while (rig.engine.finish(Op::ReadPlayhead, position)) {
                }
                QTest::qWait(20);
            }
        };
        rig.select(1);
        rig.session->togglePlayPause(rig.store);
        QVERIFY(rig.waitForCall(Op::ReadPlayheadForReplacement));
        // First stretch: the switch is still waiting for the outgoing clip's position, and
        // readings of 10 must already be refused.
        answerTicksFor(10.0, 300);
        rig.engine.finish(Op::ReadPlayheadForReplacement, 50);
        QVERIFY(rig.waitForCall(Op::Load));
        answerTicksFor(10.0, 300);
        // The 50 comes from the read made for the switch and must survive the second stretch of
        // 10s, which falls while the load is open.
        QCOMPARE(rig.savedPause(rig.clipID(0)), 50.0);
        // No reading was accepted, so the outgoing clip still shows the start it was played from.
        QCOMPARE(rig.session->playhead(), 0.0);
        QCOMPARE(rig.session->currentClipID(), rig.clipID(0));

        // Readings asked for before the load finished and answered after it are not the outgoing clip's.
        QTest::qWait(150);
        // The wait above let readings pile up unanswered. They were asked for under the outgoing
        // clip and get their answer only after the current clip has changed.
        rig.engine.finish(Op::Load);
        QTRY_COMPARE(rig.session->currentClipID(), rig.clipID(1));
        answerTicksFor(10.0, 300);
        QCOMPARE(rig.savedPause(rig.clipID(0)), 50.0);
        // The incoming clip's own ticks count.
        rig.engine.setAutomatic(Op::ReadPlayhead, true);
        rig.engine.playhead = 10.0;
        // Readings asked for before the switch to automatic answers still wait and have to be
        // answered by hand.
        while (rig.engine.finish(Op::ReadPlayhead, 10.0)) {
        }
        QTRY_COMPARE(rig.session->playhead(), 10.0);
        QTRY_COMPARE(rig.savedPause(rig.clipID(1)), std::optional(10.0));
        // Clip 1 now saves its own 10, while clip 0 keeps the 50 from the switch.
        QCOMPARE(rig.savedPause(rig.clipID(0)), 50.0);
    }

    // Commands for clips the executor cannot load: an id the library does not know is ignored
    // silently, a file that is not local is refused with a message naming why; a local clip is cued.
    void applyOfLoadCommands_data()
    {
        QTest::addColumn<bool>("paused");     // loadPaused, else loadAndPlay
        QTest::addColumn<QString>("clip");    // "unknown", or the cloud state of clip 0
        QTest::addColumn<QString>("refusal"); // the play error shown; empty: none
        QTest::addColumn<bool>("loads");      // the engine is asked to load
        const QString none;
        QTest::newRow("play, unknown id") << false << "unknown" << none << false;
        QTest::newRow("play, remote") << false << "remote"
                                      << "Download this file before playing." << false;
        QTest::newRow("play, missing") << false << "missing"
                                       << "File not found" << false;
        QTest::newRow("play, local") << false << "local" << none << true;
        QTest::newRow("cue, unknown id") << true << "unknown" << none << false;
        QTest::newRow("cue, unreadable") << true << "unreadable"
                                         << "File cannot be read" << false;
        QTest::newRow("cue, local") << true << "local" << none << true;
    }

    void applyOfLoadCommands()
    {
        QFETCH(bool, paused);
        QFETCH(QString, clip);
        QFETCH(QString, refusal);
        QFETCH(bool, loads);
        SessionRig rig;
        rig.install({{QString(), {RigClip{"a.wav", CloudState::Local, EndAction::Loop, 42.0}}}});
        if (clip == QLatin1String("remote"))
            rig.setCloud(0, CloudState::Remote);
        else if (clip == QLatin1String("missing"))
            rig.setCloud(0, CloudState::Missing);
        else if (clip == QLatin1String("unreadable"))
            rig.setCloud(0, CloudState::Unreadable);
        // Taken after the cloud state is set. For the unknown case only the id is then replaced,
        // so everything else in the reference still matches clip 0.
        ClipRef ref = ClipRef::from(rig.clip(0));
        if (clip == QLatin1String("unknown"))
            ref.id = QUuid::createUuid();
        rig.engine.forgetFinishedCalls();
        const quint64 generation = rig.session->commandGeneration();
        if (paused)
            rig.session->apply(transport::LoadPaused{ref, 7.5}, rig.store);
        else
            rig.session->apply(transport::LoadAndPlay{ref, 7.5, true}, rig.store);
        // Lets a call that should not have been made reach the engine before the checks.
        SessionRig::pump();
        QCOMPARE(rig.session->playError().value_or(QString()), refusal);
        // A command that cannot load does not raise the generation either, so it would not make a
        // running command's answer outdated.
        if (!loads) {
            QCOMPARE(rig.engine.calls().size(), 0);
            QCOMPARE(rig.session->commandGeneration(), generation);
            QCOMPARE(rig.session->state(), TransportState::Idle);
            return;
        }
        QVERIFY(rig.completeLoad());
        const FakeAudioEngine::Call load = rig.engine.calls(Op::Load).first();
        // The command's own 7.5 wins over the 42 saved with the clip.
        QCOMPARE(load.request.startSeconds, 7.5);
        QCOMPARE(load.flag, !paused);
        QVERIFY(load.request.looping); // a cue loops as its record says
        QTRY_COMPARE(rig.session->state(), paused ? TransportState::Paused : TransportState::Playing);
        QCOMPARE(rig.session->playhead(), 7.5);
    }

    // With nothing current (or nothing the library still holds) a pause has no fade to run.
    void pauseWithoutACurrentClipPausesAtOnce_data()
    {
        QTest::addColumn<bool>("forgetCurrent");
        QTest::newRow("no current clip") << false;
        QTest::newRow("current clip no longer in the library") << true;
    }

    void pauseWithoutACurrentClipPausesAtOnce()
    {
        QFETCH(bool, forgetCurrent);
        SessionRig rig;
        rig.install({{QString(), {RigClip{"a.wav", CloudState::Local, EndAction::Stop, {}, 120.0, 6.0}}}});
        if (forgetCurrent) {
            QVERIFY(rig.play(0));
            // The session still has this clip as current, but its 6 s fade can no longer be looked
            // up in the library.
            rig.store.forgetClip(rig.clipID(0), false);
        }
        rig.engine.forgetFinishedCalls();
        QSignalSpy fading(rig.session.get(), &PlaybackSession::isFadingChanged);
        rig.session->apply(transport::PauseCurrent{}, rig.store);
        QVERIFY(rig.waitForCall(Op::Pause));
        // A length of 0 means pausing at once, also in the row where the clip had a 6 s fade.
        QCOMPARE(rig.engine.calls(Op::Pause).first().seconds, 0.0);
        QVERIFY(!rig.session->isFading());
        rig.engine.finish(Op::Pause, 30);
        QTRY_VERIFY(!rig.session->timersRunning());
        // No fade ran, so the fading mark was never switched on or off.
        QCOMPARE(fading.size(), 0);
    }

    // A run whose media root was given on the command line remembers nothing: the loaded or moved
    // selection is not written to the settings.
    void selectionIsRememberedOnlyWhileRootsPersist()
    {
        QTemporaryDir elsewhere; // outlives the rig, whose store watches it
        SessionRig rig;
        // The false is what stops the store from keeping its roots, as the next line confirms.
        rig.store.addRoot(QUrl::fromLocalFile(elsewhere.path()), false);
        QVERIFY(!rig.store.persistsRoots());
        rig.installPlaylist(3);
        // The selection changes in three ways here: by a cue, by a step and by a load with sound.
        // The store follows each of them, but none may write the settings key that an ordinary
        // load writes.
        QVERIFY(rig.cue(0, 2.0));
        QCOMPARE(rig.store.selectedClipID(), rig.clipID(0));
        rig.session->step(rig.store, +1);
        QCOMPARE(rig.store.selectedClipID(), rig.clipID(1));
        QVERIFY(rig.play(2));
        QCOMPARE(rig.store.selectedClipID(), rig.clipID(2));
        QVERIFY(!QSettings().contains(kLastSelectedClipKey));
    }

    // Beginning while an activity is held does nothing, so a single end is enough to let it go.
    void playbackActivityNeverStacks()
    {
        SessionRig rig;
        rig.session->endPlaybackActivity(); // without one: nothing
        rig.session->beginPlaybackActivity();
        rig.session->beginPlaybackActivity();
        QCOMPARE(rig.activitiesBegun, 1);
        QVERIFY(rig.session->holdsPlaybackActivity());
        rig.session->endPlaybackActivity();
        QVERIFY(!rig.session->holdsPlaybackActivity());
        rig.installPlaylist(2);
        QVERIFY(rig.play(0));
        QVERIFY(rig.play(1)); // timers restart, the one activity stays
        // One activity was begun by hand above, and one by the first play and kept through the
        // second.
        QCOMPARE(rig.activitiesBegun, 2);
    }
};

QTEST_GUILESS_MAIN(PlaybackSessionCommandsTest)
#include "PlaybackSessionCommandsTest.moc"
