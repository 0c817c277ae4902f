#pragma once

#include "playback/AudioOutput.h"
#include "playback/MonotonicClock.h"
#include "playback/PulseConnection.h"

#include <atomic>
#include <memory>

struct pa_stream;

// AudioOutput on the sound server: one playback stream on the bound sink, in the sink's own rate,
// kept running (silence while nothing plays). The server keeps a deep buffer of the stream (kBufferMs)
// so a busy machine that keeps this process from running for a while is not heard; a start, pause
// or seek drops the queued audio with flush() (the server rewinds the sink too) and is heard within
// the sink's own latency. The stream is topped up from the
// decoded read-ahead on every request of the server, never beyond what is decoded, and libpulse's
// thread runs with real-time priority where the system grants it.
// Thread: open/close/flush on the engine queue; the render callback runs on libpulse's main-loop
// thread (or inside flush(), under the main-loop lock).
class PulseAudioOutput final : public AudioOutput
{
public:
    explicit PulseAudioOutput(const MonotonicClock &clock);
    ~PulseAudioOutput() override;

    std::optional<OutputError> open(const QString &device, AudioRenderCallback *callback) override;
    void close() override;
    bool isRunning() const override { return m_running.load(std::memory_order_acquire); }
    OutputFormat format() const override { return m_format; }
    void flush() override;
    bool rerenderQueued() override;
    void setLostHandler(std::function<void()> handler) override;

    // The sink the stream plays on now (it may have been moved by the server); empty when closed.
    QString currentDevice();

    static constexpr int kBufferMs = 200;
    static constexpr int kRequestMs = 5;

private:
    static void streamStateChanged(pa_stream *stream, void *self);
    static void streamWantsData(pa_stream *stream, size_t bytes, void *self);
    static void streamMoved(pa_stream *stream, void *self);
    static void streamUnderflow(pa_stream *stream, void *self);
    static void streamStarted(pa_stream *stream, void *self);
    void feed();
    std::optional<int> sinkRate(const QString &device, int *errorCode);
    void writeFrames(qint64 frames);
    qint64 queuedFrames();
    qint64 sinkLatencyFrames();
    void reportLost(bool streamDead);
    void closeLocked();

    const MonotonicClock &m_clock;
    std::unique_ptr<PulseConnection> m_connection;
    pa_stream *m_stream = nullptr;
    AudioRenderCallback *m_callback = nullptr;
    OutputFormat m_format;
    QString m_device;
    qint64 m_targetFrames = 0;
    std::atomic<bool> m_running{false};
    bool m_lostReported = false;
    bool m_streamStarted = false; // the server has played the stream since it opened
    std::function<void()> m_onLost;
    // Latency estimate while the server's figures are invalid just after a flush.
    qint64 m_flushAtNs = 0;
    qint64 m_sinkFramesAtFlush = 0;
    qint64 m_writtenSinceFlush = 0;
};
