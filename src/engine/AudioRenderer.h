#pragma once

#include "engine/SpscQueue.h"
#include "soundserver/AudioOutput.h"
#include "soundserver/MonotonicClock.h"

#include <QtGlobal>

#include <array>
#include <atomic>
#include <memory>

class PlaybackSource;
class WakeSignal;

// A segment whose last frame has been heard; or, with kFollowerTaken as its segment, the moment the
// audio thread went on into the follower `sourceSerial` (when written, not when heard).
struct SegmentCompletion {
    static constexpr quint32 kFollowerTaken = ~quint32(0);
    quint64 sourceSerial = 0;
    quint32 segmentSerial = 0;
    qint64 playerFramesAtEnd = 0; // the player's clock (frames since it started) at the segment's end
};

// The player's clock as the audio thread last saw it.
struct PlayerClockSnapshot {
    quint64 sourceSerial = 0;
    qint64 heardPlayerFrames = 0;    // player frames heard by then
    qint64 renderedPlayerFrames = 0; // player frames written by then
    qint64 atNs = 0;
    bool advancing = false; // content was still flowing
};

// Mixes the current source into the output: gains (fade x clip x master, each ramped per sample),
// short de-click ramps where the sound starts or breaks off, and the bookkeeping of what has been
// heard (the player's clock and segment completions).
// Thread: render() and discardQueued() run on the output's audio thread (one at a time) and never
// block, lock or allocate. The engine queue publishes the source, the playing flag and gain targets
// through atomics; the decode worker takes completions and underrun counts.
class AudioRenderer final : public AudioRenderCallback
{
public:
    enum class Gain { Fade, Clip, Master };

    AudioRenderer(const MonotonicClock &clock, WakeSignal &workerWake);
    ~AudioRenderer() override;

    // By the output while it opens, before it renders.
    void configure(OutputFormat format) override;
    OutputFormat format() const { return m_format; }

    // Engine queue.
    void publishSource(PlaybackSource *source);
    void setPlaying(bool playing);
    // Whether the audio thread may still read this source (it must not be freed then).
    bool isInUse(const PlaybackSource *source) const;
    // The source that goes on from the very frame where the current one ends by itself, with the
    // clip gain it sounds at. Taken once, and only at that end: a source armed after the current one
    // has already run out is never taken.
    void armFollower(PlaybackSource *source, float clipGain);
    // Takes back an armed follower; false when the audio thread has already gone on into it (or none
    // was armed).
    bool disarmFollower();
    // The follower has been taken: the current source is now the one armed last.
    bool followerArmed() const { return m_follower.load(std::memory_order_seq_cst) != nullptr; }
    void setGain(Gain which, float target, int rampFrames);
    PlayerClockSnapshot snapshot() const;
    // After a flush: how many of the current source's player frames were kept (they still sound);
    // counts flushes so a caller can tell whether one happened.
    qint64 keptPlayerFramesAfterFlush() const { return m_keptPlayerFrames.load(std::memory_order_acquire); }
    quint64 flushCount() const { return m_flushes.load(std::memory_order_acquire); }
    // When the sound of the latest start is (or was) heard, by the output's account; 0 before any.
    qint64 lastStartAudibleAtNs() const { return m_lastStartAudibleAtNs.load(std::memory_order_acquire); }
    // Whether the listener has heard the last sound written: only silence is still queued, so the
    // stream can end without a click. With `fadedOut`, the fade must also have reached zero.
    bool heardToSilence(bool fadedOut) const;

    // Decode worker.
    bool takeCompletion(SegmentCompletion &completion) { return m_completions.pop(completion); }
    qint64 takeUnderrunFrames() { return m_underrunFrames.exchange(0, std::memory_order_relaxed); }
    quint64 takeServerUnderflows() { return m_serverUnderflows.exchange(0, std::memory_order_relaxed); }

    // Audio thread.
    void render(float *out, int frames, qint64 queuedFrames) noexcept override;
    void discardQueued(qint64 frames) noexcept override;
    qint64 readyFrames() noexcept override;
    void noteUnderflow(bool broke) noexcept override;
    qint64 rerenderRecent(float *out, qint64 frames) noexcept override;
    qint64 copyRecent(float *out, qint64 frames) noexcept override;
    bool recentIsSilent(qint64 frames) noexcept override;

    // Where the sound starts or breaks off it ramps over this many frames (5 ms at 48 kHz): long
    // enough that a full-scale ramp steps less per sample than a mid-range tone does on its own.
    static constexpr int kDeclickFrames = 240;

private:
    struct Ramp {
        float current = 1.0f;
        float target = 1.0f;
        float start = 1.0f;
        int total = 0;
        int remaining = 0;
        quint64 seen = ~quint64(0);
        qint64 startedAt = 0; // the written frame where the ramp toward `target` began
        // True when the target changed.
        bool retarget(quint64 packed) noexcept;
        void snap() noexcept
        {
            current = target;
            remaining = 0;
        }
        // Each value from the ramp's ends, not by adding steps: a fade over minutes has steps
        // smaller than a float can add to 1.0.
        float next() noexcept
        {
            if (remaining > 0) {
                --remaining;
                current = target + (start - target) * float(double(remaining) / double(total));
            }
            return current;
        }
    };
    struct Run {
        qint64 start = 0; // in written-frame coordinates
        qint64 frames = 0;
        quint64 source = 0;
        qint64 playerStart = 0;
        bool content = false;
    };
    struct PendingCompletion {
        quint64 source = 0;
        quint32 segmentSerial = 0;
        qint64 streamEnd = 0;
        qint64 playerEnd = 0;
    };

    void adoptPublishedSource() noexcept;
    bool goOnIntoFollower() noexcept;
    int renderContentFrom(float *out, int frames, qint64 queuedFrames, qint64 writtenBefore) noexcept;
    void renderSilence(float *out, int frames) noexcept;
    void applyTail(float *out, int frames) noexcept;
    void startTail(const float *frame) noexcept;
    void startTailFromHistory(qint64 from, qint64 available) noexcept;
    void rewindGains() noexcept;
    float *gainsAt(qint64 frame) const noexcept;
    // The last step before the sound server: a sample past full scale (a float file's headroom, a
    // damaged file's huge values, a de-click tail added to a loud one) is held at full scale, and
    // anything that is not a number is silence.
    static void holdWithinFullScale(float *samples, qint64 count) noexcept;
    void remember(float *history, const float *out, int frames) noexcept;
    void advanceWritten(qint64 frames, bool content) noexcept;
    void addPending(quint32 segmentSerial) noexcept;
    const float *lastWrittenFrame() const noexcept;
    void updateHeard(qint64 heardPosition) noexcept;
    void deliverHeardCompletions(qint64 heardPosition) noexcept;
    void publishSnapshot(bool advancing) noexcept;
    void noteAudibleIn(const float *out, qint64 firstFrame, qint64 frames, bool rewritten) noexcept;
    void publishFadeAtZero() noexcept;

    const MonotonicClock &m_clock;
    WakeSignal &m_workerWake;
    OutputFormat m_format;

    // Engine → audio.
    std::atomic<PlaybackSource *> m_published{nullptr};
    std::atomic<PlaybackSource *> m_inUse{nullptr};
    std::atomic<PlaybackSource *> m_follower{nullptr};
    std::atomic<PlaybackSource *> m_inUseNext{nullptr}; // a follower being taken
    std::atomic<quint64> m_followerGain{0};
    std::atomic<bool> m_playing{false};
    std::array<std::atomic<quint64>, 3> m_gainTargets;

    // Audio thread state.
    PlaybackSource *m_current = nullptr;
    quint64 m_currentSerial = 0;
    bool m_currentRanOut = false; // the current source ended with no follower armed
    int m_blockOffset = 0;
    qint64 m_playerFrames = 0;
    qint64 m_heardPlayerFrames = 0;
    qint64 m_written = 0;
    std::array<Ramp, 3> m_gains;
    bool m_contentLive = false;
    int m_rampInRemaining = 0;
    int m_tailRemaining = 0;
    // What would have followed where the sound breaks off (kDeclickFrames frames), faded out there.
    std::unique_ptr<float[]> m_tail;
    std::unique_ptr<float[]> m_history; // the latest frames written, to know what was heard last after a flush
    // The same frames as the source gave them, before any gain or ramp: a gain changed later is
    // applied to these, so what was written at no gain at all can still be brought up.
    std::unique_ptr<float[]> m_dryHistory;
    static constexpr qint64 kHistoryFrames = 16384;
    // The three gains and the start ramp's factor each of those frames was written with; the first
    // is negative for silence.
    static constexpr int kGainSlots = 4;
    std::unique_ptr<float[]> m_gainHistory;
    std::array<Run, 128> m_runs;
    int m_runCount = 0;
    int m_runHead = 0; // index of the oldest run
    std::array<PendingCompletion, 64> m_pending;
    int m_pendingCount = 0;

    // Audio → others.
    SpscQueue<SegmentCompletion> m_completions{256};
    std::atomic<qint64> m_underrunFrames{0};
    std::atomic<quint64> m_serverUnderflows{0};
    std::atomic<quint32> m_snapshotSeq{0};
    std::atomic<quint64> m_snapSource{0};
    std::atomic<qint64> m_snapHeard{0};
    std::atomic<qint64> m_snapRendered{0};
    std::atomic<qint64> m_snapAt{0};
    std::atomic<bool> m_snapAdvancing{false};
    std::atomic<qint64> m_lastStartAudibleAtNs{0};
    std::atomic<qint64> m_keptPlayerFrames{0};
    std::atomic<quint64> m_flushes{0};
    std::atomic<qint64> m_heardWritten{0}; // the written frame the listener reaches now
    std::atomic<qint64> m_audibleUntil{0}; // the end of the last frame written that is not silence
    std::atomic<bool> m_fadeAtZero{false};
};
