/*
 * Plays generated WAV files through the engine on a live sound server and compares what a recorder
 * picks up from the sink with the positions and events the engine reports. The tests that measure
 * sound keep one order: make a sink, wait until the device list shows it, bind it, start
 * recording, and only then load the file. Recordings are interleaved stereo, so frame f begins at
 * index f * 2 and the frame count is half the size. Two further tests play nothing and check the
 * device list and the mapping from a sink to a device.
 */
#include "playback/AudioEngineController.h"
#include "playback/OutputDevices.h"
#include "playback/PulseDeviceMonitor.h"
#include "support/PatternWav.h"
#include "support/PulseHelpers.h"
#include "support/WavWriter.h"

#include <QTemporaryDir>
#include <QtTest>

#include <QProcess>

#include <cmath>

namespace
{

// Blocks without running this thread's event loop, so the engine has to complete the future
// without help from it.
template <typename T> T awaitResult(QFuture<T> future)
{
    future.waitForFinished();
    return future.result();
}

void awaitDone(QFuture<void> future)
{
    future.waitForFinished();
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
    void devicesAreTheServersSinks();
    void sinkFallbacks_data();
    void sinkFallbacks();
    void playsOnTheBoundDeviceAtTheClipGain();
    void fadeFollowsAStraightLine();
    void unloadedSinkMidPlayIsReported();

private:
    bool waitForDevice(const QString &uid);
    QString writeLevel(const QString &name, double seconds, double level);
    QTemporaryDir m_dir;
};

// A skip raised here skips every test in the class, so a machine without a sound server reports no
// failures.
void EnginePulseTest::initTestCase()
{
    if (!pulseServerReachable())
        QSKIP("No sound server reachable; run the tests inside scripts/with-services.");
    QVERIFY(m_dir.isValid());
}

// Polls up to 200 times, 10 ms apart, so it gives up with false after about two seconds. The waits
// run the event loop. Binding a sink before it is listed would test the missing-device path
// instead.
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
    TestSink sink(QStringLiteral("pause"));
    QVERIFY(sink.isValid());
    QVERIFY(waitForDevice(sink.name()));
    const QString tone = m_dir.filePath("tone.wav");
    QVERIFY(writeTone(tone, 2.0, 440.0));
    AudioEngineController engine;
    awaitDone(engine.bindOutputDevice(sink.name()));

    SinkRecorder recorder;
    // Recording starts before the load, so the onset of the sound falls inside the recording and
    // can be measured.
    QVERIFY(recorder.start(sink.name()));
    QTest::qWait(100);
    const QUuid id = QUuid::createUuid();
    awaitDone(engine.load(ScheduleRequest{id, QUrl::fromLocalFile(tone), 0, 1.0f, false}, true));
    QTest::qWait(400);
    const double paused = awaitResult(engine.pauseNow());
    // Keeps recording after the pause; the last check needs over a quarter of a second of silence
    // at the end.
    QTest::qWait(400);
    const QVector<float> recorded = recorder.stop();

    QVERIFY(paused > 0.3 && paused < 0.6);
    // The threshold for the end is lower than the one for the onset, so a quiet remainder after
    // the pause still counts as sound.
    const auto onset = firstFrameAbove(recorded, 0.05);
    const auto last = lastFrameAbove(recorded, 0.01);
    QVERIFY(onset && last);
    // Frames divided by the rate give the seconds actually heard, which must match the engine's
    // paused position within 30 ms.
    const double heardSeconds = double(*last - *onset) / SinkRecorder::kRate;
    qInfo() << "heard" << heardSeconds << "s, engine says paused at" << paused;
    QVERIFY2(std::abs(heardSeconds - paused) < 0.03, qPrintable(QString::number(heardSeconds)));
    // Measuring begins 2400 frames after the onset to keep the start of the sound out. The
    // expected value is about 0.354, so 0.3 leaves some margin.
    QVERIFY(rmsOf(recorded, *onset + 2400, 4800) > 0.3); // the tone's rms is 0.5 / sqrt(2)
    QVERIFY(recorded.size() / 2 - *last > SinkRecorder::kRate / 4);
}

// Returns the path of the written file, or an empty string when writing failed, which callers
// check before loading it.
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

    // Asks the server through a separate program, so the default device is compared with a source
    // independent of the engine's own list. Trimming drops the newline that ends the output.
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")});
    QVERIFY(pactl.waitForFinished(5000));
    QCOMPARE(defaultOutputDeviceUID(),
             std::optional<QString>(QString::fromUtf8(pactl.readAllStandardOutput().trimmed())));

    // A sink that goes away leaves the list.
    QVERIFY(sink.unload());
    // The removal reaches the list some time after the unload, so this polls instead of checking
    // once.
    QTRY_VERIFY_WITH_TIMEOUT(!deviceID(sink.name()).has_value(), 10000);
}

// Each row gives a sink's properties and the device expected from them. The sink index is 7
// throughout, which is where "id-7" and "Device 7" come from: the first replaces an empty name,
// the second an empty description.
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
    // A sink without channels yields no device, so the last two columns are not compared for this
    // row.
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
    // The optional may be dereferenced only when a device is expected; the comparison above has
    // already ended the test if the two disagree.
    if (listed)
        QCOMPARE(*device, (OutputDeviceInfo{uid, shownName, 7}));
}

void EnginePulseTest::playsOnTheBoundDeviceAtTheClipGain()
{
    TestSink bound(QStringLiteral("bound"));
    // A second sink that is never bound, recorded alongside the first to show that sound goes to
    // the bound device alone.
    TestSink other(QStringLiteral("other"));
    QVERIFY(bound.isValid() && other.isValid());
    QVERIFY(waitForDevice(bound.name()) && waitForDevice(other.name()));
    const QString level = writeLevel(QStringLiteral("gain.wav"), 3.0, 0.5);
    QVERIFY(!level.isEmpty());
    AudioEngineController engine;
    awaitDone(engine.bindOutputDevice(bound.name()));

    SinkRecorder onBound;
    SinkRecorder onOther;
    QVERIFY(onBound.start(bound.name()) && onOther.start(other.name()));
    QTest::qWait(100);
    // The file lasts 3 s, well beyond the two half-second waits, so it cannot run out before the
    // gain change is measured.
    awaitDone(engine.load(ScheduleRequest{QUuid::createUuid(), QUrl::fromLocalFile(level), 0, 0.5f, false}, true));
    QTest::qWait(500);
    awaitDone(engine.setClipGain(1.0f));
    QTest::qWait(500);
    awaitDone(engine.stop());
    QTest::qWait(100);
    const QVector<float> heard = onBound.stop();
    const QVector<float> elsewhere = onOther.stop();

    QVERIFY2(peakOf(elsewhere, 0, elsewhere.size() / 2) < 0.001, "sound reached a device that was not bound");
    // The threshold of 0.1 lies below the 0.25 expected at half gain, so the onset is found before
    // the gain is raised.
    const auto onset = firstFrameAbove(heard, 0.1);
    QVERIFY(onset);
    // The clip at half gain: 0.5 x 0.5, then the full level once the gain is raised.
    QVERIFY2(std::abs(rmsOf(heard, *onset + 2400, 9600) - 0.25) < 0.01,
             qPrintable(QString::number(rmsOf(heard, *onset + 2400, 9600))));
    // Searching on from the onset, 0.4 lies between the two levels, 0.25 and 0.5, so the first
    // frame above it marks the raised gain.
    const auto raised = firstFrameAbove(heard, 0.4, *onset);
    QVERIFY(raised);
    QVERIFY2(std::abs(rmsOf(heard, *raised + 2400, 4800) - 0.5) < 0.01,
             qPrintable(QString::number(rmsOf(heard, *raised + 2400, 4800))));
}

void EnginePulseTest::fadeFollowsAStraightLine()
{
    constexpr double kLevel = 0.5;
    constexpr double kFade = 0.5;
    TestSink sink(QStringLiteral("fade"));
    QVERIFY(sink.isValid());
    QVERIFY(waitForDevice(sink.name()));
    const QString level = writeLevel(QStringLiteral("fade.wav"), 4.0, kLevel);
    QVERIFY(!level.isEmpty());
    AudioEngineController engine;
    awaitDone(engine.bindOutputDevice(sink.name()));
    SinkRecorder recorder;
    QVERIFY(recorder.start(sink.name()));
    QTest::qWait(100);
    awaitDone(engine.load(ScheduleRequest{QUuid::createUuid(), QUrl::fromLocalFile(level), 0, 1.0f, false}, true));
    QTest::qWait(300);
    QFuture<double> fade = engine.pause(kFade);
    // Polls with the event loop running while the fade is under way; the result is read only once
    // the future has finished.
    QTRY_VERIFY_WITH_TIMEOUT(fade.isFinished(), 10000);
    const double pausedAt = fade.result();
    QTest::qWait(300);
    const QVector<float> recorded = recorder.stop();

    const auto onset = firstFrameAbove(recorded, kLevel * 0.5);
    QVERIFY(onset);
    const qint64 total = recorded.size() / 2;
    // Finds where the fade begins: from a point past the onset, it walks the left channel until a
    // sample is no longer above 0.4995, which is 0.999 of the level. The bound on total stops the
    // walk if the level never falls.
    qint64 start = *onset + 2400;
    while (start < total && recorded.at(start * 2) > kLevel * 0.999)
        ++start;
    const double fadeFrames = kFade * SinkRecorder::kRate;
    // The whole fade must lie inside the recording, or the loop below would read past its end.
    QVERIFY(start + qint64(fadeFrames) < total);
    // The sound falls along the line from the level to silence (the tolerance leaves room for a late
    // timer tick on a loaded machine; the benchmark measures the real figure), and then stays silent.
    double worst = 0;
    for (qint64 f = start; f < start + qint64(fadeFrames); ++f) {
        // Halfway through the fade the line stands at 0.5 * (1 - 0.5) = 0.25. The largest distance
        // from it is kept, and the limit of 0.05 is a tenth of the starting level.
        const double ideal = kLevel * (1.0 - double(f - start) / fadeFrames);
        worst = std::max(worst, std::abs(double(recorded.at(f * 2)) - ideal));
    }
    QVERIFY2(worst < 0.05, qPrintable(QStringLiteral("envelope off the line by %1").arg(worst)));
    // Silence is checked from 960 frames after the computed end, leaving room for a fade that
    // finishes slightly late.
    QVERIFY(peakOf(recorded, start + qint64(fadeFrames) + 960, total - start - qint64(fadeFrames) - 960) < 0.001);
    // The position handed back is where the sound ended.
    const double heardSeconds = double(start + qint64(fadeFrames) - *onset) / SinkRecorder::kRate;
    QVERIFY2(std::abs(pausedAt - heardSeconds) < 0.05,
             qPrintable(QStringLiteral("%1 vs %2").arg(pausedAt).arg(heardSeconds)));
    // By now 300 ms have passed since the fade, so equality shows that the playhead stopped moving
    // once paused.
    QCOMPARE(awaitResult(engine.readPlayhead()), pausedAt);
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
    // Empties the queue of events from binding and loading, so those collected next come from the
    // unplugging.
    engine.events()->takeAll();

    QVERIFY(sink->unload());
    QList<EngineEvent> events;
    // Taking events removes them from the queue, so each poll appends to the list; otherwise an
    // event seen in one poll would be lost to the next.
    QTRY_VERIFY_WITH_TIMEOUT((events += engine.events()->takeAll(), events.contains(EngineEvent::deviceUnavailable())),
                             10000);
    // The device must have left the list before the next bind, or that bind could still find it
    // and not take the fallback path.
    QTRY_VERIFY_WITH_TIMEOUT(!deviceID(uid).has_value(), 10000);

    // Binding the chosen device again (as the session does when the list changes) finds it missing:
    // reported once more, and the clip plays on the default device from where it was.
    const double before = awaitResult(engine.readPlayhead());
    awaitDone(engine.bindOutputDevice(uid));
    // The exact comparison demands a single event: the earlier report was already taken, and the
    // bind must add one more and nothing else.
    QCOMPARE(engine.events()->takeAll(), QList<EngineEvent>{EngineEvent::deviceUnavailable()});
    // A playhead over 0.2 s beyond the earlier reading shows that playback moves on after the
    // rebind; the 10 s file leaves time for that.
    QTRY_VERIFY_WITH_TIMEOUT(awaitResult(engine.readPlayhead()) > before + 0.2, 10000);
    awaitDone(engine.stop());
}

QTEST_GUILESS_MAIN(EnginePulseTest)
#include "EnginePulseTest.moc"
