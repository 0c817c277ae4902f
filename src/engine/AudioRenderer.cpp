#include "engine/AudioRenderer.h"

#include "engine/AudioBlockRing.h"
#include "engine/PlaybackSource.h"
#include "engine/WakeSignal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{

constexpr int kMaxChannels = 8;

quint64 packGain(float value, int rampFrames)
{
    quint32 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return (quint64(bits) << 32) | quint32(std::max(0, rampFrames));
}

} // namespace

void AudioRenderer::holdWithinFullScale(float *samples, qint64 count) noexcept
{
    for (qint64 i = 0; i < count; ++i)
        samples[i] = std::isnan(samples[i]) ? 0.0f : std::clamp(samples[i], -1.0f, 1.0f);
}

bool AudioRenderer::Ramp::retarget(quint64 packed) noexcept
{
    if (packed == seen)
        return false;
    seen = packed;
    const quint32 bits = quint32(packed >> 32);
    std::memcpy(&target, &bits, sizeof target);
    const int frames = int(packed & 0xffffffffu);
    if (frames <= 0) {
        snap();
        return true;
    }
    start = current;
    total = frames;
    remaining = frames;
    return true;
}

AudioRenderer::AudioRenderer(const MonotonicClock &clock, WakeSignal &workerWake)
    : m_clock(clock), m_workerWake(workerWake), m_tail(new float[kDeclickFrames * kMaxChannels]()),
      m_history(new float[kHistoryFrames * kMaxChannels]()), m_dryHistory(new float[kHistoryFrames * kMaxChannels]()),
      m_gainHistory(new float[kHistoryFrames * kGainSlots]())
{
    for (auto &target : m_gainTargets)
        target.store(packGain(1.0f, 0));
}

AudioRenderer::~AudioRenderer() = default;

void AudioRenderer::configure(OutputFormat format)
{
    format.channels = std::clamp(format.channels, 1, kMaxChannels);
    m_format = format;
    // A new stream (another device, or the same one opened again) starts from silence: what was
    // written to the old one, and the tail that would have faded it out there, is not heard here.
    m_contentLive = false;
    m_tailRemaining = 0;
    m_rampInRemaining = 0;
    for (auto &gain : m_gains)
        gain.snap();
    std::fill(m_history.get(), m_history.get() + kHistoryFrames * kMaxChannels, 0.0f);
    std::fill(m_dryHistory.get(), m_dryHistory.get() + kHistoryFrames * kMaxChannels, 0.0f);
    for (qint64 f = 0; f < kHistoryFrames; ++f)
        m_gainHistory[std::size_t(f * kGainSlots)] = -1.0f;
    m_audibleUntil.store(m_written, std::memory_order_release);
    m_heardWritten.store(m_written, std::memory_order_release);
}

bool AudioRenderer::heardToSilence(bool fadedOut) const
{
    if (fadedOut && !m_fadeAtZero.load(std::memory_order_acquire))
        return false;
    return m_heardWritten.load(std::memory_order_acquire) >= m_audibleUntil.load(std::memory_order_acquire);
}

void AudioRenderer::noteUnderflow(bool broke) noexcept
{
    // The server playing on past what was written is heard only when what was written sounded: a
    // clip playing, or the last of one fading out. Silence that runs out is silence still.
    if (m_contentLive || m_tailRemaining > 0 || (m_current && m_playing.load(std::memory_order_acquire)))
        m_serverUnderflows.fetch_add(1, std::memory_order_relaxed);
    // The server broke the sound off where what was written ended: it comes back in from silence.
    if (broke)
        m_contentLive = false;
}

void AudioRenderer::noteAudibleIn(const float *out, qint64 firstFrame, qint64 frames, bool rewritten) noexcept
{
    const int channels = m_format.channels;
    for (qint64 f = frames - 1; f >= 0; --f) {
        const float *frame = out + f * channels;
        if (std::any_of(frame, frame + channels, [](float sample) { return sample != 0.0f; })) {
            m_audibleUntil.store(firstFrame + f + 1, std::memory_order_release);
            return;
        }
    }
    if (rewritten && m_audibleUntil.load(std::memory_order_relaxed) > firstFrame)
        m_audibleUntil.store(firstFrame, std::memory_order_release);
}

void AudioRenderer::publishFadeAtZero() noexcept
{
    const Ramp &fade = m_gains[std::size_t(Gain::Fade)];
    m_fadeAtZero.store(fade.target == 0.0f && fade.remaining == 0, std::memory_order_release);
}

void AudioRenderer::publishSource(PlaybackSource *source)
{
    m_published.store(source, std::memory_order_seq_cst);
}

void AudioRenderer::setPlaying(bool playing)
{
    m_playing.store(playing, std::memory_order_release);
}

bool AudioRenderer::isInUse(const PlaybackSource *source) const
{
    // The follower being taken is looked at before the source in use: the audio thread announces it
    // as in use before it lets go of the announcement as being taken.
    return m_inUseNext.load(std::memory_order_seq_cst) == source || m_inUse.load(std::memory_order_seq_cst) == source ||
           m_published.load(std::memory_order_seq_cst) == source;
}

void AudioRenderer::armFollower(PlaybackSource *source, float clipGain)
{
    m_followerGain.store(packGain(clipGain, 0), std::memory_order_release);
    m_follower.store(source, std::memory_order_seq_cst);
}

bool AudioRenderer::disarmFollower()
{
    return m_follower.exchange(nullptr, std::memory_order_seq_cst) != nullptr;
}

bool AudioRenderer::goOnIntoFollower() noexcept
{
    if (m_currentRanOut)
        return false;
    PlaybackSource *next = m_follower.load(std::memory_order_seq_cst);
    if (!next) {
        // Whatever is armed from now on comes too late to join this end.
        m_currentRanOut = true;
        return false;
    }
    m_inUseNext.store(next, std::memory_order_seq_cst);
    if (!m_follower.compare_exchange_strong(next, nullptr, std::memory_order_seq_cst)) {
        m_inUseNext.store(nullptr, std::memory_order_seq_cst);
        m_currentRanOut = true;
        return false;
    }
    m_inUse.store(next, std::memory_order_seq_cst);
    m_inUseNext.store(nullptr, std::memory_order_seq_cst);
    PlaybackSource *previous = m_current;
    // A newer source published meanwhile is taken up at the next quantum, as usual.
    m_published.compare_exchange_strong(previous, next, std::memory_order_seq_cst);
    m_current = next;
    m_currentSerial = next->serial();
    m_currentRanOut = false;
    m_blockOffset = 0;
    m_playerFrames = 0;
    m_heardPlayerFrames = 0;
    // No frame apart, the two meet as any clip's end and start do: the last level of the old one
    // decays while the new one ramps in, over the same few frames, so that neither file's own edge
    // (a codec's first samples, a cut-off last one) is heard as a click.
    if (m_contentLive) {
        startTail(lastWrittenFrame());
        m_rampInRemaining = kDeclickFrames;
    }
    // The new clip sounds at its own gain from its first frame on, not after a glide from the old
    // clip's. The engine's target follows, unless it set another one meanwhile.
    const quint64 gain = m_followerGain.load(std::memory_order_acquire);
    Ramp &clip = m_gains[std::size_t(Gain::Clip)];
    quint64 expected = clip.seen;
    m_gainTargets[std::size_t(Gain::Clip)].compare_exchange_strong(expected, gain, std::memory_order_acq_rel);
    // Where it began is left as it was: a later rewrite of what is queued must not carry the new
    // gain back over the old clip's last frames.
    clip.retarget(gain);
    // Told at once, not once heard: the engine and the session then have the whole of the new clip,
    // not it less the output's queue, to arrange what follows it.
    if (m_completions.push(SegmentCompletion{m_currentSerial, SegmentCompletion::kFollowerTaken, 0}))
        m_workerWake.notify();
    return true;
}

void AudioRenderer::setGain(Gain which, float target, int rampFrames)
{
    m_gainTargets[std::size_t(which)].store(packGain(target, rampFrames), std::memory_order_release);
}

PlayerClockSnapshot AudioRenderer::snapshot() const
{
    PlayerClockSnapshot snap;
    for (;;) {
        const quint32 before = m_snapshotSeq.load(std::memory_order_acquire);
        if (before & 1u)
            continue;
        snap.sourceSerial = m_snapSource.load(std::memory_order_relaxed);
        snap.heardPlayerFrames = m_snapHeard.load(std::memory_order_relaxed);
        snap.renderedPlayerFrames = m_snapRendered.load(std::memory_order_relaxed);
        snap.atNs = m_snapAt.load(std::memory_order_relaxed);
        snap.advancing = m_snapAdvancing.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (m_snapshotSeq.load(std::memory_order_relaxed) == before)
            return snap;
    }
}

void AudioRenderer::render(float *out, int frames, qint64 queuedFrames) noexcept
{
    adoptPublishedSource();
    for (std::size_t i = 0; i < m_gains.size(); ++i) {
        if (m_gains[i].retarget(m_gainTargets[i].load(std::memory_order_acquire)))
            m_gains[i].startedAt = m_written;
    }
    const qint64 writtenBefore = m_written;
    int done = 0;
    if (m_current && m_playing.load(std::memory_order_acquire))
        done = renderContentFrom(out, frames, queuedFrames, writtenBefore);
    const bool advancing = done == frames && done > 0;
    if (done < frames)
        renderSilence(out + qint64(done) * m_format.channels, frames - done);
    holdWithinFullScale(out, qint64(frames) * m_format.channels);
    noteAudibleIn(out, writtenBefore, frames, false);
    publishFadeAtZero();
    const qint64 heardPosition = std::max<qint64>(0, m_written - queuedFrames - frames);
    m_heardWritten.store(heardPosition, std::memory_order_release);
    updateHeard(heardPosition);
    deliverHeardCompletions(heardPosition);
    publishSnapshot(advancing);
}

qint64 AudioRenderer::readyFrames() noexcept
{
    adoptPublishedSource();
    // Silence (nothing plays, or the schedule is decoded to its end) never runs dry.
    if (!m_current || !m_playing.load(std::memory_order_acquire))
        return std::numeric_limits<qint64>::max();
    const bool ends = m_current->producedAll() || m_current->hasStopped();
    if (!ends)
        return m_current->ring().readableFrames(m_blockOffset);
    PlaybackSource *next = m_currentRanOut ? nullptr : m_follower.load(std::memory_order_seq_cst);
    if (!next)
        return std::numeric_limits<qint64>::max();
    // Announced before it is looked at, as when it is taken: the engine may disarm it meanwhile.
    m_inUseNext.store(next, std::memory_order_seq_cst);
    qint64 ready = std::numeric_limits<qint64>::max();
    if (m_follower.load(std::memory_order_seq_cst) == next && !next->producedAll()) {
        const qint64 own = m_current->hasStopped() ? 0 : m_current->ring().readableFrames(m_blockOffset);
        ready = own + next->ring().readableFrames(0);
    }
    m_inUseNext.store(nullptr, std::memory_order_seq_cst);
    return ready;
}

void AudioRenderer::adoptPublishedSource() noexcept
{
    PlaybackSource *source = m_published.load(std::memory_order_seq_cst);
    if (source == m_current)
        return;
    // Announce the source before using it, then check it is still the published one: the engine
    // frees a replaced source only when the audio thread has not announced it.
    m_inUse.store(source, std::memory_order_seq_cst);
    if (m_published.load(std::memory_order_seq_cst) != source) {
        m_inUse.store(nullptr, std::memory_order_seq_cst);
        source = nullptr;
    }
    if (m_contentLive) {
        startTail(lastWrittenFrame());
        m_contentLive = false;
    }
    m_current = source;
    m_currentSerial = source ? source->serial() : 0;
    m_currentRanOut = false;
    m_blockOffset = 0;
    m_playerFrames = 0;
    m_heardPlayerFrames = 0;
}

int AudioRenderer::renderContentFrom(float *out, int frames, qint64 queuedFrames, qint64 writtenBefore) noexcept
{
    const int channels = m_format.channels;
    int done = 0;
    while (done < frames) {
        AudioBlockRing &ring = m_current->ring();
        const bool stopped = m_current->hasStopped();
        const AudioBlock *block = stopped ? nullptr : ring.readableBlock();
        if (!block && !stopped) {
            if (!m_current->producedAll()) {
                // The decoder is behind (a slow disk or network): play silence, never wait.
                m_underrunFrames.fetch_add(frames - done, std::memory_order_relaxed);
                m_workerWake.notify();
                break;
            }
            // A block committed just before the producer said it was done is still this source's.
            block = ring.readableBlock();
        }
        if (!block) {
            // The end of the source: the clip armed to follow goes on from the very next frame,
            // unless the source broke off there: that stops with the failure reported, as without one.
            if (!m_current->decodeFailed() && goOnIntoFollower())
                continue;
            break;
        }
        const int available = block->frames - m_blockOffset;
        if (available > 0) {
            if (!m_contentLive) {
                m_contentLive = true;
                m_rampInRemaining = kDeclickFrames;
                // Nothing was heard at the old clip and master gains: a change made while silent (a
                // load's clip gain, usually in this very callback) applies from the first sample, not
                // as a glide down from the previous clip's level. A fade keeps its ramp.
                m_gains[std::size_t(Gain::Clip)].snap();
                m_gains[std::size_t(Gain::Master)].snap();
                const qint64 delayFrames = queuedFrames + (m_written - writtenBefore);
                m_lastStartAudibleAtNs.store(m_clock.nowNs() + delayFrames * 1000000000LL / m_format.sampleRate,
                                             std::memory_order_release);
            }
            const int count = std::min(frames - done, available);
            float *target = out + qint64(done) * channels;
            const float *source = block->samples + qint64(m_blockOffset) * channels;
            for (int f = 0; f < count; ++f) {
                float *applied = m_gainHistory.get() + ((m_written + f) % kHistoryFrames) * kGainSlots;
                applied[0] = m_gains[0].next();
                applied[1] = m_gains[1].next();
                applied[2] = m_gains[2].next();
                applied[3] = 1.0f;
                if (m_rampInRemaining > 0)
                    applied[3] = 1.0f - float(m_rampInRemaining--) / kDeclickFrames;
                const float gain = applied[0] * applied[1] * applied[2] * applied[3];
                for (int c = 0; c < channels; ++c)
                    target[f * channels + c] = source[f * channels + c] * gain;
            }
            remember(m_dryHistory.get(), source, count);
            applyTail(target, count);
            remember(m_history.get(), target, count);
            advanceWritten(count, true);
            m_playerFrames += count;
            m_blockOffset += count;
            done += count;
        }
        if (m_blockOffset >= block->frames) {
            const bool stops = block->endsSegment && m_current->stopsAfter(block->segmentSerial);
            if (block->endsSegment)
                addPending(block->segmentSerial);
            ring.release();
            m_blockOffset = 0;
            if (stops)
                continue; // stopped: a follower may go on from here
        }
    }
    if (m_current->ring().filledBlocks() * 2 < m_current->ring().capacity())
        m_workerWake.notify();
    return done;
}

float *AudioRenderer::gainsAt(qint64 frame) const noexcept
{
    return m_gainHistory.get() + (frame % kHistoryFrames) * kGainSlots;
}

void AudioRenderer::renderSilence(float *out, int frames) noexcept
{
    std::fill(out, out + qint64(frames) * m_format.channels, 0.0f);
    if (m_contentLive) {
        startTail(lastWrittenFrame());
        m_contentLive = false;
    }
    for (auto &gain : m_gains)
        gain.snap();
    for (int f = 0; f < frames; ++f)
        m_gainHistory[std::size_t(((m_written + f) % kHistoryFrames) * kGainSlots)] = -1.0f;
    remember(m_dryHistory.get(), out, frames);
    applyTail(out, frames);
    remember(m_history.get(), out, frames);
    advanceWritten(frames, false);
}

void AudioRenderer::applyTail(float *out, int frames) noexcept
{
    const int channels = m_format.channels;
    for (int f = 0; f < frames && m_tailRemaining > 0; ++f, --m_tailRemaining) {
        const int k = kDeclickFrames - m_tailRemaining;
        const float weight = float(m_tailRemaining) / kDeclickFrames;
        const float *tail = m_tail.get() + qint64(k) * channels;
        for (int c = 0; c < channels; ++c)
            out[qint64(f) * channels + c] += tail[c] * weight;
    }
}

void AudioRenderer::startTail(const float *frame) noexcept
{
    // Where the sound breaks off while it is being written (its source ended or ran dry), nothing
    // follows it: the last level decays to zero over a few samples instead of stepping there.
    const int channels = m_format.channels;
    for (int k = 0; k < kDeclickFrames; ++k)
        std::copy(frame, frame + channels, m_tail.get() + qint64(k) * channels);
    m_tailRemaining = kDeclickFrames;
}

const float *AudioRenderer::lastWrittenFrame() const noexcept
{
    static const float silence[kMaxChannels] = {};
    if (m_written <= 0)
        return silence;
    return m_history.get() + ((m_written - 1) % kHistoryFrames) * m_format.channels;
}

void AudioRenderer::remember(float *history, const float *out, int frames) noexcept
{
    const int channels = m_format.channels;
    for (int f = 0; f < frames;) {
        const qint64 slot = (m_written + f) % kHistoryFrames;
        const int count = int(std::min<qint64>(frames - f, kHistoryFrames - slot));
        std::memcpy(history + slot * channels, out + qint64(f) * channels, sizeof(float) * count * channels);
        f += count;
    }
}

void AudioRenderer::advanceWritten(qint64 frames, bool content) noexcept
{
    const quint64 source = content ? m_currentSerial : 0;
    if (m_runCount > 0) {
        Run &last = m_runs[std::size_t((m_runHead + m_runCount - 1) % int(m_runs.size()))];
        const bool joins = last.content == content && last.source == source &&
                           (!content || last.playerStart + last.frames == m_playerFrames);
        if (joins && last.start + last.frames == m_written) {
            last.frames += frames;
            m_written += frames;
            return;
        }
    }
    if (m_runCount == int(m_runs.size())) {
        m_runHead = (m_runHead + 1) % int(m_runs.size());
        --m_runCount;
    }
    m_runs[std::size_t((m_runHead + m_runCount) % int(m_runs.size()))] =
        Run{m_written, frames, source, content ? m_playerFrames : 0, content};
    ++m_runCount;
    m_written += frames;
}

void AudioRenderer::addPending(quint32 segmentSerial) noexcept
{
    if (m_pendingCount == int(m_pending.size()))
        return;
    m_pending[std::size_t(m_pendingCount++)] =
        PendingCompletion{m_currentSerial, segmentSerial, m_written, m_playerFrames};
}

void AudioRenderer::updateHeard(qint64 heardPosition) noexcept
{
    qint64 earliest = -1;
    for (int i = m_runCount - 1; i >= 0; --i) {
        const Run &run = m_runs[std::size_t((m_runHead + i) % int(m_runs.size()))];
        if (!run.content || run.source != m_currentSerial)
            continue;
        if (run.start <= heardPosition) {
            m_heardPlayerFrames = run.playerStart + std::min(heardPosition - run.start, run.frames);
            return;
        }
        earliest = run.playerStart;
    }
    if (earliest >= 0)
        m_heardPlayerFrames = earliest;
}

void AudioRenderer::deliverHeardCompletions(qint64 heardPosition) noexcept
{
    int kept = 0;
    bool delivered = false;
    for (int i = 0; i < m_pendingCount; ++i) {
        const PendingCompletion &pending = m_pending[std::size_t(i)];
        if (pending.streamEnd <= heardPosition &&
            m_completions.push(SegmentCompletion{pending.source, pending.segmentSerial, pending.playerEnd})) {
            delivered = true;
            continue;
        }
        m_pending[std::size_t(kept++)] = pending;
    }
    m_pendingCount = kept;
    if (delivered)
        m_workerWake.notify();
}

void AudioRenderer::publishSnapshot(bool advancing) noexcept
{
    const quint32 seq = m_snapshotSeq.load(std::memory_order_relaxed);
    m_snapshotSeq.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    m_snapSource.store(m_currentSerial, std::memory_order_relaxed);
    m_snapHeard.store(m_heardPlayerFrames, std::memory_order_relaxed);
    m_snapRendered.store(m_playerFrames, std::memory_order_relaxed);
    m_snapAt.store(m_clock.nowNs(), std::memory_order_relaxed);
    m_snapAdvancing.store(advancing, std::memory_order_relaxed);
    m_snapshotSeq.store(seq + 2, std::memory_order_release);
}
