#include "engine/AudioRenderer.h"
#include "engine/FfmpegDecoder.h"
#include "engine/PlaybackSource.h"
#include "engine/WakeSignal.h"
#include "soundserver/MonotonicClock.h"
#include "support/WavWriter.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

constexpr OutputFormat kDevice{48000, 2};
constexpr int kBlock = 480;
// How far behind the written end the listener is when the queue is written again: the queue then
// begins where the 100 Hz tone peaks (what was written so far is whole periods long), the frame
// where a wrong gain or a missing fade steps most.
constexpr qint64 kUnheard = 4800 - 120;
// A gain change's ramp, and the largest step allowed where a rewrite joins what was written: the
// tone's own largest step (0.0066) plus the ramp's slope.
constexpr int kRamp = 480;
constexpr double kLargestJoinStep = 0.0066 + 0.5 / kRamp + 0.001;

// One renderer playing a tone file from its start, as the output pulls it.
class TonePlayer
{
public:
    explicit TonePlayer(const QString &path)
    {
        QString error;
        std::unique_ptr<AudioDecoder> decoder = FfmpegDecoder::open(path, kDevice.channels, &error);
        QVERIFY2(decoder, qPrintable(error));
        renderer.configure(kDevice);
        const int rate = decoder->sampleRate();
        source = std::make_unique<PlaybackSource>(1, std::move(decoder), rate, kDevice, false, 1.0);
        source->appendSegment(0, rate * 2);
        renderer.publishSource(source.get());
        renderer.setPlaying(true);
    }
    ~TonePlayer()
    {
        renderer.publishSource(nullptr);
        std::vector<float> out(std::size_t(kBlock * kDevice.channels));
        renderer.render(out.data(), kBlock, 0);
    }
    // Plays at `gain` until the queue holds 20 blocks.
    void playAt(float gain)
    {
        renderer.setGain(AudioRenderer::Gain::Master, gain, 0);
        render(kBlock * 20);
    }
    // Channel 0 of `frames` more frames, appended to `written`.
    void render(int frames)
    {
        std::vector<float> out(std::size_t(frames * kDevice.channels));
        source->fill(16);
        renderer.render(out.data(), frames, 0);
        for (int f = 0; f < frames; ++f)
            written.push_back(out[std::size_t(f * kDevice.channels)]);
    }
    // Writes the newest `frames` frames again over `written`; how many were.
    qint64 rerender(qint64 frames)
    {
        std::vector<float> out(std::size_t(frames * kDevice.channels));
        const qint64 count = renderer.rerenderRecent(out.data(), frames);
        for (qint64 f = 0; f < count; ++f)
            written[std::size_t(qint64(written.size()) - count + f)] = out[std::size_t(f * kDevice.channels)];
        return count;
    }

    SteadyClock clock;
    WakeSignal wake;
    AudioRenderer renderer{clock, wake};
    std::unique_ptr<PlaybackSource> source;
    std::vector<float> written;
};

// The largest step between neighbouring samples in [from, to).
double largestStep(const std::vector<float> &samples, std::size_t from, std::size_t to)
{
    double largest = 0;
    for (std::size_t f = std::max<std::size_t>(from, 1); f < to; ++f)
        largest = std::max(largest, double(std::abs(samples[f] - samples[f - 1])));
    return largest;
}

double peakOf(const std::vector<float> &samples, std::size_t from, std::size_t to)
{
    double peak = 0;
    for (std::size_t f = from; f < to; ++f)
        peak = std::max(peak, double(std::abs(samples[f])));
    return peak;
}

} // namespace

// What the renderer writes again over frames already queued at the output, from the frame where the
// output says the listener has not yet been: the sound there continues from what was written up to
// it, without a step.
class AudioRendererRewriteTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void gainRampStartsWhereTheRewriteStarts_data();
    void gainRampStartsWhereTheRewriteStarts();
    void nextChangeRewritesFromInsideTheRamp_data();
    void nextChangeRewritesFromInsideTheRamp();
    void cutFadesOutWhatWasQueuedThere();

private:
    QString m_tone;
    QTemporaryDir m_dir;
};

void AudioRendererRewriteTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_tone = m_dir.filePath(QStringLiteral("tone.wav"));
    QVERIFY(writeWav(m_tone, WavSpec{48000, 2, 2.0, 100.0, 0.5}));
}

void AudioRendererRewriteTest::gainRampStartsWhereTheRewriteStarts_data()
{
    QTest::addColumn<float>("from");
    QTest::addColumn<float>("to");
    QTest::addColumn<bool>("renderedFirst"); // the output rendered the new target before the rewrite
    QTest::newRow("down") << 1.0f << 0.3f << false;
    QTest::newRow("down, already rendered at the queue's end") << 1.0f << 0.3f << true;
    QTest::newRow("up from nothing") << 0.0f << 1.0f << false;
    QTest::newRow("up from nothing, already rendered at the queue's end") << 0.0f << 1.0f << true;
}

void AudioRendererRewriteTest::gainRampStartsWhereTheRewriteStarts()
{
    QFETCH(float, from);
    QFETCH(float, to);
    QFETCH(bool, renderedFirst);
    TonePlayer player(m_tone);
    player.playAt(from);
    player.renderer.setGain(AudioRenderer::Gain::Master, to, kRamp);
    if (renderedFirst)
        player.render(kBlock * 2); // the new target reached the queue's end before the rewrite
    // Everything after the listener is written again.
    const std::size_t first = player.written.size() - std::size_t(kUnheard);
    QCOMPARE(player.rerender(kUnheard), kUnheard);
    player.render(kBlock * 4);
    // The old gain up to the first frame written again, the new one a ramp later, and no step between.
    const double before = peakOf(player.written, first - 960, first);
    const double after = peakOf(player.written, first + kRamp, first + kRamp + 960);
    QVERIFY2(std::abs(before - 0.5 * from) < 0.01, qPrintable(QString::number(before)));
    QVERIFY2(std::abs(after - 0.5 * to) < 0.01, qPrintable(QString::number(after)));
    const double step = largestStep(player.written, first - 960, player.written.size());
    QVERIFY2(step < kLargestJoinStep, qPrintable(QString::number(step)));
}

void AudioRendererRewriteTest::nextChangeRewritesFromInsideTheRamp_data()
{
    QTest::addColumn<float>("from");
    QTest::addColumn<float>("first");
    QTest::addColumn<float>("second");
    QTest::newRow("down, then up again") << 1.0f << 0.3f << 1.0f;
    QTest::newRow("up from nothing, then down") << 0.0f << 1.0f << 0.3f;
}

void AudioRendererRewriteTest::nextChangeRewritesFromInsideTheRamp()
{
    // A drag sends change after change: the next rewrite may begin where the frames of the one before
    // are still ramping. It ramps on from the gain written there, without a step.
    QFETCH(float, from);
    QFETCH(float, first);
    QFETCH(float, second);
    TonePlayer player(m_tone);
    player.playAt(from);
    const std::size_t firstAt = player.written.size() - std::size_t(kUnheard);
    player.renderer.setGain(AudioRenderer::Gain::Master, first, kRamp);
    QCOMPARE(player.rerender(kUnheard), kUnheard);
    player.render(kBlock);
    // The listener has moved half a ramp on: the next change is written again from there.
    const std::size_t secondAt = firstAt + kRamp / 2;
    const qint64 again = qint64(player.written.size() - secondAt);
    player.renderer.setGain(AudioRenderer::Gain::Master, second, kRamp);
    QCOMPARE(player.rerender(again), again);
    player.render(kBlock * 4);
    const double step = largestStep(player.written, firstAt - 960, player.written.size());
    QVERIFY2(step < kLargestJoinStep, qPrintable(QString::number(step)));
    const double after = peakOf(player.written, secondAt + kRamp, secondAt + kRamp + 960);
    QVERIFY2(std::abs(after - 0.5 * second) < 0.01, qPrintable(QString::number(after)));
}

void AudioRendererRewriteTest::cutFadesOutWhatWasQueuedThere()
{
    // A cut to silence: the frames from where the listener has not yet been are dropped, and what
    // was written there fades out into the silence that follows.
    TonePlayer player(m_tone);
    player.render(kBlock * 20);
    const std::size_t cut = player.written.size() - std::size_t(kUnheard);
    player.renderer.setPlaying(false);
    player.renderer.discardQueued(kUnheard);
    player.written.resize(cut);
    player.render(kBlock * 4);
    const double step = largestStep(player.written, cut - 960, player.written.size());
    QVERIFY2(step < 0.0066 + 0.5 / AudioRenderer::kDeclickFrames + 0.001, qPrintable(QString::number(step)));
    QVERIFY2(peakOf(player.written, cut - 960, cut) > 0.45, "the tone sounds up to the cut");
    QCOMPARE(peakOf(player.written, cut + AudioRenderer::kDeclickFrames, player.written.size()), 0.0);
}

QTEST_GUILESS_MAIN(AudioRendererRewriteTest)
#include "AudioRendererRewriteTest.moc"
