// The end action Next, arranged ahead: while a clip with that action plays, the clip its end goes on
// to is handed to the engine, which opens and decodes it and goes on into it at the very sample where
// the current clip ends. The session then takes the new clip up as the end of the clip would have:
// the same state, history and selection, only without the silence of a load after the end.
#include "playback/PlaybackSession.h"

#include "library/LibraryStore.h"
#include "platform/LogCategories.h"
#include "playback/PlaybackSessionRules.h"
#include "playback/SessionCommandAwait.h"

std::optional<PlaybackSession::FollowerPlan> PlaybackSession::followerWanted(const LibraryStore &library) const
{
    if (m_state != TransportState::Playing || !m_currentClipID || m_isFading || loadPending())
        return std::nullopt;
    const std::optional<ResolvedClip> current = library.clip(*m_currentClipID);
    if (!current || current->record.endAction != EndAction::Next)
        return std::nullopt;
    // The same decision the end of the clip would make now.
    const TransportCommand command =
        endOfClipCommand(ClipRef::from(*current), playlistOf(current->folderRelPath, library));
    const auto *load = std::get_if<transport::LoadAndPlay>(&command);
    if (!load)
        return std::nullopt;
    const std::optional<ResolvedClip> next = library.clip(load->clip.id);
    // A file that is not here is left to the end itself, which reports it as it always did.
    if (!next || next->cloud != CloudState::Local || next->url.isEmpty())
        return std::nullopt;
    FollowerPlan plan;
    plan.generation = m_commandGeneration;
    plan.after = *m_currentClipID;
    plan.clip = *next;
    plan.request = scheduleRequestFor(*next, load->start, load->looping);
    return plan;
}

void PlaybackSession::reviewFollower(LibraryStore *library)
{
    watchFollowerEdits(library);
    std::optional<FollowerPlan> wanted = library ? followerWanted(*library) : std::nullopt;
    if (wanted && m_follower && m_follower->samePlan(*wanted))
        return;
    if (!wanted) {
        cancelFollower();
        return;
    }
    // A new arrangement replaces the engine's earlier one.
    wanted->token = ++m_followerTokens;
    m_follower = wanted;
    awaitFollower(*wanted, m_engine.follow(wanted->after, wanted->request), QPointer<LibraryStore>(library));
}

void PlaybackSession::watchFollowerEdits(LibraryStore *library)
{
    if (!library || library == m_followerLibrary)
        return;
    disconnect(m_followerEdits);
    m_followerLibrary = library;
    // An edit of the playlist, of the current clip's end action or of the next clip's settings changes
    // what the end goes on to: the arrangement follows.
    m_followerEdits = connect(library, &LibraryStore::rootsChanged, this,
                              [this, library = QPointer<LibraryStore>(library)] { reviewFollower(library); });
}

void PlaybackSession::cancelFollower()
{
    if (!m_follower)
        return;
    m_follower.reset();
    m_engine.dropFollower();
}

QCoro::Task<> PlaybackSession::awaitFollower(FollowerPlan plan, QFuture<FollowOutcome> outcome,
                                             QPointer<LibraryStore> library)
{
    QPointer<PlaybackSession> self(this);
    EngineCall arranged(std::move(outcome));
    const EngineResult<FollowOutcome> result = co_await arranged;
    if (!self || !result.ok())
        co_return;
    const bool current = m_follower && m_follower->token == plan.token;
    switch (*result.value) {
    case FollowOutcome::HandedOver:
        // The engine went on into the clip: unless a command the operator gave has taken over since,
        // the session follows it, also when an edit was about to arrange another clip.
        if (isCurrentGeneration(plan.generation) && m_state == TransportState::Playing && isCurrentClip(plan.after))
            wentOnInto(plan, library);
        break;
    case FollowOutcome::Dropped:
        // Something in the engine changed what sounds (the output was rebuilt): arranged again.
        if (current) {
            m_follower.reset();
            reviewFollower(library);
        }
        break;
    case FollowOutcome::NotPossible:
        // The end itself goes on as it always did; the plan stays, so that it is not tried again
        // until something changes.
        break;
    }
}

void PlaybackSession::wentOnInto(const FollowerPlan &plan, LibraryStore *library)
{
    qCDebug(lcAudio) << "went on into" << plan.clip.url.fileName();
    m_follower.reset();
    // As the end of the clip and the load that follows it leave the session: nothing still in flight
    // is taken for the new clip's, and the finished clip starts from its beginning next time.
    ++m_commandGeneration;
    m_loadInFlight.reset();
    const std::optional<ResolvedClip> clip = library ? library->clip(plan.clip.record.id) : std::nullopt;
    const LoadCommand command{
        clip.value_or(plan.clip), plan.request.startSeconds, plan.request.looping, true, plan.after, m_duration, true};
    finishLoad(command, library);
    if (library)
        library->updateClipPausePosition(plan.after, std::nullopt);
}
