/*
 * Drives a playback session through its transport commands and checks the engine calls, session
 * state and saved pause positions that result. A typical test builds its own SessionRig, installs
 * a playlist, reaches a starting state, forgets the engine calls made so far and then issues the
 * command under test. An engine call stays waiting until the test finishes it, so the usual order
 * is command, waitForCall(), finish(), then a QTRY check, because results reach the session
 * through the event loop. This also lets a test act between two halves of one operation, such as
 * after the old clip's playhead is requested but before the next clip loads.
 */
#include "PlaybackSessionRig.h"

#include "library/SelectionKeys.h"

#include <QtTest>

#include <limits>

// The operator's transport operations on the fake engine: what each one starts from the selection,
// the transport state and the file's availability, and the clip's end action when its audio ran out.
class PlaybackSessionTransportTest : public QObject
{
    Q_OBJECT

public:
    // What one press of Play/Pause may lead to. Nothing and DownloadMessage both mean no engine
    // call and an unchanged state; they differ in whether the download text is set as play error.
    // LoadFromStart and LoadFromSaved differ only in the requested start: 0 against the 42 s both
    // clips are installed with.
    enum class Outcome { Nothing, DownloadMessage, Pause, Resume, LoadFromStart, LoadFromSaved };
    Q_ENUM(Outcome)

private:
    // Brings clip 0 of a two-clip playlist (both saved at 42 s) into the given state.
    static bool bringCurrentInto(SessionRig &rig, const QString &state)
    {
        // Nothing has been opened yet, so the session has no current clip.
        if (state == QLatin1String("none"))
            return true;
        // The remaining states are all reached from playing, so clip 0 must still be local here. A
        // test that wants it remote changes that after this helper returns.
        if (!rig.play(0))
            return false;
        if (state == QLatin1String("playing"))
            return true;
        // play() left clip 0 selected, so the same toggle now pauses it. The engine call comes
        // from queued work, hence the wait before finish(), and Paused shows only after the
        // completion is delivered. The completion carries 50, which is neither 0 nor the installed
        // 42.
        if (state == QLatin1String("paused")) {
            rig.session->togglePlayPause(rig.store);
            if (!rig.waitForCall(Op::Pause) || !rig.engine.finish(Op::Pause, 50))
                return false;
            return QTest::qWaitFor([&rig] { return rig.session->state() == TransportState::Paused; });
        }
        // Applied to the session directly, without an end notification or an engine call to
        // complete, so there is nothing to wait for.
        if (state == QLatin1String("stoppedAtEnd")) {
            rig.session->apply(transport::StopAtEnd{}, rig.store);
            return true;
        }
        // idle with a current clip: the engine gave up on it
        rig.engine.yield(EngineEvent::failed(rig.clipID(0), QStringLiteral("gone")));
        // The failure reaches the session through the event loop, so the change to Idle has to be
        // awaited.
        return QTest::qWaitFor([&rig] { return rig.session->state() == TransportState::Idle; });
    }

private Q_SLOTS:
    void initTestCase() { prepareSessionTests(); }
    // QtTest calls init() before each test function and again before each data row, so rows do not
    // share one reset.
    void init() { resetPrivateState(); }

    // Each row names the state of clip 0, whether clip 0 or clip 1 is selected, the availability
    // given to the selected clip, and the expected outcome.
    void togglePlayPause_data()
    {
        QTest::addColumn<QString>("currentState");
        QTest::addColumn<bool>("selectCurrent");
        QTest::addColumn<CloudState>("cloud");
        QTest::addColumn<Outcome>("outcome");
        const auto row = [](const char *name, const char *state, bool current, CloudState cloud, Outcome outcome) {
            QTest::newRow(name) << QString::fromLatin1(state) << current << cloud << outcome;
        };
        // Pausing does not depend on the file, so a playing clip that has turned remote still
        // pauses. Resuming does, so the same clip is refused once it is paused.
        row("current playing: pause", "playing", true, CloudState::Local, Outcome::Pause);
        row("current playing, now remote: pause", "playing", true, CloudState::Remote, Outcome::Pause);
        row("current paused: resume", "paused", true, CloudState::Local, Outcome::Resume);
        row("current paused, now remote: refused", "paused", true, CloudState::Remote, Outcome::DownloadMessage);
        // The current clip continues in place only from Paused. After a failure or at its end it
        // is loaded again from 0, although it was installed with a saved position of 42.
        row("current idle: from 0", "idle", true, CloudState::Local, Outcome::LoadFromStart);
        row("current at its end: from 0", "stoppedAtEnd", true, CloudState::Local, Outcome::LoadFromStart);
        // Selecting another clip makes the toggle a load, whether the current one is playing,
        // paused or absent, and that load honours the saved position.
        row("other clip while playing: saved position", "playing", false, CloudState::Local, Outcome::LoadFromSaved);
        row("other clip while paused: saved position", "paused", false, CloudState::Local, Outcome::LoadFromSaved);
        row("no current clip: saved position", "none", false, CloudState::Local, Outcome::LoadFromSaved);
        row("other clip remote", "playing", false, CloudState::Remote, Outcome::DownloadMessage);
        // Only Remote brings the download message. For Play/Pause a missing or unreadable file
        // ends without it; playSelectedFromStart() on a missing clip reports an error instead, as
        // a later test shows.
        row("other clip missing: silent", "playing", false, CloudState::Missing, Outcome::Nothing);
        row("other clip unreadable: silent", "none", false, CloudState::Unreadable, Outcome::Nothing);
    }

    void togglePlayPause()
    {
        QFETCH(QString, currentState);
        QFETCH(bool, selectCurrent);
        QFETCH(CloudState, cloud);
        QFETCH(Outcome, outcome);
        SessionRig rig;
        // The clips share the saved position but not the end action: only clip 1 loops. The
        // looping flag of a load request therefore shows that the end action came from the
        // selected clip.
        rig.install({{QString(),
                      {RigClip{"a.wav", CloudState::Local, EndAction::Stop, 42.0},
                       RigClip{"b.wav", CloudState::Local, EndAction::Loop, 42.0}}}});
        QVERIFY(bringCurrentInto(rig, currentState));
        const qsizetype selected = selectCurrent ? 0 : 1;
        // Availability changes only now, because clip 0 had to be local to reach its state. In the
        // row "current paused, now remote" it plays, pauses and only then becomes remote.
        rig.setCloud(selected, cloud);
        rig.select(selected);
        const TransportState before = rig.session->state();
        // Calls made while reaching the state must not count, since the checks below expect either
        // no call at all or take the first load as the one under test.
        rig.engine.forgetFinishedCalls();

        rig.session->togglePlayPause(rig.store);
        // Engine calls are queued, so without running the event loop the check for zero calls
        // would pass even if the command had started something.
        SessionRig::pump();
        const bool refused = rig.session->playError() == QStringLiteral("Download this file before playing.");
        // Compared for every outcome, so a row that expects a pause, resume or load also fails if
        // the download message appears.
        QCOMPARE(refused, outcome == Outcome::DownloadMessage);
        switch (outcome) {
        case Outcome::Nothing:
        case Outcome::DownloadMessage:
            QCOMPARE(rig.engine.calls().size(), 0);
            QCOMPARE(rig.session->state(), before);
            break;
        case Outcome::Pause:
            QVERIFY(rig.engine.isWaiting(Op::Pause));
            break;
        case Outcome::Resume:
            QVERIFY(rig.engine.isWaiting(Op::Resume));
            break;
        case Outcome::LoadFromStart:
        case Outcome::LoadFromSaved: {
            // Finishes the playhead read first if there is one, then the load. Finished calls stay
            // on record until forgotten, so the request can still be inspected afterwards.
            QVERIFY(rig.completeLoad());
            const FakeAudioEngine::Call load = rig.engine.calls(Op::Load).first();
            QCOMPARE(load.request.clipID, rig.clipID(selected));
            QCOMPARE(load.request.startSeconds, outcome == Outcome::LoadFromStart ? 0.0 : 42.0);
            QCOMPARE(load.request.looping, selected == 1);
            // Only a clip that plays has its position kept before another one opens.
            QCOMPARE(rig.engine.count(Op::ReadPlayheadForReplacement),
                     currentState == QLatin1String("playing") ? 1 : 0);
            // The load is finished, but the session learns of it through the event loop, so
            // Playing may show a little later.
            QTRY_COMPARE(rig.session->state(), TransportState::Playing);
            break;
        }
        }
    }

    // Covers two ways of having no playable selection: nothing selected, for both play commands,
    // and an ID unknown to the store. Neither may call the engine or leave an error message.
    void togglePlayPauseWithoutSelectionDoesNothing()
    {
        SessionRig rig;
        rig.installPlaylist(1);
        rig.engine.forgetFinishedCalls();
        rig.session->togglePlayPause(rig.store);
        rig.session->playSelectedFromStart(rig.store);
        rig.store.setSelectedClipID(QUuid::createUuid()); // a clip the library does not hold
        rig.session->togglePlayPause(rig.store);
        SessionRig::pump();
        QCOMPARE(rig.engine.calls().size(), 0);
        QCOMPARE(rig.session->playError(), std::nullopt);
    }

    // While the session is not playing, step() changes only the store's selection; the cued clip
    // stays current and paused.
    void stepWhileNotPlayingMovesTheSelection()
    {
        SessionRig rig;
        rig.installPlaylist(3);
        QVERIFY(rig.cue(0, 1.0));
        rig.engine.forgetFinishedCalls();
        // The selection now differs from the current clip 0. The step must count from the
        // selection, giving 1 + 1 = 2; counting from the current clip would give 1.
        rig.select(1);
        rig.session->step(rig.store, +1);
        QCOMPARE(rig.store.selectedClipID(), rig.clipID(2));
        // The move is also written to the settings, as the clip's ID string under the
        // last-selected key.
        QCOMPARE(QSettings().value(kLastSelectedClipKey).toString(), uuidString(rig.clipID(2)));
        rig.session->step(rig.store, +1); // the last row: no wrap-around
        QCOMPARE(rig.store.selectedClipID(), rig.clipID(2));
        rig.session->step(rig.store, -1);
        QCOMPARE(rig.store.selectedClipID(), rig.clipID(1));
        SessionRig::pump();
        QCOMPARE(rig.engine.calls().size(), 0);
        QCOMPARE(rig.session->state(), TransportState::Paused);

        // A selected clip outside the selected folder does not move.
        rig.store.setSelectedFolderRelPath(rig.path(QStringLiteral("elsewhere")));
        rig.session->moveSelection(rig.store, +1);
        QCOMPARE(rig.store.selectedClipID(), rig.clipID(1));
    }

    // While playing, a step looks for the nearest local clip in its direction, at most 32 rows
    // away. In "LRRL" from 0 it passes rows 1 and 2 and starts 3.
    void stepWhilePlaying_data()
    {
        QTest::addColumn<QString>("playlist"); // L local, R remote, M missing
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("expected"); // -1: nothing starts
        QTest::newRow("next skips two remote clips") << "LRRL" << 0 << 1 << 3;
        QTest::newRow("previous") << "LRL" << 2 << -1 << 0;
        QTest::newRow("previous on the first clip") << "LL" << 0 << -1 << -1;
        QTest::newRow("next on the last clip") << "LL" << 1 << 1 << -1;
        // The two boundary rows: with 31 remote clips between, the local one sits at index 1 + 31
        // = 32, just within reach; with 32 missing clips it sits at 33 and nothing starts.
        QTest::newRow("next local 32 rows away") << QString("L" + QString(31, 'R') + "L") << 0 << 1 << 32;
        QTest::newRow("next local 33 rows away") << QString("L" + QString(32, 'M') + "L") << 0 << 1 << -1;
    }

    // Plays the row's current clip, steps once, and checks either the load that follows or that
    // playback goes on undisturbed.
    void stepWhilePlaying()
    {
        QFETCH(QString, playlist);
        QFETCH(int, current);
        QFETCH(int, delta);
        QFETCH(int, expected);
        SessionRig rig;
        QList<RigClip> clips;
        for (qsizetype i = 0; i < playlist.size(); ++i) {
            const CloudState cloud = playlist[i] == 'L'   ? CloudState::Local
                                     : playlist[i] == 'R' ? CloudState::Remote
                                                          : CloudState::Missing;
            // Each clip saves a different position, 10 plus its index, so the start position alone
            // tells which clip's record was used. For "LRRL" the expected clip 3 must start at 13.
            clips.append(RigClip{QStringLiteral("c%1.wav").arg(i), cloud, EndAction::Stop, 10.0 + double(i)});
        }
        rig.install({{QString(), clips}});
        QVERIFY(rig.play(current));
        rig.engine.forgetFinishedCalls();
        rig.session->step(rig.store, delta);
        SessionRig::pump();
        // Without a target the step is not an error and not a stop: the current clip simply keeps
        // playing, with no engine call made.
        if (expected < 0) {
            QCOMPARE(rig.engine.calls().size(), 0);
            QCOMPARE(rig.session->currentClipID(), rig.clipID(current));
            QCOMPARE(rig.session->state(), TransportState::Playing);
            return;
        }
        QVERIFY(rig.completeLoad());
        const FakeAudioEngine::Call load = rig.engine.calls(Op::Load).first();
        QCOMPARE(load.request.clipID, rig.clipID(expected));
        QCOMPARE(load.request.startSeconds, 10.0 + expected); // from its saved position
        QTRY_COMPARE(rig.session->currentClipID(), rig.clipID(expected));
    }

    // Starting from the beginning reloads even the clip that is already playing and ignores its
    // saved 42. Its loop setting still goes into the request.
    void playSelectedFromStartRestartsThePlayingClip()
    {
        SessionRig rig;
        rig.install(
            {{QString(),
              {RigClip{"a.wav", CloudState::Local, EndAction::Loop, 42.0}, RigClip{"b.wav", CloudState::Missing}}}});
        QVERIFY(rig.play(0));
        rig.engine.forgetFinishedCalls();
        rig.session->playSelectedFromStart(rig.store);
        QVERIFY(rig.waitForCall(Op::Load));
        QCOMPARE(rig.engine.calls(Op::Load).first().request.startSeconds, 0.0);
        QVERIFY(rig.engine.calls(Op::Load).first().request.looping);
        QCOMPARE(rig.engine.count(Op::ReadPlayheadForReplacement), 0); // the same clip is not "another" clip

        // The first load is still unfinished here. A missing clip is turned down with a message,
        // where Play/Pause would have stayed silent about it.
        rig.select(1);
        rig.session->playSelectedFromStart(rig.store);
        QCOMPARE(rig.session->playError(), QStringLiteral("File not found"));
    }

    // Return and a cue on a clip that cannot play here say why: only a cloud placeholder asks for a
    // download; a deleted file or one that cannot be read is named as its row names it.
    void notLocalClipSaysWhy_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        QTest::newRow("in the cloud") << "remote"
                                      << "Download this file before playing.";
        QTest::newRow("deleted from disk") << "deleted"
                                           << "File not found";
        QTest::newRow("cannot be read") << "unreadable"
                                        << "File cannot be read";
    }

    // Runs each row twice, once as play from start and once as a seek, with a fresh rig so that no
    // error or call carries over. Both commands must give the same text and leave the engine
    // alone.
    void notLocalClipSaysWhy()
    {
        QFETCH(QString, file);
        QFETCH(QString, message);
        for (const bool viaCue : {false, true}) {
            SessionRig rig;
            rig.install({{QString(), {RigClip{"a.wav"}, RigClip{"b.wav"}}}});
            if (file == QLatin1String("deleted")) {
                // The state a scan gives the clip once its file is gone.
                QVERIFY(QFile::remove(rig.clip(1).url.toLocalFile()));
                // The availability is worked out from the disk after the file is removed, so this
                // row also covers how a vanished file is classified, not just how a given state is
                // worded.
                rig.setCloud(1, cloudState(rig.clip(1).url));
            } else {
                rig.setCloud(1, file == QLatin1String("remote") ? CloudState::Remote : CloudState::Unreadable);
            }
            rig.select(1);
            rig.engine.forgetFinishedCalls();
            // Clip 1 is not the current clip, so this seek takes the cue path. It names its clip
            // itself, while playSelectedFromStart() depends on the selection made above.
            if (viaCue)
                rig.session->seek(rig.clip(1), 3, rig.store);
            else
                rig.session->playSelectedFromStart(rig.store);
            SessionRig::pump();
            QCOMPARE(rig.session->playError(), std::optional<QString>(message));
            QCOMPARE(rig.engine.calls().size(), 0);
        }
    }

    // Recue goes to 0 and keeps sound only if the clip was playing. From the end it leads to
    // Paused, not back to the stopped-at-end state.
    void recue_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("play");
        QTest::newRow("playing stays playing") << "playing" << true;
        QTest::newRow("at its end: paused at 0") << "stoppedAtEnd" << false;
        QTest::newRow("paused: paused at 0") << "paused" << false;
    }

    void recue()
    {
        QFETCH(QString, state);
        QFETCH(bool, play);
        SessionRig rig;
        rig.install({{QString(), {RigClip{"a.wav", CloudState::Local, EndAction::Stop, 42.0}, RigClip{"b.wav"}}}});
        QVERIFY(bringCurrentInto(rig, state));
        rig.session->recue(rig.store);
        QVERIFY(rig.waitForCall(Op::Seek));
        const FakeAudioEngine::Call seek = rig.engine.calls(Op::Seek).first();
        QCOMPARE(seek.seconds, 0.0);
        // The flag tells the engine whether to play after the seek; it must match the state before
        // the recue.
        QCOMPARE(seek.flag, play);
        rig.engine.finish(Op::Seek);
        QTRY_COMPARE(rig.session->playhead(), 0.0);
        QCOMPARE(rig.session->state(), play ? TransportState::Playing : TransportState::Paused);
        // A recue that ends paused saves an explicit 0. That differs from a stop or a natural end,
        // which leave no saved position at all.
        if (!play)
            QCOMPARE(rig.savedPause(rig.clipID(0)), 0.0);
    }

    // An unchanged generation shows that no command was issued at all, which is stricter than
    // seeing no engine call.
    void recueWithoutCurrentClipDoesNothing()
    {
        SessionRig rig;
        rig.installPlaylist(1);
        const quint64 generation = rig.session->commandGeneration();
        rig.session->recue(rig.store);
        QCOMPARE(rig.session->commandGeneration(), generation);
    }

    // Stops the session while a switch from clip 0 to clip 1 is half done. The stop must clear the
    // current clip at once, and the older command must have no effect when its engine call
    // completes later.
    void stopImmediatelyClearsAndSupersedes()
    {
        SessionRig rig;
        rig.install({{QString(), {RigClip{"a.wav", CloudState::Local, EndAction::Stop, 42.0}, RigClip{"b.wav"}}}});
        QVERIFY(rig.play(0));
        rig.engine.playhead = 50;
        // The session picks up the engine's playhead while the event loop runs. Waiting for 50
        // first gives the later check for 0 a value to clear.
        QTRY_COMPARE(rig.session->playhead(), 50.0);
        rig.engine.forgetFinishedCalls();
        rig.select(1);
        rig.session->togglePlayPause(rig.store); // a load still in flight when the stop comes
        // The switch is now between its two halves: the position of clip 0 has been requested, and
        // clip 1 is not loading yet.
        QVERIFY(rig.waitForCall(Op::ReadPlayheadForReplacement));
        rig.session->stopImmediately(rig.store);
        // These checks come straight after the call without running the event loop, so the
        // session's own state must be cleared synchronously. Only the engine's stop is awaited,
        // further down.
        QCOMPARE(rig.session->state(), TransportState::Idle);
        QCOMPARE(rig.session->currentClipID(), std::nullopt);
        QCOMPARE(rig.session->currentFolderRelPath(), std::nullopt);
        QCOMPARE(rig.session->nowPlayingFolderName(), std::nullopt);
        QCOMPARE(rig.session->playhead(), 0.0);
        QCOMPARE(rig.session->duration(), 120.0); // kept
        QVERIFY(!rig.session->timersRunning());
        QVERIFY(!rig.session->holdsPlaybackActivity());
        QCOMPARE(rig.savedPause(rig.clipID(0)), std::nullopt);
        QTRY_COMPARE(rig.engine.count(Op::Stop), 1);
        // The late answer of 50 belongs to the superseded switch. If it were still acted on, clip
        // 1 would load after the stop and clip 0 would get 50 back as its saved position.
        rig.engine.finish(Op::ReadPlayheadForReplacement, 50);
        SessionRig::pump();
        QCOMPARE(rig.engine.count(Op::Load), 0);
        QCOMPARE(rig.savedPause(rig.clipID(0)), std::nullopt);

        // Next time the clip starts from its beginning.
        rig.select(0);
        rig.session->togglePlayPause(rig.store);
        QVERIFY(rig.waitForCall(Op::Load));
        QCOMPARE(rig.engine.calls(Op::Load).last().request.startSeconds, 0.0);
    }

    // A target below 0 or not a number becomes 0, and one past the known duration becomes that
    // duration, so 500 of 300 gives 300. Without a known duration there is no upper limit and 500
    // passes unchanged.
    void seekClampsTheTarget_data()
    {
        QTest::addColumn<double>("requested");
        QTest::addColumn<std::optional<double>>("knownDuration");
        QTest::addColumn<double>("expected");
        QTest::newRow("before the start") << -5.0 << std::optional(300.0) << 0.0;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << std::optional(300.0) << 0.0;
        QTest::newRow("past the known end") << 500.0 << std::optional(300.0) << 300.0;
        QTest::newRow("no known end") << 500.0 << std::optional<double>() << 500.0;
    }

    // The clamped value must appear both in the engine request and, after completion, as the
    // session's playhead.
    void seekClampsTheTarget()
    {
        QFETCH(double, requested);
        QFETCH(std::optional<double>, knownDuration);
        QFETCH(double, expected);
        SessionRig rig;
        rig.install({{QString(), {RigClip{"a.wav", CloudState::Local, EndAction::Stop, {}, knownDuration}}}});
        QVERIFY(rig.play(0));
        rig.session->seek(rig.clip(0), requested, rig.store);
        QVERIFY(rig.waitForCall(Op::Seek));
        QCOMPARE(rig.engine.calls(Op::Seek).first().seconds, expected);
        QVERIFY(rig.engine.calls(Op::Seek).first().flag); // playing stays playing
        rig.engine.finish(Op::Seek);
        QTRY_COMPARE(rig.session->playhead(), expected);
        QCOMPARE(rig.session->state(), TransportState::Playing);
    }

    // A seek in a clip that is not current switches to it without sound. The playing clip's
    // position is read and saved first, then the other clip loads at the requested time and ends
    // up paused there.
    void seekInAnotherClipCuesIt()
    {
        SessionRig rig;
        rig.installPlaylist(2);
        QVERIFY(rig.play(0));
        rig.engine.forgetFinishedCalls();
        rig.session->seek(rig.clip(1), 33, rig.store);
        QVERIFY(rig.waitForCall(Op::ReadPlayheadForReplacement));
        // The completion supplies 17 as the place where clip 0 stands, and that value must be
        // saved by the time the load of clip 1 is requested.
        rig.engine.finish(Op::ReadPlayheadForReplacement, 17);
        QVERIFY(rig.waitForCall(Op::Load));
        QCOMPARE(rig.savedPause(rig.clipID(0)), 17.0);
        const FakeAudioEngine::Call load = rig.engine.calls(Op::Load).first();
        QCOMPARE(load.request.startSeconds, 33.0);
        // The flag is false because a cue loads without starting playback.
        QCOMPARE(load.flag, false);
        rig.engine.finish(Op::Load);
        QTRY_COMPARE(rig.session->state(), TransportState::Paused);
        QCOMPARE(rig.session->currentClipID(), rig.clipID(1));
        QCOMPARE(rig.session->playhead(), 33.0);
        QCOMPARE(rig.savedPause(rig.clipID(1)), 33.0);

        // The direct cue() follows the same availability rule: clip 0, now remote, is refused with
        // the download message.
        rig.setCloud(0, CloudState::Remote);
        rig.session->cue(rig.clip(0), 3, rig.store);
        QCOMPARE(rig.session->playError(), QStringLiteral("Download this file before playing."));
    }

    // The end-action table: which command follows a clip that played to its end, with the look-ahead
    // of "next" over at most 32 clips.
    void endedNaturally_data()
    {
        // Playlist letters: S stop, N next, O loop (all local); R remote, M missing, U unreadable.
        QTest::addColumn<QString>("playlist");
        QTest::addColumn<int>("ended");
        QTest::addColumn<int>("expected"); // index loaded from 0; -1 stopped at the end; -2 nothing
        QTest::newRow("stop") << "SN" << 0 << -1;
        QTest::newRow("loop") << "ON" << 0 << -2;
        QTest::newRow("next") << "NS" << 0 << 1;
        QTest::newRow("next as the last clip: no wrap-around") << "SN" << 1 << -1;
        // Missing and unreadable clips are passed over like remote ones: indices 1 to 3 are
        // skipped and 4 starts. Its own loop setting then applies to the new load.
        QTest::newRow("next skips three to a looping fourth") << "NRMUO" << 0 << 4;
        QTest::newRow("next: only remote clips follow") << "NRR" << 0 << -1;
        // Here 31 clips are skipped and the target is at 1 + 31 = 32. In the next row it is at 33,
        // and the local clips behind it must not be reached either, so playback stops at the end.
        QTest::newRow("next: local clip 32 after")
            << QString("N" + QString(31, 'R') + "S" + QString(17, 'S')) << 0 << 32;
        QTest::newRow("next: local clip 33 after")
            << QString("N" + QString(32, 'R') + "S" + QString(16, 'S')) << 0 << -1;
        QTest::newRow("next from the middle") << "SSNRS" << 2 << 4;
    }

    // Plays the clip at the ended index, reports its end to the session directly, and checks which
    // of three results follows: stopped at the end, left looping, or the next clip loaded from 0.
    void endedNaturally()
    {
        QFETCH(QString, playlist);
        QFETCH(int, ended);
        QFETCH(int, expected);
        SessionRig rig;
        QList<RigClip> clips;
        for (qsizetype i = 0; i < playlist.size(); ++i) {
            RigClip clip{QStringLiteral("c%1.wav").arg(i)};
            const QChar letter = playlist[i];
            clip.cloud = letter == 'R'   ? CloudState::Remote
                         : letter == 'M' ? CloudState::Missing
                         : letter == 'U' ? CloudState::Unreadable
                                         : CloudState::Local;
            clip.endAction = letter == 'N' ? EndAction::Next : letter == 'O' ? EndAction::Loop : EndAction::Stop;
            clip.pause = 42.0; // "next" starts a clip from 0 whatever it saved
            clips.append(clip);
        }
        rig.install({{QString(), clips}});
        QVERIFY(rig.play(ended));
        rig.engine.forgetFinishedCalls();
        // Set before the end is reported, so that the position read for a following clip, or shown
        // when stopped, is the full 120 s duration.
        rig.engine.playhead = 120.0; // where the finished clip stands
        rig.session->handleEndedNaturally(rig.clipID(ended), rig.store);
        SessionRig::pump();
        // Whatever follows, the finished clip starts from its beginning next time.
        QCOMPARE(rig.savedPause(rig.clipID(ended)), std::nullopt);
        // Stopping at the end keeps the playhead at 120 and the clip's place on show, but timers
        // and the sleep-preventing activity must be released.
        if (expected == -1) {
            QCOMPARE(rig.session->state(), TransportState::StoppedAtEnd);
            QCOMPARE(rig.session->playhead(), 120.0);
            QVERIFY(!rig.session->timersRunning());
            QVERIFY(!rig.session->holdsPlaybackActivity());
            QCOMPARE(rig.engine.calls().size(), 0);
            return;
        }
        // A looping clip needs no new command, as its load request already told the engine to
        // loop; the session only has to stay in Playing.
        if (expected == -2) {
            QCOMPARE(rig.session->state(), TransportState::Playing);
            QCOMPARE(rig.engine.calls().size(), 0);
            return;
        }
        // Completes the playhead read at 120 as well as the load. A position at the very end must
        // not be stored as a pause.
        QVERIFY(rig.completeLoad());
        const FakeAudioEngine::Call load = rig.engine.calls(Op::Load).first();
        QCOMPARE(load.request.clipID, rig.clipID(expected));
        QCOMPARE(load.request.startSeconds, 0.0);
        QCOMPARE(load.request.looping, playlist[expected] == 'O');
        QTRY_COMPARE(rig.session->currentClipID(), rig.clipID(expected));
        QCOMPARE(rig.session->state(), TransportState::Playing);
        // The finished clip, paused at its end before the next one opened, keeps no position.
        QCOMPARE(rig.savedPause(rig.clipID(ended)), std::nullopt);
    }

    void endedNaturallyIsDroppedUnlessItMatches_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("another clip") << "other";
        QTest::newRow("paused") << "paused";
        QTest::newRow("fading") << "fading";
        QTest::newRow("no longer in the library") << "forgotten";
    }

    // An end notification counts only for the current clip, while it is playing and known to the
    // store. Both clips have the stop action, so one accepted by mistake would show as a change of
    // state.
    void endedNaturallyIsDroppedUnlessItMatches()
    {
        QFETCH(QString, situation);
        SessionRig rig;
        rig.install(
            {{QString(), {RigClip{"a.wav", CloudState::Local, EndAction::Stop, {}, 120.0, 4.0}, RigClip{"b.wav"}}}});
        QVERIFY(rig.play(0));
        const QUuid current = rig.clipID(0);
        QUuid id = current;
        if (situation == QLatin1String("other")) {
            id = rig.clipID(1);
        } else if (situation == QLatin1String("forgotten")) {
            // The clip leaves the store while the session still has it as current, so its end
            // action can no longer be looked up.
            rig.store.forgetClip(current, false);
            rig.engine.forgetFinishedCalls();
        } else {
            // Both remaining situations start with a pause request. For "fading" the engine call
            // is left waiting, so the notification arrives before the pause has completed; for
            // "paused" it is finished at 30 first.
            rig.session->togglePlayPause(rig.store);
            QVERIFY(rig.waitForCall(Op::Pause));
            if (situation == QLatin1String("paused")) {
                rig.engine.finish(Op::Pause, 30);
                QTRY_COMPARE(rig.session->state(), TransportState::Paused);
            }
        }
        const TransportState before = rig.session->state();
        rig.session->handleEndedNaturally(id, rig.store);
        SessionRig::pump();
        QCOMPARE(rig.session->state(), before);
        QCOMPARE(rig.session->currentClipID(), current);
        if (situation == QLatin1String("forgotten"))
            QCOMPARE(rig.engine.calls().size(), 0);
    }

    // The operator pressed Next just before the clip ran out: the end notification arrives while that
    // load is under way and must not replace it with the end action's own choice.
    void endedNaturallyDuringTheOperatorsLoadIsDropped()
    {
        // Both commands would choose clip 1, so the start position tells them apart: the
        // operator's step uses the saved 42, while the end action would start from 0.
        SessionRig rig;
        rig.install({{QString(),
                      {RigClip{"a.wav", CloudState::Local, EndAction::Next},
                       RigClip{"b.wav", CloudState::Local, EndAction::Stop, 42.0}}}});
        QVERIFY(rig.play(0));
        rig.engine.forgetFinishedCalls();
        rig.session->step(rig.store, +1);
        QVERIFY(rig.waitForCall(Op::ReadPlayheadForReplacement));
        const quint64 generation = rig.session->commandGeneration();
        rig.session->handleEndedNaturally(rig.clipID(0), rig.store);
        // The generation must not move: a new command would supersede the operator's load, which
        // is still waiting for the old clip's playhead.
        QCOMPARE(rig.session->commandGeneration(), generation);
        rig.engine.finish(Op::ReadPlayheadForReplacement, 120);
        QVERIFY(rig.waitForCall(Op::Load));
        QCOMPARE(rig.engine.calls(Op::Load).first().request.startSeconds, 42.0);
        rig.engine.finish(Op::Load);
        QTRY_COMPARE(rig.session->currentClipID(), rig.clipID(1));
        QCOMPARE(rig.session->state(), TransportState::Playing);
        // A single load proves that the end action did not add one of its own after the
        // operator's.
        QCOMPARE(rig.engine.count(Op::Load), 1);
        QCOMPARE(rig.savedPause(rig.clipID(0)), std::nullopt); // paused at its end: nothing to keep
    }
};

// Provides a main() with a QCoreApplication and no GUI; the event loop it allows is what the
// pumping and waiting rely on. The moc file is included after the class because the Q_OBJECT class
// is defined in this source file.
QTEST_GUILESS_MAIN(PlaybackSessionTransportTest)
#include "PlaybackSessionTransportTest.moc"
