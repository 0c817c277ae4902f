// The engine's output: opening it, binding it to another device, losing it, and what the sound
// server reports while it plays; on the engine queue.
#include "engine/AudioEngineController.h"

#include "engine/SegmentPlayer.h"
#include "platform/LogCategories.h"
#include "soundserver/OutputDevices.h"

#include <QTimer>

#include <cmath>

namespace
{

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
    standByOnTheSystemDefault();
}

void AudioEngineController::fadeOutOutput(RewriteLead lead)
{
    m_player->fadeOutBeforeClose(kCloseFadeSeconds, kCloseFadeWaitMs, lead);
}

bool AudioEngineController::fadeOutIntoTheLeavingStream()
{
    // Written over what the stream has queued, where the output can rewrite its queue. Where the stream
    // holds no more than the period it plays, the fade is rendered ahead into it at once instead (with
    // a little silence after it, so that it ends on zero).
    if (m_player->fadeOutQueued(kCloseFadeSeconds, RewriteLead::Prompt))
        return true;
    const double heldSeconds = kCloseFadeSeconds + kSilenceHeldAfterTheFadeSeconds;
    return m_output->holdAhead(qint64(std::ceil(heldSeconds * m_output->format().sampleRate)));
}

void AudioEngineController::bindDevice(const std::optional<QString> &uid)
{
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
    const QString device = target && deviceID(devices, *target) ? *target : QString();
    // The sound already goes on there (it went on on the default when the chosen device went away):
    // opening it again would only break it.
    const bool onDefaultAlready = target != uid && m_wentOnAfterLossTo == device;
    if (!device.isEmpty() && m_output->isRunning() && (m_output->currentDevice() == device || onDefaultAlready)) {
        m_boundDevice = device;
        standByOnTheSystemDefault();
        return;
    }
    switchOutputTo(device);
}

void AudioEngineController::switchOutputTo(const QString &device)
{
    m_wentOnAfterLossTo.reset();
    const bool wasPlaying = m_player->isPlaying();
    // Where the output can, the new stream is set up while the old device still sounds, so that once
    // the old one has faded out the new one waits for nothing but its own start.
    const bool beside = m_output->isRunning() && m_output->openBeside(device);
    // The old device fades out, and the new one goes on from what was heard on it. Where the old
    // stream plays out what it holds once the new one takes over, the fade written over its queue (or
    // rendered ahead into it) is all it needs: the new device starts at once, while the old one fades
    // out in its own time. Otherwise the old device goes quiet first.
    const bool playsOut = beside && m_output->playsOutOnSwitch() && fadeOutIntoTheLeavingStream();
    if (!playsOut)
        fadeOutOutput(RewriteLead::Prompt);
    const double position = currentPlayhead();
    ++m_scheduleGeneration;
    if (playsOut)
        m_player->stopLeavingTheQueue();
    else
        m_player->stop();
    m_graphStarted = false;
    std::optional<OutputError> error;
    if (beside)
        m_output->switchToBeside(m_player->renderCallback());
    else
        m_output->close();
    // The fade was only for the old device: what the new one plays starts from silence at the volume
    // it had.
    m_player->setVolume(m_playerVolume, 0);
    if (!m_output->isRunning())
        error = m_output->open(device, m_player->renderCallback());

    QString opened = device;
    if (error && error->kind == OutputError::Kind::DeviceMissing && !opened.isEmpty()) {
        // The device list lags behind the server: a device unplugged a moment ago is still listed.
        // As for a device that is not listed, the sound goes on on the system default.
        qCWarning(lcAudio) << "output device could not be opened, using the default" << opened << error->code;
        m_events->yield(EngineEvent::deviceUnavailable());
        opened.clear();
        error = m_output->open(opened, m_player->renderCallback());
    }
    m_boundDevice = opened;
    if (error && error->kind != OutputError::Kind::ServerUnavailable) {
        qCCritical(lcAudio, "device bind failed %d", error->code);
        m_events->yield(EngineEvent::deviceUnavailable());
        throw errorFromOutput(*error);
    }
    if (error)
        throw errorFromOutput(*error);
    playOnOpenedOutput(position, wasPlaying);
}

void AudioEngineController::playOnOpenedOutput(double position, bool play)
{
    m_graphStarted = true;
    m_player->outputOpened();
    m_playhead = PlayheadMath{position, 0.0, m_playhead.durationSeconds};
    if (m_file)
        scheduleFromPlayhead(m_scheduleGeneration, play);
    // Once the sound is under way: what the output does for it may wait on the server.
    standByOnTheSystemDefault();
}

void AudioEngineController::standByOnTheSystemDefault()
{
    // Where the sound would go on should its device go away: with a stream ready there, it goes on as
    // soon as the server runs that stream, without waiting for a new one to be set up and linked.
    const std::optional<QString> systemDefault = m_parts.devices->defaultOutputUID();
    const QString current = m_output->currentDevice();
    const bool elsewhere = systemDefault && !current.isEmpty() && *systemDefault != current &&
                           deviceID(m_parts.devices->outputDevices(), *systemDefault);
    m_output->standBy(elsewhere ? *systemDefault : QString());
}

void AudioEngineController::outputLost()
{
    qCWarning(lcAudio) << "output device lost";
    // A stream that plays on (the server moved it) is left as it is; the session binds again.
    if (m_graphStarted && !m_output->isRunning())
        goOnOnTheDefault();
    m_events->yield(EngineEvent::deviceUnavailable());
}

void AudioEngineController::goOnOnTheDefault()
{
    // The stream ended with its device, so nothing of it sounds any more and there is nothing to
    // fade. The sound goes on at once on the system default, from where it was heard, coming in from
    // silence; waiting for the session to notice the device list change would leave a second of it.
    const bool wasPlaying = m_player->isPlaying();
    const double position = currentPlayhead();
    // The sound goes on from the clip's spare decoder, which the new source positions itself. Without
    // one, the clip is opened again while the output opens: the one waits on the disk, the other on
    // the server, and the sound goes on only once both are done.
    const int channels = m_player->outputFormat().channels;
    std::unique_ptr<AudioDecoder> spare = takeSpareOfCurrent(channels);
    std::future<OpenedFile> reopened = spare ? std::future<OpenedFile>{} : startReopeningAt(position);
    ++m_scheduleGeneration;
    m_player->stop();
    // Not closed first: opening closes what is left of the lost stream, and keeps what the output
    // had ready on the default.
    m_graphStarted = false;
    const std::optional<QString> systemDefault = m_parts.devices->defaultOutputUID();
    // The list may not know yet that the lost device went: then the server's default, unnamed.
    QString device =
        systemDefault && *systemDefault != m_boundDevice && deviceID(m_parts.devices->outputDevices(), *systemDefault)
            ? *systemDefault
            : QString();
    std::optional<OutputError> error = m_output->open(device, m_player->renderCallback());
    if (error && !device.isEmpty()) {
        device.clear();
        error = m_output->open(device, m_player->renderCallback());
    }
    m_boundDevice = device;
    if (error) {
        // The session binds again when it sees the device list change, and reports what fails then.
        qCWarning(lcAudio) << "no output to go on on after the device was lost:" << error->message;
        return;
    }
    m_wentOnAfterLossTo = device.isEmpty() ? m_parts.devices->defaultOutputUID() : device;
    qCInfo(lcAudio) << "sound goes on on the default output" << (device.isEmpty() ? m_output->currentDevice() : device);
    if (spare)
        m_player->provideDecoder(m_file->path, channels, std::move(spare));
    else
        provideReopened(std::move(reopened));
    playOnOpenedOutput(position, wasPlaying);
    keepSpareOfCurrent(); // for the next device that goes
}
