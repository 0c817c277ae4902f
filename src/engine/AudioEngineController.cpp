#include "engine/AudioEngineController.h"

#include "engine/FfmpegDecoder.h"
#include "engine/SegmentPlayer.h"
#include "model/LibraryTypes.h"
#include "platform/LogCategories.h"
#include "platform/RealtimeScheduling.h"
#include "platform/SerialQueue.h"
#include "soundserver/OutputDevices.h"
#include "soundserver/SoundServerOutput.h"

#include <QFileInfo>
#include <QTimer>

#include <cmath>

namespace
{

// Silences what a stop for a replacement left sounding when no play followed (also when the step
// throws on its way).
struct PendingCutEnd {
    SegmentPlayer &player;
    ~PendingCutEnd() { player.endPendingCut(); }
};

} // namespace

// Gives the player its full volume back when the step ends, after the cut (declared before it), when
// a fade had taken it down.
struct AudioEngineController::VolumeRestore {
    AudioEngineController &engine;
    bool needed;
    ~VolumeRestore()
    {
        if (needed)
            engine.restoreVolume();
    }
};

namespace
{

// A looping clip keeps at least this much queued past the pass that sounds (see loopPassesAhead).
constexpr double kLoopLeadSeconds = 0.25;

AudioEngineParts withDefaults(AudioEngineParts parts)
{
    if (!parts.clock)
        parts.clock = std::make_shared<SteadyClock>();
    if (!parts.makeOutput)
        parts.makeOutput = [](const MonotonicClock &clock) { return std::make_unique<SoundServerOutput>(clock); };
    if (!parts.decoders)
        parts.decoders = &FfmpegDecoder::open;
    if (!parts.probe)
        parts.probe = &probeAudioFile;
    if (!parts.devices)
        parts.devices = &systemOutputDevices();
    return parts;
}

} // namespace

AudioEngineController::AudioEngineController(AudioEngineParts parts)
    : m_parts(withDefaults(std::move(parts))),
      m_queue(std::make_unique<SerialQueue>(QStringLiteral("ai.pindrove.bellwick.engine"))),
      m_events(new EngineEventStream), m_output(m_parts.makeOutput(*m_parts.clock)),
      m_player(std::make_unique<SegmentPlayer>(*m_queue, m_files, *m_parts.clock, m_parts.decoders)),
      m_prepareQueue(std::make_unique<SerialQueue>(QStringLiteral("ai.pindrove.bellwick.engine.prepare")))
{
    m_player->setOutput(m_output.get());
    m_player->setCompletionHandler([this](const SegmentPlayer::SegmentTag &tag, double playerSecondsAtEnd,
                                          const std::optional<PlaybackSource::EarlyEnd> &earlyEnd) {
        segmentPlayedBack(tag.generation, tag.clipID, playerSecondsAtEnd, earlyEnd);
    });
    m_player->setFollowerTakenHandler([this] { settleFollower(); });
    m_output->setLostHandler([this] { m_queue->post([this] { outputLost(); }); });
    // A GO waits for this queue's thread: a busy machine must not delay it.
    m_queue->post([this] {
        qCInfo(lcAudio).noquote() << "engine queue runs at" << raiseCurrentThreadPriority(2);
        // Here, not on the decoder's thread: a decoder stalled on a dead drive is what runs the
        // server dry, and it must not hold the report back.
        m_underflowWatch = new QTimer(m_queue->context());
        m_underflowWatch->setInterval(kUnderflowWatchMs);
        QObject::connect(m_underflowWatch, &QTimer::timeout, m_underflowWatch, [this] {
            logServerUnderflows();
            stopUnderflowWatchOnceQuiet();
        });
    });
}

AudioEngineController::~AudioEngineController()
{
    // The engine queue posts nothing more to the prepare queue; then an open under way there finishes.
    m_queue->runAndWait([this] { m_openingAhead = false; });
    m_prepareQueue.reset();
    // The process ends with the engine (quit): what sounds fades out and is heard to its end first.
    // Nothing waits on that fade but the quit, so it starts well ahead of the listener, where even a
    // server slow to take it up has it in time.
    bool sounding = false;
    m_queue->runAndWait([this, &sounding] {
        sounding = m_player->isPlaying();
        fadeOutOutput(RewriteLead::Unhurried);
    });
    m_player->shutDownWorker(); // from here on nothing posts completions
    m_queue->runAndWait([this, sounding] { teardown(sounding); });
    m_queue.reset();
    m_output.reset();
    m_player.reset();
    delete m_events;
}

void AudioEngineController::teardown(bool playOut)
{
    delete m_underflowWatch;
    m_underflowWatch = nullptr;
    m_output->setLostHandler(nullptr);
    endFollower(FollowOutcome::Dropped);
    // Stopped first: the volume a cancelled fade goes back to must not bring the sound back up
    // after it faded out for the quit. Nothing queued is cut: after a quit over sound the stream
    // closes once the server has played it, the fade for the quit included; when nothing played, a
    // stream that holds silence closes at once, without keeping the quit waiting for it.
    m_player->stopLeavingTheQueue();
    cancelFade();
    if (playOut)
        m_output->closeOncePlayedOut(kCloseFadeWaitMs);
    else
        m_output->close();
    // What the server reported since the watch last looked, the last moments played included, is logged,
    // not lost with the engine.
    m_underflowLogged.invalidate();
    logServerUnderflows();
}

template <typename T, typename Job> QFuture<T> AudioEngineController::enqueue(Job job)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    m_queue->post([this, promise, job = std::move(job)]() mutable {
        settleFollower();
        try {
            if constexpr (std::is_void_v<T>)
                job();
            else
                promise->addResult(job());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        watchUnderflowsWhilePlaying();
        promise->finish();
    });
    return future;
}

QFuture<void> AudioEngineController::load(const ScheduleRequest &request, bool autoplay)
{
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    m_queue->post([this, promise, request, autoplay] {
        // A caller that cancelled the future before the job ran gets nothing done.
        if (promise->isCanceled()) {
            promise->finish();
            return;
        }
        try {
            performLoad(request, autoplay);
        } catch (...) {
            promise->setException(std::current_exception());
        }
        watchUnderflowsWhilePlaying();
        promise->finish();
    });
    return future;
}

QFuture<double> AudioEngineController::pause(double fadeDuration)
{
    if (fadePausesAtOnce(fadeDuration))
        return pauseNow();
    auto waiter = std::make_shared<QPromise<double>>();
    QFuture<double> future = waiter->future();
    waiter->start();
    m_queue->post([this, waiter, fadeDuration] {
        dropFollowerNow();
        startFade(fadeDuration, waiter);
    });
    return future;
}

QFuture<double> AudioEngineController::pauseNow()
{
    return enqueue<double>([this] { return pauseAtOnce(); });
}

QFuture<void> AudioEngineController::resume()
{
    return enqueue<void>([this] { resumePlaying(); });
}

QFuture<void> AudioEngineController::seek(double seconds, bool play)
{
    return enqueue<void>([this, seconds, play] { seekTo(seconds, play); });
}

QFuture<void> AudioEngineController::stop()
{
    return enqueue<void>([this] { stopPlaying(); });
}

QFuture<void> AudioEngineController::setLooping(bool looping)
{
    return enqueue<void>([this, looping] { changeLooping(looping); });
}

QFuture<void> AudioEngineController::setMasterVolume(float volume)
{
    return enqueue<void>([this, volume] { m_player->setMasterGain(clampedGain(volume)); });
}

QFuture<void> AudioEngineController::setClipGain(float gain)
{
    return enqueue<void>([this, gain] { m_player->setClipGain(clampedGain(gain)); });
}

QFuture<void> AudioEngineController::bindOutputDevice(const std::optional<QString> &uid)
{
    return enqueue<void>([this, uid] { bindDevice(uid); });
}

QFuture<double> AudioEngineController::readPlayhead()
{
    return enqueue<double>([this] { return currentPlayhead(); });
}

QFuture<float> AudioEngineController::readFadeVolume()
{
    return enqueue<float>([this] { return m_playerVolume; });
}

bool AudioEngineController::waitUntilSettled(int timeoutMs)
{
    return m_player->syncCompletions(timeoutMs) && m_queue->drain(timeoutMs);
}

bool AudioEngineController::waitUntilCompletionsPosted(int timeoutMs)
{
    return m_player->syncCompletions(timeoutMs);
}

bool AudioEngineController::waitUntilReadAhead(int timeoutMs)
{
    return m_player->waitForReadAhead(timeoutMs);
}

qint64 AudioEngineController::lastStartAudibleAtNs() const
{
    return m_player->lastStartAudibleAtNs();
}

// ---- Queue-confined steps ----

void AudioEngineController::performLoad(const ScheduleRequest &request, bool autoplay)
{
    const QString path = request.url.toLocalFile();
    const int channels = m_player->outputFormat().channels;
    m_outputChannels.store(channels);
    // The new file is opened while the old clip still sounds: a server that asks for audio only a
    // few milliseconds ahead would otherwise play the time the open takes as a hole between the two.
    std::optional<OpenedFile> opened;
    std::exception_ptr openFailure;
    try {
        opened = m_files.run([&] { return openClipFile(path, channels, request); });
    } catch (...) {
        openFailure = std::current_exception();
    }

    // A clip that went on into its follower meanwhile is the one this load replaces.
    dropFollowerNow();
    // A fade under way ends here, but the level it reached stays on the old clip while that one still
    // sounds; the full volume comes back with the new clip (or after the silence).
    dropFade();
    const VolumeRestore restoreAfterCut{*this, m_playerVolume != 1.0f};
    const quint64 generation = ++m_scheduleGeneration;
    // A GO over the sounding clip cuts once, where the new clip starts; a load that does not play
    // (or fails) silences the old one on its way out.
    m_player->stopForReplacement();
    const PendingCutEnd endCut{*m_player};
    m_file.reset();
    dropSpare();
    m_currentClipID.reset();
    m_frozenPlayhead = autoplay ? std::nullopt : std::optional<double>(heldPositionSeconds(request.startSeconds, 0));
    m_looping = request.looping;
    m_player->setClipGain(clampedGain(request.clipGain));
    if (openFailure)
        std::rethrow_exception(openFailure);
    const AudioFileInfo &info = opened->info;
    m_file = LoadedFile{path, info};
    m_currentClipID = request.clipID;
    const double duration = info.durationSeconds;
    if (m_frozenPlayhead)
        m_frozenPlayhead = heldPositionSeconds(request.startSeconds, duration);
    m_playhead = PlayheadMath::at(clampedStartSeconds(request.startSeconds, std::max(0.0, duration)), duration);
    m_player->provideDecoder(path, opened->channels, std::move(opened->decoder));
    ensureEngineRunning();
    if (autoplay)
        scheduleFromPlayhead(generation, true);
    keepSpareOfCurrent();
    m_events->yield(EngineEvent::started(request.clipID, duration));
}

double AudioEngineController::pauseAtOnce()
{
    dropFollowerNow();
    cancelFade();
    double position = currentPlayhead();
    if (m_player->isPlaying()) {
        m_player->pause(true);
        // The flush tells exactly where the sound stopped (the device plays out what it held).
        position = livePlayheadSeconds(m_playhead, m_player->playerSeconds());
    }
    m_frozenPlayhead = position;
    return position;
}

void AudioEngineController::seekTo(double seconds, bool play)
{
    dropFollowerNow();
    cancelFade();
    if (!m_file)
        return;
    const quint64 generation = ++m_scheduleGeneration;
    m_frozenPlayhead =
        play ? std::nullopt : std::optional<double>(heldPositionSeconds(seconds, m_playhead.durationSeconds));
    m_player->stopForReplacement();
    const PendingCutEnd endCut{*m_player};
    m_playhead =
        PlayheadMath{clampedStartSeconds(seconds, m_playhead.durationSeconds), 0.0, m_playhead.durationSeconds};
    scheduleFromPlayhead(generation, play);
    if (play)
        m_player->play();
}

void AudioEngineController::resumePlaying()
{
    dropFollowerNow();
    cancelFade();
    if (!m_file || m_player->isPlaying())
        return;
    if (!m_output->isRunning())
        ensureEngineRunning();
    if (m_frozenPlayhead) {
        // Held positions outside the clip (a start before 0 or past the end) resume from its edge.
        m_playhead = PlayheadMath{clampedStartSeconds(*m_frozenPlayhead, m_playhead.durationSeconds), 0.0,
                                  m_playhead.durationSeconds};
        m_frozenPlayhead.reset();
        const quint64 generation = ++m_scheduleGeneration;
        m_player->stop();
        scheduleFromPlayhead(generation, true);
    } else if (m_player->playerSeconds()) {
        m_player->play();
    } else {
        scheduleFromPlayhead(++m_scheduleGeneration, true);
    }
}

void AudioEngineController::stopPlaying()
{
    dropFollowerNow();
    cancelFade();
    ++m_scheduleGeneration;
    m_player->stop();
    m_frozenPlayhead.reset();
    m_file.reset();
    dropSpare();
    m_currentClipID.reset();
    m_playhead = PlayheadMath{};
}

void AudioEngineController::changeLooping(bool looping)
{
    if (looping == m_looping)
        return;
    dropFollowerNow();
    const bool wasPlaying = m_player->isPlaying();
    const double position = currentPlayhead();
    m_looping = looping;
    if (!m_file || !m_currentClipID)
        return;
    if (wasPlaying && switchLoopingWithoutBreak(looping))
        return;
    const quint64 generation = ++m_scheduleGeneration;
    m_player->stop();
    m_playhead = PlayheadMath{position, 0.0, m_playhead.durationSeconds};
    scheduleFromPlayhead(generation, wasPlaying);
}

bool AudioEngineController::switchLoopingWithoutBreak(bool looping)
{
    // What is queued and decoded stays: passes are added behind the one playing, or dropped after
    // it, so the sound goes on without a flush.
    if (!looping)
        return m_player->endWithSegmentHeardNow();
    if (!m_player->keepScheduleOpen())
        return false;
    for (int pass = loopPassesAhead(m_file->info.frames, m_file->info.sampleRate, kLoopLeadSeconds); pass > 0; --pass)
        scheduleLoopIteration(m_scheduleGeneration);
    return true;
}

double AudioEngineController::currentPlayhead() const
{
    if (m_frozenPlayhead && !m_player->isPlaying())
        return *m_frozenPlayhead;
    return livePlayheadSeconds(m_playhead, m_player->playerSeconds());
}

void AudioEngineController::scheduleFromPlayhead(quint64 generation, bool play)
{
    if (!m_file)
        return;
    const AudioFileInfo &info = m_file->info;
    const qint64 start = segmentStartFrame(m_playhead.segmentOriginSeconds, info.sampleRate, info.frames);
    m_player->scheduleSegment(m_file->path, info.sampleRate, start, info.frames - start,
                              SegmentPlayer::SegmentTag{generation, m_currentClipID.value_or(QUuid())}, m_looping);
    if (m_looping) {
        for (int pass = loopPassesAhead(info.frames, info.sampleRate, kLoopLeadSeconds); pass > 0; --pass)
            scheduleLoopIteration(generation);
    }
    m_player->prepare();
    if (play)
        m_player->play();
}

void AudioEngineController::scheduleLoopIteration(quint64 generation)
{
    // A clip of no length has nothing to repeat: looping it would turn the output's every callback
    // into another pass.
    if (!m_file || !m_looping || generation != m_scheduleGeneration || m_file->info.frames <= 0)
        return;
    m_player->scheduleSegment(m_file->path, m_file->info.sampleRate, 0, m_file->info.frames,
                              SegmentPlayer::SegmentTag{generation, m_currentClipID.value_or(QUuid())}, true);
}

void AudioEngineController::segmentPlayedBack(quint64 generation, const QUuid &clipID, double playerSecondsAtEnd,
                                              const std::optional<PlaybackSource::EarlyEnd> &earlyEnd)
{
    settleFollower();
    if (generation != m_scheduleGeneration)
        return; // a segment that a load, seek, stop, looping change or bind discarded
    if (earlyEnd && !earlyEnd->failure.isEmpty()) {
        stopAtDecodeFailure(clipID, *earlyEnd);
        return;
    }
    if (earlyEnd && earlyEnd->isFileLength)
        takeRealLength(clipID, earlyEnd->fileFrame);
    if (m_looping) {
        // The next pass began where this one ended: the position starts again from 0 there.
        m_playhead.segmentOriginSeconds = 0;
        m_playhead.segmentPlayerAnchorSeconds = playerSecondsAtEnd;
        m_playhead.durationSeconds = std::max(0.0, m_playhead.durationSeconds);
        scheduleLoopIteration(generation);
        return;
    }
    // The end came before the next clip was ready to go on from it.
    dropFollowerNow(FollowOutcome::NotPossible);
    if (!clipID.isNull())
        m_events->yield(EngineEvent::endedNaturally(clipID));
}

void AudioEngineController::takeRealLength(const QUuid &clipID, qint64 frames)
{
    // The file's audio ended before the length its headers gave (or the scan measured): from now on the
    // clip is as long as it really is, and the session shows that length.
    if (!m_file || frames >= m_file->info.frames)
        return;
    AudioFileInfo &info = m_file->info;
    info.frames = std::max<qint64>(0, frames);
    info.durationSeconds = info.sampleRate > 0 ? double(info.frames) / info.sampleRate : 0.0;
    m_playhead.durationSeconds = info.durationSeconds;
    if (!clipID.isNull())
        m_events->yield(EngineEvent::started(clipID, info.durationSeconds));
}

void AudioEngineController::stopAtDecodeFailure(const QUuid &clipID, const PlaybackSource::EarlyEnd &end)
{
    // What decoded has been heard; the rest of the file cannot be played. The position stays at the
    // break, so that playing the clip again tries from there.
    dropFollowerNow();
    const int rate = m_file ? m_file->info.sampleRate : 0;
    const double seconds = rate > 0 ? double(end.fileFrame) / rate : 0.0;
    ++m_scheduleGeneration;
    m_player->stop();
    m_frozenPlayhead = clampedStartSeconds(seconds, m_playhead.durationSeconds);
    if (clipID.isNull() || !m_file)
        return;
    const QString name = QFileInfo(m_file->path).fileName();
    m_events->yield(EngineEvent::failed(
        clipID, QStringLiteral("The audio in “%1” could not be decoded past %2.").arg(name, formatTime(seconds))));
}
