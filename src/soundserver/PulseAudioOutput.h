#pragma once

#include "soundserver/AudioOutput.h"
#include "soundserver/MonotonicClock.h"
#include "soundserver/PulseConnection.h"

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

struct pa_stream;
struct pa_time_event;
struct pa_sink_info;
struct pa_mainloop_api;
struct timeval;

// AudioOutput on the sound server: one playback stream on the bound sink, in the sink's own rate,
// kept running (silence while nothing plays) until nothing is to play for a while: then it is corked,
// so that waiting between cues costs nothing. The server keeps a deep buffer of the stream (kBufferMs)
// so a busy machine that keeps this process from running for a while is not heard. A cut over sound
// (GO, pause, stop, seek) and a gain change write the queued audio again from a few milliseconds
// ahead of the listener, at the position the server reports in a timing reply; the rewrite is done
// in that reply's own callback, so the position is as fresh as the reply itself and no thread has to
// wake up between reading it and writing. What was queued fades out there into what follows. A start
// from silence has nothing to join: it drops the queue with a server flush, and the new sound begins
// wherever the server resumes. The stream is topped up from the
// decoded read-ahead on every request of the server, never beyond what is decoded (what the server
// still has room for is written as soon as the decoder has it), and libpulse's
// thread runs with real-time priority where the system grants it. While it plays on one device, a
// stream can stand by corked on another (the system default), for the sound to go on there at once
// should the playing device go away.
// Thread: open/close/flush on the engine queue; the render callback runs on libpulse's main-loop
// thread (or inside flush(), under the main-loop lock).
class PulseAudioOutput final : public AudioOutput
{
public:
    explicit PulseAudioOutput(const MonotonicClock &clock);
    ~PulseAudioOutput() override;

    std::optional<OutputError> open(const QString &device, AudioRenderCallback *callback) override;
    void close() override;
    void closeOncePlayedOut(int timeoutMs) override;
    bool isRunning() const override { return m_running.load(std::memory_order_acquire); }
    OutputFormat format() const override { return m_format; }
    void flush() override;
    bool rerenderQueued(RewriteLead lead) override;
    void setLostHandler(std::function<void()> handler) override;
    void setActive(bool active) override;

    QString currentDevice() override;
    bool openBeside(const QString &device) override;
    void switchToBeside(AudioRenderCallback *callback) override;
    bool playsOutOnSwitch() const override { return true; }
    void standBy(const QString &device) override;

    static constexpr int kBufferMs = 200;
    static constexpr int kRequestMs = 5;
    // How far ahead of the listener a rewrite starts, beyond twice the round trip of the timing
    // request it starts from; and at most. An unhurried rewrite starts further ahead. On a sink that
    // hands what it renders on at once (a null sink to its monitor), a rewrite starts instead just
    // beyond what the sink may already have rendered: its configured latency, and a margin.
    static constexpr int kRewriteLeadMs = 10;
    static constexpr int kBeyondRenderedUs = 1000;
    static constexpr int kMaxRewriteLeadMs = 40;
    static constexpr int kUnhurriedLeadMs = 40;
    static constexpr int kMaxUnhurriedLeadMs = 100;
    // A stream with less than this queued while the decoder has nothing more is about to run dry.
    static constexpr int kRunDryMs = 15;

private:
    static void streamStateChanged(pa_stream *stream, void *self);
    static void streamWantsData(pa_stream *stream, size_t bytes, void *self);
    static void streamMoved(pa_stream *stream, void *self);
    static void streamUnderflow(pa_stream *stream, void *self);
    static void streamStarted(pa_stream *stream, void *self);
    static void feedDue(pa_mainloop_api *api, pa_time_event *event, const struct timeval *when, void *self);
    void feedAgainSoon();
    void feed();
    std::optional<int> sinkRate(const QString &device, int *errorCode);
    // With the lock held: a stream connected to the device and ready, not yet taken up.
    enum class Start { Playing, Corked };
    std::optional<OutputError> connectStream(const QString &device, pa_stream **connected, OutputFormat *format,
                                             Start start = Start::Playing);
    // With the lock held: the connected stream becomes the one that plays, in its format, pulling from
    // `callback` (configured for it first). `Answers::Awaited` waits for the server's account of the
    // stream and its name; `Answers::Known` only asks for the account: the server is the one the
    // stream before it played on.
    enum class Answers { Awaited, Known };
    void takeUp(pa_stream *stream, OutputFormat format, AudioRenderCallback *callback,
                Answers answers = Answers::Awaited);
    void writeFrames(qint64 frames, std::optional<qint64> atFrame = std::nullopt);
    qint64 queuedFrames();
    qint64 sinkLatencyFrames();
    bool silentAhead();
    void flushOnServer();
    void startWhereTheSinkReads();
    void replaceAllButTheSinks(qint64 queued, qint64 inSink);
    void corkOnceSilent(qint64 written);
    void stopFeedingAgain();
    void uncork();
    // Where the listener is, by the timing reply just received, and where the stream is written up to.
    struct Positions {
        qint64 rewriteFrom = 0; // the first frame a write still reaches before the listener does
        qint64 written = 0;     // where the frames rendered end
        qint64 serverEnd = 0;   // the stream's write index (past silence a cut left beyond them)
    };
    std::optional<Positions> positionsFromReply();
    enum class Rewrite { None, Cut, Gains };
    bool rewriteAtListener(Rewrite kind, RewriteLead lead);
    static void timingForRewrite(pa_stream *stream, int success, void *self);
    void askHowFarTheSinkRenders();
    static void sinkInfoArrived(pa_context *context, const pa_sink_info *info, int eol, void *self);
    qint64 rewriteLeadUs(qint64 roundTripUs) const;
    bool cutAt(const Positions &at);
    bool rerenderFrom(const Positions &at);
    void reportLost(bool streamDead);
    void closeLocked();
    void dropBesideLocked();
    void refreshStandbyLocked();
    bool takeUpStandbyLocked(const QString &device, AudioRenderCallback *callback);
    void dropStandbyLocked();
    pa_stream *detachStreamLocked();
    void playOutLocked(pa_stream *stream);
    void dropLeavingLocked();
    static void leavingPlayedOut(pa_mainloop_api *api, pa_time_event *event, const struct timeval *when, void *self);

    const MonotonicClock &m_clock;
    std::unique_ptr<PulseConnection> m_connection;
    pa_stream *m_stream = nullptr;
    // Connected on another device while m_stream plays, nothing written to it yet; and its format.
    pa_stream *m_beside = nullptr;
    OutputFormat m_besideFormat;
    // Connected corked on another device while m_stream plays, should that one's device go away; the
    // device asked for, and the stream's format.
    pa_stream *m_standby = nullptr;
    QString m_standbyDevice;
    OutputFormat m_standbyFormat;
    // The stream that played before a switch, playing out what it holds; closed once it has.
    pa_stream *m_leaving = nullptr;
    pa_time_event *m_leavingPlayedOut = nullptr;
    AudioRenderCallback *m_callback = nullptr;
    OutputFormat m_format;
    QString m_device;
    qint64 m_targetFrames = 0;
    std::atomic<bool> m_running{false};
    bool m_lostReported = false;
    bool m_streamStarted = false; // the server has played the stream since it opened
    bool m_starved = false;       // it ran dry: filled up whatever the server asks, until half deep again
    std::function<void()> m_onLost;
    bool m_serverRewinds = true;       // PulseAudio does; PipeWire's PulseAudio layer plays what it has read
    Rewrite m_rewrite = Rewrite::None; // asked for, its timing reply not yet in
    RewriteLead m_rewriteLead = RewriteLead::Prompt;
    bool m_rewriteDone = false;
    qint64 m_rewriteAskedNs = 0;
    qint64 m_slowRoundTripUs = 0; // the slowest recent round trip of a timing request, and when
    qint64 m_slowRoundTripAtNs = 0;
    bool m_rewriteOk = false;
    // How far ahead of the listener the stream's sink may have rendered what it took, where that
    // is no longer rewound for the listener (a sink that is not a device: its monitor has it); none
    // for a device, or not known yet.
    std::optional<qint64> m_sinkRendersAheadUs;
    std::vector<float> m_scratch;         // frames written again, sized at open
    pa_time_event *m_feedAgain = nullptr; // armed while the server has room for more than is decoded
    // Silence written past a cut's new frames over what was queued there: the next write goes back
    // over it.
    qint64 m_seekBackFrames = 0;
    // Latency estimate while the server's figures are invalid just after a flush.
    qint64 m_flushAtNs = 0;
    bool m_writeOnRead = false;         // the next write goes where the sink reads next
    qint64 m_flushUnderflowUntilNs = 0; // an underflow reported before then is the last flush's own
    qint64 m_sinkFramesAtFlush = 0;
    qint64 m_writtenSinceFlush = 0;
    bool m_idleWanted = false; // nothing is to play: cork once only silence was written for a while
    bool m_corked = false;
    qint64 m_silentFrames = 0;
};
