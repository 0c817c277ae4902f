// While a clip sounds: the playhead refresh, the pause-position heartbeat and the playback activity
// that keeps the computer awake; and the engine's events, for the life of the session.
#include "playback/PlaybackSession.h"

#include "library/LibraryStore.h"
#include "platform/Notifications.h"
#include "platform/SleepInhibitor.h"
#include "playback/PlaybackSessionRules.h"
#include "playback/SessionCommandAwait.h"

namespace
{

const QString kActivityReason = QStringLiteral("Bellwick playback");

// A timer may be stopped from a slot of its own timeout: let the event loop free it.
void dropTimer(std::unique_ptr<QTimer> &timer)
{
    if (!timer)
        return;
    timer->stop();
    timer.release()->deleteLater();
}

} // namespace

void PlaybackSession::startTimers(LibraryStore &library)
{
    restartTimers(&library);
}

void PlaybackSession::restartTimers(LibraryStore *library)
{
    stopTimers();
    beginPlaybackActivity();

    m_playheadTimer = std::make_unique<QTimer>();
    m_playheadTimer->setInterval(kPlayheadIntervalMs);
    connect(m_playheadTimer.get(), &QTimer::timeout, this, [this] { refreshPlayhead(); });
    m_playheadTimer->start();

    m_heartbeatTimer = std::make_unique<QTimer>();
    m_heartbeatTimer->setInterval(m_heartbeatIntervalMs);
    connect(m_heartbeatTimer.get(), &QTimer::timeout, this,
            [this, lib = QPointer<LibraryStore>(library)] { saveHeartbeat(lib); });
    m_heartbeatTimer->start();
}

void PlaybackSession::stopTimers()
{
    dropTimer(m_playheadTimer);
    dropTimer(m_heartbeatTimer);
}

QCoro::Task<> PlaybackSession::refreshPlayhead()
{
    QPointer<PlaybackSession> self(this);
    const quint64 generation = m_commandGeneration;
    EngineCall reading(m_engine.readPlayhead());
    const EngineResult<double> read = co_await reading;
    if (!self || !read.ok())
        co_return;
    if (isCurrentGeneration(generation) && m_state == TransportState::Playing && !loadPending())
        setPlayhead(*read.value);
}

QCoro::Task<> PlaybackSession::saveHeartbeat(QPointer<LibraryStore> library)
{
    if (!m_currentClipID)
        co_return;
    QPointer<PlaybackSession> self(this);
    const QUuid clipID = *m_currentClipID;
    const quint64 generation = m_commandGeneration;
    EngineCall reading(m_engine.readPlayhead());
    const EngineResult<double> read = co_await reading;
    if (!self || !read.ok())
        co_return;
    // While another clip's load is under way (the state still says playing) the engine may already
    // report the incoming clip's position, which must not become the outgoing clip's pause position.
    if (!isCurrentGeneration(generation) || m_state != TransportState::Playing || !library)
        co_return;
    if (loadPending() || !isCurrentClip(clipID))
        co_return;
    // Held within [0, duration]: a reading a little past the end stores the end; the clip's natural
    // end, which follows, clears it again.
    library->updateClipPausePosition(clipID, heartbeatPosition(*read.value, m_duration));
}

void PlaybackSession::beginPlaybackActivity()
{
    if (!m_activity)
        m_activity = m_beginActivity(kActivityReason);
}

void PlaybackSession::endPlaybackActivity()
{
    m_activity.reset();
}

void PlaybackSession::takeEngineEvents()
{
    const QList<EngineEvent> events = m_engine.events()->takeAll();
    for (const EngineEvent &event : events)
        handleEngineEvent(event);
}

void PlaybackSession::handleEngineEvent(const EngineEvent &event)
{
    switch (event.kind) {
    case EngineEvent::Kind::EndedNaturally:
        // Whether the clip is still current is for the receiver of the notification to judge.
        m_notifications.post(kEndedNaturallyNotification, QVariant::fromValue(event.clipID));
        break;
    case EngineEvent::Kind::Started:
        // The report of the load in flight may overtake that load's completion; keep it for finishLoad.
        if (loadPending() && m_loadInFlight->engineAsked && m_loadInFlight->clipID == event.clipID)
            m_loadInFlight->reportedDuration = event.duration;
        if (isCurrentClip(event.clipID)) {
            setDuration(event.duration);
            keepMeasuredLength(m_currentLibrary, event.clipID, event.duration);
        }
        break;
    case EngineEvent::Kind::Failed:
        if (isCurrentClip(event.clipID)) {
            setPlayError(event.message);
            setState(TransportState::Idle);
        }
        break;
    case EngineEvent::Kind::DeviceUnavailable:
        m_outputDisplacedSinceBind = true;
        refreshDevices();
        break;
    }
}
