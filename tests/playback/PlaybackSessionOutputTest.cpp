/*
 * Runs a playback session against a fake audio engine and a device list that the tests set, then
 * compares what the session reports, what QSettings holds and which calls the engine received. A
 * SessionRig is built in each test, while init() resets the saved state beforehand, so a choice
 * written by one test does not reach the next. Session work reaches the engine asynchronously,
 * which is why tests pump or wait before they inspect its calls. Where the order of events
 * matters, automatic completion of an operation is switched off, and the test then finishes or
 * fails the waiting call itself.
 */
#include "PlaybackSessionRig.h"

#include <QtTest>

// Where the sound goes and how loud it is: the device list and the output choice with undo and
// persistence, binding the engine and its failures, the master volume, and the current clip's live
// settings.
class PlaybackSessionOutputTest : public QObject
{
    Q_OBJECT

    static QList<std::optional<QString>> boundUIDs(const FakeAudioEngine &engine)
    {
        // Keeps the order of the calls, so first() and last() on the result mean the earliest and
        // the latest binding. An entry without a value stands for following the system default.
        QList<std::optional<QString>> uids;
        for (const FakeAudioEngine::Call &call : engine.calls(Op::BindOutputDevice))
            uids.append(call.uid);
        return uids;
    }

    // Builds devices from a comma-separated list: "a,b" gives two. SkipEmptyParts makes "" an
    // empty list instead of one device with an empty UID, which the "no devices" row depends on.
    static QList<OutputDeviceInfo> deviceList(const QString &uids)
    {
        QList<OutputDeviceInfo> list;
        for (const QString &uid : uids.split(QLatin1Char(','), Qt::SkipEmptyParts))
            list.append(SessionRig::device(qPrintable(uid)));
        return list;
    }

private Q_SLOTS:
    void initTestCase() { prepareSessionTests(); }
    // Qt Test calls this before each test function and again before each data row, so rows that
    // save a device choice do not affect the rows after them.
    void init() { resetPrivateState(); }

    void creationReadsTheSavedChoices()
    {
        // Both values must be in place before the rig exists, because the session reads them while
        // it is being created.
        QSettings().setValue(PlaybackSession::kMasterVolumeKey, 0.4f);
        QSettings().setValue(PlaybackSession::kOutputDeviceKey, QStringLiteral("bellwick_b"));
        SessionRig rig;
        QCOMPARE(rig.session->masterVolume(), 0.4f);
        QCOMPARE(rig.session->outputDeviceUID(), QStringLiteral("bellwick_b"));
        // This is the rig's starting list, with bellwick_a as the default. Tests that set no
        // devices of their own rely on bellwick_b being present and not being the default.
        QCOMPARE(rig.session->devices(), deviceList("bellwick_a,bellwick_b"));
        QCOMPARE(rig.session->defaultOutputUID(), QStringLiteral("bellwick_a"));
        // The setter's binding and the creation's own binding.
        QCOMPARE(boundUIDs(rig.engine),
                 (QList<std::optional<QString>>{QStringLiteral("bellwick_b"), QStringLiteral("bellwick_b")}));
        // Unlike the binding, which happens twice during creation, the volume is pushed once.
        QCOMPARE(rig.engine.calls(Op::SetMasterVolume).size(), 1);
        QCOMPARE(rig.engine.calls(Op::SetMasterVolume).first().value, 0.4f);
        QCOMPARE(rig.session->outputStatusText(), QStringLiteral("Audio output available: Sink bellwick_b"));
    }

    void creationWithoutSavedChoices()
    {
        SessionRig rig;
        // With nothing saved, the volume falls back to full and the output to the system default.
        QCOMPARE(rig.session->masterVolume(), 1.0f);
        QCOMPARE(rig.session->outputDeviceUID(), std::nullopt);
        QVERIFY(!QSettings().contains(PlaybackSession::kMasterVolumeKey)); // not written back
        // The engine is told "no choice" and not the UID of the current default, bellwick_a,
        // although the session knows it.
        QCOMPARE(boundUIDs(rig.engine), (QList<std::optional<QString>>{std::nullopt, std::nullopt}));
    }

    void selectOutputDeviceWithUndoAndRedo()
    {
        SessionRig rig;
        // Creation has already bound the engine. Dropping those calls lets the checks below count
        // from zero.
        rig.engine.forgetFinishedCalls();
        rig.session->selectOutputDevice(std::nullopt, &rig.undo); // already the system default
        SessionRig::pump();
        // Choosing what is already chosen does nothing at all: no engine call and no undo step
        // that would appear to have no effect.
        QCOMPARE(rig.engine.calls().size(), 0);
        QVERIFY(!rig.undo.canUndo());

        rig.session->selectOutputDevice(QStringLiteral("bellwick_b"), &rig.undo);
        SessionRig::pump();
        QCOMPARE(QSettings().value(PlaybackSession::kOutputDeviceKey).toString(), QStringLiteral("bellwick_b"));
        // One selection leads to exactly one binding, in contrast to the two made at creation.
        QCOMPARE(boundUIDs(rig.engine), (QList<std::optional<QString>>{QStringLiteral("bellwick_b")}));
        QCOMPARE(rig.undo.undoActionName(), QStringLiteral("Audio Output"));

        rig.undo.undo();
        SessionRig::pump();
        QCOMPARE(rig.session->outputDeviceUID(), std::nullopt);
        // Going back to the system default removes the key instead of storing an empty value, so a
        // session created later finds no saved choice.
        QVERIFY(!QSettings().contains(PlaybackSession::kOutputDeviceKey));
        QCOMPARE(boundUIDs(rig.engine).last(), std::nullopt);
        QCOMPARE(rig.undo.redoActionName(), QStringLiteral("Audio Output"));

        rig.undo.redo();
        SessionRig::pump();
        QCOMPARE(rig.session->outputDeviceUID(), QStringLiteral("bellwick_b"));
        QCOMPARE(boundUIDs(rig.engine).last(), QStringLiteral("bellwick_b"));
    }

    // Rows cover which device counts, the chosen one or else the default, and when it counts as
    // available: it has to be in the list and must not be the placeholder. The values in a row
    // must follow the order of the columns.
    void outputStatus_data()
    {
        QTest::addColumn<QString>("devices");
        QTest::addColumn<std::optional<QString>>("defaultUID");
        QTest::addColumn<std::optional<QString>>("chosen");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("text");
        // The cells need the exact column type. A bare std::nullopt has a type of its own and
        // would not match the column, so typed helpers supply both the empty and the filled
        // values.
        const auto none = std::optional<QString>();
        const auto uid = [](const char *text) { return std::optional(QString::fromLatin1(text)); };
        QTest::newRow("system default") << "bellwick_a,bellwick_b" << uid("bellwick_a") << none << true
                                        << "Audio output available: Sink bellwick_a";
        // The choice wins over the default: bellwick_a is the default, yet the text names
        // bellwick_b.
        QTest::newRow("chosen device") << "bellwick_a,bellwick_b" << uid("bellwick_a") << uid("bellwick_b") << true
                                       << "Audio output available: Sink bellwick_b";
        // A missing choice is reported as unavailable even though the default, bellwick_a, is
        // present. The status does not quietly switch to the default.
        QTest::newRow("chosen device missing")
            << "bellwick_a" << uid("bellwick_a") << uid("bellwick_b") << false << "Selected audio output unavailable";
        // A device in the list is not enough. With no choice and no default UID, there is nothing
        // to look up.
        QTest::newRow("default unreadable")
            << "bellwick_a" << none << none << false << "Selected audio output unavailable";
        // The reverse case: a default UID is known, but the list has no device with that UID.
        QTest::newRow("no devices") << "" << uid("bellwick_a") << none << false << "Selected audio output unavailable";
        // The server's stand-in when it has no sound card plays to nowhere.
        QTest::newRow("only the server's placeholder")
            << "auto_null" << uid("auto_null") << none << false << "Selected audio output unavailable";
        // Here a real default exists, but the explicit choice of the placeholder still decides the
        // status.
        QTest::newRow("placeholder chosen") << "bellwick_a,auto_null" << uid("bellwick_a") << uid("auto_null") << false
                                            << "Selected audio output unavailable";
    }

    void outputStatus()
    {
        QFETCH(QString, devices);
        QFETCH(std::optional<QString>, defaultUID);
        QFETCH(std::optional<QString>, chosen);
        QFETCH(bool, available);
        QFETCH(QString, text);
        SessionRig rig;
        rig.devices.set(deviceList(devices), defaultUID);
        // Changing the fake list does not tell the session by itself. Refreshing here avoids
        // waiting for the poll.
        rig.session->refreshDevices();
        // Passing no undo stack applies the choice without recording a step. In rows where nothing
        // is chosen, this call changes nothing, as the session already follows the default.
        rig.session->selectOutputDevice(chosen, nullptr);
        SessionRig::pump();
        QCOMPARE(rig.session->isOutputAvailable(), available);
        QCOMPARE(rig.session->outputStatusText(), text);
    }

    void failedBindingShowsUntilABindingSucceeds()
    {
        SessionRig rig;
        // From here a binding stays open until the test settles it. The bindings made at creation
        // came earlier and are not affected.
        rig.engine.setAutomatic(Op::BindOutputDevice, false);
        rig.session->selectOutputDevice(QStringLiteral("bellwick_b"), nullptr);
        QVERIFY(rig.waitForCall(Op::BindOutputDevice));
        rig.engine.fail(Op::BindOutputDevice, QStringLiteral("Device busy"));
        QTRY_COMPARE(rig.session->outputError(), QStringLiteral("Could not open audio output: Device busy"));
        // bellwick_b is still in the device list, so the failed binding alone makes the output
        // unavailable, and its message takes the place of the usual status text.
        QVERIFY(!rig.session->isOutputAvailable());
        QCOMPARE(rig.session->outputStatusText(), QStringLiteral("Could not open audio output: Device busy"));
        QCOMPARE(rig.session->state(), TransportState::Idle); // nothing played: the transport is left alone

        // Choosing another device starts a new binding. Its success, not the choice itself, is
        // what the test waits for before the error has to be gone.
        rig.session->selectOutputDevice(QStringLiteral("bellwick_a"), nullptr);
        QVERIFY(rig.waitForCall(Op::BindOutputDevice));
        rig.engine.finish(Op::BindOutputDevice);
        QTRY_COMPARE(rig.session->outputError(), std::nullopt);
        QVERIFY(rig.session->isOutputAvailable());
    }

    // A binding that fails while a clip plays leaves the engine silent: the session holds the clip
    // where the sound stopped instead of showing it playing.
    void failedBindingWhilePlayingHoldsTheClip()
    {
        SessionRig rig;
        rig.installPlaylist(1);
        QVERIFY(rig.play(0));
        rig.engine.setAutomatic(Op::BindOutputDevice, false);
        // The position the fake engine reports. A value well away from zero shows that the session
        // took it from the engine when the binding failed.
        rig.engine.playhead = 12.5;
        rig.session->selectOutputDevice(QStringLiteral("bellwick_b"), nullptr);
        QVERIFY(rig.waitForCall(Op::BindOutputDevice));
        rig.engine.fail(Op::BindOutputDevice, QStringLiteral("Device busy"));
        QTRY_COMPARE(rig.session->state(), TransportState::Paused);
        QCOMPARE(rig.session->playhead(), 12.5);
        // Being held has to look like a real pause: the timers stop and the playback activity is
        // released.
        QVERIFY(!rig.session->timersRunning());
        QVERIFY(!rig.session->holdsPlaybackActivity());
        QCOMPARE(rig.session->outputStatusText(), QStringLiteral("Could not open audio output: Device busy"));
        // The session is already paused while this seek is open. It moves the engine to the
        // position that is shown, 12.5, so that both agree when playback continues.
        QVERIFY(rig.waitForCall(Op::Seek));
        const FakeAudioEngine::Call seek = rig.engine.calls(Op::Seek).first();
        QCOMPARE(seek.seconds, 12.5);
        QCOMPARE(seek.flag, false);
        rig.engine.finish(Op::Seek);
        // The position also ends up in the clip's record, and finishing the seek must not set the
        // transport playing again.
        QTRY_COMPARE(rig.savedPause(rig.clipID(0)), 12.5);
        QCOMPARE(rig.session->state(), TransportState::Paused);

        rig.session->togglePlayPause(rig.store); // the operator takes it up again
        // Continuing is a Resume and not a new Load, since the clip is still loaded in the engine.
        QVERIFY(rig.waitForCall(Op::Resume));
    }

    // A binding that fails while the operator's next clip is being loaded does not hold the outgoing
    // clip: that would supersede the load.
    void failedBindingDuringALoadLeavesTheLoadAlone()
    {
        SessionRig rig;
        rig.installPlaylist(2);
        QVERIFY(rig.play(0));
        rig.engine.setAutomatic(Op::BindOutputDevice, false);
        // Clears the calls made by starting the first clip, so the seek count at the end covers
        // what happens from here on.
        rig.engine.forgetFinishedCalls();
        rig.select(1);
        rig.session->togglePlayPause(rig.store);
        // Replacing a clip begins by reading the outgoing clip's playhead. Waiting for that call
        // makes sure the binding fails in the middle of the replacement and not before it.
        QVERIFY(rig.waitForCall(Op::ReadPlayheadForReplacement));
        rig.session->selectOutputDevice(QStringLiteral("bellwick_b"), nullptr);
        QVERIFY(rig.waitForCall(Op::BindOutputDevice));
        rig.engine.fail(Op::BindOutputDevice, QStringLiteral("Device busy"));
        QTRY_VERIFY(rig.session->outputError().has_value());
        // Gives a mistaken hold of the outgoing clip the chance to run before the load is
        // completed.
        SessionRig::pump();
        QVERIFY(rig.completeLoad());
        QTRY_COMPARE(rig.session->currentClipID(), rig.clipID(1));
        QCOMPARE(rig.session->state(), TransportState::Playing);
        // Holding a clip issues a seek, as the previous test shows. No seek therefore means that
        // the outgoing clip was left alone.
        QCOMPARE(rig.engine.count(Op::Seek), 0);
    }

    void failedBindingWhilePausedChangesOnlyTheOutputStatus()
    {
        SessionRig rig;
        rig.installPlaylist(1);
        // Cueing leaves the clip paused, so there is no sound that the failure could cut off.
        QVERIFY(rig.cue(0, 4));
        rig.engine.forgetFinishedCalls();
        rig.engine.setAutomatic(Op::BindOutputDevice, false);
        rig.session->selectOutputDevice(QStringLiteral("bellwick_b"), nullptr);
        QVERIFY(rig.waitForCall(Op::BindOutputDevice));
        rig.engine.fail(Op::BindOutputDevice, QStringLiteral("Device busy"));
        QTRY_VERIFY(rig.session->outputError().has_value());
        // The error may show before any follow-up work has run. Pumping once more lets an unwanted
        // seek appear before the count is checked.
        SessionRig::pump();
        QCOMPARE(rig.session->state(), TransportState::Paused);
        QCOMPARE(rig.engine.count(Op::Seek), 0);
    }

    // The device list is polled; the engine is rebound only when the device it should sound on
    // changes, so plugging in or removing another device never interrupts the clip that plays.
    void refreshDevicesRebindsOnlyForTheEnginesDevice_data()
    {
        // The device that matters is the chosen one if there is one, otherwise the default. The
        // first three rows change the list or the default around it and expect no binding.
        QTest::addColumn<QString>("devicesBefore");
        QTest::addColumn<QString>("defaultBefore");
        QTest::addColumn<std::optional<QString>>("chosen");
        QTest::addColumn<QString>("devicesAfter");
        QTest::addColumn<QString>("defaultAfter");
        QTest::addColumn<bool>("rebinds");
        const auto b = std::optional(QStringLiteral("b"));
        const auto none = std::optional<QString>();
        QTest::newRow("another device plugged in") << "a,b"
                                                   << "a" << b << "a,b,c"
                                                   << "a" << false;
        QTest::newRow("another device removed") << "a,b,c"
                                                << "a" << b << "a,b"
                                                << "a" << false;
        QTest::newRow("default changes under a chosen device") << "a,b,c"
                                                               << "a" << b << "a,b,c"
                                                               << "c" << false;
        // Removal counts as a change for the engine's device, and so does its return in the next
        // row. Without the second binding, the sound would not go back to the chosen device.
        QTest::newRow("chosen device removed") << "a,b"
                                               << "a" << b << "a"
                                               << "a" << true;
        QTest::newRow("chosen device back") << "a"
                                            << "a" << b << "a,b"
                                            << "a" << true;
        // The list stays the same, but with no choice the engine follows the default, which moves
        // from a to c.
        QTest::newRow("default changes, none chosen") << "a,c"
                                                      << "a" << none << "a,c"
                                                      << "c" << true;
        QTest::newRow("device plugged in, none chosen") << "a"
                                                        << "a" << none << "a,d"
                                                        << "a" << false;
        // List and default change together, yet one binding is expected, not one for each change.
        QTest::newRow("default removed, none chosen") << "a,c"
                                                      << "a" << none << "c"
                                                      << "c" << true;
    }

    void refreshDevicesRebindsOnlyForTheEnginesDevice()
    {
        QFETCH(QString, devicesBefore);
        QFETCH(QString, defaultBefore);
        QFETCH(std::optional<QString>, chosen);
        QFETCH(QString, devicesAfter);
        QFETCH(QString, defaultAfter);
        QFETCH(bool, rebinds);
        // Saved before the rig is built, so the session starts with the choice and the test needs
        // no selection that would add a binding.
        if (chosen)
            QSettings().setValue(PlaybackSession::kOutputDeviceKey, *chosen);
        SessionRig rig;
        rig.devices.set(deviceList(devicesBefore), defaultBefore);
        // Builds the session again now that the "before" list is in place. Otherwise, moving from
        // the rig's own devices to this list would itself be a change.
        rig.createSession();
        rig.installPlaylist(1);
        QVERIFY(rig.play(0));
        // Drops the bindings made at creation, leaving those caused by the refresh.
        rig.engine.forgetFinishedCalls();

        rig.devices.set(deviceList(devicesAfter), defaultAfter);
        rig.session->refreshDevices();
        SessionRig::pump();
        QCOMPARE(rig.session->devices(), deviceList(devicesAfter));
        QCOMPARE(rig.session->defaultOutputUID(), defaultAfter);
        // The engine is handed the choice and not the device it resolves to. When b is removed,
        // the binding still names b; when nothing is chosen, it carries no UID, even though the
        // default is now c.
        QCOMPARE(boundUIDs(rig.engine),
                 rebinds ? QList<std::optional<QString>>{chosen} : QList<std::optional<QString>>{});
        QCOMPARE(rig.session->state(), TransportState::Playing);

        // Nothing changed since: nothing is bound again.
        rig.session->refreshDevices();
        SessionRig::pump();
        // The calls were not cleared after the first refresh, so this is the total of both. A row
        // that rebinds must stay at 1.
        QCOMPARE(rig.engine.count(Op::BindOutputDevice), rebinds ? 1 : 0);
    }

    // A device removed and created again at once under its name keeps its UID but not its index;
    // the engine's stream was moved to another device meanwhile, so the device is bound again.
    void deviceRecreatedUnderItsNameIsBoundAgain_data()
    {
        QTest::addColumn<bool>("newIndex");
        QTest::addColumn<bool>("streamMoved");
        // The index goes from 2 to 7 while the UID stays b, so an ordinary refresh can notice the
        // change.
        QTest::newRow("new index") << true << false;
        // UID and index are both as before, so the list shows nothing new about b. The engine's
        // report is the sign that its stream was moved.
        QTest::newRow("stream moved, index reused") << false << true;
    }

    void deviceRecreatedUnderItsNameIsBoundAgain()
    {
        QFETCH(bool, newIndex);
        QFETCH(bool, streamMoved);
        QSettings().setValue(PlaybackSession::kOutputDeviceKey, QStringLiteral("b"));
        SessionRig rig;
        // Explicit indices are needed here, because the test is about two devices that differ in
        // nothing else.
        rig.devices.set({SessionRig::device("a", 1), SessionRig::device("b", 2)}, QStringLiteral("a"));
        rig.createSession();
        rig.installPlaylist(1);
        QVERIFY(rig.play(0));
        rig.engine.forgetFinishedCalls();

        // Something else changes in the list as well (the re-created device may come back with its
        // old index on some servers).
        rig.devices.set(
            {SessionRig::device("a", 1), SessionRig::device("b", newIndex ? 7 : 2), SessionRig::device("c", 3)},
            QStringLiteral("a"));
        if (streamMoved)
            rig.engine.yield(EngineEvent::deviceUnavailable());
        else
            rig.session->refreshDevices();
        // This passes as soon as one binding is seen. A surplus one would be caught by the count
        // after the next refresh.
        QTRY_COMPARE(rig.engine.count(Op::BindOutputDevice), 1);
        QCOMPARE(boundUIDs(rig.engine), QList<std::optional<QString>>{QStringLiteral("b")});
        QCOMPARE(rig.session->state(), TransportState::Playing);

        // Bound again: the next look at an unchanged list does nothing.
        rig.session->refreshDevices();
        SessionRig::pump();
        QCOMPARE(rig.engine.count(Op::BindOutputDevice), 1);
    }

    void failedBindingIsRetriedOnAnyDeviceChange()
    {
        SessionRig rig;
        rig.engine.setAutomatic(Op::BindOutputDevice, false);
        rig.session->selectOutputDevice(QStringLiteral("bellwick_b"), nullptr);
        QVERIFY(rig.waitForCall(Op::BindOutputDevice));
        rig.engine.fail(Op::BindOutputDevice, QStringLiteral("Device busy"));
        QTRY_VERIFY(rig.session->outputError().has_value());
        // Must be switched back before the list changes, so that the retry completes without help
        // from the test.
        rig.engine.setAutomatic(Op::BindOutputDevice, true);
        rig.engine.forgetFinishedCalls();

        // The added device is neither the chosen one nor the default. The old devices stay, so
        // bellwick_b can be tried again.
        rig.devices.set(deviceList("bellwick_a,bellwick_b,bellwick_c"), QStringLiteral("bellwick_a"));
        rig.engine.yield(EngineEvent::deviceUnavailable()); // an engine report refreshes the list at once
        QTRY_COMPARE(rig.engine.count(Op::BindOutputDevice), 1);
        // The retry uses the choice that failed and does not move to the new device or the
        // default.
        QCOMPARE(boundUIDs(rig.engine).first(), QStringLiteral("bellwick_b"));
        QTRY_COMPARE(rig.session->outputError(), std::nullopt);
    }

    void devicePollFollowsTheList()
    {
        SessionRig rig;
        rig.devices.set(deviceList("bellwick_a"), QStringLiteral("bellwick_a"));
        // Neither a refresh nor an engine event is sent, so the session's own poll has to find the
        // change. The rig starts with two devices, so the comparison cannot succeed before that.
        // The limit is generous, but the wait ends as soon as the lists match.
        QTRY_COMPARE_WITH_TIMEOUT(rig.session->devices(), deviceList("bellwick_a"), 10000);
    }

    void masterVolumeIsKeptPushedAndUndoable()
    {
        SessionRig rig;
        rig.engine.forgetFinishedCalls();
        // Unlike the choice of a device, a volume equal to the current one is not skipped.
        rig.session->setMasterVolume(1.0f); // the same value is still saved and pushed
        SessionRig::pump();
        QCOMPARE(QSettings().value(PlaybackSession::kMasterVolumeKey).toFloat(), 1.0f);
        QCOMPARE(rig.engine.count(Op::SetMasterVolume), 1);

        // A drag: every value is stored, the last one reaches the engine, one undo step at the end.
        rig.session->setMasterVolume(0.6f);
        rig.session->setMasterVolume(0.3f);
        SessionRig::pump();
        // Looks at the last call and not at the number of calls, so it makes no difference whether
        // the intermediate 0.6 was sent as well.
        QCOMPARE(rig.engine.calls(Op::SetMasterVolume).last().value, 0.3f);
        // Setting the volume records no undo step. The caller registers one when the drag is over,
        // giving the value from before it: here undo returns to 1.0 and redo to the current 0.3.
        rig.session->registerMasterVolumeUndo(1.0f, &rig.undo);
        SessionRig::pump();
        QCOMPARE(rig.undo.undoActionName(), QStringLiteral("Master Volume"));

        rig.undo.undo();
        SessionRig::pump();
        // Undo has to restore all three places together: the session's value, the saved setting
        // and the engine.
        QCOMPARE(rig.session->masterVolume(), 1.0f);
        QCOMPARE(QSettings().value(PlaybackSession::kMasterVolumeKey).toFloat(), 1.0f);
        QCOMPARE(rig.engine.calls(Op::SetMasterVolume).last().value, 1.0f);
        rig.undo.redo();
        SessionRig::pump();
        QCOMPARE(rig.session->masterVolume(), 0.3f);
        QCOMPARE(QSettings().value(PlaybackSession::kMasterVolumeKey).toFloat(), 0.3f);
    }

    void dragThatEndsWhereItStartedRegistersNoUndo()
    {
        SessionRig rig;
        rig.session->setMasterVolume(0.5f);
        // The starting value equals the current volume, so there is nothing to undo.
        rig.session->registerMasterVolumeUndo(0.5f, &rig.undo);
        // The values differ here, 0.2 against 0.5, but with no undo stack the call has nowhere to
        // record a step and must simply be accepted.
        rig.session->registerMasterVolumeUndo(0.2f, nullptr);
        SessionRig::pump();
        QVERIFY(!rig.undo.canUndo());
    }

    void editsOfTheCurrentClipReachTheEngine()
    {
        SessionRig rig;
        rig.installPlaylist(2);
        QVERIFY(rig.play(0));
        rig.engine.forgetFinishedCalls();

        // The first clip is both selected and current at this point, so edits to the selection
        // change its record and also go to the engine.
        rig.session->applyEndActionToSelection(EndAction::Loop, rig.store);
        // The false marks a step within a drag: record and engine follow at once, but no undo step
        // is made. The later call with true ends the drag and records one.
        rig.session->applyClipVolumeToSelection(0.25, false, rig.store);
        SessionRig::pump();
        QVERIFY(rig.record(rig.clipID(0)).endAction == EndAction::Loop);
        QCOMPARE(rig.record(rig.clipID(0)).volume, 0.25);
        QCOMPARE(rig.engine.calls(Op::SetLooping).size(), 1);
        QVERIFY(rig.engine.calls(Op::SetLooping).first().flag);
        QCOMPARE(rig.engine.calls(Op::SetClipGain).first().value, 0.25f);
        QCOMPARE(rig.undo.undoActionName(), QStringLiteral("End Action")); // the drag step made none

        rig.session->applyClipVolumeToSelection(0.5, true, rig.store);
        SessionRig::pump();
        QCOMPARE(rig.undo.undoActionName(), QStringLiteral("Clip Volume"));

        // A selected clip that is not current changes only in the library.
        rig.engine.forgetFinishedCalls();
        rig.select(1);
        // Selection and current clip now differ: the second clip is selected while the first still
        // plays. Sending these values to the engine would change the sound of the wrong clip.
        rig.session->applyEndActionToSelection(EndAction::Next, rig.store);
        rig.session->applyClipVolumeToSelection(0.1, true, rig.store);
        SessionRig::pump();
        QVERIFY(rig.record(rig.clipID(1)).endAction == EndAction::Next);
        QCOMPARE(rig.engine.calls().size(), 0);

        // An edit made elsewhere (undo in the library) reaches the engine through the sync.
        rig.store.updateClipVolume(rig.clipID(0), std::nullopt, 0.75);
        // Changing the store directly does not pass through the session, so it must be asked to
        // sync. It reads the current clip's record, not that of the selected second clip.
        rig.session->syncLiveClipSettings(rig.store);
        SessionRig::pump();
        QCOMPARE(rig.engine.calls(Op::SetClipGain).last().value, 0.75f);
        // The engine had no calls before the sync, so this one comes from it. The flag is true
        // because the current clip loops; the selected clip's end action is Next.
        QVERIFY(rig.engine.calls(Op::SetLooping).last().flag);
    }

    // After the natural end of a clip the engine holds nothing that plays: telling it to loop then
    // must not start the clip's audio again behind a transport that shows it stopped.
    void loopAfterTheNaturalEndDoesNotRestartTheAudio()
    {
        SessionRig rig;
        rig.installPlaylist(1);
        QVERIFY(rig.play(0));
        // Reports the end directly instead of waiting for the engine, which puts the session in
        // its stopped state at once.
        rig.session->handleEndedNaturally(rig.clipID(0), rig.store);
        QCOMPARE(rig.session->state(), TransportState::StoppedAtEnd);
        rig.engine.forgetFinishedCalls();

        rig.session->applyEndActionToSelection(EndAction::Loop, rig.store);
        // Both routes to the engine are tried, the edit of the selection and the sync, and neither
        // may send the loop setting.
        rig.session->syncLiveClipSettings(rig.store);
        SessionRig::pump();
        QVERIFY(rig.record(rig.clipID(0)).endAction == EndAction::Loop);
        QCOMPARE(rig.engine.count(Op::SetLooping), 0);
        QCOMPARE(rig.engine.count(Op::SetClipGain), 1); // the gain is harmless and still follows

        // Played again, the clip loops as its record says.
        rig.session->togglePlayPause(rig.store);
        // A clip that has ended is loaded afresh and not resumed. The request carries the loop
        // setting that was held back above, and playback starts at 0.
        QVERIFY(rig.waitForCall(Op::Load));
        QVERIFY(rig.engine.calls(Op::Load).first().request.looping);
        QCOMPARE(rig.engine.calls(Op::Load).first().request.startSeconds, 0.0);
    }
};

// Runs the tests under a QCoreApplication, which gives timers and queued calls an event loop
// without needing a display. The generated moc file is included below because the Q_OBJECT class
// is declared in a source file.
QTEST_GUILESS_MAIN(PlaybackSessionOutputTest)
#include "PlaybackSessionOutputTest.moc"
