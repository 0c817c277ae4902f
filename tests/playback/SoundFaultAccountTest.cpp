#include "support/SoundFaults.h"

#include <QtTest>

#include <cmath>
#include <numbers>

namespace
{

constexpr int kRate = 48000;
constexpr double kTone = 330.0;
constexpr double kLevel = 0.25;
constexpr qint64 kRampFrames = kRate * 5 / 1000;

// Builds a recording of the monitor as the engine's cuts and a sink's faults leave it: a tone, its
// fades, exact silence, and frames that never reached the recording.
class Recording
{
public:
    // `frames` of the tone from `phase` (radians), at `gain`.
    Recording &tone(qint64 frames, double phase = 0, double gain = 1.0)
    {
        for (qint64 f = 0; f < frames; ++f)
            append(gain * kLevel * std::sin(phase + 2 * std::numbers::pi * kTone * double(f) / kRate));
        return *this;
    }
    // The tone fading out over the ramp and, after `hole` frames of silence (exact unless `holeValue`
    // says otherwise), another part of it ramping in: a cut as the engine makes it.
    Recording &cut(qint64 hole, double phaseAfter = 1.0, float holeValue = 0.0f)
    {
        const double phase = phaseFromEnd(0);
        for (qint64 f = 0; f < kRampFrames; ++f)
            append((1.0 - double(f + 1) / kRampFrames) * kLevel *
                   std::sin(phase + 2 * std::numbers::pi * kTone * double(f) / kRate));
        silence(hole, holeValue);
        for (qint64 f = 0; f < kRampFrames; ++f)
            append(double(f) / kRampFrames * kLevel * std::sin(phaseAfter + 2 * std::numbers::pi * kTone * f / kRate));
        return tone(kRate / 10, phaseAfter + 2 * std::numbers::pi * kTone * double(kRampFrames) / kRate);
    }
    Recording &silence(qint64 frames, float value = 0.0f)
    {
        for (qint64 f = 0; f < frames; ++f)
            append(value);
        return *this;
    }
    // The tone going on in the second channel only for `frames`, the first holding exact silence.
    Recording &firstChannelLeftOut(qint64 frames)
    {
        const qint64 start = m_samples.size() / 2;
        tone(frames, phaseFromEnd(0));
        for (qint64 f = start; f < start + frames; ++f)
            m_samples[f * 2] = 0.0f;
        return *this;
    }
    // The tone going on as if `frames` had played, none of which reached the recording.
    Recording &lost(qint64 frames, qint64 after) { return tone(after, phaseFromEnd(frames)); }
    QVector<float> samples() const { return m_samples; }

private:
    // The tone's phase `frames` past the end of what is recorded so far.
    double phaseFromEnd(qint64 frames) const
    {
        return 2 * std::numbers::pi * kTone * double(m_samples.size() / 2 + frames) / kRate;
    }
    void append(double value)
    {
        m_samples.append(float(value));
        m_samples.append(float(value));
    }
    QVector<float> m_samples;
};

// Frames of the tone from one of its zero crossings.
qint64 toZeroCrossing(qint64 frames)
{
    const double period = kRate / kTone;
    return qint64(std::ceil(double(frames) / period) * period);
}

} // namespace

// The cut recordings' account of holes, on recordings made here: every fault the sink can make fails
// once, and a cut's own hole, or frames the recorder lost, never do.
class SoundFaultAccountTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void holesAreJudgedOnce_data();
    void holesAreJudgedOnce();
};

void SoundFaultAccountTest::holesAreJudgedOnce_data()
{
    QTest::addColumn<QVector<float>>("recording");
    QTest::addColumn<int>("dropouts");
    QTest::addColumn<bool>("holesWithinAllowance");
    // Judged as a row of starts from silence: no cut's hole is allowed, silence of a tenth of a second
    // or more is the pause between one start and the next, and only dropouts count.
    QTest::addColumn<bool>("starts");
    const qint64 lead = kRate / 5;
    const qint64 tail = kRate / 10;

    QTest::newRow("steady tone") << Recording().tone(kRate / 2).samples() << 0 << true << false;
    QTest::newRow("cut whose fades meet") << Recording().tone(lead).cut(0).samples() << 0 << true << false;
    // A cut on the private PipeWire left 0.6 ms of exact silence between the fade and the ramp.
    QTest::newRow("cut with 0.6 ms of exact silence") << Recording().tone(lead).cut(29).samples() << 0 << true << false;
    QTest::newRow("cut with exact silence just within the allowance")
        << Recording().tone(lead).cut(230).samples() << 0 << true << false;
    QTest::newRow("two cuts close together")
        << Recording().tone(lead).cut(40).cut(16, 2.0).samples() << 0 << true << false;
    QTest::newRow("frames the recorder lost")
        << Recording().tone(lead).lost(256, tail).lost(512, tail).samples() << 0 << true << false;

    QTest::newRow("cut with exact silence longer than the allowance")
        << Recording().tone(lead).cut(480).samples() << 1 << true << false;
    QTest::newRow("cut with near silence longer than the allowance")
        << Recording().tone(lead).cut(480, 1.0, 1e-4f).samples() << 0 << false << false;
    QTest::newRow("stream ran dry for a quantum")
        << Recording().tone(lead).silence(256).tone(tail, 0.7).samples() << 1 << true << false;
    QTest::newRow("stream ran dry for less than the allowance")
        << Recording().tone(lead).silence(64).tone(tail, 0.7).samples() << 1 << true << false;
    QTest::newRow("stream ran dry from a zero crossing to one")
        << Recording().tone(toZeroCrossing(lead)).silence(64).tone(tail).samples() << 1 << true << false;
    QTest::newRow("stream ran dry twice")
        << Recording().tone(lead).silence(32).tone(tail, 0.3).silence(300).tone(tail, 2.1).samples() << 2 << true
        << false;
    // The private PipeWire, running a cycle late, mixed the stream into the right channel and not into
    // the left, which the account judges.
    QTest::newRow("one channel left out of a quantum")
        << Recording().tone(lead).firstChannelLeftOut(256).lost(0, tail).samples() << 1 << true << false;
    QTest::newRow("stream ran dry just before a cut")
        << Recording().tone(lead).silence(100).cut(29).samples() << 1 << true << false;

    QTest::newRow("starts with the pause between them")
        << Recording().tone(lead).cut(kRate / 5).samples() << 0 << true << true;
    QTest::newRow("start that ran dry after its ramp")
        << Recording().tone(lead).cut(kRate / 5).silence(468).tone(tail, 0.4).samples() << 1 << true << true;
}

void SoundFaultAccountTest::holesAreJudgedOnce()
{
    QFETCH(QVector<float>, recording);
    QFETCH(int, dropouts);
    QFETCH(bool, holesWithinAllowance);
    QFETCH(bool, starts);
    HoleRules rules = cutHoleRules();
    if (starts) {
        rules = HoleRules{};
        rules.pauseFrames = kRate / 10;
    }
    const HoleAccount account = accountHoles(recording, 0, recording.size() / 2, rules);
    QStringList dropoutsFound;
    for (const Dropout &dropout : account.dropouts)
        dropoutsFound.append(QStringLiteral("%1 frames at %2").arg(dropout.frames).arg(dropout.start));
    const QString found = QStringLiteral("dropouts: [%1]; longest other hole %2 frames")
                              .arg(dropoutsFound.join(QStringLiteral(", ")))
                              .arg(account.longestHole);
    QVERIFY2(account.dropouts.size() == dropouts, qPrintable(found));
    // Starts from silence are judged by their dropouts alone (the steps judge the rest).
    if (!starts)
        QVERIFY2((account.longestHole <= rules.allowedFrames) == holesWithinAllowance, qPrintable(found));
}

QTEST_GUILESS_MAIN(SoundFaultAccountTest)
#include "SoundFaultAccountTest.moc"
