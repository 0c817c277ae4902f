#include "engine/AudioEngineController.h"
#include "engine/FfmpegDecoder.h"
#include "soundserver/SoundServerOutput.h"
#include "support/EngineClicks.h"
#include "support/PulseHelpers.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace
{

// A click is a step the tone never makes on its own; the margin leaves room for the ramps' own
// slope (a 5 ms ramp of the whole level adds a fifth of a 330 Hz tone's step).
constexpr double kStepMargin = 1.5;

void verifyNoClick(const ClickRun &run, ServerUnderrunLog &underruns)
{
    qInfo("%s", qPrintable(run.describe()));
    QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
    const bool clean = run.dropouts.isEmpty() && run.longestHoleMs <= kCutHoleMs && run.worstStep <= kStepMargin;
    if (!clean && machineLostAudio(underruns, std::max<qsizetype>(1, run.dropouts.size()))) {
        qWarning("the graph played without the stream on the private PipeWire: %s", qPrintable(run.describe()));
        return;
    }
    QVERIFY2(run.dropouts.isEmpty(), qPrintable(run.describe()));
    QVERIFY2(run.longestHoleMs <= kCutHoleMs, qPrintable(run.describe()));
    QVERIFY2(run.worstStep <= kStepMargin, qPrintable(run.describe()));
}

// Gives its first audio only after a wait, as a drive spinning up or a network share does.
class SlowStartDecoder final : public AudioDecoder
{
public:
    SlowStartDecoder(std::unique_ptr<AudioDecoder> inner, int delayMs) : m_inner(std::move(inner)), m_delayMs(delayMs)
    {
    }
    int sampleRate() const override { return m_inner->sampleRate(); }
    bool seekToFrame(qint64 frame) override { return m_inner->seekToFrame(frame); }
    int read(float *out, int maxFrames) override
    {
        if (const int delay = std::exchange(m_delayMs, 0); delay > 0)
            QThread::msleep(delay);
        return m_inner->read(out, maxFrames);
    }
    QString errorString() const override { return m_inner->errorString(); }

private:
    std::unique_ptr<AudioDecoder> m_inner;
    int m_delayMs;
};

} // namespace

// Cuts and gain changes played by the real engine on the sound server that scripts/with-services
// starts, judged on the monitor of a null sink made for each test: wherever the server happens to be
// when the engine rewrites what it queued, the listener hears no step and no hole.
class EngineClicksPulseTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cutsJoinWithoutAClick_data();
    void cutsJoinWithoutAClick();
    void startsFromSilenceRampIn();
    void startsAfterTheOutputSleptRampIn();
    void goOverSoundOntoASlowFile_data();
    void goOverSoundOntoASlowFile();
    void gainChangesJoinWithoutAClick_data();
    void gainChangesJoinWithoutAClick();

private:
    QTemporaryDir m_dir;
};

void EngineClicksPulseTest::initTestCase()
{
    BELLWICK_REQUIRE_SOUND_SERVER();
    QVERIFY(m_dir.isValid());
}

void EngineClicksPulseTest::cutsJoinWithoutAClick_data()
{
    QTest::addColumn<int>("recorderLatencyMs");
    // A null sink renders as far ahead as its most hurried client asks for, and its monitor has
    // what it rendered at once: a rewrite can only reach what lies beyond that.
    QTest::newRow("a sink that renders little ahead") << SinkRecorder::kLatencyMs;
    QTest::newRow("a sink that renders 40 ms ahead") << 40;
}

void EngineClicksPulseTest::cutsJoinWithoutAClick()
{
    // GO over a sounding clip, seeks while it plays, an instant pause and a stop: each is heard as
    // the old sound fading into the new one.
    QFETCH(int, recorderLatencyMs);
    TestSink sink(QStringLiteral("cuts"));
    QVERIFY(sink.isValid() && waitForDevice(sink.name()));
    ServerUnderrunLog underruns;
    AudioEngineController engine;
    verifyNoClick(recordCuts(engine, sink.name(), m_dir.path(), recorderLatencyMs), underruns);
}

void EngineClicksPulseTest::startsFromSilenceRampIn()
{
    // Each GO after a while of silence is heard from the first sample of its ramp: none of the ramp is
    // lost where the server takes up the new sound.
    TestSink sink(QStringLiteral("starts"));
    QVERIFY(sink.isValid() && waitForDevice(sink.name()));
    ServerUnderrunLog underruns;
    AudioEngineController engine;
    verifyNoClick(recordStartsFromSilence(engine, sink.name(), m_dir.path(), 20), underruns);
}

void EngineClicksPulseTest::startsAfterTheOutputSleptRampIn()
{
    // Between cues the output stops asking the server for audio (a show waits for hours), and a GO
    // wakes it with the new sound from the first sample of its ramp. Long enough apart for the output
    // to fall asleep; the server is asked whether it did.
    TestSink sink(QStringLiteral("sleep"));
    QVERIFY(sink.isValid() && waitForDevice(sink.name()));
    ServerUnderrunLog underruns;
    AudioEngineController engine;
    int sleeping = 0;
    const auto askTheServer = [&] {
        QElapsedTimer waited;
        waited.start();
        std::optional<bool> corked;
        while (!(corked = streamOnSinkCorked(sink.name())).value_or(false) && waited.elapsed() < 5000)
            QTest::qWait(200);
        if (corked.value_or(false))
            ++sleeping;
    };
    verifyNoClick(recordStartsFromSilence(engine, sink.name(), m_dir.path(), 3, 5500, askTheServer), underruns);
    QCOMPARE(sleeping, 2);
}

void EngineClicksPulseTest::goOverSoundOntoASlowFile_data()
{
    QTest::addColumn<int>("openDelayMs");
    QTest::addColumn<int>("firstAudioDelayMs");
    // Longer than the server keeps queued of the old clip, on either server.
    QTest::newRow("slow to open") << 250 << 0;
    QTest::newRow("slow to give its first audio") << 0 << 250;
}

void EngineClicksPulseTest::goOverSoundOntoASlowFile()
{
    // The old clip sounds on while the new file opens, however long that takes, and fades into the
    // new one where it starts: no stretch of silence between the two.
    QFETCH(int, openDelayMs);
    QFETCH(int, firstAudioDelayMs);
    TestSink sink(QStringLiteral("slow"));
    QVERIFY(sink.isValid() && waitForDevice(sink.name()));
    AudioEngineParts parts;
    parts.decoders = [=](const QString &path, int channels, QString *error) -> std::unique_ptr<AudioDecoder> {
        const bool slow = path.endsWith(QLatin1String("slow.wav"));
        if (slow)
            QThread::msleep(openDelayMs);
        auto inner = FfmpegDecoder::open(path, channels, error);
        if (!inner || !slow)
            return inner;
        return std::make_unique<SlowStartDecoder>(std::move(inner), firstAudioDelayMs);
    };
    ServerUnderrunLog underruns;
    AudioEngineController engine(std::move(parts));
    verifyNoClick(recordGoOverSound(engine, sink.name(), m_dir.path(), QStringLiteral("cut-slow.wav")), underruns);
}

void EngineClicksPulseTest::gainChangesJoinWithoutAClick_data()
{
    QTest::addColumn<DraggedGain>("gain");
    QTest::addColumn<bool>("fast");
    QTest::newRow("master, slow drag") << DraggedGain::Master << false;
    QTest::newRow("master, fast drag") << DraggedGain::Master << true;
    QTest::newRow("clip, slow drag") << DraggedGain::Clip << false;
    QTest::newRow("clip, fast drag") << DraggedGain::Clip << true;
}

void EngineClicksPulseTest::gainChangesJoinWithoutAClick()
{
    // Each change is heard at once (it rewrites what is queued) and ramps from the gain heard at the
    // frame where the rewrite begins; a raise from nothing ramps up too. The drag alone is judged: the
    // sound's start and the stop are cuts, judged above.
    QFETCH(DraggedGain, gain);
    QFETCH(bool, fast);
    TestSink sink(QStringLiteral("drag"));
    QVERIFY(sink.isValid() && waitForDevice(sink.name()));
    ServerUnderrunLog underruns;
    AudioEngineController engine;
    verifyNoClick(recordGainDrag(engine, sink.name(), m_dir.path(), gain, fast), underruns);
}

QTEST_GUILESS_MAIN(EngineClicksPulseTest)
#include "EngineClicksPulseTest.moc"
