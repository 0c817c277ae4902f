// The engine's fade to pause, on the engine queue.
#include "engine/AudioEngineController.h"

#include "engine/SegmentPlayer.h"
#include "platform/SerialQueue.h"

#include <QTimer>

namespace
{

constexpr double kFadeTickSeconds = AudioEngineController::kFadeTickMs / 1000.0;
// A volume jump (a fade given up, a clip restarted) glides over this long instead of clicking.
constexpr double kVolumeRestoreSeconds = 0.005;

} // namespace

void AudioEngineController::startFade(double seconds, std::shared_ptr<QPromise<double>> waiter)
{
    cancelFade();
    if (!m_player->isPlaying()) {
        waiter->addResult(currentPlayhead());
        waiter->finish();
        return;
    }
    m_fadeCompletion = std::move(waiter);
    m_fadeStartNs = m_parts.clock->nowNs();
    m_fadeSeconds = effectiveFadeSeconds(seconds);
    m_fadeTimer = new QTimer(m_queue->context());
    m_fadeTimer->setTimerType(Qt::PreciseTimer);
    m_fadeTimer->setInterval(kFadeTickMs);
    QObject::connect(m_fadeTimer, &QTimer::timeout, m_fadeTimer, [this] { fadeTick(); });
    m_fadeTimer->start();
    // The whole line at once, sample by sample as the audio is rendered: however unevenly the
    // output asks for audio, the sound follows the straight line. The ticks only watch for its end.
    // Rewritten from where the listener is when the output can, so the fade is heard from now.
    m_fadeHeardFromNow = m_player->setVolume(0.0f, m_fadeSeconds);
    fadeTick();
}

void AudioEngineController::fadeTick()
{
    const double elapsed = double(m_parts.clock->nowNs() - m_fadeStartNs) / 1e9;
    // For the curious: where the line will be at the next tick.
    m_playerVolume = float(fadeVolumeAt(elapsed + kFadeTickSeconds, m_fadeSeconds));
    if (elapsed < m_fadeSeconds && m_player->isPlaying())
        return;
    // Already silent. Heard from its start, the fade has reached the listener: the silence still
    // queued is dropped and the position is what was heard. Otherwise it was applied as the audio was
    // rendered: what is queued plays out, and the position is its end.
    m_player->pause(m_fadeHeardFromNow);
    m_frozenPlayhead = livePlayheadSeconds(m_playhead, m_player->playerSeconds());
    cancelFade();
}

void AudioEngineController::cancelFade()
{
    dropFade();
    restoreVolume();
}

void AudioEngineController::dropFade()
{
    if (m_fadeTimer) {
        m_fadeTimer->stop();
        delete m_fadeTimer;
        m_fadeTimer = nullptr;
    }
    if (auto waiter = std::exchange(m_fadeCompletion, nullptr)) {
        waiter->addResult(currentPlayhead());
        waiter->finish();
    }
}

void AudioEngineController::restoreVolume()
{
    setPlayerVolume(1.0f, kVolumeRestoreSeconds);
}

void AudioEngineController::setPlayerVolume(float volume, double rampSeconds)
{
    m_playerVolume = volume;
    m_player->setVolume(volume, rampSeconds);
}
