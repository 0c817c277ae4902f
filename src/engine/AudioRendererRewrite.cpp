// Rewriting what is already queued at the sound server: a gain change or a cut reaches the listener
// within the server's latency instead of after it. The written frames, their dry source frames and
// their gains are kept for a while, so the queued stretch can be rendered again or dropped, and what
// is dropped fades out from the frame the listener reaches first.
#include "engine/AudioRenderer.h"

#include <algorithm>
#include <array>

qint64 AudioRenderer::rerenderRecent(float *out, qint64 frames) noexcept
{
    frames = std::min({frames, kHistoryFrames - 1, m_written});
    if (frames <= 0)
        return 0;
    const qint64 first = m_written - frames;
    // A gain ramps again from where the stretch begins when its new target has not been rendered
    // yet, or was first rendered inside the stretch (after the frame the listener reaches first):
    // from the value written there, so the listener hears the old gain up to it and the ramp from it
    // on, without a step.
    std::array<bool, 3> redo{};
    std::array<Ramp, 3> ramps = m_gains;
    const float *atFirst = gainsAt(first);
    const bool firstSounds = atFirst[0] >= 0.0f;
    bool any = false;
    for (std::size_t i = 0; i < ramps.size(); ++i) {
        const quint64 packed = m_gainTargets[i].load(std::memory_order_acquire);
        redo[i] = packed != m_gains[i].seen || m_gains[i].startedAt > first;
        if (!redo[i])
            continue;
        any = true;
        Ramp &ramp = ramps[i];
        ramp.current = firstSounds ? atFirst[i] : ramp.target;
        ramp.remaining = 0;
        ramp.seen = ~packed;
        ramp.retarget(packed);
        ramp.startedAt = first;
    }
    if (!any)
        return 0;
    const int channels = m_format.channels;
    for (qint64 f = 0; f < frames; ++f) {
        float *gains = gainsAt(first + f);
        const qint64 slot = ((first + f) % kHistoryFrames) * channels;
        float *frame = m_history.get() + slot;
        if (gains[0] < 0.0f) {
            // Silence stays as it is; the gains stand at their targets there, as when it was written.
            for (std::size_t i = 0; i < ramps.size(); ++i) {
                if (redo[i])
                    ramps[i].snap();
            }
        } else {
            const float before = gains[0] * gains[1] * gains[2];
            for (std::size_t i = 0; i < ramps.size(); ++i) {
                if (redo[i])
                    gains[i] = ramps[i].next();
            }
            const float change = (gains[0] * gains[1] * gains[2] - before) * gains[3];
            const float *dry = m_dryHistory.get() + slot;
            // The written frame already holds any fading tail of what played before: only the
            // source's share changes. The source's own frames are kept, so what was written at no
            // gain at all comes up too.
            for (int c = 0; c < channels; ++c)
                frame[c] += dry[c] * change;
        }
        std::copy(frame, frame + channels, out + f * channels);
    }
    for (std::size_t i = 0; i < ramps.size(); ++i) {
        if (redo[i])
            m_gains[i] = ramps[i];
    }
    holdWithinFullScale(out, frames * channels);
    noteAudibleIn(out, first, frames, true);
    publishFadeAtZero();
    return frames;
}

bool AudioRenderer::recentIsSilent(qint64 frames) noexcept
{
    frames = std::min({frames, kHistoryFrames, m_written});
    const int channels = m_format.channels;
    for (qint64 f = m_written - frames; f < m_written; ++f) {
        const float *frame = m_history.get() + (f % kHistoryFrames) * channels;
        if (std::any_of(frame, frame + channels, [](float sample) { return sample != 0.0f; }))
            return false;
    }
    return true;
}

qint64 AudioRenderer::copyRecent(float *out, qint64 frames) noexcept
{
    frames = std::min({frames, kHistoryFrames - kDeclickFrames, m_written});
    const int channels = m_format.channels;
    for (qint64 f = 0; f < frames; ++f) {
        const float *frame = m_history.get() + ((m_written - frames + f) % kHistoryFrames) * channels;
        std::copy(frame, frame + channels, out + f * channels);
    }
    return std::max<qint64>(frames, 0);
}

void AudioRenderer::startTailFromHistory(qint64 from, qint64 available) noexcept
{
    // Frames written from `from` on are replaced: they are what the listener would have heard next,
    // so they fade out there, joined sample by sample to what was heard up to it.
    const int channels = m_format.channels;
    const qint64 count = std::min<qint64>(available, kDeclickFrames);
    for (qint64 k = 0; k < kDeclickFrames; ++k) {
        const qint64 frame = from + std::min(k, count - 1);
        const float *written = m_history.get() + (frame % kHistoryFrames) * channels;
        std::copy(written, written + channels, m_tail.get() + k * channels);
    }
    m_tailRemaining = kDeclickFrames;
}

void AudioRenderer::rewindGains() noexcept
{
    // Each ramp goes back to where it stood at the new end of what was written; one that began after
    // it begins again there, from the gain written last.
    const qint64 end = m_written;
    const float *last = end > 0 ? gainsAt(end - 1) : nullptr;
    const bool lastSounded = last && last[0] >= 0.0f;
    for (std::size_t i = 0; i < m_gains.size(); ++i) {
        Ramp &gain = m_gains[i];
        if (gain.startedAt >= end) {
            gain.startedAt = end;
            if (!lastSounded || gain.total <= 0) {
                gain.snap();
                continue;
            }
            gain.start = last[i];
            gain.current = gain.start;
            gain.remaining = gain.total;
        } else if (gain.total > 0) {
            gain.remaining = int(std::clamp<qint64>(gain.total - (end - gain.startedAt), 0, gain.total));
            gain.current =
                gain.target + (gain.start - gain.target) * float(double(gain.remaining) / double(gain.total));
        }
    }
}

void AudioRenderer::discardQueued(qint64 frames) noexcept
{
    frames = std::clamp<qint64>(frames, 0, m_written);
    if (frames == 0)
        return;
    const qint64 end = m_written - frames;
    while (m_runCount > 0) {
        Run &newest = m_runs[std::size_t((m_runHead + m_runCount - 1) % int(m_runs.size()))];
        if (newest.start >= end) {
            --m_runCount;
            continue;
        }
        newest.frames = std::min(newest.frames, end - newest.start);
        break;
    }
    int kept = 0;
    for (int i = 0; i < m_pendingCount; ++i) {
        if (m_pending[std::size_t(i)].streamEnd <= end)
            m_pending[std::size_t(kept++)] = m_pending[std::size_t(i)];
    }
    m_pendingCount = kept; // segments whose end was dropped unheard never complete
    m_written = end;
    if (m_audibleUntil.load(std::memory_order_relaxed) > end)
        m_audibleUntil.store(end, std::memory_order_release);
    qint64 keptPlayer = 0;
    for (int i = m_runCount - 1; i >= 0; --i) {
        const Run &run = m_runs[std::size_t((m_runHead + i) % int(m_runs.size()))];
        if (run.content && run.source == m_currentSerial) {
            keptPlayer = run.playerStart + run.frames;
            break;
        }
    }
    m_keptPlayerFrames.store(keptPlayer, std::memory_order_release);
    m_flushes.fetch_add(1, std::memory_order_acq_rel);
    if (frames < kHistoryFrames - kDeclickFrames)
        startTailFromHistory(end, frames);
    else
        m_tailRemaining = 0;
    rewindGains();
    m_rampInRemaining = 0;
    m_contentLive = false;
}
