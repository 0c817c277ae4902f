#pragma once

#include "soundserver/AudioOutput.h"
#include "soundserver/MonotonicClock.h"
#include "soundserver/OutputDevices.h"

#include <QList>
#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <functional>

// A clock that moves only when told to.
class ManualClock final : public MonotonicClock
{
public:
    qint64 nowNs() const noexcept override { return m_ns.load(); }
    void advanceNs(qint64 ns) { m_ns.fetch_add(ns); }
    void advanceSeconds(double seconds) { advanceNs(qint64(seconds * 1e9)); }

private:
    std::atomic<qint64> m_ns{1000000000};
};

// An output without a sound card: the test pulls audio with advance(), which renders in chunks and
// moves the manual clock by the time each chunk lasts, and keeps every rendered sample.
// `latencyFrames` frames stay queued between rendering and being heard (0: heard as rendered).
// Thread: advance() from the test; open/close/flush from the engine queue; a mutex keeps them apart,
// as the sound server's lock does.
class FakeAudioOutput final : public AudioOutput
{
public:
    explicit FakeAudioOutput(ManualClock &clock, OutputFormat format = {48000, 2}, qint64 latencyFrames = 0);

    std::optional<OutputError> open(const QString &device, AudioRenderCallback *callback) override;
    void close() override;
    bool isRunning() const override { return m_running.load(); }
    OutputFormat format() const override { return m_format; }
    void flush() override;
    bool rerenderQueued(RewriteLead lead) override;
    void setLostHandler(std::function<void()> handler) override;

    // Renders `frames` frames in chunks of `chunkFrames`, moving the clock after each chunk.
    void advance(qint64 frames, int chunkFrames = 480);
    void advanceSeconds(double seconds, int chunkFrames = 480);
    // Every frame rendered so far (interleaved), and how many frames.
    QVector<float> captured() const;
    qint64 capturedFrames() const;
    void clearCaptured();
    // One channel's samples of the frames [from, from + count).
    QVector<float> channel(int channel, qint64 from, qint64 count) const;

    // Runs before each chunk is rendered, on the thread that calls advance() (the rig waits there for
    // the decoder, so rendering never outruns it); null: none.
    void setBeforeRender(std::function<void()> hook);
    // Keeps rendered samples (the default) or only counts them, for long renders.
    void setCapturing(bool capturing);
    // The next flush waits (before it drops anything) until releaseFlush(); meanwhile the test can
    // render, so a segment end heard during an engine operation reaches the engine after it.
    void holdNextFlush();
    bool isFlushHeld() const { return m_flushWaiting.load(); }
    // A flush is held, or will be: the engine's queue is (or soon will be) stuck in it.
    bool isFlushHeldOrArmed() const { return m_holdFlush.load() || m_flushWaiting.load(); }
    void releaseFlush();
    // The device disappears: the stream dies and the lost handler runs.
    void loseDevice();
    // The next open fails with this error.
    void failNextOpen(const OutputError &error);
    QStringList openedDevices() const;
    int flushCount() const;

private:
    ManualClock &m_clock;
    const OutputFormat m_format;
    const qint64 m_latencyFrames;
    mutable QMutex m_mutex;
    AudioRenderCallback *m_callback = nullptr;
    std::atomic<bool> m_running{false};
    std::function<void()> m_onLost;
    std::function<void()> m_beforeRender; // advance()'s thread only
    std::optional<OutputError> m_failNext;
    QStringList m_opened;
    QVector<float> m_captured;
    qint64 m_queued = 0;
    qint64 m_capturedFrames = 0;
    bool m_capturing = true;
    int m_flushes = 0;
    std::atomic<bool> m_holdFlush{false};
    std::atomic<bool> m_flushWaiting{false};
    QSemaphore m_flushGate;
};

// A device list set by the test.
class FakeOutputDevices final : public OutputDeviceDirectory
{
public:
    QList<OutputDeviceInfo> outputDevices() override;
    std::optional<QString> defaultOutputUID() override;
    void set(const QList<OutputDeviceInfo> &devices, const std::optional<QString> &defaultUID);

private:
    QMutex m_mutex;
    QList<OutputDeviceInfo> m_devices;
    std::optional<QString> m_default;
};
