// The operator's transport operations: each looks its clip up in the library, decides from the
// transport state and the file's availability, and hands the engine work to a command task.
#include "playback/PlaybackSession.h"

#include "library/LibraryStore.h"
#include "library/SelectionKeys.h"
#include "playback/PlaybackSessionRules.h"
#include "playback/SessionCommandAwait.h"

#include <QSettings>

// Keeps the order of the folder's node. An unknown folder gives an empty list, in which
// neighbourCommand finds no current clip and so returns None.
QList<ClipRef> PlaybackSession::playlistOf(const QString &folderRelPath, const LibraryStore &library) const
{
    QList<ClipRef> playlist;
    if (const std::optional<LibraryNode> node = library.node(folderRelPath)) {
        playlist.reserve(node->clips.size());
        for (const ResolvedClip &clip : node->clips)
            playlist.append(ClipRef::from(clip));
    }
    return playlist;
}

void PlaybackSession::togglePlayPause(LibraryStore &library)
{
    const std::optional<ResolvedClip> selected = library.selectedClip();
    if (!selected)
        return;
    if (m_isFading) {
        // Play/Pause during a fade-to-pause takes the clip back up.
        apply(transport::Resume{}, library);
        return;
    }
    const bool isCurrent = isCurrentClip(selected->record.id);
    // Pausing needs no file, so a clip that is already playing can be paused even when its cloud
    // state is no longer Local. Starting or resuming has to pass the check below.
    const bool pausesPlayingClip = isCurrent && m_state == TransportState::Playing;
    if (selected->cloud != CloudState::Local && !pausesPlayingClip) {
        if (selected->cloud == CloudState::Remote)
            setPlayError(kDownloadFirstText);
        return;
    }
    apply(playPauseCommand(ClipRef::from(*selected), isCurrent, m_state), library);
}

void PlaybackSession::prepareSelectedClip(const LibraryStore &library)
{
    const std::optional<ResolvedClip> selected = library.selectedClip();
    if (selected && selected->cloud == CloudState::Local && !selected->url.isEmpty())
        m_engine.prepareToPlay(selected->url);
}

// While playing, this starts a neighbour of the current clip, searched in that clip's own folder
// even if another folder is selected. In the other states, paused included, it moves only the
// selection and leaves the engine alone.
void PlaybackSession::step(LibraryStore &library, int delta)
{
    if (m_state != TransportState::Playing) {
        moveSelection(library, delta);
        return;
    }
    if (!m_currentClipID)
        return;
    const std::optional<ResolvedClip> current = library.clip(*m_currentClipID);
    if (!current)
        return;
    apply(neighbourCommand(playlistOf(current->folderRelPath, library), *m_currentClipID, delta), library);
}

// Moves by position and, unlike neighbourCommand, does not skip clips that are not local, so these
// can still be selected.
void PlaybackSession::moveSelection(LibraryStore &library, int delta)
{
    const std::optional<QString> folder = library.selectedFolderRelPath();
    if (!folder)
        return;
    const std::optional<LibraryNode> node = library.node(*folder);
    // A folder without a node becomes an empty list, so the search below fails and the selection
    // stays as it is.
    const QList<ResolvedClip> clips = node ? node->clips : QList<ResolvedClip>();
    const std::optional<QUuid> selected = library.selectedClipID();
    if (!selected)
        return;
    const auto found = std::find_if(clips.cbegin(), clips.cend(),
                                    [&selected](const ResolvedClip &clip) { return clip.record.id == *selected; });
    if (found == clips.cend())
        return;
    const qsizetype target = (found - clips.cbegin()) + delta;
    // No wrap-around: in a folder of three clips, +1 from index 2 gives 3 and changes nothing.
    if (target < 0 || target >= clips.size())
        return;
    const QUuid id = clips.at(target).record.id;
    library.setSelectedClipID(id);
    if (library.persistsRoots())
        QSettings().setValue(kLastSelectedClipKey, uuidString(id));
}

// Goes through startCommand, which starts at 0, so a saved pause position is ignored here, whereas
// Play/Pause on a clip that is not current starts from it.
void PlaybackSession::playSelectedFromStart(LibraryStore &library)
{
    const std::optional<ResolvedClip> selected = library.selectedClip();
    if (!selected)
        return;
    if (selected->cloud != CloudState::Local) {
        setPlayError(notLocalPlayError(selected->cloud));
        return;
    }
    apply(startCommand(ClipRef::from(*selected)), library);
}

void PlaybackSession::recue(LibraryStore &library)
{
    if (!m_currentClipID)
        return;
    // Read now and handed to the task, so a playing clip plays on from 0 and a paused one stays
    // silent, whatever the state becomes before the task runs. The library travels as a QPointer,
    // which turns null if the library is destroyed first.
    const bool play = m_state == TransportState::Playing;
    startCommandTask([this, play, lib = QPointer(&library)](quint64 g) { return runSeek(g, 0.0, play, lib); });
}

void PlaybackSession::stopImmediately(LibraryStore &library)
{
    // The clip starts from its beginning next time.
    if (m_currentClipID)
        library.updateClipPausePosition(*m_currentClipID, std::nullopt);
    // The pause position is cleared above while the current clip's id is still set. Leaving
    // Playing here, before the engine has stopped, also makes a heartbeat that is still waiting
    // for its playhead reading give up, so it cannot write a position back.
    setState(TransportState::Idle);
    setCurrentClipID(std::nullopt);
    setCurrentFolderRelPath(std::nullopt);
    setNowPlayingFolderName(std::nullopt);
    setPlayhead(0);
    stopTimers();
    endPlaybackActivity();
    // Starting the stop supersedes whatever command is still in flight.
    startCommandTask([this](quint64 g) { return runStop(g); });
}

// The target is bounded first, so both paths get the same position. A clip that is not current is
// cued there, while the current one is moved in place and keeps playing or stays paused as it was.
void PlaybackSession::seek(const ResolvedClip &clip, double seconds, LibraryStore &library)
{
    const double target = seekTarget(seconds, clip.record.lastKnownDuration);
    if (!isCurrentClip(clip.record.id)) {
        cue(clip, target, library);
        return;
    }
    const bool play = m_state == TransportState::Playing;
    startCommandTask(
        [this, target, play, lib = QPointer(&library)](quint64 g) { return runSeek(g, target, play, lib); });
}

// Takes the position as given; seek has bounded it before calling. A clip that is not local ends
// in a play error and leaves the present playback untouched.
void PlaybackSession::cue(const ResolvedClip &clip, double seconds, LibraryStore &library)
{
    if (clip.cloud != CloudState::Local) {
        setPlayError(notLocalPlayError(clip.cloud));
        return;
    }
    startLoad(clip, seconds, clip.record.endAction == EndAction::Loop, false, library);
}

void PlaybackSession::handleEndedNaturally(const QUuid &clipID, LibraryStore &library)
{
    // A load of another clip under way is a newer command than this end: the state still says
    // playing until it completes, so it is asked for here.
    if (m_state != TransportState::Playing || m_isFading || !isCurrentClip(clipID) || loadPending())
        return;
    const std::optional<ResolvedClip> ended = library.clip(clipID);
    if (!ended)
        return;
    // A heartbeat shortly before may have stored a position at the very end; clearing it lets the
    // clip start from its beginning next time.
    library.updateClipPausePosition(clipID, std::nullopt);
    const TransportCommand command = endOfClipCommand(ClipRef::from(*ended), playlistOf(ended->folderRelPath, library));
    // Set only while apply runs: work that resumes after apply has returned finds it empty.
    m_playedOutClipID = clipID;
    apply(command, library);
    m_playedOutClipID.reset();
    // The current clip stays set, so the next Play/Pause on it sees StoppedAtEnd and starts again
    // from 0. The playhead is put at the duration because the last timer reading may lie a little
    // short of it.
    if (command == TransportCommand(transport::StopAtEnd{})) {
        setState(TransportState::StoppedAtEnd);
        setPlayhead(m_duration);
        stopTimers();
    }
}
