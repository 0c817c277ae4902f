// Where the sound goes and how loud it is: the device list and the default output, the operator's
// output choice with undo and persistence, binding the engine and reporting failures, the master
// volume, and keeping the engine's clip gain and looping in step with the current clip's record.
#include "playback/PlaybackSession.h"

#include "library/LibraryStore.h"
#include "model/UndoManager.h"
#include "platform/LogCategories.h"
#include "playback/PlaybackSessionRules.h"
#include "playback/SessionCommandAwait.h"

#include <QSettings>

namespace
{

const QString kOutputFailedPrefix = QStringLiteral("Could not open audio output: ");
const QString kOutputUnavailableText = QStringLiteral("Selected audio output unavailable");
const QString kOutputAvailablePrefix = QStringLiteral("Audio output available: ");
const QString kSystemDefaultName = QStringLiteral("System Default");
const QString kAudioOutputActionName = QStringLiteral("Audio Output");
const QString kMasterVolumeActionName = QStringLiteral("Master Volume");
const QString kEndActionActionName = QStringLiteral("End Action");
const QString kClipVolumeActionName = QStringLiteral("Clip Volume");

} // namespace

void PlaybackSession::runLater(std::function<void()> work)
{
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

// --- Devices ---

void PlaybackSession::refreshDevices()
{
    const QList<OutputDeviceInfo> devices = m_deviceDirectory.outputDevices();
    const std::optional<QString> defaultUID = m_deviceDirectory.defaultOutputUID();
    const bool changed = devices != m_devices || defaultUID != m_defaultOutputUID;
    const std::optional<QString> targetBefore = engineOutputTarget(m_outputDeviceUID, m_devices, m_defaultOutputUID);
    const QList<OutputDeviceInfo> devicesBefore = m_devices;
    setDevices(devices);
    setDefaultOutputUID(defaultUID);
    if (!changed)
        return;
    // Rebinding restarts the output, which interrupts the clip that plays: only when the engine's
    // device really changes, or to retry after a failed binding.
    const std::optional<QString> targetAfter = engineOutputTarget(m_outputDeviceUID, m_devices, m_defaultOutputUID);
    // A device removed and created again at once under the same name (a Bluetooth profile switch, a
    // USB interface enumerating anew) keeps its UID: its new index, or the engine's report that the
    // server moved or dropped its stream, says the engine no longer sounds on it.
    const bool targetRecreated = targetAfter && targetBefore == targetAfter &&
                                 deviceID(devicesBefore, *targetAfter) != deviceID(m_devices, *targetAfter);
    if (targetAfter != targetBefore || targetRecreated || m_outputDisplacedSinceBind || m_outputError)
        startBindingTask(m_outputDeviceUID);
}

bool PlaybackSession::isOutputAvailable() const
{
    if (m_outputError)
        return false;
    const std::optional<QString> target = m_outputDeviceUID ? m_outputDeviceUID : m_defaultOutputUID;
    if (!target)
        return false;
    return std::any_of(m_devices.cbegin(), m_devices.cend(), [&target](const OutputDeviceInfo &device) {
        return device.uid == *target && !isPlaceholderOutput(device);
    });
}

QString PlaybackSession::outputStatusText() const
{
    if (m_outputError)
        return *m_outputError;
    if (!isOutputAvailable())
        return kOutputUnavailableText;
    const QString target = m_outputDeviceUID ? *m_outputDeviceUID : m_defaultOutputUID.value_or(QString());
    for (const OutputDeviceInfo &device : m_devices) {
        if (device.uid == target)
            return kOutputAvailablePrefix + device.name;
    }
    return kOutputAvailablePrefix + kSystemDefaultName;
}

// --- Output choice and binding ---

void PlaybackSession::selectOutputDevice(const std::optional<QString> &uid, UndoManager *undoManager)
{
    if (uid == m_outputDeviceUID)
        return;
    const std::optional<QString> previous = m_outputDeviceUID;
    setOutputDeviceUID(uid);
    if (!undoManager)
        return;
    // Undo selects the previous device the same way, which registers the redo step.
    undoManager->registerUndo(this, [this, previous, manager = QPointer<UndoManager>(undoManager)] {
        selectOutputDevice(previous, manager);
    });
    undoManager->setActionName(kAudioOutputActionName);
}

void PlaybackSession::setOutputDeviceUID(const std::optional<QString> &uid)
{
    if (m_outputDeviceUID != uid) {
        m_outputDeviceUID = uid;
        Q_EMIT outputDeviceUIDChanged();
    }
    QSettings settings;
    if (uid)
        settings.setValue(kOutputDeviceKey, *uid);
    else
        settings.remove(kOutputDeviceKey);
    startBindingTask(uid);
}

void PlaybackSession::startBindingTask(const std::optional<QString> &uid)
{
    m_outputDisplacedSinceBind = false;
    runLater([this, uid] { bindOutput(uid); });
}

QCoro::Task<> PlaybackSession::bindOutput(std::optional<QString> uid)
{
    QPointer<PlaybackSession> self(this);
    const bool wasPlaying = m_state == TransportState::Playing;
    const quint64 generation = m_commandGeneration;
    const std::optional<QUuid> clipID = m_currentClipID;
    // Read on the engine's queue right before the binding: where the sound stops if the binding fails.
    const QFuture<double> stopsAt = wasPlaying ? m_engine.readPlayhead() : QFuture<double>();
    EngineCall binding(m_engine.bindOutputDevice(uid));
    const EngineResult<void> bound = co_await binding;
    if (!self)
        co_return;
    if (bound.ok()) {
        setOutputError(std::nullopt);
        co_return;
    }
    const QString description = bound.error.value_or(QStringLiteral("The output could not be opened."));
    qCWarning(lcAudio) << "output binding failed:" << description;
    setOutputError(kOutputFailedPrefix + description);
    // The engine is silent now; a transport that still shows the clip playing would be lying. A load
    // of another clip that is under way decides for itself: holding the outgoing clip here would
    // supersede the operator's newer request.
    const auto stillSounding = [this, generation, clipID] {
        return isCurrentGeneration(generation) && m_state == TransportState::Playing && m_currentClipID == clipID &&
               !loadPending();
    };
    if (!wasPlaying || !stillSounding())
        co_return;
    EngineCall reading(stopsAt);
    const EngineResult<double> position = co_await reading;
    if (self && stillSounding())
        holdAfterOutputFailure(position.value.value_or(m_playhead));
}

void PlaybackSession::holdAfterOutputFailure(double position)
{
    stopTimers();
    endPlaybackActivity();
    setPlayhead(position);
    setState(TransportState::Paused);
    // The engine holds the clip at that position, so a resume continues where the sound stopped; the
    // seek's completion also saves it as the clip's pause position.
    startCommandTask(
        [this, position, library = m_currentLibrary](quint64 g) { return runSeek(g, position, false, library); });
}

// --- Master volume ---

void PlaybackSession::setMasterVolume(float volume)
{
    if (m_masterVolume != volume) {
        m_masterVolume = volume;
        Q_EMIT masterVolumeChanged();
    }
    QSettings().setValue(kMasterVolumeKey, volume);
    pushMasterVolume();
}

void PlaybackSession::pushMasterVolume()
{
    // The value is read when the push runs, so a quick series of slider moves ends at the last one.
    runLater([this] { m_engine.setMasterVolume(m_masterVolume); });
}

void PlaybackSession::registerMasterVolumeUndo(float previous, UndoManager *undoManager)
{
    if (!undoManager || previous == m_masterVolume)
        return;
    undoManager->registerUndo(this, [this, previous, manager = QPointer<UndoManager>(undoManager)] {
        const float before = m_masterVolume;
        setMasterVolume(previous);
        registerMasterVolumeUndo(before, manager);
    });
    undoManager->setActionName(kMasterVolumeActionName);
}

// --- Live clip settings ---

bool PlaybackSession::engineHoldsCurrentClip() const
{
    // After its end (or a failed load) the engine's clip is finished: telling it to loop would start
    // the audio again behind a transport that shows it stopped.
    return m_state == TransportState::Playing || m_state == TransportState::Paused;
}

void PlaybackSession::applyEndActionToSelection(EndAction action, LibraryStore &library)
{
    const std::optional<QUuid> selected = library.selectedClipID();
    if (!selected)
        return;
    library.updateClipEndAction(*selected, kEndActionActionName, action);
    if (isCurrentClip(*selected) && engineHoldsCurrentClip()) {
        const bool looping = action == EndAction::Loop;
        runLater([this, looping] { m_engine.setLooping(looping); });
    }
}

void PlaybackSession::applyClipVolumeToSelection(double volume, bool registersUndo, LibraryStore &library)
{
    const std::optional<QUuid> selected = library.selectedClipID();
    if (!selected)
        return;
    library.updateClipVolume(*selected, registersUndo ? std::optional<QString>(kClipVolumeActionName) : std::nullopt,
                             volume);
    if (isCurrentClip(*selected)) {
        const float gain = float(volume);
        runLater([this, gain] { m_engine.setClipGain(gain); });
    }
}

void PlaybackSession::syncLiveClipSettings(LibraryStore &library)
{
    if (!m_currentClipID)
        return;
    const std::optional<ResolvedClip> current = library.clip(*m_currentClipID);
    if (!current)
        return;
    const float gain = float(current->record.volume);
    // Looping is only pushed while the engine still holds this clip: after a natural end it must not restart.
    const bool pushLooping = engineHoldsCurrentClip();
    const bool looping = current->record.endAction == EndAction::Loop;
    runLater([this, gain, pushLooping, looping] {
        m_engine.setClipGain(gain);
        if (pushLooping)
            m_engine.setLooping(looping);
    });
}
