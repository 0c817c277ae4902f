#pragma once

#include "engine/AudioDecoder.h"
#include "engine/AudioRenderer.h"
#include "engine/PlaybackSource.h"
#include "engine/WakeSignal.h"
#include "soundserver/AudioOutput.h"
#include "soundserver/MonotonicClock.h"

#include <QHash>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DecodeWorker;
class FileWorkQueue;
class SerialQueue;

// The player of the loaded file, as the engine sees it: file segments are scheduled on it and it
// plays, pauses and stops them, reporting each segment once its last frame has been heard. Its clock
// counts the frames it has played since it last stopped, as heard at the output.
// Thread: engine queue (every method). Files are opened, and the first blocks decoded, on the file
// work queue while the engine queue waits; the rest is decoded on the decode worker, mixed on the
// audio thread.
class SegmentPlayer
{
public:
    struct SegmentTag {
        quint64 generation = 0;
        QUuid clipID;
    };
    // Runs on the engine queue with the segment's tag, the player's clock at its end, and where its
    // audio ran out when that was before its length.
    using CompletionHandler = std::function<void(const SegmentTag &tag, double playerSecondsAtEnd,
                                                 const std::optional<PlaybackSource::EarlyEnd> &earlyEnd)>;

    SegmentPlayer(SerialQueue &queue, FileWorkQueue &files, const MonotonicClock &clock, AudioDecoderFactory decoders);
    ~SegmentPlayer();
    // Stops the decode worker (before the engine queue goes away); nothing is filled afterwards.
    void shutDownWorker();

    AudioRenderCallback *renderCallback();
    void setCompletionHandler(CompletionHandler handler) { m_onCompletion = std::move(handler); }
    // Runs on the engine queue once the audio thread has gone on into the follower.
    void setFollowerTakenHandler(std::function<void()> handler) { m_onFollowerTaken = std::move(handler); }
    // The output that renders this player, or null; flushes go to it.
    void setOutput(AudioOutput *output);
    // After the output (re)opened: a schedule that has not started is rebuilt in the new format.
    void outputOpened();

    // The format the output renders in (the decoders' channel count).
    OutputFormat outputFormat() const { return m_renderer.format(); }
    // A decoder already open on `path` in `channels` channels (the load checked it): the next
    // schedule of that file reads from it instead of opening the file again.
    void provideDecoder(const QString &path, int channels, std::unique_ptr<AudioDecoder> decoder);

    // Queues a segment of the file behind those already queued (a fresh schedule after stop).
    // `openEnded`: more segments will follow (a loop).
    void scheduleSegment(const QString &path, int fileSampleRate, qint64 startFrame, qint64 frameCount,
                         const SegmentTag &tag, bool openEnded);
    // Decodes the first blocks of the schedule now and hands the rest to the decode worker.
    void prepare();
    // A loop switched on while playing: segments queued from now on follow the current ones without a
    // break. False when the schedule has already been decoded to its end; a new one is needed.
    bool keepScheduleOpen();
    // A loop switched off while playing: the segment heard now is the last; those queued behind it are
    // dropped without a break in the sound. False when one of them may already be heard.
    bool endWithSegmentHeardNow();
    void play();
    // Holds the sound; with flushOutput what the output still has queued is dropped, so the pause
    // is heard at once (a fade that ended needs no flush: it is already silent).
    void pause(bool flushOutput);
    // Drops every scheduled segment and resets the clock.
    void stop();
    // As stop(), but what is queued at the output is left to play out (its stream is leaving).
    void stopLeavingTheQueue();
    // The same, when a play follows at once (a GO over the sounding clip, a seek that plays on): the
    // output's queue is written again once, at that play, so the old sound fades straight into the new
    // one. Until then what is queued still sounds; endPendingCut() silences it when no play came.
    void stopForReplacement();
    void endPendingCut();

    // Before the output closes (another device, quit): what sounds fades out over `rampSeconds`
    // from where the listener is, and returns once that silence has been heard (at most
    // `timeoutMs`), so closing the stream cuts nothing audible. The fade stays down; the caller sets
    // the volume again for what plays next. `lead`: how soon the fade must begin (a device switch
    // waits on it; a quit does not).
    void fadeOutBeforeClose(double rampSeconds, int timeoutMs, RewriteLead lead);
    // The fade alone, written over what is queued without waiting for it to be heard. False when
    // something plays and the fade could not be written over the queue (it is then heard after it).
    bool fadeOutQueued(double rampSeconds, RewriteLead lead);

    // A schedule built off the engine queue for the clip that is to follow the current one: its
    // source with the first blocks decoded, and its segments' serials in order.
    struct FollowerSchedule {
        std::unique_ptr<PlaybackSource> source;
        QString path;
        int fileSampleRate = 0;
        bool openEnded = false;
        std::vector<quint32> segmentSerials;
    };
    struct FileSpan {
        qint64 startFrame = 0;
        qint64 frameCount = 0;
    };
    // The serial a follower's source is built with (the engine queue hands it to the builder).
    quint64 reserveSourceSerial() { return m_nextSourceSerial++; }
    // Any thread (the engine's prepare queue): builds a follower's schedule over the decoder.
    static FollowerSchedule buildFollower(quint64 serial, std::unique_ptr<AudioDecoder> decoder, const QString &path,
                                          int fileSampleRate, OutputFormat format, const std::vector<FileSpan> &spans,
                                          bool openEnded);
    // The follower goes on from the very frame where the sounding schedule ends by itself, at its own
    // clip gain, every segment tagged `tag`. False when nothing sounds to follow.
    bool armFollower(FollowerSchedule schedule, const SegmentTag &tag, float clipGain);
    bool hasFollower() const { return m_follower != nullptr; }
    // The audio thread has gone on into the follower.
    bool followerTaken() const { return m_follower && !m_renderer.followerArmed(); }
    // Takes the follower back; false when the audio thread has already gone on into it.
    bool dropFollower();
    // After the audio thread went on into the follower: it is the current schedule from now on.
    void adoptFollower();
    // Where the current schedule's last segment ran out before its length, once it has been decoded.
    std::optional<PlaybackSource::EarlyEnd> lastSegmentEarlyEnd() const;

    bool isPlaying() const { return m_playing; }
    // How often the sound server ran out of audio since the last call.
    quint64 takeServerUnderflows() { return m_renderer.takeServerUnderflows(); }
    // The player's clock in seconds; none when it has not played since it last stopped.
    std::optional<double> playerSeconds() const;

    // Gains apply to what is already queued at the output too, so that a change is heard at once.
    // setVolume says whether it was (false: the change reaches the listener after the queue).
    bool setVolume(float volume, double rampSeconds);
    void setClipGain(float gain);
    void setMasterGain(float gain);

    // When the latest start of sound is heard, by the output's account (for measurements).
    qint64 lastStartAudibleAtNs() const { return m_renderer.lastStartAudibleAtNs(); }
    // Waits until every segment completion heard so far has been handled on the engine queue's
    // side of the worker (tests and measurements; never on the engine queue itself).
    bool syncCompletions(int timeoutMs);
    // Waits until the decode worker has filled every read-ahead ring it can (tests and measurements).
    bool waitForReadAhead(int timeoutMs);

private:
    struct ScheduledSegment {
        qint64 startFrame;
        qint64 frameCount;
        SegmentTag tag;
    };
    struct SourceEntry {
        std::unique_ptr<PlaybackSource> source;
        QHash<quint32, SegmentTag> tags;
        QString path;
        int fileSampleRate = 0;
        bool openEnded = false;
        std::vector<ScheduledSegment> segments; // as scheduled, for a rebuild before it starts
    };

    void createSource(const QString &path, int fileSampleRate, bool openEnded);
    void discardFollower();
    void retireCurrent();
    void handOverFromOutgoing();
    void silenceOutgoing();
    void freeRetired();
    void handleCompletion(const SegmentCompletion &completion);
    double livePlayerSeconds() const;
    void flushOutput();
    bool rerenderQueued(RewriteLead lead);

    SerialQueue &m_queue;
    FileWorkQueue &m_files;
    const MonotonicClock &m_clock;
    AudioDecoderFactory m_decoders;
    WakeSignal m_wake;
    AudioRenderer m_renderer;
    std::unique_ptr<DecodeWorker> m_worker;
    AudioOutput *m_output = nullptr;
    CompletionHandler m_onCompletion;
    std::function<void()> m_onFollowerTaken;

    std::unique_ptr<SourceEntry> m_current;
    std::unique_ptr<SourceEntry> m_follower; // armed in the renderer, or taken and not adopted yet
    float m_followerClipGain = 1.0f;
    float m_clipGain = 1.0f; // as the renderer was last told
    QString m_providedPath;
    int m_providedChannels = 0;
    std::unique_ptr<AudioDecoder> m_provided;
    std::vector<std::unique_ptr<SourceEntry>> m_retired;
    // Stopped for a replacement while it sounded, it still plays (from m_retired) until the play.
    SourceEntry *m_outgoing = nullptr;
    quint64 m_nextSourceSerial = 1;
    bool m_playing = false;
    bool m_started = false;     // played since the last stop: the clock exists
    bool m_freshSource = false; // scheduled since the last flush at play
    bool m_cutPending = false;  // stopped over sound; the play that follows cuts the queue
    double m_pausedSeconds = 0;
};
