#include "engine/SegmentPlayer.h"

#include "engine/DecodeWorker.h"
#include "engine/FileWorkQueue.h"
#include "engine/PlaybackSource.h"
#include "platform/LogCategories.h"
#include "platform/SerialQueue.h"

#include <QElapsedTimer>

#include <algorithm>
#include <thread>

namespace
{
constexpr double kReadAheadSeconds = 2.0;
constexpr int kPrerollBlocks = 4;         // about 85 ms decoded before the first play
constexpr double kGainRampSeconds = 0.01; // clip gain and master volume changes
} // namespace

SegmentPlayer::SegmentPlayer(SerialQueue &queue, FileWorkQueue &files, const MonotonicClock &clock,
                             AudioDecoderFactory decoders)
    : m_queue(queue), m_files(files), m_clock(clock), m_decoders(std::move(decoders)), m_renderer(clock, m_wake),
      m_worker(std::make_unique<DecodeWorker>(m_renderer, m_wake))
{
    m_worker->setCompletionHandler([this](const SegmentCompletion &completion) {
        m_queue.post([this, completion] { handleCompletion(completion); });
    });
}

void SegmentPlayer::shutDownWorker()
{
    m_worker.reset();
}

SegmentPlayer::~SegmentPlayer()
{
    // The worker goes first: after it no completion is posted, and no source is being filled.
    m_worker.reset();
    m_renderer.publishSource(nullptr);
}

AudioRenderCallback *SegmentPlayer::renderCallback()
{
    return &m_renderer;
}

void SegmentPlayer::setOutput(AudioOutput *output)
{
    m_output = output;
}

void SegmentPlayer::outputOpened()
{
    discardFollower(); // built for the format the output had
    if (m_output)
        m_output->setActive(m_playing);
    if (!m_current || m_started || m_current->source->outputFormat() == m_renderer.format())
        return;
    const SourceEntry previous{
        nullptr, {}, m_current->path, m_current->fileSampleRate, m_current->openEnded, m_current->segments};
    retireCurrent();
    for (const ScheduledSegment &segment : previous.segments)
        scheduleSegment(previous.path, previous.fileSampleRate, segment.startFrame, segment.frameCount, segment.tag,
                        previous.openEnded);
}

void SegmentPlayer::provideDecoder(const QString &path, int channels, std::unique_ptr<AudioDecoder> decoder)
{
    m_providedPath = path;
    m_providedChannels = channels;
    m_provided = std::move(decoder);
}

void SegmentPlayer::createSource(const QString &path, int fileSampleRate, bool openEnded)
{
    const OutputFormat format = m_renderer.format();
    QString error;
    std::unique_ptr<AudioDecoder> decoder;
    if (m_provided && m_providedPath == path && m_providedChannels == format.channels)
        decoder = std::move(m_provided);
    else if (m_decoders)
        decoder = m_files.run([&] { return m_decoders(path, format.channels, &error); });
    m_provided.reset();
    if (!decoder)
        qCWarning(lcAudio) << "audio open failed" << error;
    auto entry = std::make_unique<SourceEntry>();
    entry->source = std::make_unique<PlaybackSource>(m_nextSourceSerial++, std::move(decoder), fileSampleRate, format,
                                                     openEnded, kReadAheadSeconds);
    entry->path = path;
    entry->fileSampleRate = fileSampleRate;
    entry->openEnded = openEnded;
    m_current = std::move(entry);
    m_freshSource = true;
    // Behind a clip that still sounds, the new source is handed over at the play, with its first
    // blocks decoded.
    if (!m_outgoing)
        m_renderer.publishSource(m_current->source.get());
}

SegmentPlayer::FollowerSchedule SegmentPlayer::buildFollower(quint64 serial, std::unique_ptr<AudioDecoder> decoder,
                                                             const QString &path, int fileSampleRate,
                                                             OutputFormat format, const std::vector<FileSpan> &spans,
                                                             bool openEnded)
{
    FollowerSchedule schedule;
    schedule.source = std::make_unique<PlaybackSource>(serial, std::move(decoder), fileSampleRate, format, openEnded,
                                                       kReadAheadSeconds);
    schedule.path = path;
    schedule.fileSampleRate = fileSampleRate;
    schedule.openEnded = openEnded;
    for (const FileSpan &span : spans)
        schedule.segmentSerials.push_back(schedule.source->appendSegment(span.startFrame, span.frameCount));
    // This thread is the ring's producer until the decode worker takes the source over.
    schedule.source->fill(kPrerollBlocks);
    return schedule;
}

bool SegmentPlayer::armFollower(FollowerSchedule schedule, const SegmentTag &tag, float clipGain)
{
    discardFollower();
    if (!m_current || !m_playing || m_outgoing || !schedule.source ||
        schedule.source->outputFormat() != m_renderer.format())
        return false;
    auto entry = std::make_unique<SourceEntry>();
    entry->source = std::move(schedule.source);
    entry->path = schedule.path;
    entry->fileSampleRate = schedule.fileSampleRate;
    entry->openEnded = schedule.openEnded;
    for (quint32 serial : schedule.segmentSerials)
        entry->tags.insert(serial, tag);
    if (m_worker)
        m_worker->add(entry->source.get());
    m_renderer.armFollower(entry->source.get(), clipGain);
    m_follower = std::move(entry);
    m_followerClipGain = clipGain;
    return true;
}

bool SegmentPlayer::dropFollower()
{
    if (!m_follower)
        return true;
    if (!m_renderer.disarmFollower())
        return false; // it sounds already
    discardFollower();
    return true;
}

void SegmentPlayer::discardFollower()
{
    if (!m_follower)
        return;
    m_renderer.disarmFollower();
    m_follower->source->cancel();
    if (m_worker)
        m_worker->wake(); // lets go of the source, which can then be freed
    m_retired.push_back(std::move(m_follower));
    freeRetired();
}

void SegmentPlayer::adoptFollower()
{
    if (!m_follower)
        return;
    // The renderer has already made the follower its source; the old one has played out.
    if (m_current) {
        m_current->source->cancel();
        if (m_worker)
            m_worker->wake();
        m_retired.push_back(std::move(m_current));
    }
    m_current = std::move(m_follower);
    m_freshSource = false;
    // The renderer took the follower's gain up with it.
    m_clipGain = m_followerClipGain;
    freeRetired();
}

std::optional<PlaybackSource::EarlyEnd> SegmentPlayer::lastSegmentEarlyEnd() const
{
    if (!m_current || m_current->tags.isEmpty())
        return std::nullopt;
    const auto keys = m_current->tags.keys();
    return m_current->source->earlyEnd(*std::max_element(keys.begin(), keys.end()));
}

void SegmentPlayer::scheduleSegment(const QString &path, int fileSampleRate, qint64 startFrame, qint64 frameCount,
                                    const SegmentTag &tag, bool openEnded)
{
    freeRetired();
    if (!m_current)
        createSource(path, fileSampleRate, openEnded);
    const quint32 serial = m_current->source->appendSegment(startFrame, frameCount);
    m_current->tags.insert(serial, tag);
    if (!m_started)
        m_current->segments.push_back(ScheduledSegment{startFrame, frameCount, tag});
    if (m_worker && m_current->source->handedToWorker.load())
        m_worker->wake(); // a segment behind a schedule that is already playing
}

void SegmentPlayer::prepare()
{
    if (!m_current || m_current->source->handedToWorker.load())
        return;
    PlaybackSource *source = m_current->source.get();
    // The worker takes the source over only after this: until then the waiting engine queue hands
    // the ring's producer side to the file work queue.
    m_files.run([source] { source->fill(kPrerollBlocks); });
    if (m_worker)
        m_worker->add(m_current->source.get());
}

bool SegmentPlayer::keepScheduleOpen()
{
    discardFollower(); // a loop never reaches the end it would follow
    if (!m_current || !m_current->source->reopen())
        return false;
    m_current->openEnded = true;
    if (m_worker)
        m_worker->wake(); // the decoder reads on past the end it had reached
    return true;
}

bool SegmentPlayer::endWithSegmentHeardNow()
{
    if (!m_current || m_current->tags.isEmpty())
        return false;
    // Completions arrive in order, so the segment heard now is the first one not yet reported.
    const auto keys = m_current->tags.keys();
    const quint32 heard = *std::min_element(keys.begin(), keys.end());
    if (!m_current->source->endAfter(heard))
        return false;
    m_current->tags.removeIf([heard](const auto &tag) { return tag.key() > heard; });
    m_current->openEnded = false;
    return true;
}

void SegmentPlayer::play()
{
    prepare();
    const bool wasPlaying = m_playing;
    m_playing = true;
    m_started = true;
    handOverFromOutgoing();
    m_renderer.setPlaying(true);
    if (m_output)
        m_output->setActive(true);
    if (!wasPlaying || m_freshSource)
        flushOutput();
    m_freshSource = false;
    m_cutPending = false;
}

void SegmentPlayer::pause(bool flush)
{
    discardFollower();
    if (!m_playing)
        return;
    m_pausedSeconds = livePlayerSeconds();
    m_playing = false;
    m_renderer.setPlaying(false);
    if (m_output)
        m_output->setActive(false);
    if (!flush) {
        // Everything rendered stays queued and is still heard: the clock stops at its end.
        const int rate = m_renderer.format().sampleRate;
        const PlayerClockSnapshot snap = m_renderer.snapshot();
        if (m_current && snap.sourceSerial == m_current->source->serial() && rate > 0)
            m_pausedSeconds = std::max(m_pausedSeconds, double(snap.renderedPlayerFrames) / rate);
        return;
    }
    const quint64 flushesBefore = m_renderer.flushCount();
    flushOutput();
    // What the device itself already held still sounds after the flush: the clock stops there.
    const int rate = m_renderer.format().sampleRate;
    if (m_renderer.flushCount() != flushesBefore && rate > 0)
        m_pausedSeconds = std::max(m_pausedSeconds, double(m_renderer.keptPlayerFramesAfterFlush()) / rate);
}

void SegmentPlayer::stop()
{
    stopForReplacement();
    endPendingCut();
}

void SegmentPlayer::stopLeavingTheQueue()
{
    stopForReplacement();
    m_cutPending = false; // the stream leaves with what it holds: nothing is cut
    endPendingCut();
}

void SegmentPlayer::stopForReplacement()
{
    discardFollower();
    const bool sounding = m_playing;
    m_cutPending = m_cutPending || m_playing;
    m_playing = false;
    m_started = false;
    m_pausedSeconds = 0;
    if (sounding && m_current && !m_outgoing) {
        // The old clip goes on sounding until the play that follows hands over to the new one: a
        // server that asks for audio only a few milliseconds ahead would otherwise play the time the
        // new schedule takes to decode as a hole.
        m_outgoing = m_current.get();
        m_retired.push_back(std::move(m_current));
        m_freshSource = false;
    } else {
        silenceOutgoing();
        retireCurrent();
    }
    freeRetired();
}

void SegmentPlayer::endPendingCut()
{
    if (m_outgoing && !m_playing)
        silenceOutgoing(); // no play came
    if (!m_cutPending || m_playing)
        return;
    m_cutPending = false;
    flushOutput();
}

void SegmentPlayer::handOverFromOutgoing()
{
    if (!m_outgoing)
        return;
    // The renderer takes the new source up at its next quantum and fades the old one out there.
    m_renderer.publishSource(m_current ? m_current->source.get() : nullptr);
    m_outgoing->source->cancel();
    if (m_worker)
        m_worker->wake(); // lets go of the old source, which can then be freed
    m_outgoing = nullptr;
}

void SegmentPlayer::silenceOutgoing()
{
    m_renderer.setPlaying(false);
    if (m_output)
        m_output->setActive(false);
    handOverFromOutgoing();
}

std::optional<double> SegmentPlayer::playerSeconds() const
{
    if (!m_started)
        return std::nullopt;
    if (!m_playing)
        return m_pausedSeconds;
    return livePlayerSeconds();
}

double SegmentPlayer::livePlayerSeconds() const
{
    const int rate = m_renderer.format().sampleRate;
    const PlayerClockSnapshot snap = m_renderer.snapshot();
    if (!m_current || snap.sourceSerial != m_current->source->serial() || rate <= 0)
        return 0;
    qint64 frames = snap.heardPlayerFrames;
    if (snap.advancing) {
        const qint64 elapsedNs = std::max<qint64>(0, m_clock.nowNs() - snap.atNs);
        // To the nearest frame: a clock in whole nanoseconds lands a hair before a frame's start.
        frames = std::min(snap.renderedPlayerFrames, frames + (elapsedNs * rate + 500000000LL) / 1000000000LL);
    }
    return double(frames) / rate;
}

bool SegmentPlayer::setVolume(float volume, double rampSeconds)
{
    m_renderer.setGain(AudioRenderer::Gain::Fade, volume, int(rampSeconds * m_renderer.format().sampleRate));
    return rerenderQueued(RewriteLead::Prompt);
}

void SegmentPlayer::setClipGain(float gain)
{
    // The same gain again (the session repeats the clip's volume when a clip becomes current) is no
    // change: written over what is queued it would only ramp where nothing changes.
    if (gain == m_clipGain)
        return;
    m_clipGain = gain;
    m_renderer.setGain(AudioRenderer::Gain::Clip, gain, int(kGainRampSeconds * m_renderer.format().sampleRate));
    rerenderQueued(RewriteLead::Prompt);
}

void SegmentPlayer::setMasterGain(float gain)
{
    m_renderer.setGain(AudioRenderer::Gain::Master, gain, int(kGainRampSeconds * m_renderer.format().sampleRate));
    rerenderQueued(RewriteLead::Prompt);
}

bool SegmentPlayer::fadeOutQueued(double rampSeconds, RewriteLead lead)
{
    if (!m_playing)
        return true; // nothing is rendered at more than silence from here on
    m_renderer.setGain(AudioRenderer::Gain::Fade, 0.0f, int(rampSeconds * m_renderer.format().sampleRate));
    return rerenderQueued(lead);
}

void SegmentPlayer::fadeOutBeforeClose(double rampSeconds, int timeoutMs, RewriteLead lead)
{
    if (!m_output || !m_output->isRunning())
        return; // a stream that is gone plays nothing more
    const bool fading = m_playing;
    fadeOutQueued(rampSeconds, lead);
    // The output's audio thread reports where the listener is as it renders; this queue only waits
    // (a few of the output's periods, the fade heard from a few milliseconds ahead of the listener).
    QElapsedTimer waited;
    waited.start();
    while (!m_renderer.heardToSilence(fading) && waited.elapsed() < timeoutMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool SegmentPlayer::syncCompletions(int timeoutMs)
{
    return m_worker && m_worker->sync(timeoutMs);
}

bool SegmentPlayer::waitForReadAhead(int timeoutMs)
{
    return m_worker && m_worker->waitUntilIdle(timeoutMs);
}

void SegmentPlayer::retireCurrent()
{
    if (!m_current)
        return;
    m_current->source->cancel();
    if (m_worker)
        m_worker->wake(); // lets go of the source, which can then be freed
    m_renderer.publishSource(nullptr);
    m_retired.push_back(std::move(m_current));
    m_freshSource = false;
}

void SegmentPlayer::freeRetired()
{
    std::erase_if(m_retired, [this](const std::unique_ptr<SourceEntry> &entry) {
        const PlaybackSource *source = entry->source.get();
        const bool workerLetGo = !source->handedToWorker.load() || source->workerDone.load();
        return workerLetGo && !m_renderer.isInUse(source);
    });
}

void SegmentPlayer::handleCompletion(const SegmentCompletion &completion)
{
    if (completion.segmentSerial == SegmentCompletion::kFollowerTaken) {
        if (m_follower && m_follower->source->serial() == completion.sourceSerial && m_onFollowerTaken)
            m_onFollowerTaken();
        return;
    }
    SourceEntry *entry = nullptr;
    if (m_current && m_current->source->serial() == completion.sourceSerial)
        entry = m_current.get();
    if (m_follower && m_follower->source->serial() == completion.sourceSerial)
        entry = m_follower.get();
    for (const auto &retired : m_retired) {
        if (retired->source->serial() == completion.sourceSerial)
            entry = retired.get();
    }
    if (!entry)
        return;
    const auto tag = entry->tags.find(completion.segmentSerial);
    if (tag == entry->tags.end())
        return;
    const SegmentTag found = tag.value();
    entry->tags.erase(tag);
    const std::optional<PlaybackSource::EarlyEnd> earlyEnd = entry->source->earlyEnd(completion.segmentSerial);
    const int rate = m_renderer.format().sampleRate;
    freeRetired();
    if (m_onCompletion)
        m_onCompletion(found, double(completion.playerFramesAtEnd) / rate, earlyEnd);
}

bool SegmentPlayer::rerenderQueued(RewriteLead lead)
{
    return m_playing && m_output && m_output->isRunning() && m_output->rerenderQueued(lead);
}

void SegmentPlayer::flushOutput()
{
    if (m_output && m_output->isRunning())
        m_output->flush();
}
