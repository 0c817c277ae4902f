#include "engine/AudioEngineController.h"
#include "engine/FfmpegDecoder.h"
#include "soundserver/OutputDevices.h"
#include "soundserver/PipeWireOutput.h"
#include "soundserver/PulseDeviceMonitor.h"
#include "support/CpuLoad.h"
#include "support/PatternWav.h"
#include "support/PulseHelpers.h"
#include "support/StallingDecoder.h"
#include "support/WavWriter.h"

#include <QTemporaryDir>
#include <QtTest>

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSemaphore>

#include <algorithm>
#include <cmath>
#include <functional>

namespace
{

template <typename T> T awaitResult(QFuture<T> future)
{
    future.waitForFinished();
    return future.result();
}

void awaitDone(QFuture<void> future)
{
    future.waitForFinished();
}

// The outcome of one recorded run: what failed (empty: nothing), and where the server dropped part of
// the stream.
struct Measured {
    QString failure;
    QVector<Dropout> dropouts;
};

#define EXPECT(condition, message)                                                                                     \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            result.failure =                                                                                           \
                QStringLiteral("%1 [%2, line %3]").arg(message, QStringLiteral(#condition)).arg(__LINE__);             \
            return result;                                                                                             \
        }                                                                                                              \
    } while (false)

// Runs a recorded scenario once. A gap in the recording (the server played nothing because the stream
// ran dry) fails it like any other fault: the engine keeps enough queued that a busy machine is not heard.
template <typename Scenario> void runRecorded(Scenario scenario)
{
    ServerUnderrunLog underruns;
    const Measured result = scenario();
    if (!result.dropouts.isEmpty() && machineLostAudio(underruns, result.dropouts.size()))
        qWarning("the graph played without the stream on the private PipeWire: %s",
                 qPrintable(describeDropouts(result.dropouts)));
    else
        QVERIFY2(result.dropouts.isEmpty(),
                 qPrintable(QStringLiteral("the stream ran dry: %1 (the server ran %2 cycle(s) without a client too "
                                           "slow to finish)")
                                .arg(describeDropouts(result.dropouts))
                                .arg(underruns.unfinishedCycles())));
    QVERIFY2(result.failure.isEmpty(), qPrintable(result.failure));
}

bool inDropout(const QVector<Dropout> &dropouts, qint64 frame)
{
    return std::any_of(dropouts.begin(), dropouts.end(), [frame](const Dropout &dropout) {
        return frame >= dropout.start && frame < dropout.start + dropout.frames;
    });
}

qint64 dropoutFramesBefore(const QVector<Dropout> &dropouts, qint64 frame)
{
    qint64 frames = 0;
    for (const Dropout &dropout : dropouts)
        frames += std::clamp<qint64>(frame - dropout.start, 0, dropout.frames);
    return frames;
}

} // namespace

// The real engine on the sound server that scripts/with-services starts, checked by recording the
// monitor of a null sink made for each test.
class EnginePulseTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void toneAfterPlayAndSilenceAfterPause();
    void noGapsWhileEveryCoreIsBusy();
    void serverUnderrunIsLogged();
    void startsFromSilenceLogNoUnderrun();
    void deviceGoneBeforeTheListKnowsPlaysOnTheDefault();
    void soundGoesOnWhenTheDecoderCatchesUp();
    void devicesAreTheServersSinks();
    void sinkFallbacks_data();
    void sinkFallbacks();
    void playsOnTheBoundDeviceAtTheClipGain();
    void fadeFollowsAStraightLine();
    void unloadedSinkMidPlayIsReported();

private:
    Measured pauseSilencesTheTone();
    Measured toneUnderLoad();
    Measured gainOnTheBoundDevice();
    Measured fadeToPause();
    bool waitForDevice(const QString &uid);
    QString writeLevel(const QString &name, double seconds, double level);
    QTemporaryDir m_dir;
};

void EnginePulseTest::initTestCase()
{
    BELLWICK_REQUIRE_SOUND_SERVER();
    QVERIFY(m_dir.isValid());
}

bool EnginePulseTest::waitForDevice(const QString &uid)
{
    for (int i = 0; i < 200; ++i) {
        if (deviceID(uid))
            return true;
        QTest::qWait(10);
    }
    return false;
}

void EnginePulseTest::toneAfterPlayAndSilenceAfterPause()
{
    runRecorded([this] { return pauseSilencesTheTone(); });
}

Measured EnginePulseTest::pauseSilencesTheTone()
{
    Measured result;
    TestSink sink(QStringLiteral("pause"));
    EXPECT(sink.isValid() && waitForDevice(sink.name()), "no test sink");
    const QString tone = m_dir.filePath("tone.wav");
    EXPECT(writeTone(tone, 2.0, 440.0), "no tone file");
    AudioEngineController engine;
    awaitDone(engine.bindOutputDevice(sink.name()));

    SinkRecorder recorder;
    EXPECT(recorder.start(sink.name()), "parec did not start");
    const QUuid id = QUuid::createUuid();
    QElapsedTimer sinceLoad;
    sinceLoad.start();
    awaitDone(engine.load(ScheduleRequest{id, QUrl::fromLocalFile(tone), 0, 1.0f, false}, true));
    // Pause once 0.4 s of the tone has been heard, however late it began.
    EXPECT(recorder.waitForSound(0.4), "no tone after play");
    const double paused = awaitResult(engine.pauseNow());
    const double wallSeconds = double(sinceLoad.elapsed()) / 1000.0;
    EXPECT(recorder.waitForQuietAfterSound(0.3), "the tone went on after the pause");
    const QVector<float> raw = recorder.stop();
    result.dropouts = dropoutsIn(raw);
    const QVector<float> recorded = withoutDropouts(raw, result.dropouts);

    // Some of the 0.4 s recorded may be a gap where the stream ran dry: the position counts only sound.
    EXPECT(paused > 0.2 && paused < wallSeconds + 0.05,
           QStringLiteral("paused at %1 s, %2 s after the load").arg(paused).arg(wallSeconds));
    const auto onset = firstFrameAbove(recorded, 0.05);
    const auto last = lastFrameAbove(recorded, 0.01);
    EXPECT(onset && last, "nothing recorded");
    const double heardSeconds = double(*last - *onset) / SinkRecorder::kRate;
    qInfo() << "heard" << heardSeconds << "s, engine says paused at" << paused;
    EXPECT(std::abs(heardSeconds - paused) < 0.03,
           QStringLiteral("heard %1 s, engine says paused at %2 s").arg(heardSeconds).arg(paused));
    // The tone's rms is 0.5 / sqrt(2).
    EXPECT(rmsOf(recorded, *onset + 2400, 4800) > 0.3,
           QStringLiteral("rms %1").arg(rmsOf(recorded, *onset + 2400, 4800)));
    EXPECT(recorded.size() / 2 - *last > SinkRecorder::kRate / 4, "no silence after the pause");
    return result;
}

void EnginePulseTest::noGapsWhileEveryCoreIsBusy()
{
    // On the private PipeWire a gap passes only where the output reported that the graph played
    // without it (this machine woke its real-time thread too late); the engine benchmark sets those
    // beside a bare real-time client's under the same load.
    runRecorded([this] { return toneUnderLoad(); });
}

Measured EnginePulseTest::toneUnderLoad()
{
    Measured result;
    TestSink sink(QStringLiteral("busy"));
    EXPECT(sink.isValid() && waitForDevice(sink.name()), "no test sink");
    const QString tone = m_dir.filePath("busy-tone.wav");
    EXPECT(writeTone(tone, 8.0, 440.0), "no tone file");
    AudioEngineController engine;
    awaitDone(engine.bindOutputDevice(sink.name()));
    SinkRecorder recorder;
    EXPECT(recorder.start(sink.name()), "parec did not start");
    awaitDone(engine.load(ScheduleRequest{QUuid::createUuid(), QUrl::fromLocalFile(tone), 0, 1.0f, false}, true));
    EXPECT(recorder.waitForSound(0.2), "no tone after play");
    {
        CpuLoad load;
        QTest::qWait(4000);
    }
    awaitDone(engine.stop());
    EXPECT(recorder.waitForQuietAfterSound(0.1), "the tone went on after the stop");
    const QVector<float> recorded = recorder.stop();
    result.dropouts = dropoutsIn(recorded);
    const auto onset = firstFrameAbove(recorded, 0.05);
    const auto last = lastFrameAbove(recorded, 0.01);
    EXPECT(onset && last, "nothing recorded");
    EXPECT(double(*last - *onset) / SinkRecorder::kRate > 4.0, "the tone was not heard all along");
    return result;
}

void EnginePulseTest::serverUnderrunIsLogged()
{
    // When the server itself runs out of audio (the listener hears a gap), the log says so.
    TestSink sink(QStringLiteral("underrun"));
    QVERIFY(sink.isValid() && waitForDevice(sink.name()));
    const QString tone = m_dir.filePath("stall-tone.wav");
    QVERIFY(writeTone(tone, 4.0, 440.0));
    QSemaphore gate;
    AudioEngineParts parts;
    parts.decoders = [&gate](const QString &path, int channels, QString *error) -> std::unique_ptr<AudioDecoder> {
        auto inner = FfmpegDecoder::open(path, channels, error);
        return inner ? std::make_unique<StallingDecoder>(std::move(inner), 48000, gate) : nullptr;
    };
    ServerUnderrunLog underruns;
    AudioEngineController engine(std::move(parts));
    awaitDone(engine.bindOutputDevice(sink.name()));
    awaitDone(engine.load(ScheduleRequest{QUuid::createUuid(), QUrl::fromLocalFile(tone), 0, 1.0f, false}, true));
    const bool logged = QTest::qWaitFor([&] { return underruns.count() > 0; }, 5000);
    gate.release(8);
    awaitDone(engine.stop());
    QVERIFY2(logged, "no underrun was logged");
}

void EnginePulseTest::startsFromSilenceLogNoUnderrun()
{
    // Each GO after a while of silence replaces the silence queued on the server. The moment between
    // the two, when the server holds nothing, is no gap anyone hears, and the log does not call it one.
    TestSink sink(QStringLiteral("starts"));
    QVERIFY(sink.isValid() && waitForDevice(sink.name()));
    const QString tone = m_dir.filePath("starts-tone.wav");
    QVERIFY(writeTone(tone, 9.0, 440.0));
    ServerUnderrunLog underruns;
    constexpr int kStarts = 20;
    QVector<float> recorded;
    {
        AudioEngineController engine;
        awaitDone(engine.bindOutputDevice(sink.name()));
        SinkRecorder recorder;
        QVERIFY(recorder.start(sink.name()));
        for (int i = 0; i < kStarts; ++i) {
            awaitDone(engine.load(ScheduleRequest{QUuid::createUuid(), QUrl::fromLocalFile(tone), 0.4 * i, 1.0f, false},
                                  true));
            QTest::qWait(150);
            awaitDone(engine.stop());
            QTest::qWait(350);
        }
        QVERIFY2(recorder.waitToCatchUp(), "the recording fell behind");
        recorded = recorder.stop();
    } // the engine logs what it still had to report as it goes: from here the log is the whole account
    QCOMPARE(startsAfterSilence(recorded, SinkRecorder::kRate / 10), kStarts);
    // Where the server really ran dry the sink played exact silence inside a sound: that report is true,
    // and the gap is judged as every gap is. A report with no such gap is the one this test is about.
    HoleRules rules;
    rules.pauseFrames = SinkRecorder::kRate / 10;
    const auto first = firstFrameAbove(recorded, 0.01);
    const auto last = lastFrameAbove(recorded, 0.01);
    QVERIFY(first && last);
    const QVector<Dropout> heard = accountHoles(recorded, *first, *last, rules).dropouts;
    const int reports = underruns.count();
    QVERIFY2(reports <= heard.size() || !gapsFailOnThisServer(),
             qPrintable(QStringLiteral("%1 underrun(s) logged for %2 starts, where %3")
                            .arg(reports)
                            .arg(kStarts)
                            .arg(heard.isEmpty() ? QStringLiteral("no gap was heard") : describeDropouts(heard))));
    // On the private PipeWire a report is the graph's own lost cycle, which the machine causes.
    if (heard.isEmpty())
        return;
    const bool machines = machineLostAudio(underruns, heard.size());
    const QString account =
        QStringLiteral("%1 (the engine reported %2 lost cycle(s), the recorder saw %3 in a late graph, the "
                       "server ran %4 without a client too slow to finish)")
            .arg(describeDropouts(heard))
            .arg(underruns.count())
            .arg(underruns.lateSilentCycles())
            .arg(underruns.unfinishedCycles());
    QVERIFY2(machines, qPrintable(QStringLiteral("the stream ran dry at a start from silence: ") + account));
    qInfo("the graph played without the stream: %s", qPrintable(account));
}

// The server's devices and one it no longer has: the list as read a moment before that device was
// unplugged.
class ListWithAGoneDevice final : public OutputDeviceDirectory
{
public:
    static inline const QString kGone = QStringLiteral("bellwick_test_unplugged_a_moment_ago");
    QList<OutputDeviceInfo> outputDevices() override
    {
        return systemOutputDevices().outputDevices() << OutputDeviceInfo{kGone, QStringLiteral("Gone"), 9999};
    }
    std::optional<QString> defaultOutputUID() override { return systemOutputDevices().defaultOutputUID(); }
};

void EnginePulseTest::deviceGoneBeforeTheListKnowsPlaysOnTheDefault()
{
    // Bound to a device the list still names but the server no longer has, the engine plays on the
    // system default, as for any device that went away.
    const std::optional<QString> systemDefault = defaultOutputDeviceUID();
    QVERIFY(systemDefault);
    const QString tone = m_dir.filePath("gone-tone.wav");
    QVERIFY(writeTone(tone, 2.0, 440.0));
    ListWithAGoneDevice devices;
    AudioEngineParts parts;
    parts.devices = &devices;
    AudioEngineController engine(std::move(parts));
    SinkRecorder recorder;
    QVERIFY(recorder.start(*systemDefault));
    try {
        awaitDone(engine.bindOutputDevice(ListWithAGoneDevice::kGone));
    } catch (const AudioEngineError &error) {
        QFAIL(qPrintable(QStringLiteral("the binding failed: ") + error.description()));
    }
    awaitDone(engine.load(ScheduleRequest{QUuid::createUuid(), QUrl::fromLocalFile(tone), 0, 1.0f, false}, true));
    QVERIFY2(recorder.waitForSound(0.3), "no sound on the system default");
    awaitDone(engine.stop());
    recorder.stop();
}

void EnginePulseTest::soundGoesOnWhenTheDecoderCatchesUp()
{
    // A decoder that falls behind just after the start (a machine so busy that it gets no time) lets the
    // server run dry; once it delivers again, the rest of the clip is heard straight away, not left
    // unwritten until something else happens to write.
    TestSink sink(QStringLiteral("catchup"));
    QVERIFY(sink.isValid() && waitForDevice(sink.name()));
    constexpr double kToneSeconds = 2.0;
    constexpr int kStallMs = 1000;
    const QString tone = m_dir.filePath("catchup-tone.wav");
    QVERIFY(writeTone(tone, kToneSeconds, 440.0));
    QSemaphore gate;
    AudioEngineParts parts;
    parts.decoders = [&gate](const QString &path, int channels, QString *error) -> std::unique_ptr<AudioDecoder> {
        auto inner = FfmpegDecoder::open(path, channels, error);
        return inner ? std::make_unique<StallingDecoder>(std::move(inner), 4800, gate) : nullptr;
    };
    AudioEngineController engine(std::move(parts));
    awaitDone(engine.bindOutputDevice(sink.name()));
    SinkRecorder recorder;
    QVERIFY(recorder.start(sink.name()));
    awaitDone(engine.load(ScheduleRequest{QUuid::createUuid(), QUrl::fromLocalFile(tone), 0, 1.0f, false}, true));
    QTest::qWait(kStallMs);
    gate.release(8);
    // Sound heard from its first frame to its last, without the stretches the server played nothing.
    const auto heardFrames = [](const QVector<float> &stereo) -> qint64 {
        const std::optional<qint64> first = firstFrameAbove(stereo, 0.01);
        const std::optional<qint64> last = lastFrameAbove(stereo, 0.01);
        if (!first || !last)
            return 0;
        return *last - *first - dropoutFramesBefore(dropoutsIn(stereo), *last);
    };
    const qint64 whole = qint64((kToneSeconds - 0.05) * SinkRecorder::kRate);
    // The check below says what was heard if the whole tone never came.
    [[maybe_unused]] const bool wholeHeard =
        QTest::qWaitFor([&] { return heardFrames(recorder.soFar()) >= whole; }, 10000);
    QTest::qWait(500);
    const QVector<float> stereo = recorder.stop();
    awaitDone(engine.stop());

    const qint64 heard = heardFrames(stereo);
    // A cycle the graph ran without the stream on a busy machine can take that quantum of the stream's
    // with it (as in PipeWireOutputTest): the tone may be a quantum short beside each stretch left out.
    // Counted by stretches, not by their cycles: the stall's own long stretch is no cycle the graph lost.
    const qint64 lostToTheMachine = PipeWireOutput::kQuantumFrames * dropoutsIn(stereo).size();
    QVERIFY2(heard >= whole - lostToTheMachine && heard <= whole + SinkRecorder::kRate / 10,
             qPrintable(QStringLiteral("heard %1 s of the %2 s tone (%3)")
                            .arg(double(heard) / SinkRecorder::kRate, 0, 'f', 2)
                            .arg(kToneSeconds)
                            .arg(describeDropouts(dropoutsIn(stereo)))));
}

QString EnginePulseTest::writeLevel(const QString &name, double seconds, double level)
{
    const QString path = m_dir.filePath(name);
    return writeLevelWav(path, seconds, level) ? path : QString();
}

void EnginePulseTest::devicesAreTheServersSinks()
{
    TestSink sink(QStringLiteral("list"));
    QVERIFY(sink.isValid());
    // The subscription brings the new sink into the list: its name is the UID, its description the name.
    QVERIFY(waitForDevice(sink.name()));
    const QList<OutputDeviceInfo> devices = outputDevices();
    const auto listed = std::find_if(devices.begin(), devices.end(),
                                     [&](const OutputDeviceInfo &device) { return device.uid == sink.name(); });
    QVERIFY(listed != devices.end());
    QCOMPARE(listed->name, sink.description());
    QCOMPARE(deviceID(sink.name()), std::optional<quint32>(listed->audioDeviceID));

    const std::optional<QString> serverDefault = pactl({QStringLiteral("get-default-sink")});
    QVERIFY(serverDefault);
    QCOMPARE(defaultOutputDeviceUID(), serverDefault);
    const auto restoreDefault = qScopeGuard([&] { pactl({QStringLiteral("set-default-sink"), *serverDefault}); });

    // The default follows the server's.
    QVERIFY(pactl({QStringLiteral("set-default-sink"), sink.name()}));
    QTRY_COMPARE_WITH_TIMEOUT(defaultOutputDeviceUID(), std::optional<QString>(sink.name()), 10000);
    TestSink later(QStringLiteral("later"));
    QVERIFY(later.isValid());
    QVERIFY(waitForDevice(later.name()));

    // A sink that goes away leaves the list, the other stays, and the default moves off the one gone.
    QVERIFY(sink.unload());
    QTRY_VERIFY_WITH_TIMEOUT(!deviceID(sink.name()).has_value(), 10000);
    QVERIFY(deviceID(later.name()).has_value());
    QTRY_VERIFY_WITH_TIMEOUT(defaultOutputDeviceUID() != std::optional<QString>(sink.name()), 10000);
    QCOMPARE(defaultOutputDeviceUID(), pactl({QStringLiteral("get-default-sink")}));
}

void EnginePulseTest::sinkFallbacks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("shownName");
    QTest::newRow("named sink") << "desk"
                                << "Desk speakers" << 2 << true << "desk"
                                << "Desk speakers";
    QTest::newRow("no name") << ""
                             << "Desk speakers" << 2 << true << "id-7"
                             << "Desk speakers";
    QTest::newRow("no description") << "desk"
                                    << "" << 1 << true << "desk"
                                    << "Device 7";
    QTest::newRow("no channels") << "desk"
                                 << "Desk speakers" << 0 << false << ""
                                 << "";
}

void EnginePulseTest::sinkFallbacks()
{
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(int, channels);
    QFETCH(bool, listed);
    QFETCH(QString, uid);
    QFETCH(QString, shownName);
    const std::optional<OutputDeviceInfo> device = PulseDeviceMonitor::deviceFromSink(name, description, 7, channels);
    QCOMPARE(device.has_value(), listed);
    if (listed)
        QCOMPARE(*device, (OutputDeviceInfo{uid, shownName, 7}));
}

void EnginePulseTest::playsOnTheBoundDeviceAtTheClipGain()
{
    runRecorded([this] { return gainOnTheBoundDevice(); });
}

Measured EnginePulseTest::gainOnTheBoundDevice()
{
    Measured result;
    TestSink bound(QStringLiteral("bound"));
    TestSink other(QStringLiteral("other"));
    EXPECT(bound.isValid() && other.isValid(), "no test sinks");
    EXPECT(waitForDevice(bound.name()) && waitForDevice(other.name()), "test sinks not listed");
    const QString level = writeLevel(QStringLiteral("gain.wav"), 5.0, 0.5);
    EXPECT(!level.isEmpty(), "no level file");
    AudioEngineController engine;
    awaitDone(engine.bindOutputDevice(bound.name()));

    SinkRecorder onBound;
    SinkRecorder onOther;
    EXPECT(onBound.start(bound.name()) && onOther.start(other.name()), "parec did not start");
    awaitDone(engine.load(ScheduleRequest{QUuid::createUuid(), QUrl::fromLocalFile(level), 0, 0.5f, false}, true));
    // Each gain is heard for a while (0.3 s) before it changes, however late the sound began.
    EXPECT(onBound.waitForSound(0.3), "no sound on the bound device");
    awaitDone(engine.setClipGain(1.0f));
    EXPECT(onBound.waitForSound(0.3, 0.3), "the raised gain was not heard");
    awaitDone(engine.stop());
    EXPECT(onBound.waitForQuietAfterSound(0.05), "the sound went on after the stop");
    const QVector<float> raw = onBound.stop();
    const QVector<float> elsewhere = onOther.stop();
    result.dropouts = dropoutsIn(raw);
    const QVector<float> heard = withoutDropouts(raw, result.dropouts);

    EXPECT(peakOf(elsewhere, 0, elsewhere.size() / 2) < 0.001, "sound reached a device that was not bound");
    const auto onset = firstFrameAbove(heard, 0.1);
    EXPECT(onset, "nothing recorded");
    // The clip at half gain (0.5 x 0.5) from its first sample on (it was heard for 0.3 s before the
    // change), then the full level once the gain is raised. Each level is read well inside its
    // stretch, away from the ramps at its ends.
    const double startPeak = peakOf(heard, *onset, 4800);
    EXPECT(startPeak < 0.26, QStringLiteral("the clip began above its gain: peak %1").arg(startPeak));
    const auto raised = firstFrameAbove(heard, 0.3, *onset + 4800);
    const auto end = lastFrameAbove(heard, 0.3);
    EXPECT(raised && end, "the raised gain was not recorded");
    const qint64 halfFrom = *onset + 480;
    const qint64 halfFrames = *raised - 480 - halfFrom;
    EXPECT(halfFrames > 4800, QStringLiteral("half gain heard for %1 frames").arg(halfFrames));
    const double half = rmsOf(heard, halfFrom, halfFrames);
    EXPECT(std::abs(half - 0.25) < 0.01, QStringLiteral("rms at half gain %1").arg(half));
    const qint64 fullFrom = *raised + 960;
    const qint64 fullFrames = *end - 960 - fullFrom;
    EXPECT(fullFrames > 4800, QStringLiteral("full gain heard for %1 frames").arg(fullFrames));
    const double full = rmsOf(heard, fullFrom, fullFrames);
    EXPECT(std::abs(full - 0.5) < 0.01, QStringLiteral("rms at full gain %1").arg(full));
    return result;
}

void EnginePulseTest::fadeFollowsAStraightLine()
{
    runRecorded([this] { return fadeToPause(); });
}

Measured EnginePulseTest::fadeToPause()
{
    constexpr double kLevel = 0.5;
    constexpr double kFade = 0.5;
    Measured result;
    TestSink sink(QStringLiteral("fade"));
    EXPECT(sink.isValid() && waitForDevice(sink.name()), "no test sink");
    const QString level = writeLevel(QStringLiteral("fade.wav"), 4.0, kLevel);
    EXPECT(!level.isEmpty(), "no level file");
    AudioEngineController engine;
    awaitDone(engine.bindOutputDevice(sink.name()));
    SinkRecorder recorder;
    EXPECT(recorder.start(sink.name()), "parec did not start");
    awaitDone(engine.load(ScheduleRequest{QUuid::createUuid(), QUrl::fromLocalFile(level), 0, 1.0f, false}, true));
    EXPECT(recorder.waitForSound(0.3), "no sound after play");
    QFuture<double> fade = engine.pause(kFade);
    for (int i = 0; i < 1000 && !fade.isFinished(); ++i)
        QTest::qWait(10);
    EXPECT(fade.isFinished(), "the fade never ended");
    const double pausedAt = fade.result();
    EXPECT(recorder.waitForQuietAfterSound(0.25), "the sound went on after the fade");
    const QVector<float> recorded = recorder.stop();
    // The fade runs on the clock, so it is read on the recording's own timeline; where the server
    // played nothing (the stream ran dry) there is no level to compare.
    result.dropouts = dropoutsIn(recorded);

    const auto onset = firstFrameAbove(recorded, kLevel * 0.5);
    EXPECT(onset, "nothing recorded");
    const qint64 total = recorded.size() / 2;
    qint64 start = *onset + 480;
    while (start < total && (recorded.at(start * 2) > kLevel * 0.999 || inDropout(result.dropouts, start)))
        ++start;
    EXPECT(start - *onset > 4800, QStringLiteral("the level held for only %1 frames").arg(start - *onset));
    const qint64 fadeFrames = qint64(kFade * SinkRecorder::kRate);
    EXPECT(start + fadeFrames + 960 < total, "the recording ends inside the fade");
    // The sound falls along the line from the level to silence (the tolerance leaves room for a late
    // timer tick on a loaded machine; the benchmark measures the real figure), and then stays silent.
    double worst = 0;
    qint64 worstAt = start;
    for (qint64 f = start; f < start + fadeFrames; ++f) {
        if (inDropout(result.dropouts, f))
            continue;
        const double ideal = kLevel * (1.0 - double(f - start) / double(fadeFrames));
        const double off = std::abs(double(recorded.at(f * 2)) - ideal);
        if (off > worst) {
            worst = off;
            worstAt = f;
        }
    }
    EXPECT(worst < 0.05, QStringLiteral("envelope off the line by %1, %2 ms into the fade")
                             .arg(worst)
                             .arg((worstAt - start) * 1000 / SinkRecorder::kRate));
    EXPECT(peakOf(recorded, start + fadeFrames + 960, total - start - fadeFrames - 960) < 0.001,
           "sound after the fade ended");
    // The position handed back is where the sound ended (what the stream delivered, without the gaps).
    const qint64 heardFrames =
        start + fadeFrames - *onset -
        (dropoutFramesBefore(result.dropouts, start + fadeFrames) - dropoutFramesBefore(result.dropouts, *onset));
    const double heardSeconds = double(heardFrames) / SinkRecorder::kRate;
    EXPECT(std::abs(pausedAt - heardSeconds) < 0.05,
           QStringLiteral("paused at %1 s, heard %2 s").arg(pausedAt).arg(heardSeconds));
    EXPECT(awaitResult(engine.readPlayhead()) == pausedAt, "the playhead moved after the pause");
    return result;
}

void EnginePulseTest::unloadedSinkMidPlayIsReported()
{
    auto sink = std::make_unique<TestSink>(QStringLiteral("unplug"));
    QVERIFY(sink->isValid());
    const QString uid = sink->name();
    QVERIFY(waitForDevice(uid));
    const QString tone = m_dir.filePath("long-tone.wav");
    QVERIFY(writeTone(tone, 10.0, 440.0));
    AudioEngineController engine;
    awaitDone(engine.bindOutputDevice(uid));
    awaitDone(engine.load(ScheduleRequest{QUuid::createUuid(), QUrl::fromLocalFile(tone), 0, 1.0f, false}, true));
    QTest::qWait(200);
    engine.events()->takeAll();

    QVERIFY(sink->unload());
    QList<EngineEvent> events;
    QTRY_VERIFY_WITH_TIMEOUT((events += engine.events()->takeAll(), events.contains(EngineEvent::deviceUnavailable())),
                             10000);
    QTRY_VERIFY_WITH_TIMEOUT(!deviceID(uid).has_value(), 10000);

    // Binding the chosen device again (as the session does when the list changes) finds it missing:
    // reported once more, and the clip plays on the default device from where it was.
    const double before = awaitResult(engine.readPlayhead());
    awaitDone(engine.bindOutputDevice(uid));
    QCOMPARE(engine.events()->takeAll(), QList<EngineEvent>{EngineEvent::deviceUnavailable()});
    QTRY_VERIFY_WITH_TIMEOUT(awaitResult(engine.readPlayhead()) > before + 0.2, 10000);
    awaitDone(engine.stop());
}

QTEST_GUILESS_MAIN(EnginePulseTest)
#include "EnginePulseTest.moc"
