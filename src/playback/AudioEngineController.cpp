#include "playback/AudioEngineController.h"

#include "model/LibraryTypes.h"
#include "platform/LogCategories.h"
#include "platform/RealtimeScheduling.h"
#include "platform/SerialQueue.h"
#include "playback/FfmpegDecoder.h"
#include "playback/OutputDevices.h"
#include "playback/SoundServerOutput.h"
#include "playback/SegmentPlayer.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{

// Silences what a stop for a replacement left sounding when no play followed (also when the step
// throws on its way).
struct PendingCutEnd {
    SegmentPlayer &player;
    ~PendingCutEnd() { player.endPendingCut(); }
};

} // namespace

namespace
{

constexpr double kFadeTickSeconds = AudioEngineController::kFadeTickMs / 1000.0;
// A volume jump (a fade given up, a clip restarted) glides over this long instead of clicking.
constexpr double kVolumeRestoreSeconds = 0.005;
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

// Whether the file (or a folder on its way) refuses this user: the operator then needs to hear that
// the file cannot be read, not that it is not audio.
bool readingIsRefused(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == EACCES || errno == EPERM;
}

AudioEngineError errorFromOutput(const OutputError &error)
{
    const auto domain = error.kind == OutputError::Kind::ServerUnavailable ? AudioEngineError::Domain::SoundServer
                                                                           : AudioEngineError::Domain::Device;
    return AudioEngineError(domain, error.code, error.message);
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
    m_output->setLostHandler([this] { m_queue->post([this] { outputLost(); }); });
    // A GO waits for this queue's thread: a busy machine must not delay it.
    m_queue->post([this] {
        qCInfo(lcAudio).noquote() << "engine queue runs at" << raiseCurrentThreadPriority(2);
        // Here, not on the decoder's thread: a decoder stalled on a dead drive is what runs the
        // server dry, and it must not hold the report back.
        m_underflowWatch = new QTimer(m_queue->context());
        m_underflowWatch->setInterval(kUnderflowWatchMs);
        QObject::connect(m_underflowWatch, &QTimer::timeout, m_underflowWatch, [this] { logServerUnderflows(); });
        m_underflowWatch->start();
    });
}

void AudioEngineController::logServerUnderflows()
{
    if (const quint64 underflows = m_player->takeServerUnderflows()) {
        qCWarning(lcAudio, "audio underrun: the sound server ran out of audio to play (%llu time%s)",
                  static_cast<unsigned long long>(underflows), underflows == 1 ? "" : "s");
    }
}

AudioEngineController::~AudioEngineController()
{
    m_prepareQueue.reset();     // an open under way finishes first
    m_player->shutDownWorker(); // from here on nothing posts completions
    m_queue->runAndWait([this] { teardown(); });
    m_queue.reset();
    m_output.reset();
    m_player.reset();
    delete m_events;
}

void AudioEngineController::teardown()
{
    // What the server reported since the watch last looked is logged, not lost with the engine.
    logServerUnderflows();
    delete m_underflowWatch;
    m_underflowWatch = nullptr;
    cancelFade();
    m_output->setLostHandler(nullptr);
    m_player->stop();
    m_output->close();
}

template <typename T, typename Job> QFuture<T> AudioEngineController::enqueue(Job job)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    m_queue->post([promise, job = std::move(job)]() mutable {
        try {
            if constexpr (std::is_void_v<T>)
                job();
            else
                promise->addResult(job());
        } catch (...) {
            promise->setException(std::current_exception());
        }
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
    m_queue->post([this, waiter, fadeDuration] { startFade(fadeDuration, waiter); });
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

void AudioEngineController::prepareToPlay(const QUrl &file)
{
    if (!file.isLocalFile())
        return;
    const QString path = file.toLocalFile();
    // The file opened (an hour-long m4a's index takes milliseconds); opening a long mp3 or raw AAC
    // stream also has its seek points read, so that a GO into its middle does not read its way there.
    const int channels = m_outputChannels.load();
    m_prepareQueue->post([this, path, channels] { openAhead(path, channels); });
}

void AudioEngineController::openAhead(const QString &path, int channels)
{
    const std::optional<FileStamp> stamp = fileStampOf(path);
    if (!stamp)
        return;
    {
        std::lock_guard lock(m_preparedMutex);
        if (m_prepared && m_prepared->path == path && m_prepared->channels == channels && m_prepared->stamp == *stamp)
            return;
    }
    QString error;
    std::unique_ptr<AudioDecoder> decoder = m_parts.decoders(path, channels, &error);
    if (!decoder)
        return; // the load reports it, if the operator plays it
    std::lock_guard lock(m_preparedMutex);
    m_prepared = PreparedDecoder{path, channels, *stamp, std::move(decoder)};
}

std::unique_ptr<AudioDecoder> AudioEngineController::takePreparedDecoder(const QString &path, int channels)
{
    std::lock_guard lock(m_preparedMutex);
    if (!m_prepared || m_prepared->path != path || m_prepared->channels != channels)
        return nullptr;
    // A file rewritten since it was opened is opened again.
    const bool current = fileStampOf(path) == std::optional<FileStamp>(m_prepared->stamp);
    std::unique_ptr<AudioDecoder> decoder = std::move(m_prepared->decoder);
    m_prepared.reset();
    return current ? std::move(decoder) : nullptr;
}

bool AudioEngineController::waitUntilPrepared(int timeoutMs)
{
    return m_prepareQueue->drain(timeoutMs);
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
    cancelFade();
    const quint64 generation = ++m_scheduleGeneration;
    // A GO over the sounding clip cuts once, where the new clip starts; a load that does not play
    // (or fails) silences the old one on its way out.
    m_player->stopForReplacement();
    const PendingCutEnd endCut{*m_player};
    m_file.reset();
    m_currentClipID.reset();
    m_frozenPlayhead = autoplay ? std::nullopt : std::optional<double>(heldPositionSeconds(request.startSeconds, 0));
    m_looping = request.looping;
    m_player->setClipGain(clampedGain(request.clipGain));

    const QString path = request.url.toLocalFile();
    const int channels = m_player->outputFormat().channels;
    m_outputChannels.store(channels);
    OpenedFile opened =
        m_files.run([&] { return openClipFile(path, channels, request.knownDurationSeconds, request.startSeconds); });
    const AudioFileInfo &info = opened.info;
    m_file = LoadedFile{path, info};
    m_currentClipID = request.clipID;
    const double duration = info.durationSeconds;
    if (m_frozenPlayhead)
        m_frozenPlayhead = heldPositionSeconds(request.startSeconds, duration);
    m_playhead = PlayheadMath::at(clampedStartSeconds(request.startSeconds, std::max(0.0, duration)), duration);
    m_player->provideDecoder(path, opened.channels, std::move(opened.decoder));
    ensureEngineRunning();
    if (autoplay)
        scheduleFromPlayhead(generation, true);
    m_events->yield(EngineEvent::started(request.clipID, duration));
}

AudioEngineController::OpenedFile AudioEngineController::openClipFile(const QString &path, int channels,
                                                                      const std::optional<double> &knownDuration,
                                                                      double startSeconds)
{
    const QString name = QFileInfo(path).fileName();
    OpenedFile opened;
    opened.channels = channels;
    QString error;
    if (!path.isEmpty())
        opened.decoder = takePreparedDecoder(path, opened.channels);
    if (!path.isEmpty() && !opened.decoder)
        opened.decoder = m_parts.decoders(path, opened.channels, &error);
    if (!opened.decoder) {
        qCWarning(lcAudio) << "audio open failed" << name << error;
        if (readingIsRefused(path))
            throw AudioEngineError(AudioEngineError::Domain::File, EACCES,
                                   QStringLiteral("The file “%1” cannot be read.").arg(name));
        throw AudioEngineError(AudioEngineError::Domain::File, 0,
                               QStringLiteral("The file “%1” could not be opened as audio.").arg(name));
    }
    AudioFileInfo &info = opened.info;
    info.sampleRate = opened.decoder->sampleRate();
    if (knownDuration && std::isfinite(*knownDuration) && *knownDuration > 0 && info.sampleRate > 0) {
        // The scan's figure is frames / rate: it gives back the frame count exactly.
        info.frames = std::llround(*knownDuration * info.sampleRate);
    } else {
        const std::optional<AudioFileInfo> measured = measuredLength(path);
        if (!measured || measured->sampleRate <= 0 || measured->frames < 0) {
            throw AudioEngineError(AudioEngineError::Domain::File, 0,
                                   QStringLiteral("The file “%1” could not be opened as audio.").arg(name));
        }
        info = *measured;
        // The decoder plays at the rate the stream starts with; a measure taken at another rate (a
        // stream that changes rate) is counted again in the decoder's frames.
        const int decoderRate = opened.decoder->sampleRate();
        if (decoderRate > 0 && info.sampleRate != decoderRate) {
            info.frames = std::llround(double(info.frames) * decoderRate / info.sampleRate);
            info.sampleRate = decoderRate;
        }
    }
    info.durationSeconds = info.sampleRate > 0 ? double(info.frames) / info.sampleRate : 0.0;
    // A file whose headers read well but whose audio does not decode (an unknown format tag, a damaged
    // body) must fail here, not sound as silence behind a transport that shows it playing.
    const qint64 start =
        segmentStartFrame(clampedStartSeconds(startSeconds, info.durationSeconds), info.sampleRate, info.frames);
    if (start < info.frames) {
        constexpr int kCheckFrames = 256;
        std::vector<float> check(std::size_t(kCheckFrames) * std::max(1, opened.channels));
        const bool positioned = opened.decoder->seekToFrame(start);
        if (!positioned || opened.decoder->read(check.data(), kCheckFrames) <= 0) {
            qCWarning(lcAudio) << "audio decode failed" << name << opened.decoder->errorString();
            throw AudioEngineError(AudioEngineError::Domain::File, 0,
                                   QStringLiteral("The audio in “%1” could not be decoded.").arg(name));
        }
    }
    return opened;
}

std::optional<AudioFileInfo> AudioEngineController::measuredLength(const QString &path)
{
    // Measuring may read the whole file (an mp3 without a header frame, a raw AAC stream): once per
    // file version, not at every GO.
    const FileStamp stamp = fileStampOf(path).value_or(FileStamp{});
    const auto cached = m_probed.constFind(path);
    if (cached != m_probed.constEnd() && stamp.size >= 0 && cached->stamp == stamp)
        return cached->info;
    const std::optional<AudioFileInfo> info = m_parts.probe(path);
    if (info && stamp.size >= 0)
        m_probed.insert(path, ProbedFile{stamp, *info});
    return info;
}

double AudioEngineController::pauseAtOnce()
{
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
    cancelFade();
    ++m_scheduleGeneration;
    m_player->stop();
    m_frozenPlayhead.reset();
    m_file.reset();
    m_currentClipID.reset();
    m_playhead = PlayheadMath{};
}

void AudioEngineController::changeLooping(bool looping)
{
    if (looping == m_looping)
        return;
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

// ---- Fade to pause ----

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
    if (m_fadeTimer) {
        m_fadeTimer->stop();
        delete m_fadeTimer;
        m_fadeTimer = nullptr;
    }
    setPlayerVolume(1.0f, kVolumeRestoreSeconds);
    if (auto waiter = std::exchange(m_fadeCompletion, nullptr)) {
        waiter->addResult(currentPlayhead());
        waiter->finish();
    }
}

void AudioEngineController::setPlayerVolume(float volume, double rampSeconds)
{
    m_playerVolume = volume;
    m_player->setVolume(volume, rampSeconds);
}

// ---- Output device ----

void AudioEngineController::bindDevice(const std::optional<QString> &uid)
{
    const bool wasPlaying = m_player->isPlaying();
    const double position = currentPlayhead();
    ++m_scheduleGeneration;
    m_player->stop();
    m_output->close();
    m_graphStarted = false;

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
