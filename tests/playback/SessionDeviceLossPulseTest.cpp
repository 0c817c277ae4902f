#include "library/StoreTestSupport.h"

#include "engine/AudioEngineController.h"
#include "platform/Notifications.h"
#include "playback/PlaybackSession.h"
#include "soundserver/OutputDevices.h"
#include "soundserver/PipeWireOutput.h"
#include "support/PulseHelpers.h"
#include "support/ToneSteps.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QUuid>
#include <QtTest>

#include <cmath>
#include <memory>

// The chosen output is unplugged while a clip sounds, through the session over the real engine on
// null sinks of the sound server that scripts/with-services starts: the sound goes on on the system
// default, coming in there from silence (no click) and from about where it was heard.
class SessionDeviceLossPulseTest : public QObject
{
    Q_OBJECT

    static constexpr int kLong = 15000; // generous: the machine may be busy
    static constexpr double kTone = 440.0;
    static constexpr double kLevel = 0.5; // of the test tree's tones
    static constexpr double kAllowedStep = 1.5;
    static constexpr qint64 kJudgedFrames = SinkRecorder::kRate / 20;
    // Unplugged again and again: the server moving a stream mid-wave does not click every time.
    static constexpr int kUnplugs = 4;

    static bool waitForDevice(const QString &uid)
    {
        return QTest::qWaitFor([&uid] { return deviceID(uid).has_value(); }, kLong);
    }
    // Waits until the recording holds `seconds` of time from its first sound at or after `from` on.
    static bool soundAfter(SinkRecorder &recorder, qint64 from, double seconds)
    {
        return QTest::qWaitFor(
            [&] {
                const QVector<float> heard = recorder.soFar();
                const std::optional<qint64> first = firstFrameAbove(heard, 0.01, from);
                return first && heard.size() / 2 - *first > qint64(seconds * SinkRecorder::kRate);
            },
            kLong);
    }
    // Waits until the recording ends in `seconds` below hearing (or has heard nothing for so long).
    static bool quietFor(SinkRecorder &recorder, double seconds)
    {
        return QTest::qWaitFor(
            [&] {
                const QVector<float> heard = recorder.soFar();
                return heard.size() / 2 - lastFrameAbove(heard, 0.001).value_or(0) >
                       qint64(seconds * SinkRecorder::kRate);
            },
            kLong);
    }

    // The frames where a step is not the sound's: where the recorder missed cycles, and around a hole of
    // exact silence (in the judged channel) after the tone came in that the engine reported as the
    // graph playing without its stream (this machine wakes PipeWire's real-time threads late now and
    // then, see gapsFailOnThisServer): its edges, and the cycle boundary a quantum before and after
    // it. Heard on the monitor, a stream the graph ran a cycle without comes back in step a quantum of
    // its audio short, the quantum missing on one side of the lost cycle or the other (the tone goes on
    // unbroken across the hole and jumps a cycle later, or jumps a cycle before it), as a plain tone
    // played through the output does (PipeWireOutputTest). The arrival itself is never excused: a
    // stream taken up mid-wave by another sink is reported as just such a cycle.
    static QVector<qint64> excusedSteps(const QVector<float> &heard, qint64 start, const SinkRecorder &recorder,
                                        ServerUnderrunLog &underruns, int reportedBefore)
    {
        QVector<qint64> excused = recorder.recorderLostAt();
        const QVector<Dropout> holes = exactSilenceInJudgedChannel(heard, start + 1, start + kJudgedFrames, 16);
        if (holes.isEmpty() || !machineLostAudio(underruns, reportedBefore + holes.size()))
            return excused;
        qWarning("the graph played without the stream: %s", qPrintable(describeDropouts(holes)));
        const qint64 quantum = PipeWireOutput::kQuantumFrames;
        for (const Dropout &hole : holes) {
            const qint64 end = hole.start + hole.frames;
            excused << hole.start - quantum << hole.start << end << end + quantum;
        }
        return excused;
    }

    // A library of one long tone, selected, played through the session over the real engine, with a
    // recorder on the system default where the sound is to go on.
    struct Show {
        TempMediaTree disk;
        LibraryStore store;
        AudioEngineController engine;
        Notifications notifications;
        PlaybackSession session{engine, notifications};
        SinkRecorder onFallback;
    };
    static void setUp(Show &show)
    {
        std::optional<QString> fallback;
        QVERIFY2(QTest::qWaitFor([&] { return (fallback = defaultOutputDeviceUID()).has_value(); }, kLong),
                 "the sound server names no default output");
        QVERIFY(show.disk.addTone(QStringLiteral("tone.wav"), 60.0, kTone));
        QSignalSpy scanned(&show.store, &LibraryStore::scanInstalled);
        show.store.addRoot(show.disk.rootUrl(), false);
        QVERIFY(!show.store.roots().isEmpty());
        QVERIFY(scanned.count() > 0 || scanned.wait(kLong));
        const QString folder = uuidString(show.store.roots().first().id);
        const QList<ResolvedClip> clips = show.store.node(folder).value_or(LibraryNode{}).clips;
        QCOMPARE(clips.size(), 1);
        show.store.setSelectedFolderRelPath(folder);
        show.store.setSelectedClipID(clips.first().record.id);
        QVERIFY(show.onFallback.start(*fallback));
    }
    // The session sounds on `chosen` from now on, recorded by `onChosen`.
    static void choose(Show &show, const TestSink &chosen, SinkRecorder &onChosen)
    {
        QVERIFY(chosen.isValid());
        QVERIFY(waitForDevice(chosen.name()));
        show.session.selectOutputDevice(chosen.name(), nullptr);
        QVERIFY(QTest::qWaitFor([&] { return show.session.isOutputAvailable(); }, kLong));
        QVERIFY(onChosen.start(chosen.name()));
    }
    // After `chosen` went: the tone sounds at its level on the default from `start` on, and went on
    // from where it was heard, not from the start nor far past it.
    static void verifyGoesOnFromWhereHeard(Show &show, const QVector<float> &heard, qint64 start, double heardAt)
    {
        QCOMPARE(show.session.state(), TransportState::Playing);
        const double full = rmsOf(heard, start + kJudgedFrames, SinkRecorder::kRate / 5);
        QVERIFY2(full > 0.8 * kLevel / std::sqrt(2.0), qPrintable(QString::number(full)));
        const double now = show.session.playhead();
        QVERIFY2(now > heardAt && now < heardAt + 2.0,
                 qPrintable(QStringLiteral("heard at %1 s, now %2 s").arg(heardAt).arg(now)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        prepareStoreTests();
        BELLWICK_REQUIRE_SOUND_SERVER();
    }

    void init() { resetPrivateState(); }

    void unpluggedOutputGoesOnOnTheDefaultFromSilence()
    {
        Show show;
        setUp(show);
        if (QTest::currentTestFailed())
            return;
        const double own = toneOwnStep(kTone, kLevel);
        ServerUnderrunLog underruns;

        for (int unplug = 0; unplug < kUnplugs; ++unplug) {
            TestSink chosen(QStringLiteral("unplugged%1").arg(unplug));
            SinkRecorder onChosen;
            // The fallback has gone quiet again: the session is back on the chosen device.
            choose(show, chosen, onChosen);
            if (QTest::currentTestFailed())
                return;
            if (unplug == 0)
                show.session.playSelectedFromStart(show.store);
            QVERIFY2(onChosen.waitForSound(0.4, 0.01, kLong), "the tone was not heard on the chosen device");
            QVERIFY2(quietFor(show.onFallback, 0.2), "the default output went on sounding");
            const qint64 before = show.onFallback.soFar().size() / 2;
            const double heardAt = show.session.playhead();
            const int reportedBefore = underruns.count();

            QVERIFY(chosen.unload());
            QVERIFY2(soundAfter(show.onFallback, before, 0.4), "the tone did not go on on the default output");
            QCOMPARE(show.session.state(), TransportState::Playing);
            QTRY_VERIFY_WITH_TIMEOUT(!show.session.isOutputAvailable(), kLong);
            QCOMPARE(show.session.outputStatusText(), QStringLiteral("Selected audio output unavailable"));
            onChosen.stop();

            const QVector<float> heard = show.onFallback.soFar();
            const std::optional<qint64> start = firstFrameAbove(heard, 0.0, before);
            QVERIFY(start);
            const StepRatio arriving =
                worstStepOver(heard, own, *start - 1, *start + kJudgedFrames,
                              excusedSteps(heard, *start, show.onFallback, underruns, reportedBefore));
            const QString account =
                QStringLiteral("unplug %1: a step of %2 x the tone's own at frame %3, %4 ms after the sound came in "
                               "(%5 -> %6)")
                    .arg(unplug)
                    .arg(arriving.ratio, 0, 'f', 2)
                    .arg(arriving.at)
                    .arg(double(arriving.at - *start) * 1000.0 / SinkRecorder::kRate, 0, 'f', 1)
                    .arg(arriving.at > 0 ? heard.value((arriving.at - 1) * 2) : 0.0f, 0, 'f', 4)
                    .arg(heard.value(arriving.at * 2), 0, 'f', 4);
            qInfo("%s", qPrintable(account));
            // No allowance for a graph that played without the stream: a stream taken up mid-wave by
            // another sink is reported as just that.
            QVERIFY2(arriving.ratio <= kAllowedStep, qPrintable(account));
            // Brought in from silence, the tone then sounds at its level, from about where it was heard.
            verifyGoesOnFromWhereHeard(show, heard, *start, heardAt);
        }
        show.session.stopImmediately(show.store);
        show.onFallback.stop();
    }

    // The clip's file is moved away while it sounds (tidied in a file manager mid-show), then the
    // output is unplugged: the sound goes on on the default all the same, from the file the clip was
    // playing, not silence because its old name no longer opens.
    void clipMovedAwayGoesOnAfterTheDeviceIsLost()
    {
        Show show;
        setUp(show);
        if (QTest::currentTestFailed())
            return;
        TestSink chosen(QStringLiteral("moved"));
        SinkRecorder onChosen;
        choose(show, chosen, onChosen);
        if (QTest::currentTestFailed())
            return;
        show.session.playSelectedFromStart(show.store);
        QVERIFY2(onChosen.waitForSound(0.4, 0.01, kLong), "the tone was not heard on the chosen device");

        const QString elsewhere = QDir(QDir::tempPath())
                                      .filePath(QStringLiteral("bellwick-moved-%1.wav")
                                                    .arg(QUuid::createUuid().toString(QUuid::Id128)));
        QVERIFY(QFile::rename(show.disk.path(QStringLiteral("tone.wav")), elsewhere));
        const auto removeMoved = qScopeGuard([&] { QFile::remove(elsewhere); });
        QTest::qWait(300); // the sound plays on past what it had decoded when the file went
        QVERIFY2(quietFor(show.onFallback, 0.2), "the default output went on sounding");
        const qint64 before = show.onFallback.soFar().size() / 2;
        const double heardAt = show.session.playhead();

        QVERIFY(chosen.unload());
        QVERIFY2(soundAfter(show.onFallback, before, 0.4), "the tone did not go on on the default output");
        const QVector<float> heard = show.onFallback.soFar();
        const std::optional<qint64> start = firstFrameAbove(heard, 0.01, before);
        QVERIFY(start);
        verifyGoesOnFromWhereHeard(show, heard, *start, heardAt);
        show.session.stopImmediately(show.store);
        onChosen.stop();
        show.onFallback.stop();
    }
};

QTEST_GUILESS_MAIN(SessionDeviceLossPulseTest)
#include "SessionDeviceLossPulseTest.moc"
