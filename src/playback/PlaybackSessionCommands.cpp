// Command execution: the generation discipline, the execution of each transport command and the
// state writes that follow each engine call.
#include "playback/PlaybackSession.h"

#include "library/LibraryStore.h"
#include "library/SelectionKeys.h"
#include "platform/LogCategories.h"
#include "playback/PlaybackSessionRules.h"
#include "playback/SessionCommandAwait.h"

#include <QSettings>

namespace
{

const QString kOpenFailedPrefix = QStringLiteral("Could not open this clip: ");

template <class... Cases> struct Overloaded : Cases... {
    using Cases::operator()...;
};
template <class... Cases> Overloaded(Cases...) -> Overloaded<Cases...>;

QString describeFailure(const std::optional<QString> &error)
{
    return error.value_or(QStringLiteral("The operation could not be completed."));
}

} // namespace

void PlaybackSession::startCommandTask(CommandOperation operation)
{
    // Cancelling the superseded command's load lets the engine skip it when it has not begun yet.
    m_commandLoad.cancel();
    m_commandLoad = {};
    // Whatever the command does, the clip arranged to follow the current one is not what comes next.
    cancelFollower();
    const quint64 generation = ++m_commandGeneration;
    setIsFading(false);
    QMetaObject::invokeMethod(
        this,
        [this, generation, operation = std::move(operation)] {
            if (isCurrentGeneration(generation))
                operation(generation);
        },
        Qt::QueuedConnection);
}

void PlaybackSession::apply(const TransportCommand &command, LibraryStore &library)
{
    qCDebug(lcAudio) << "apply" << describe(command);
    std::visit(Overloaded{
                   [&](const transport::LoadAndPlay &c) {
                       const std::optional<ResolvedClip> clip = library.clip(c.clip.id);
                       if (!clip)
                           return;
                       if (clip->cloud != CloudState::Local) {
                           setPlayError(notLocalPlayError(clip->cloud));
                           return;
                       }
                       startLoad(*clip, c.start, c.looping, true, library);
                   },
                   [&](const transport::LoadPaused &c) {
                       if (const std::optional<ResolvedClip> clip = library.clip(c.clip.id))
                           cue(*clip, c.start, library);
                   },
                   [&](const transport::SeekCurrent &c) {
                       setState(c.play ? TransportState::Playing : TransportState::Paused);
                       const bool play = m_state == TransportState::Playing;
                       startCommandTask([this, seconds = c.seconds, play, lib = QPointer(&library)](quint64 g) {
                           return runSeek(g, seconds, play, lib);
                       });
                   },
                   [&](const transport::None &) {},
                   [&](const transport::PauseCurrent &) {
                       std::optional<ResolvedClip> current;
                       if (m_currentClipID)
                           current = library.clip(*m_currentClipID);
                       const double fade = current ? current->record.endFadeSeconds : 0.0;
                       startCommandTask(
                           [this, fade, lib = QPointer(&library)](quint64 g) { return runPause(g, fade, lib); });
                   },
                   [&](const transport::Resume &) {
                       startCommandTask([this, lib = QPointer(&library)](quint64 g) { return runResume(g, lib); });
                   },
                   [&](const transport::StopAtEnd &) {
                       // Written directly: a command still in flight (a fade) stays valid.
                       setState(TransportState::StoppedAtEnd);
                       stopTimers();
                       endPlaybackActivity();
                   },
               },
               command);
}

std::optional<QUuid> PlaybackSession::previousClipFor(const QUuid &incoming) const
{
    if (m_state == TransportState::Playing && m_currentClipID && *m_currentClipID != incoming)
        return m_currentClipID;
    return std::nullopt;
}

void PlaybackSession::startLoad(const ResolvedClip &clip, double start, bool looping, bool withSound,
                                LibraryStore &library)
{
    const std::optional<QUuid> previous = previousClipFor(clip.record.id);
    const bool previousPlayedOut = previous && m_playedOutClipID == previous;
    const LoadCommand command{clip, start, looping, withSound, previous, m_duration, previousPlayedOut};
    startCommandTask([this, command, lib = QPointer(&library)](quint64 g) { return runLoad(g, command, lib); });
    // Marked from here on, not only once the file opens: a tick that reads the engine while the clip
    // that played is being paused must not be taken for that clip's position either.
    m_loadInFlight = LoadInFlight{m_commandGeneration, clip.record.id, false, std::nullopt};
}

void PlaybackSession::savePausePosition(LibraryStore *library, const QUuid &id, double position, double duration)
{
    if (library)
        library->updateClipPausePosition(id, pausePositionToKeep(position, duration));
}

void PlaybackSession::keepMeasuredLength(LibraryStore *library, const QUuid &id, double seconds)
{
    // The list, the cue sheet and the next load go by the length the engine found in the file (the
    // real end heard before or after the stored one, a file measured again because it changed).
    const std::optional<ResolvedClip> clip = library ? library->clip(id) : std::nullopt;
    if (!clip)
        return;
    if (const std::optional<double> length = lengthToStore(seconds, clip->record.lastKnownDuration))
        library->updateClipLastKnownDuration(id, *length);
}

QCoro::Task<> PlaybackSession::runLoad(quint64 generation, LoadCommand command, QPointer<LibraryStore> library)
{
    QPointer<PlaybackSession> self(this);
    std::optional<double> previousPosition;
    if (command.previousClipID) {
        // The clip that plays keeps where it is now; it sounds on while the new file opens, and the
        // load fades it into the new clip (pausing it first left a silence as long as the open).
        EngineCall reading(m_engine.readPlayheadForReplacement());
        const EngineResult<double> read = co_await reading;
        if (!self || !isCurrentGeneration(generation))
            co_return;
        if (read.ok() && !command.previousPlayedOut)
            previousPosition = *read.value;
    }
    const ResolvedClip &clip = command.clip;
    const ScheduleRequest request = scheduleRequestFor(clip, command.start, command.looping);
    if (!isCurrentGeneration(generation))
        co_return;
    if (m_loadInFlight)
        m_loadInFlight->engineAsked = true;
    m_commandLoad = m_engine.load(request, command.withSound);
    // Kept once the engine has the load: updating the store takes the GUI thread a while, and the clip
    // that sounds is cut only after the new file has opened.
    if (previousPosition)
        savePausePosition(library, *command.previousClipID, *previousPosition, command.previousDuration);
    EngineCall loading(m_commandLoad);
    const EngineResult<void> loaded = co_await loading;
    if (!self || !isCurrentGeneration(generation))
        co_return;
    m_commandLoad = {};
    if (loaded.ok()) {
        finishLoad(command, library);
        m_loadInFlight.reset();
        co_return;
    }
    m_loadInFlight.reset();
    setPlayError(kOpenFailedPrefix + describeFailure(loaded.error));
    setState(TransportState::Idle);
    stopTimers();
    endPlaybackActivity();
}

void PlaybackSession::finishLoad(const LoadCommand &command, LibraryStore *library)
{
    const ClipRecord &record = command.clip.record;
    setCurrentClipID(record.id);
    setCurrentFolderRelPath(command.clip.folderRelPath);
    std::optional<QString> folderName;
    if (library) {
        if (const std::optional<LibraryNode> node = library->node(command.clip.folderRelPath))
            folderName = node->sidecar.displayName.value_or(node->name);
    }
    setNowPlayingFolderName(folderName);
    setPlayhead(command.start);
    // The engine's own report of this load wins over the record: it may have come in first.
    const std::optional<double> reported = m_loadInFlight ? m_loadInFlight->reportedDuration : std::nullopt;
    m_loadInFlight.reset(); // loaded: the engine's playhead is this clip's from here on
    setDuration(reported.value_or(record.lastKnownDuration.value_or(0.0)));
    setState(command.withSound ? TransportState::Playing : TransportState::Paused);
    m_recordedCurrentStart = command.withSound;
    if (command.withSound)
        m_onPlaybackStarted(command.clip);
    setPlayError(std::nullopt);
    m_currentLibrary = library;
    if (reported)
        keepMeasuredLength(library, record.id, *reported);
    if (library) {
        library->setSelectedClipID(record.id);
        if (library->persistsRoots())
            QSettings().setValue(kLastSelectedClipKey, uuidString(record.id));
        // The load took the file opened ahead for the clip: it is opened again, so that a GO on the
        // same clip again starts as promptly as the first.
        prepareSelectedClip(*library);
    }
    if (command.withSound) {
        restartTimers(library);
        reviewFollower(library);
        return;
    }
    if (library)
        library->updateClipPausePosition(record.id, command.start);
    stopTimers();
    endPlaybackActivity();
}

QCoro::Task<> PlaybackSession::runSeek(quint64 generation, double seconds, bool play, QPointer<LibraryStore> library)
{
    QPointer<PlaybackSession> self(this);
    EngineCall seeking(m_engine.seek(seconds, play));
    const EngineResult<void> sought = co_await seeking;
    if (!self || !isCurrentGeneration(generation))
        co_return;
    if (!sought.ok()) {
        setPlayError(describeFailure(sought.error));
        co_return;
    }
    setPlayhead(seconds);
    if (play) {
        // The state was set when the command was applied; timers that run keep running. A held clip
        // that a seek sets sounding has none yet: without them its playhead would stand still and
        // the computer could sleep under it.
        recordPlaybackStartIfNeeded(library);
        if (!timersRunning())
            restartTimers(library);
        reviewFollower(library);
    } else if (m_currentClipID) {
        setState(TransportState::Paused);
        if (library)
            library->updateClipPausePosition(*m_currentClipID, seconds);
    }
}

QCoro::Task<> PlaybackSession::runResume(quint64 generation, QPointer<LibraryStore> library)
{
    QPointer<PlaybackSession> self(this);
    EngineCall resuming(m_engine.resume());
    const EngineResult<void> resumed = co_await resuming;
    if (!self || !isCurrentGeneration(generation))
        co_return;
    if (!resumed.ok()) {
        setPlayError(describeFailure(resumed.error));
        co_return;
    }
    setState(TransportState::Playing);
    recordPlaybackStartIfNeeded(library);
    restartTimers(library);
    reviewFollower(library);
}

QCoro::Task<> PlaybackSession::runPause(quint64 generation, double fadeSeconds, QPointer<LibraryStore> library)
{
    QPointer<PlaybackSession> self(this);
    setIsFading(fadeSeconds > 0);
    EngineCall pausing(m_engine.pause(fadeSeconds));
    const EngineResult<double> paused = co_await pausing;
    if (!self || !isCurrentGeneration(generation))
        co_return;
    setIsFading(false);
    const double position = paused.value.value_or(m_playhead);
    setPlayhead(position);
    setState(position >= m_duration ? TransportState::StoppedAtEnd : TransportState::Paused);
    if (m_currentClipID)
        savePausePosition(library, *m_currentClipID, position, m_duration);
    endPlaybackActivity();
    stopTimers();
}

QCoro::Task<> PlaybackSession::runStop(quint64 generation)
{
    Q_UNUSED(generation);
    EngineCall stopping(m_engine.stop());
    co_await stopping;
}

void PlaybackSession::recordPlaybackStartIfNeeded(LibraryStore *library)
{
    if (m_recordedCurrentStart || !m_currentClipID || !library)
        return;
    if (const std::optional<ResolvedClip> clip = library->clip(*m_currentClipID)) {
        m_recordedCurrentStart = true;
        m_onPlaybackStarted(*clip);
    }
}
