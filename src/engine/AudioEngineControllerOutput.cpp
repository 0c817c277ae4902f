// The engine's output: opening it, binding it to another device, losing it, and what the sound
// server reports while it plays; on the engine queue.
#include "engine/AudioEngineController.h"

#include "engine/SegmentPlayer.h"
#include "platform/LogCategories.h"
#include "soundserver/OutputDevices.h"

#include <QTimer>

namespace
{

// Before an output closes (another device, quit) the sound fades out over this long, and the engine
// waits at most so long for the listener to hear it (the output's whole queue, and then some).
constexpr double kCloseFadeSeconds = 0.005;
constexpr int kCloseFadeWaitMs = 400;

AudioEngineError errorFromOutput(const OutputError &error)
{
    const auto domain = error.kind == OutputError::Kind::ServerUnavailable ? AudioEngineError::Domain::SoundServer
                                                                           : AudioEngineError::Domain::Device;
    return AudioEngineError(domain, error.code, error.message);
}

} // namespace

void AudioEngineController::logServerUnderflows()
{
    m_unloggedUnderflows += m_player->takeServerUnderflows();
    // At most one line a second, counting what it stands for: a machine that keeps losing audio
    // must not bury everything else in the log.
    if (m_unloggedUnderflows == 0 || (m_underflowLogged.isValid() && m_underflowLogged.elapsed() < kUnderflowLogMs))
        return;
    qCWarning(lcAudio, "audio underrun: the sound server ran out of audio to play (%llu time%s)",
              static_cast<unsigned long long>(m_unloggedUnderflows), m_unloggedUnderflows == 1 ? "" : "s");
    m_unloggedUnderflows = 0;
    m_underflowLogged.start();
}

// The server is looked at while something plays and for a while after (what it still plays of its
// queue, a fade's tail, the output going to sleep): an engine that waits between cues, often for
// hours, wakes for nothing. What the server reports meanwhile is logged at the next sound.
void AudioEngineController::watchUnderflowsWhilePlaying()
{
    if (!m_underflowWatch || !m_player->isPlaying())
        return;
    m_quietUnderflowTicks = 0;
    if (!m_underflowWatch->isActive())
        m_underflowWatch->start();
}

void AudioEngineController::stopUnderflowWatchOnceQuiet()
{
    const bool quiet = !m_player->isPlaying() && m_unloggedUnderflows == 0;
    m_quietUnderflowTicks = quiet ? m_quietUnderflowTicks + 1 : 0;
    if (m_quietUnderflowTicks * kUnderflowWatchMs < kUnderflowWatchAfterSoundMs)
        return;
    m_underflowWatch->stop();
    m_quietUnderflowTicks = 0;
}

void AudioEngineController::ensureEngineRunning()
{
    if (m_output->isRunning())
        return;
    std::optional<OutputError> error = m_output->open(m_boundDevice, m_player->renderCallback());
    if (error && error->kind != OutputError::Kind::ServerUnavailable && !m_boundDevice.isEmpty()) {
        // The bound device is gone: sound on the default device rather than not at all.
        qCWarning(lcAudio) << "bound output device unavailable, using the default" << m_boundDevice;
        m_events->yield(EngineEvent::deviceUnavailable());
        m_boundDevice.clear();
        error = m_output->open(m_boundDevice, m_player->renderCallback());
    }
    if (error)
        throw errorFromOutput(*error);
    m_graphStarted = true;
    m_player->outputOpened();
}

void AudioEngineController::fadeOutOutput()
{
    m_player->fadeOutBeforeClose(kCloseFadeSeconds, kCloseFadeWaitMs);
}

void AudioEngineController::bindDevice(const std::optional<QString> &uid)
{
    const bool wasPlaying = m_player->isPlaying();
    // The old device goes quiet first, and the new one goes on from what was heard on it.
    fadeOutOutput();
    const double position = currentPlayhead();
    ++m_scheduleGeneration;
    m_player->stop();
    m_output->close();
    m_graphStarted = false;
    // The fade was only for the old device: what the new one plays starts from silence at the volume
    // it had.
    m_player->setVolume(m_playerVolume, 0);

    const QList<OutputDeviceInfo> devices = m_parts.devices->outputDevices();
    std::optional<QString> target;
    if (uid && deviceID(devices, *uid)) {
        target = uid;
    } else {
        const std::optional<QString> systemDefault = m_parts.devices->defaultOutputUID();
        if (uid && systemDefault != uid)
            m_events->yield(EngineEvent::deviceUnavailable());
        target = systemDefault;
    }
    m_boundDevice = target && deviceID(devices, *target) ? *target : QString();

    std::optional<OutputError> error = m_output->open(m_boundDevice, m_player->renderCallback());
    if (error && error->kind == OutputError::Kind::DeviceMissing && !m_boundDevice.isEmpty()) {
        // The device list lags behind the server: a device unplugged a moment ago is still listed.
        // As for a device that is not listed, the sound goes on on the system default.
        qCWarning(lcAudio) << "output device could not be opened, using the default" << m_boundDevice << error->code;
        m_events->yield(EngineEvent::deviceUnavailable());
        m_boundDevice.clear();
        error = m_output->open(m_boundDevice, m_player->renderCallback());
    }
    if (error && error->kind != OutputError::Kind::ServerUnavailable) {
        qCCritical(lcAudio, "device bind failed %d", error->code);
        m_events->yield(EngineEvent::deviceUnavailable());
        throw errorFromOutput(*error);
    }
    if (error)
        throw errorFromOutput(*error);
    m_graphStarted = true;
    m_player->outputOpened();
    m_playhead = PlayheadMath{position, 0.0, m_playhead.durationSeconds};
    if (m_file)
        scheduleFromPlayhead(m_scheduleGeneration, wasPlaying);
}

void AudioEngineController::outputLost()
{
    qCWarning(lcAudio) << "output device lost";
    m_events->yield(EngineEvent::deviceUnavailable());
}
