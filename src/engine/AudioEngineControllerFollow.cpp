// Following on at a clip's end: the clip that comes next is opened and decoded ahead on the prepare
// queue while the current one plays, and armed in the renderer, which goes on into it at the very
// frame where the current clip's audio ends. The engine queue then takes the new clip up as its
// loaded clip, as a load would have left it.
#include "engine/AudioEngineController.h"

#include "engine/SegmentPlayer.h"
#include "platform/LogCategories.h"
#include "platform/SerialQueue.h"

#include <QFileInfo>

namespace
{

// As for a loop started by a load: passes queued ahead of the one that sounds.
constexpr double kFollowerLoopLeadSeconds = 0.25;

} // namespace

// What the prepare queue built for a follower; empty when its file could not be opened.
struct AudioEngineController::BuiltFollower {
    std::optional<SegmentPlayer::FollowerSchedule> schedule;
    AudioFileInfo info;
};

QFuture<FollowOutcome> AudioEngineController::follow(const QUuid &after, const ScheduleRequest &next)
{
    auto promise = std::make_shared<QPromise<FollowOutcome>>();
    QFuture<FollowOutcome> future = promise->future();
    promise->start();
    m_queue->post([this, after, next, promise] { arrangeFollower(after, next, promise); });
    return future;
}

void AudioEngineController::dropFollower()
{
    m_queue->post([this] { dropFollowerNow(); });
}

bool AudioEngineController::canFollowNow(const QUuid &after) const
{
    return m_file && m_currentClipID == after && !m_looping && m_player->isPlaying() && !m_frozenPlayhead;
}

void AudioEngineController::arrangeFollower(const QUuid &after, const ScheduleRequest &next,
                                            std::shared_ptr<QPromise<FollowOutcome>> promise)
{
    dropFollowerNow();
    if (!canFollowNow(after) || !next.url.isLocalFile() || !m_openingAhead) {
        promise->addResult(FollowOutcome::NotPossible);
        promise->finish();
        return;
    }
    const quint64 token = ++m_followerTokens;
    Follower follower;
    follower.token = token;
    follower.after = after;
    follower.request = next;
    follower.generation = m_scheduleGeneration;
    follower.promise = std::move(promise);
    follower.path = next.url.toLocalFile();
    m_follower = std::move(follower);
    const OutputFormat format = m_player->outputFormat();
    const quint64 serial = m_player->reserveSourceSerial();
    // Off the engine queue: opening some files takes a second, and a GO must not wait behind it.
    m_prepareQueue->post([this, token, next, format, serial] { buildFollower(token, next, format, serial); });
}

void AudioEngineController::buildFollower(quint64 token, const ScheduleRequest &next, OutputFormat format,
                                          quint64 serial)
{
    auto built = std::make_shared<BuiltFollower>();
    const QString path = next.url.toLocalFile();
    try {
        OpenedFile opened = openClipFile(path, format.channels, next);
        const AudioFileInfo &info = opened.info;
        const qint64 start = segmentStartFrame(clampedStartSeconds(next.startSeconds, info.durationSeconds),
                                               info.sampleRate, info.frames);
        std::vector<SegmentPlayer::FileSpan> spans{{start, info.frames - start}};
        if (next.looping && info.frames > 0) {
            for (int pass = loopPassesAhead(info.frames, info.sampleRate, kFollowerLoopLeadSeconds); pass > 0; --pass)
                spans.push_back({0, info.frames});
        }
        built->schedule = SegmentPlayer::buildFollower(serial, std::move(opened.decoder), path, info.sampleRate, format,
                                                       spans, next.looping);
        built->info = info;
    } catch (const std::exception &error) {
        // A file that does not open is left to the load that follows the end, which reports it.
        qCInfo(lcAudio) << "the next clip is not opened ahead:" << error.what();
    }
    m_queue->post([this, token, built] { armBuiltFollower(token, built); });
}

void AudioEngineController::armBuiltFollower(quint64 token, const std::shared_ptr<BuiltFollower> &built)
{
    settleFollower();
    if (!m_follower || m_follower->token != token)
        return; // replaced or dropped meanwhile
    if (!built->schedule || m_follower->generation != m_scheduleGeneration || !canFollowNow(m_follower->after)) {
        endFollower(FollowOutcome::NotPossible);
        return;
    }
    const SegmentPlayer::SegmentTag tag{m_follower->generation + 1, m_follower->request.clipID};
    if (!m_player->armFollower(std::move(*built->schedule), tag, clampedGain(m_follower->request.clipGain))) {
        endFollower(FollowOutcome::NotPossible);
        return;
    }
    m_follower->armed = true;
    m_follower->info = built->info;
}

void AudioEngineController::settleFollower()
{
    if (!m_follower || !m_follower->armed)
        return;
    if (m_player->followerTaken())
        takeUpFollower();
    else if (!m_player->hasFollower())
        endFollower(FollowOutcome::Dropped); // the player let it go (the output was rebuilt)
}

void AudioEngineController::dropFollowerNow(FollowOutcome outcome)
{
    if (!m_follower)
        return;
    if (m_follower->armed && !m_player->dropFollower()) {
        takeUpFollower();
        return;
    }
    endFollower(outcome);
}

void AudioEngineController::takeUpFollower()
{
    Follower follower = std::move(*m_follower);
    m_follower.reset();
    // The old clip's audio ended before the length it was loaded with: that is its length, as when
    // its end is heard without a follower (its own end report is dropped with its generation).
    const std::optional<PlaybackSource::EarlyEnd> end = m_player->lastSegmentEarlyEnd();
    if (end && end->failure.isEmpty() && end->isFileLength && m_currentClipID)
        takeRealLength(*m_currentClipID, end->fileFrame);
    else if (end && !end->failure.isEmpty())
        qCWarning(lcAudio) << "went on past audio that could not be decoded:" << end->failure;
    m_player->adoptFollower();
    // The old clip's last segment reports under the old generation and is dropped: its end is no
    // end of the show, the new clip sounds on.
    m_scheduleGeneration = follower.generation + 1;
    const AudioFileInfo &info = follower.info;
    m_file = LoadedFile{follower.path, info};
    keepSpareOfCurrent();
    m_currentClipID = follower.request.clipID;
    m_looping = follower.request.looping;
    m_frozenPlayhead.reset();
    m_playhead = PlayheadMath::at(
        clampedStartSeconds(follower.request.startSeconds, std::max(0.0, info.durationSeconds)), info.durationSeconds);
    qCDebug(lcAudio) << "went on into" << QFileInfo(follower.path).fileName();
    // The caller hears of the handover first, so that the length reported next finds the new clip
    // already current there.
    follower.promise->addResult(FollowOutcome::HandedOver);
    follower.promise->finish();
    m_events->yield(EngineEvent::started(follower.request.clipID, info.durationSeconds));
}

void AudioEngineController::endFollower(FollowOutcome outcome)
{
    if (!m_follower)
        return;
    const std::shared_ptr<QPromise<FollowOutcome>> promise = m_follower->promise;
    m_follower.reset();
    promise->addResult(outcome);
    promise->finish();
}
