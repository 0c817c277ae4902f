#pragma once

#include "soundserver/AudioOutput.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_registry;
struct pw_stream;
struct pw_time;
struct spa_dict;

// AudioOutput on PipeWire's own protocol: one pw_stream on the bound sink, kept running (silence while
// nothing plays), in a small quantum (kQuantumFrames). PipeWire asks for one quantum at a time and
// plays it at once, so the stream holds no deep queue: each quantum is filled straight from the
// renderer, and a cut or a gain change is heard within one quantum without rewriting anything. The
// device name is the PulseAudio sink name, which on PipeWire's PulseAudio server is the sink node's
// "node.name". A second stream may stand by on another sink (standBy), linked but paused, to take
// over should the playing sink go away. At a switch to another sink the stream that played may be
// given the end of its sound rendered ahead (holdAhead), which it plays out while the new one starts.
// Thread: open/close/flush on the engine queue, under the thread loop's lock; the stream's process
// callback runs on PipeWire's data thread (raised to real-time priority), without the lock, and does
// nothing but render; the registry and state callbacks run on the thread loop's own thread.
class PipeWireOutput final : public AudioOutput
{
public:
    PipeWireOutput();
    ~PipeWireOutput() override;
    PipeWireOutput(const PipeWireOutput &) = delete;
    PipeWireOutput &operator=(const PipeWireOutput &) = delete;

    std::optional<OutputError> open(const QString &device, AudioRenderCallback *callback) override;
    void close() override;
    bool isRunning() const override { return m_running.load(std::memory_order_acquire); }
    OutputFormat format() const override { return m_format; }
    // Nothing is queued beyond the quantum the graph is playing: the next quantum renders what is
    // asked for now.
    void flush() override {}
    void setActive(bool active) override;
    void setLostHandler(std::function<void()> handler) override;
    QString currentDevice() override;
    bool openBeside(const QString &device) override;
    void switchToBeside(AudioRenderCallback *callback) override;
    bool playsOutOnSwitch() const override { return true; }
    bool holdAhead(qint64 frames) override;
    void standBy(const QString &device) override;

    // 256 frames at 48 kHz (5.3 ms): a GO is heard within a quantum or two, and the graph still
    // keeps up on a machine whose every core is busy.
    static constexpr int kQuantumFrames = 256;

private:
    struct Sink {
        uint32_t id = 0;
        QByteArray name;
        int rate = 0;
    };
    struct Hooks;
    // One stream and what its callbacks need (defined with them).
    struct Stream;

    std::optional<OutputError> connectLocked();
    void disconnectLocked();
    bool syncLocked();
    bool waitLocked(const std::function<bool()> &done, int timeoutMs);
    const Sink *sinkNamed(const QByteArray &name) const;
    // Playing: active, and waited for until it streams. StandingBy: not waited for; it runs until the
    // graph has taken it up, and then pauses (streamStateChanged).
    enum class Connect { Playing, StandingBy };
    std::optional<OutputError> connectStreamLocked(const QByteArray &device, std::unique_ptr<Stream> *connected,
                                                   Connect connect = Connect::Playing);
    void takeUpLocked(std::unique_ptr<Stream> stream, AudioRenderCallback *callback);
    void dropBesideLocked();
    void refreshStandbyLocked();
    bool takeUpStandbyLocked(const QByteArray &device, AudioRenderCallback *callback);
    void dropLeftoverLocked();
    static void destroyStream(std::unique_ptr<Stream> stream);
    void closeLocked();
    void leaveLocked();
    void dropLeavingLocked();
    void dropEveryStreamLocked();
    void reportLost(bool streamDead);
    void raiseDataThreadOnce();

    // The handlers behind PipeWire's callbacks (Hooks holds the callback tables).
    void processQuantum(pw_stream *stream) noexcept;
    void renderHeld(Stream &stream, qint64 frames) noexcept;
    void playHeld(Stream &stream) noexcept;
    void letGoOncePlayedOut(Stream &stream) noexcept;
    void deactivateOnceSilent(qint64 queuedFrames, uint64_t frames) noexcept;
    bool graphRanWithoutUs(const pw_time &time, uint64_t frames) noexcept;
    bool finishedAfterTheCycle(const pw_time &time, uint64_t frames) noexcept;
    void streamStateChanged(Stream &stream, int state, const char *error);
    void coreDone(uint32_t id, int seq);
    void coreFailed(uint32_t id, int res, const char *message);
    void globalAdded(uint32_t id, const char *type, const struct spa_dict *props);
    void globalRemoved(uint32_t id);
    void wakeStandbyLocked();
    void sleepStandbyLocked();

    pw_thread_loop *m_loop = nullptr;
    pw_context *m_context = nullptr;
    pw_core *m_core = nullptr;
    pw_registry *m_registry = nullptr;
    std::unique_ptr<Stream> m_main;    // the stream that plays
    std::unique_ptr<Stream> m_beside;  // connected beside it, waiting to take over
    std::unique_ptr<Stream> m_standby; // ready on m_standbyDevice should the playing one's device go away
    QByteArray m_standbyDevice;
    std::unique_ptr<Stream> m_leftover; // ended with its sink; destroyed once the one after it plays
    std::unique_ptr<Stream> m_leaving;  // played before a switch; plays out what it holds, then goes
    uint64_t m_streamsMade = 0;
    Hooks *m_hooks = nullptr;
    AudioRenderCallback *m_callback = nullptr;
    OutputFormat m_format;
    std::vector<Sink> m_sinks;
    int m_pendingSync = -1;
    int m_doneSync = -1;
    bool m_coreFailed = false;
    int m_coreError = 0;
    bool m_dataThreadRaised = false;
    bool m_lostReported = false;
    // The data thread's own: where the graph's clock stood when the stream was last asked to fill a
    // quantum, and how long that quantum was.
    uint64_t m_lastTicks = 0;
    uint64_t m_lastFrames = 0;
    qint64 m_lastQueued = 0; // what reached the device before that quantum
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_idleWanted{false}; // nothing is to play: deactivate once what is queued is silence
    std::atomic<bool> m_deactivating{false};
    bool m_inactive = false;   // under the loop's lock
    qint64 m_silentFrames = 0; // data thread: how long only silence has been asked for while idle
    std::function<void()> m_onLost;
};
