#include "engine/AudioRenderer.h"
#include "engine/FfmpegDecoder.h"
#include "engine/PlaybackSource.h"
#include "engine/WakeSignal.h"
#include "soundserver/MonotonicClock.h"
#include "support/PatternWav.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

// The renderer going on from one source into the one armed to follow it, as the output pulls
// quanta that do not line up with the end: the follower's first frame comes right after the old
// source's last, at the follower's own clip gain, and a follower armed too late is never taken.
class AudioRendererFollowerTest : public QObject
{
    Q_OBJECT

    static constexpr OutputFormat kDevice{48000, 2};
    static constexpr int kQuantum = 480;
    static constexpr qint64 kFirstFrames = 4801; // ends inside a quantum
    static constexpr qint64 kNextFrames = 4800;

    QTemporaryDir m_dir;

    std::unique_ptr<PlaybackSource> sourceOf(const QString &name, double level, qint64 frames, quint64 serial)
    {
        const QString path = m_dir.filePath(name);
        if (!writePatternWav(path, kDevice.sampleRate, kDevice.channels, frames,
                             [level](qint64, int) { return level; }))
            return nullptr;
        QString error;
        std::unique_ptr<AudioDecoder> decoder = FfmpegDecoder::open(path, kDevice.channels, &error);
        if (!decoder)
            return nullptr;
        auto source =
            std::make_unique<PlaybackSource>(serial, std::move(decoder), kDevice.sampleRate, kDevice, false, 1.0);
        source->appendSegment(0, frames);
        source->fill(64); // the whole file: this thread is its producer
        return source;
    }

    // Channel 0 of `frames` more frames, in the output's quanta.
    static void render(AudioRenderer &renderer, std::vector<float> &heard, qint64 frames)
    {
        std::vector<float> out(std::size_t(kQuantum * kDevice.channels));
        for (qint64 done = 0; done < frames; done += kQuantum) {
            renderer.render(out.data(), kQuantum, 0);
            for (int f = 0; f < kQuantum; ++f)
                heard.push_back(out[std::size_t(f * kDevice.channels)]);
        }
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void theFollowerGoesOnFromTheFrameTheSourceEnds()
    {
        // The old clip at level 0.25 and full clip gain, the next at 0.5 and half clip gain: heard
        // from the very next frame on, the two sound as one straight line.
        SteadyClock clock;
        WakeSignal wake;
        AudioRenderer renderer(clock, wake);
        renderer.configure(kDevice);
        std::unique_ptr<PlaybackSource> first = sourceOf(QStringLiteral("first.wav"), 0.25, kFirstFrames, 1);
        std::unique_ptr<PlaybackSource> next = sourceOf(QStringLiteral("next.wav"), 0.5, kNextFrames, 2);
        QVERIFY(first && next);
        renderer.publishSource(first.get());
        renderer.setPlaying(true);
        std::vector<float> heard;
        render(renderer, heard, kQuantum * 4);
        renderer.armFollower(next.get(), 0.5f);
        render(renderer, heard, kFirstFrames + kNextFrames + kQuantum * 4 - qint64(heard.size()));

        const qint64 ramp = AudioRenderer::kDeclickFrames;
        for (qint64 f = ramp; f < kFirstFrames + kNextFrames; ++f)
            QVERIFY2(qAbs(heard[std::size_t(f)] - 0.25f) < 0.002f,
                     qPrintable(QStringLiteral("frame %1 is %2").arg(f).arg(heard[std::size_t(f)])));
        // The follower ends where its own audio does: the line breaks off there, not later.
        QVERIFY(qAbs(heard[std::size_t(kFirstFrames + kNextFrames + ramp)]) < 0.001f);
        QCOMPARE(renderer.snapshot().sourceSerial, quint64(2));
        QVERIFY(!renderer.followerArmed());
        QVERIFY2(!renderer.disarmFollower(), "the follower taken could still be taken back");
        QVERIFY(!renderer.isInUse(first.get()));
        QVERIFY(renderer.isInUse(next.get()));
        renderer.publishSource(nullptr);
        render(renderer, heard, kQuantum);
    }

    void aFollowerArmedAfterTheEndIsNeverTaken()
    {
        SteadyClock clock;
        WakeSignal wake;
        AudioRenderer renderer(clock, wake);
        renderer.configure(kDevice);
        std::unique_ptr<PlaybackSource> first = sourceOf(QStringLiteral("first-late.wav"), 0.25, kFirstFrames, 1);
        std::unique_ptr<PlaybackSource> next = sourceOf(QStringLiteral("next-late.wav"), 0.5, kNextFrames, 2);
        QVERIFY(first && next);
        renderer.publishSource(first.get());
        renderer.setPlaying(true);
        std::vector<float> heard;
        render(renderer, heard, kFirstFrames + kQuantum * 2);
        renderer.armFollower(next.get(), 1.0f);
        const qint64 armedAt = qint64(heard.size());
        render(renderer, heard, kNextFrames);

        // Joined later it would leave a hole between the two: the end stays the end.
        for (qint64 f = armedAt; f < qint64(heard.size()); ++f)
            QCOMPARE(heard[std::size_t(f)], 0.0f);
        QCOMPARE(renderer.snapshot().sourceSerial, quint64(1));
        QVERIFY2(renderer.disarmFollower(), "the follower was taken");
        QVERIFY(!renderer.isInUse(next.get()));
        renderer.publishSource(nullptr);
        render(renderer, heard, kQuantum);
    }
};

QTEST_GUILESS_MAIN(AudioRendererFollowerTest)
#include "AudioRendererFollowerTest.moc"
