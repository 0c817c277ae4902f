#include "SessionEnds.h"

#include "library/StoreTestSupport.h"

#include "engine/AudioEngineController.h"
#include "engine/FfmpegDecoder.h"
#include "platform/Notifications.h"
#include "playback/PlaybackSession.h"
#include "soundserver/OutputDevices.h"
#include "support/PulseHelpers.h"
#include "support/SoundFaults.h"
#include "support/StallingDecoder.h"
#include "support/ToneSteps.h"
#include "support/WavWriter.h"

#include <QFileInfo>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <QtEndian>

#include <functional>
#include <memory>

// The files an end action Next goes on to that are slow to open, each written as that file is.
enum class NextFile { ALaw8k, Adpcm, Rate192k, Aiff24At96k, JunkPrefix };
Q_DECLARE_METATYPE(NextFile)

// What the operator does shortly before a clip's end.
enum class BeforeTheEnd { Nothing, Stop, GoOnAnotherClip, EndActionStop, Pause };
Q_DECLARE_METATYPE(BeforeTheEnd)

// Transitions the operator causes through the session, with the real engine on null sinks of the
// sound server that scripts/with-services starts, heard through the sinks' monitors: the old sound
// fades out where it is heard and the new one comes in from silence, without a click.
class SessionTransitionsPulseTest : public QObject
{
    Q_OBJECT

    static constexpr int kLong = 15000; // generous: the machine may be busy
    static constexpr double kTone = 440.0;
    static constexpr double kLevel = 0.5; // of the test tree's tones
    static constexpr double kAllowedStep = 1.5;
    static constexpr int kSilentSeconds = 4;

    // A library with one long tone, the session over the real engine, and the tone selected.
    struct Show {
        TempMediaTree disk;
        LibraryStore store;
        std::unique_ptr<AudioEngineController> engine;
        Notifications notifications;
        std::unique_ptr<PlaybackSession> session;
        QUuid tone;
        QUuid other; // "z-other.wav", after the tone in the playlist, when asked for

        explicit Show(AudioEngineParts parts = {})
            : engine(std::make_unique<AudioEngineController>(std::move(parts))),
              session(std::make_unique<PlaybackSession>(*engine, notifications))
        {
        }

        bool open(bool withOther = false, double toneSeconds = 30.0)
        {
            if (!disk.addTone(QStringLiteral("tone.wav"), toneSeconds, kTone))
                return false;
            if (withOther && !disk.addTone(QStringLiteral("z-other.wav"), 30.0, kTone))
                return false;
            QSignalSpy scanned(&store, &LibraryStore::scanInstalled);
            store.addRoot(disk.rootUrl(), false);
            if (store.roots().isEmpty() || (scanned.count() == 0 && !scanned.wait(kLong)))
                return false;
            const QString folder = uuidString(store.roots().first().id);
            for (const ResolvedClip &clip : store.node(folder).value_or(LibraryNode{}).clips)
                (clip.url.fileName() == QLatin1String("z-other.wav") ? other : tone) = clip.record.id;
            store.setSelectedFolderRelPath(folder);
            store.setSelectedClipID(tone);
            return !tone.isNull();
        }
        bool bindTo(const QString &sink)
        {
            session->selectOutputDevice(sink, nullptr);
            return QTest::qWaitFor([&] { return session->isOutputAvailable() && session->outputDeviceUID() == sink; },
                                   kLong);
        }
        bool playFromStart()
        {
            session->playSelectedFromStart(store);
            return QTest::qWaitFor([&] { return session->state() == TransportState::Playing; }, kLong);
        }
        // Plays the selected clip from its start and waits until it has sounded a while.
        bool goAndHear(double seconds)
        {
            session->playSelectedFromStart(store);
            return QTest::qWaitFor(
                [&] {
                    return session->state() == TransportState::Playing && session->playhead() > seconds &&
                           session->playhead() < seconds + 2.0;
                },
                kLong);
        }
    };

    static bool waitForDevice(const QString &uid)
    {
        return QTest::qWaitFor([&uid] { return deviceID(uid).has_value(); }, kLong);
    }

    // The frames judged on each side of a transition: the tone before and after it is not what is
    // tested (a machine that loses audio now and then is the other tests' business).
    static constexpr qint64 kJudgedFrames = SinkRecorder::kRate / 20;
    static qint64 endOfSound(const QVector<float> &heard) { return lastFrameAbove(heard, 0.0).value_or(0); }
    // The longest run of frames below hearing in [from, to).
    static qint64 longestSilence(const QVector<float> &heard, qint64 from, qint64 to)
    {
        qint64 longest = 0;
        qint64 run = 0;
        for (qint64 f = from; f < to; ++f) {
            run = std::abs(heard.at(f * 2)) < 0.001f ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return longest;
    }

    static QString judged(const char *what, const StepRatio &step)
    {
        return QStringLiteral("%1: a step of %2 x the tone's own at frame %3")
            .arg(QLatin1String(what))
            .arg(step.ratio, 0, 'f', 2)
            .arg(step.at);
    }

    // A click fails the test, unless the private PipeWire reported that its graph played without the
    // stream meanwhile (this machine's late real-time wake-ups; see gapsFailOnThisServer()).
    static bool clickFree(const char *what, const StepRatio &step, ServerUnderrunLog &underruns)
    {
        if (step.ratio <= kAllowedStep)
            return true;
        if (!machineLostAudio(underruns))
            return false;
        qWarning("the graph played without the stream on the private PipeWire: %s", qPrintable(judged(what, step)));
        return true;
    }

    static bool writeNextFile(const TempMediaTree &disk, const QString &name, NextFile kind, double seconds)
    {
        switch (kind) {
        case NextFile::ALaw8k:
            return disk.addEncoded(
                name, seconds,
                {QStringLiteral("-ar"), QStringLiteral("8000"), QStringLiteral("-c:a"), QStringLiteral("pcm_alaw")});
        case NextFile::Adpcm:
            return disk.addEncoded(name, seconds, {QStringLiteral("-c:a"), QStringLiteral("adpcm_ima_wav")});
        case NextFile::Rate192k:
            return disk.addEncoded(name, seconds, {QStringLiteral("-ar"), QStringLiteral("192000")});
        case NextFile::Aiff24At96k:
            return disk.addEncoded(
                name, seconds,
                {QStringLiteral("-ar"), QStringLiteral("96000"), QStringLiteral("-c:a"), QStringLiteral("pcm_s24be")});
        case NextFile::JunkPrefix: {
            // A megabyte of padding before the format chunk, as some recorders leave it.
            QByteArray bytes = makeWavBytes(WavSpec{48000, 2, seconds, kTone, kLevel});
            QByteArray junk("JUNK");
            const quint32 junkSize = 1024 * 1024;
            junk.append(reinterpret_cast<const char *>(&junkSize), 4); // little-endian on this machine
            junk.append(QByteArray(junkSize, '\0'));
            bytes.insert(12, junk);
            const quint32 riffSize = quint32(bytes.size() - 8);
            bytes.replace(4, 4, reinterpret_cast<const char *>(&riffSize), 4);
            return disk.addFile(name, bytes);
        }
        }
        return false;
    }

    // A playlist of the tone (end action Next, whole periods long so it joins without a step of its
    // own) followed by `next`; the session over the real engine, the clip ends returned to it.
    struct NextShow {
        TempMediaTree disk;
        LibraryStore store;
        Notifications notifications;
        std::unique_ptr<AudioEngineController> engine;
        std::unique_ptr<PlaybackSession> session;
        QUuid tone;
        QUuid next;
        QUuid other;
        QList<QUuid> started; // as the session reports each clip's first start

        bool open(AudioEngineParts parts, double toneSeconds, const std::function<bool(const QString &)> &writeNext)
        {
            if (!disk.addTone(QStringLiteral("a-tone.wav"), toneSeconds, kTone) ||
                !writeNext(QStringLiteral("b-next")) || !disk.addTone(QStringLiteral("c-other.wav"), 30.0, kTone))
                return false;
            QSignalSpy scanned(&store, &LibraryStore::scanInstalled);
            store.addRoot(disk.rootUrl(), false);
            if (store.roots().isEmpty() || (scanned.count() == 0 && !scanned.wait(kLong)))
                return false;
            const QString folder = uuidString(store.roots().first().id);
            for (const ResolvedClip &clip : store.node(folder).value_or(LibraryNode{}).clips) {
                const QString name = clip.url.fileName();
                (name.startsWith(QLatin1String("a-"))   ? tone
                 : name.startsWith(QLatin1String("b-")) ? next
                                                        : other) = clip.record.id;
            }
            store.setSelectedFolderRelPath(folder);
            store.setSelectedClipID(tone);
            store.updateClipEndAction(tone, std::nullopt, EndAction::Next);
            engine = std::make_unique<AudioEngineController>(std::move(parts));
            session = std::make_unique<PlaybackSession>(*engine, notifications);
            session->setOnPlaybackStarted([this](const ResolvedClip &clip) { started.append(clip.record.id); });
            returnClipEndsToSession(notifications, *session, store);
            return !tone.isNull() && !next.isNull() && !other.isNull();
        }
        bool bindTo(const QString &sink)
        {
            session->selectOutputDevice(sink, nullptr);
            return QTest::qWaitFor([&] { return session->isOutputAvailable() && session->outputDeviceUID() == sink; },
                                   kLong);
        }
    };

    // The next file's open made as slow as a drive spinning up, on top of what its format costs.
    static AudioEngineParts slowToOpen(const QString &prefix, int openMs)
    {
        AudioEngineParts parts;
        parts.decoders = [prefix, openMs](const QString &path, int channels, QString *error) {
            if (QFileInfo(path).fileName().startsWith(prefix))
                QThread::msleep(openMs);
            return FfmpegDecoder::open(path, channels, error);
        };
        return parts;
    }

    // The 10 ms windows from `from` on where a tone of about twice the test tone's pitch sounds.
    static int windowsAtTwiceThePitch(const QVector<float> &heard, qint64 from)
    {
        constexpr qint64 kWindow = SinkRecorder::kRate / 100;
        int found = 0;
        for (qint64 start = from; start + kWindow <= heard.size() / 2; start += kWindow) {
            if (rmsOf(heard, start, kWindow) < 0.05)
                continue;
            int crossings = 0;
            for (qint64 f = start + 1; f < start + kWindow; ++f)
                crossings += (heard.at(f * 2) >= 0) != (heard.at((f - 1) * 2) >= 0) ? 1 : 0;
            // 440 Hz crosses zero about 9 times in 10 ms, 880 Hz about 18 times.
            if (crossings >= 14)
                ++found;
        }
        return found;
    }

private Q_SLOTS:
    void initTestCase()
    {
        prepareStoreTests();
        BELLWICK_REQUIRE_SOUND_SERVER();
    }

    void init() { resetPrivateState(); }

    // GO on another clip while one sounds, the new file slow to open (a drive spinning up, a network
    // share): the old clip sounds on until the new one can start and fades into it; no silence between.
    void goOverSoundOntoASlowFileLeavesNoSilence()
    {
        TestSink sink(QStringLiteral("go-over"));
        QVERIFY(sink.isValid());
        QVERIFY(waitForDevice(sink.name()));
        AudioEngineParts parts;
        parts.decoders = [](const QString &path, int channels, QString *error) {
            if (path.endsWith(QLatin1String("z-other.wav")))
                QThread::msleep(250);
            return FfmpegDecoder::open(path, channels, error);
        };
        ServerUnderrunLog underruns;
        Show show(std::move(parts));
        QVERIFY(show.open(true));
        QVERIFY(show.bindTo(sink.name()));
        SinkRecorder recorder;
        QVERIFY(recorder.start(sink.name()));
        QVERIFY(show.playFromStart());
        QVERIFY2(recorder.waitForSound(0.4, 0.01, kLong), "the first clip was not heard");
        show.store.setSelectedClipID(show.other);
        show.session->playSelectedFromStart(show.store);
        QVERIFY(QTest::qWaitFor(
            [&] { return show.session->currentClipID() == show.other && show.session->playhead() > 0.5; }, kLong));
        QVERIFY(recorder.waitToCatchUp());
        const QVector<float> heard = recorder.stop();
        show.session->stopImmediately(show.store);
        const std::optional<qint64> onset = firstFrameAbove(heard, 0.01);
        QVERIFY(onset);
        const HoleAccount holes = accountHoles(heard, *onset, heard.size() / 2, cutHoleRules());
        const QString account = QStringLiteral("%1, longest other hole %2 ms")
                                    .arg(describeDropouts(holes.dropouts))
                                    .arg(double(holes.longestHole) * 1000.0 / SinkRecorder::kRate, 0, 'f', 1);
        qInfo("%s", qPrintable(account));
        // A hole past the cut's allowance is one more fault, judged as the dropouts are.
        const bool holeTooLong = holes.longestHole > qint64(kCutHoleMs * SinkRecorder::kRate / 1000);
        const qsizetype faults = holes.dropouts.size() + (holeTooLong ? 1 : 0);
        if (faults > 0 && machineLostAudio(underruns, faults)) {
            qWarning("the graph played without the stream on the private PipeWire: %s", qPrintable(account));
            return;
        }
        QVERIFY2(holes.dropouts.isEmpty(), qPrintable(account));
        QVERIFY2(!holeTooLong, qPrintable(account));
    }

    // The tone's end action goes on to a clip whose file takes long to open: it was opened while the
    // tone played, so the end hands over without waiting for the open.
    void endActionNextDoesNotWaitForTheNextFileToOpen()
    {
        constexpr int kOpenMs = 800;
        TestSink sink(QStringLiteral("next"));
        QVERIFY(sink.isValid());
        QVERIFY(waitForDevice(sink.name()));
        AudioEngineParts parts;
        parts.decoders = [](const QString &path, int channels, QString *error) {
            if (path.endsWith(QLatin1String("z-other.wav")))
                QThread::msleep(kOpenMs);
            return FfmpegDecoder::open(path, channels, error);
        };
        Show show(std::move(parts));
        QVERIFY(show.open(true, 2.0));
        show.store.updateClipEndAction(show.tone, std::nullopt, EndAction::Next);
        returnClipEndsToSession(show.notifications, *show.session, show.store);
        QVERIFY(show.bindTo(sink.name()));
        SinkRecorder recorder;
        QVERIFY(recorder.start(sink.name()));
        QVERIFY(show.playFromStart());
        QVERIFY2(
            QTest::qWaitFor(
                [&] { return show.session->currentClipID() == show.other && show.session->playhead() > 0.5; }, kLong),
            "the end action did not go on to the next clip");
        QVERIFY(recorder.waitToCatchUp());
        const QVector<float> heard = recorder.stop();
        show.session->stopImmediately(show.store);
        const std::optional<qint64> onset = firstFrameAbove(heard, 0.01);
        QVERIFY(onset);
        const qint64 gap = longestSilence(heard, *onset, heard.size() / 2);
        const double gapMs = double(gap) * 1000.0 / SinkRecorder::kRate;
        qInfo("silence between the two clips: %.1f ms", gapMs);
        // Waiting for the open would leave at least its length in silence.
        QVERIFY2(gapMs < kOpenMs / 2, qPrintable(QStringLiteral("%1 ms of silence").arg(gapMs, 0, 'f', 1)));
    }

    void endActionNextGoesOnAtTheSampleTheToneEnds_data()
    {
        QTest::addColumn<NextFile>("kind");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("8 kHz A-law") << NextFile::ALaw8k << QStringLiteral(".wav");
        QTest::newRow("IMA ADPCM") << NextFile::Adpcm << QStringLiteral(".wav");
        QTest::newRow("192 kHz") << NextFile::Rate192k << QStringLiteral(".wav");
        QTest::newRow("24-bit 96 kHz AIFF") << NextFile::Aiff24At96k << QStringLiteral(".aiff");
        QTest::newRow("1 MB junk prefix") << NextFile::JunkPrefix << QStringLiteral(".wav");
    }

    // The tone's end action goes on to a file that is slow to open (its format, and a slow drive on
    // top): the next clip is heard from the very sample where the tone ends, with no hole and no click
    // between them, and the session shows it playing as after any end action Next.
    void endActionNextGoesOnAtTheSampleTheToneEnds()
    {
        QFETCH(NextFile, kind);
        QFETCH(QString, suffix);
        constexpr double kToneSeconds = 1.5; // whole periods of the tone
        constexpr double kNextSeconds = 1.5;
        TestSink sink(QStringLiteral("next-join"));
        QVERIFY(sink.isValid());
        QVERIFY(waitForDevice(sink.name()));
        ServerUnderrunLog underruns;
        NextShow show;
        QVERIFY(show.open(slowToOpen(QStringLiteral("b-next"), 500), kToneSeconds, [&](const QString &name) {
            return writeNextFile(show.disk, name + suffix, kind, kNextSeconds);
        }));
        QVERIFY(show.bindTo(sink.name()));
        SinkRecorder recorder;
        QVERIFY(recorder.start(sink.name()));
        show.session->playSelectedFromStart(show.store);
        QVERIFY2(
            QTest::qWaitFor(
                [&] { return show.session->currentClipID() == show.next && show.session->playhead() > 0.5; }, kLong),
            "the end action did not go on to the next clip");
        QVERIFY(recorder.waitToCatchUp());
        const QVector<float> heard = recorder.stop();

        // The session and the window show the next clip as any end action Next leaves them.
        QCOMPARE(show.session->state(), TransportState::Playing);
        QCOMPARE(show.store.selectedClipID(), std::optional<QUuid>(show.next));
        QCOMPARE(show.started, (QList<QUuid>{show.tone, show.next}));
        QCOMPARE(show.session->currentFolderRelPath(), show.store.clip(show.next)->folderRelPath);
        QVERIFY(!show.store.clip(show.tone)->record.pausePositionSeconds.has_value());
        QVERIFY2(qAbs(show.session->duration() - kNextSeconds) < 0.01,
                 qPrintable(QString::number(show.session->duration())));
        show.session->stopImmediately(show.store);

        const std::optional<qint64> onset = firstFrameAbove(heard, 0.01);
        QVERIFY(onset);
        const qint64 join = *onset + qint64(kToneSeconds * SinkRecorder::kRate);
        const qint64 judgedTo = join + SinkRecorder::kRate / 2;
        QVERIFY2(heard.size() / 2 > judgedTo, "the next clip was not heard long enough");
        const HoleAccount holes = accountHoles(heard, *onset + kJudgedFrames, judgedTo, cutHoleRules());
        const StepRatio step = worstStepOver(heard, toneOwnStep(kTone, kLevel), *onset + kJudgedFrames, judgedTo,
                                             recorder.recorderLostAt());
        const QString account = QStringLiteral("%1, longest other hole %2 ms, %3 (the join near frame %4)")
                                    .arg(describeDropouts(holes.dropouts))
                                    .arg(double(holes.longestHole) * 1000.0 / SinkRecorder::kRate, 0, 'f', 1)
                                    .arg(judged("the join", step))
                                    .arg(join);
        qInfo("%s", qPrintable(account));
        // A dropout (and the step into it) that the private PipeWire reports as the graph playing
        // without the stream is this machine's, as in the tests above.
        if (!holes.dropouts.isEmpty() && machineLostAudio(underruns, holes.dropouts.size())) {
            qWarning("the graph played without the stream on the private PipeWire: %s", qPrintable(account));
            return;
        }
        QVERIFY2(holes.dropouts.isEmpty(), qPrintable(account));
        QVERIFY2(holes.longestHole <= qint64(kCutHoleMs * SinkRecorder::kRate / 1000), qPrintable(account));
        QVERIFY2(clickFree("the join", step, underruns), qPrintable(account));
    }

    void anOperationShortlyBeforeTheEndCancelsTheNextClip_data()
    {
        QTest::addColumn<BeforeTheEnd>("operation");
        // Shows that the next clip is heard when nothing stops it, so its absence below means something.
        QTest::newRow("nothing") << BeforeTheEnd::Nothing;
        QTest::newRow("stop") << BeforeTheEnd::Stop;
        QTest::newRow("GO on another clip") << BeforeTheEnd::GoOnAnotherClip;
        QTest::newRow("end action set to Stop") << BeforeTheEnd::EndActionStop;
        QTest::newRow("pause") << BeforeTheEnd::Pause;
    }

    // The next clip (an octave up) is ready to go on from the tone's end; what the operator does
    // shortly before that end is what is heard, never the next clip.
    void anOperationShortlyBeforeTheEndCancelsTheNextClip()
    {
        QFETCH(BeforeTheEnd, operation);
        constexpr double kToneSeconds = 2.0;
        TestSink sink(QStringLiteral("next-cancel"));
        QVERIFY(sink.isValid());
        QVERIFY(waitForDevice(sink.name()));
        NextShow show;
        QVERIFY(show.open({}, kToneSeconds, [&](const QString &name) {
            return show.disk.addTone(name + QStringLiteral(".wav"), 2.0, 2 * kTone);
        }));
        QVERIFY(show.bindTo(sink.name()));
        SinkRecorder recorder;
        QVERIFY(recorder.start(sink.name()));
        show.session->playSelectedFromStart(show.store);
        QVERIFY(QTest::qWaitFor([&] { return show.session->state() == TransportState::Playing; }, kLong));
        // The next clip is opened and armed well before the end.
        QVERIFY(show.engine->waitUntilPrepared());
        QVERIFY(show.engine->waitUntilSettled());
        QVERIFY2(QTest::qWaitFor([&] { return show.session->playhead() >= kToneSeconds - 0.45; }, kLong),
                 "the tone did not come near its end");
        QVERIFY2(show.session->playhead() < kToneSeconds - 0.15, "the machine was too slow to act before the end");
        const qint64 actedAt = recorder.soFar().size() / 2;
        switch (operation) {
        case BeforeTheEnd::Nothing:
            break;
        case BeforeTheEnd::Stop:
            show.session->stopImmediately(show.store);
            break;
        case BeforeTheEnd::GoOnAnotherClip:
            show.store.setSelectedClipID(show.other);
            show.session->playSelectedFromStart(show.store);
            break;
        case BeforeTheEnd::EndActionStop:
            show.session->applyEndActionToSelection(EndAction::Stop, show.store);
            break;
        case BeforeTheEnd::Pause:
            show.session->togglePlayPause(show.store);
            break;
        }
        QTest::qWait(int(kToneSeconds * 1000)); // past where the next clip would have sounded a while
        QVERIFY(recorder.waitToCatchUp());
        const QVector<float> heard = recorder.stop();
        QVERIFY(firstFrameAbove(heard, 0.01));
        const int octaveUp = windowsAtTwiceThePitch(heard, std::max<qint64>(0, actedAt - SinkRecorder::kRate));
        if (operation == BeforeTheEnd::Nothing) {
            QVERIFY2(octaveUp > 50, qPrintable(QStringLiteral("the next clip was heard in %1 windows").arg(octaveUp)));
            QCOMPARE(show.session->currentClipID(), std::optional<QUuid>(show.next));
        } else {
            QVERIFY2(octaveUp == 0, qPrintable(QStringLiteral("the next clip was heard in %1 windows").arg(octaveUp)));
        }
        switch (operation) {
        case BeforeTheEnd::Nothing:
            QCOMPARE(show.session->state(), TransportState::Playing);
            break;
        case BeforeTheEnd::Stop:
            QCOMPARE(show.session->state(), TransportState::Idle);
            QCOMPARE(show.session->currentClipID(), std::nullopt);
            break;
        case BeforeTheEnd::GoOnAnotherClip:
            QCOMPARE(show.session->state(), TransportState::Playing);
            QCOMPARE(show.session->currentClipID(), std::optional<QUuid>(show.other));
            break;
        case BeforeTheEnd::EndActionStop:
            QCOMPARE(show.session->state(), TransportState::StoppedAtEnd);
            QCOMPARE(show.session->currentClipID(), std::optional<QUuid>(show.tone));
            break;
        case BeforeTheEnd::Pause:
            QTRY_COMPARE_WITH_TIMEOUT(show.session->state(), TransportState::Paused, kLong);
            QCOMPARE(show.session->currentClipID(), std::optional<QUuid>(show.tone));
            break;
        }
        show.session->stopImmediately(show.store);
    }

    // The operator picks another output while the tone plays: the old device fades out, the new one
    // comes in from silence and goes on.
    void switchingTheOutputMidPlayFadesOutAndInWithoutClicks()
    {
        TestSink first(QStringLiteral("switch-old"));
        TestSink second(QStringLiteral("switch-new"));
        QVERIFY(first.isValid() && second.isValid());
        QVERIFY(waitForDevice(first.name()) && waitForDevice(second.name()));
        ServerUnderrunLog underruns;
        Show show;
        QVERIFY(show.open());
        QVERIFY(show.bindTo(first.name()));
        SinkRecorder onFirst;
        SinkRecorder onSecond;
        QVERIFY(onFirst.start(first.name()));
        QVERIFY(onSecond.start(second.name()));

        QVERIFY(show.playFromStart());
        QVERIFY2(onFirst.waitForSound(0.4, 0.01, kLong), "the tone was not heard on the first device");
        QVERIFY(show.bindTo(second.name()));
        QVERIFY2(onFirst.waitForQuietAfterSound(0.3, kLong), "the first device went on sounding");
        QVERIFY2(onSecond.waitForSound(0.4, 0.01, kLong), "the tone was not heard on the second device");
        QCOMPARE(show.session->state(), TransportState::Playing);
        const QVector<float> old = onFirst.stop();
        const QVector<float> fresh = onSecond.stop();

        const double own = toneOwnStep(kTone, kLevel);
        const StepRatio leaving =
            worstStepOver(old, own, endOfSound(old) - kJudgedFrames, -1, onFirst.recorderLostAt());
        QVERIFY2(clickFree("the old device", leaving, underruns), qPrintable(judged("the old device", leaving)));
        const std::optional<qint64> start = firstFrameAbove(fresh, 0.0);
        QVERIFY(start);
        const StepRatio arriving =
            worstStepOver(fresh, own, *start - 1, *start + kJudgedFrames, onSecond.recorderLostAt());
        QVERIFY2(clickFree("the new device", arriving, underruns), qPrintable(judged("the new device", arriving)));
    }

    // The file stops delivering for a while in the middle of the clip (a drive that does not answer):
    // the sound fades out where it runs short and comes back in from silence, without a click.
    void aStalledFileBreaksOffAndComesBackWithoutClicks()
    {
        TestSink sink(QStringLiteral("stall"));
        QVERIFY(sink.isValid());
        QVERIFY(waitForDevice(sink.name()));
        QSemaphore gate;
        AudioEngineParts parts;
        parts.decoders = [&gate](const QString &path, int channels, QString *error) -> std::unique_ptr<AudioDecoder> {
            auto inner = FfmpegDecoder::open(path, channels, error);
            return inner ? std::make_unique<StallingDecoder>(std::move(inner), SinkRecorder::kRate, gate) : nullptr;
        };
        ServerUnderrunLog underruns;
        Show show(std::move(parts));
        QVERIFY(show.open());
        QVERIFY(show.bindTo(sink.name()));
        SinkRecorder recorder;
        QVERIFY(recorder.start(sink.name()));
        QVERIFY(show.playFromStart());
        const bool broke = recorder.waitForQuietAfterSound(0.2, kLong);
        gate.release(1000);
        QVERIFY2(broke, "the sound did not break off where the file stalled");
        const qint64 breakAt = endOfSound(recorder.soFar());
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const QVector<float> sofar = recorder.soFar();
                         return sofar.size() / 2 > breakAt + SinkRecorder::kRate / 2 &&
                                endOfSound(sofar) > breakAt + SinkRecorder::kRate / 2;
                     },
                     kLong),
                 "the sound did not come back");
        const QVector<float> heard = recorder.stop();
        show.session->stopImmediately(show.store);
        const double own = toneOwnStep(kTone, kLevel);
        const StepRatio breaking =
            worstStepOver(heard, own, breakAt - kJudgedFrames, breakAt + 2, recorder.recorderLostAt());
        QVERIFY2(clickFree("where it broke off", breaking, underruns),
                 qPrintable(judged("where it broke off", breaking)));
        const std::optional<qint64> back = firstFrameAbove(heard, 0.0, breakAt + 1);
        QVERIFY(back);
        const StepRatio returning =
            worstStepOver(heard, own, *back - 1, *back + kJudgedFrames, recorder.recorderLostAt());
        QVERIFY2(clickFree("where it came back", returning, underruns),
                 qPrintable(judged("where it came back", returning)));
    }

    // After a pause and after a stop the output plays silence: the server running short of it is
    // nothing anyone hears, and is not reported as the sound server running out of audio.
    void silenceAfterPauseAndStopReportsNoUnderrun()
    {
        TestSink sink(QStringLiteral("underrun-reports"));
        QVERIFY(sink.isValid());
        QVERIFY(waitForDevice(sink.name()));
        Show show;
        QVERIFY(show.open());
        QVERIFY(show.bindTo(sink.name()));
        SinkRecorder recorder;
        QVERIFY(recorder.start(sink.name()));
        ServerUnderrunLog underruns;

        QVERIFY(show.goAndHear(0.4));
        show.session->togglePlayPause(show.store);
        QTRY_COMPARE_WITH_TIMEOUT(show.session->state(), TransportState::Paused, kLong);
        QTRY_VERIFY_WITH_TIMEOUT(!show.session->isFading(), kLong);
        QVERIFY2(recorder.waitForQuietAfterSound(0.3, kLong), "the tone went on after the pause");
        const int beforePausedSilence = underruns.settledCount();
        QVERIFY(recorder.waitForQuietAfterSound(kSilentSeconds, kLong + 1000 * kSilentSeconds));
        QCOMPARE(underruns.settledCount(), beforePausedSilence);

        show.session->togglePlayPause(show.store);
        QVERIFY(show.goAndHear(0.3));
        show.session->stopImmediately(show.store);
        QTRY_VERIFY_WITH_TIMEOUT(show.session->state() != TransportState::Playing, kLong);
        QVERIFY2(recorder.waitForQuietAfterSound(0.3, kLong), "the tone went on after the stop");
        const int beforeStoppedSilence = underruns.settledCount();
        QVERIFY(recorder.waitForQuietAfterSound(kSilentSeconds, kLong + 1000 * kSilentSeconds));
        QCOMPARE(underruns.settledCount(), beforeStoppedSilence);
    }

    // The application quits while a clip sounds: the session and the engine go, and the sound fades
    // out before the stream closes.
    void quittingWhileAClipSoundsFadesOut()
    {
        TestSink sink(QStringLiteral("quit"));
        QVERIFY(sink.isValid());
        QVERIFY(waitForDevice(sink.name()));
        ServerUnderrunLog underruns;
        Show show;
        QVERIFY(show.open());
        QVERIFY(show.bindTo(sink.name()));
        SinkRecorder recorder;
        QVERIFY(recorder.start(sink.name()));
        QVERIFY(show.playFromStart());
        QVERIFY2(recorder.waitForSound(0.4, 0.01, kLong), "the tone was not heard");

        // As at the end of the application: the session first, then the engine.
        show.session.reset();
        show.engine.reset();
        QVERIFY2(recorder.waitForQuietAfterSound(0.3, kLong), "the tone went on after the quit");
        const QVector<float> heard = recorder.stop();
        const StepRatio ending = worstStepOver(heard, toneOwnStep(kTone, kLevel), endOfSound(heard) - kJudgedFrames, -1,
                                               recorder.recorderLostAt());
        QVERIFY2(
            clickFree("the quit", ending, underruns),
            qPrintable(judged("the quit", ending) +
                       QStringLiteral(", the sound ends at frame %1").arg(lastFrameAbove(heard, 0.0).value_or(-1))));
    }
};

QTEST_GUILESS_MAIN(SessionTransitionsPulseTest)
#include "SessionTransitionsPulseTest.moc"
