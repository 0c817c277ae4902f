#include "engine/AudioEngineController.h"
#include "soundserver/SoundServerOutput.h"
#include "support/EngineClicks.h"
#include "support/PulseHelpers.h"

#include <QTemporaryDir>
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

} // namespace

// Cuts and gain changes played by the real engine on the sound server that scripts/with-services
// starts, judged on the monitor of a null sink made for each test: wherever the server happens to be
// when the engine rewrites what it queued, the listener hears no step and no hole.
class EngineClicksPulseTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cutsJoinWithoutAClick();
    void startsFromSilenceRampIn();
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

void EngineClicksPulseTest::cutsJoinWithoutAClick()
{
    // GO over a sounding clip, seeks while it plays, an instant pause and a stop: each is heard as
    // the old sound fading into the new one.
    TestSink sink(QStringLiteral("cuts"));
    QVERIFY(sink.isValid() && waitForDevice(sink.name()));
    ServerUnderrunLog underruns;
    AudioEngineController engine;
    verifyNoClick(recordCuts(engine, sink.name(), m_dir.path()), underruns);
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
