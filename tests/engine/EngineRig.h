#pragma once

#include "engine/AudioEngineController.h"
#include "support/FakeAudioOutput.h"
#include "support/PatternWav.h"

#include <QFuture>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <functional>
#include <memory>

// One engine on a fake output and a manual clock, with a temporary folder for its files.
struct EngineRig {
    // `customise` may replace the decoders or the probe.
    explicit EngineRig(OutputFormat format = {48000, 2}, qint64 latencyFrames = 0,
                       const std::function<void(AudioEngineParts &)> &customise = {})
    {
        AudioEngineParts parts;
        parts.clock = clock;
        parts.devices = &devices;
        if (customise)
            customise(parts);
        parts.makeOutput = [this, format, latencyFrames](const MonotonicClock &) {
            auto fake = std::make_unique<FakeAudioOutput>(*clock, format, latencyFrames);
            output = fake.get();
            // Each chunk waits for the engine to act on what was heard (a loop queues its next pass
            // when a pass ends) and for the decoder to read ahead: what the output hears depends only
            // on the manual clock, never on how fast this machine runs the engine's threads. Rendered
            // as fast as it is here, a chunk would otherwise outrun the engine by many passes.
            output->setBeforeRender([this] {
                if (!waitForDecoder || !engine)
                    return;
                if (!output->isFlushHeldOrArmed())
                    QVERIFY2(engine->waitUntilSettled(10000), "the engine did not settle");
                QVERIFY2(engine->waitUntilReadAhead(10000), "the decoder did not read ahead");
            });
            return fake;
        };
        devices.set({OutputDeviceInfo{QStringLiteral("sink_a"), QStringLiteral("Sink A"), 1},
                     OutputDeviceInfo{QStringLiteral("sink_b"), QStringLiteral("Sink B"), 2}},
                    QStringLiteral("sink_a"));
        engine = std::make_unique<AudioEngineController>(std::move(parts));
    }

    QString path(const QString &name) const { return dir.filePath(name); }
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(path(name)); }

    ScheduleRequest request(const QString &name, double start = 0, bool looping = false, float gain = 1.0f) const
    {
        return ScheduleRequest{clipID, url(name), start, gain, looping};
    }

    // Renders and then lets the engine handle what was heard.
    void advance(double seconds)
    {
        output->advanceSeconds(seconds);
        QVERIFY(engine->waitUntilSettled());
    }
    void advanceFrames(qint64 frames)
    {
        output->advance(frames);
        QVERIFY(engine->waitUntilSettled());
    }

    QList<EngineEvent> events()
    {
        engine->waitUntilSettled();
        return engine->events()->takeAll();
    }

    // Off for tests that stall the decoder on purpose (rendering then meets an empty ring).
    bool waitForDecoder = true;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FakeOutputDevices devices;
    FakeAudioOutput *output = nullptr;
    std::unique_ptr<AudioEngineController> engine;
    QTemporaryDir dir;
    QUuid clipID = QUuid::createUuid();
};

template <typename T> T awaitResult(QFuture<T> future)
{
    future.waitForFinished();
    return future.result();
}

inline void awaitDone(QFuture<void> future)
{
    future.waitForFinished();
}

// The frame indices that channel 0 of the captured frames [from, from + count) encodes.
inline QVector<qint64> capturedIndices(const FakeAudioOutput &output, qint64 from, qint64 count)
{
    QVector<qint64> indices;
    for (float sample : output.channel(0, from, count))
        indices.append(indexFromSample(sample));
    return indices;
}
