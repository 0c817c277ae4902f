#pragma once

#include "engine/AudioDecoder.h"
#include "engine/AudioEngineControlling.h"
#include "engine/EngineMath.h"
#include "engine/FileStamp.h"
#include "engine/FileWorkQueue.h"
#include "engine/PlaybackSource.h"
#include "platform/AudioProbe.h"
#include "soundserver/AudioOutput.h"
#include "soundserver/MonotonicClock.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QHash>
#include <QPromise>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class OutputDeviceDirectory;
class QTimer;
class SegmentPlayer;
class SerialQueue;

// What the engine is built from; every part left empty takes the real one (the sound server, FFmpeg,
// the steady clock, the library's duration probe, the server's device list).
struct AudioEngineParts {
    std::function<std::unique_ptr<AudioOutput>(const MonotonicClock &clock)> makeOutput;
    std::shared_ptr<const MonotonicClock> clock;
    AudioDecoderFactory decoders;
    std::function<std::optional<AudioFileInfo>(const QString &path)> probe;
    OutputDeviceDirectory *devices = nullptr;
};

// The one audio engine: plays one clip at a time on the bound output device.
// Thread: every piece of its state lives on its own serial queue "ai.pindrove.bellwick.engine"; the
// operations only enqueue jobs there and hand back futures. Segment completions come from the decode
// worker and the output's loss reports from libpulse's thread; both only post jobs to the queue. The
// queue runs in real time and never touches a file itself: it waits for the file work queue.
class AudioEngineController final : public AudioEngineControlling
{
public:
    explicit AudioEngineController(AudioEngineParts parts = {});
    ~AudioEngineController() override;

    QFuture<void> load(const ScheduleRequest &request, bool autoplay) override;
    QFuture<double> pause(double fadeDuration) override;
    QFuture<double> pauseNow() override;
    QFuture<void> resume() override;
    QFuture<void> seek(double seconds, bool play) override;
    QFuture<void> stop() override;
    QFuture<void> setLooping(bool looping) override;
    QFuture<void> setMasterVolume(float volume) override;
    QFuture<void> setClipGain(float gain) override;
    QFuture<void> bindOutputDevice(const std::optional<QString> &uid) override;
    QFuture<double> readPlayhead() override;
    void prepareToPlay(const QUrl &file) override;
    QFuture<FollowOutcome> follow(const QUuid &after, const ScheduleRequest &next) override;
    void dropFollower() override;
    EngineEventStream *events() override { return m_events; }

    // For tests and measurements: the fade's volume now (1.0 when no fade runs).
    QFuture<float> readFadeVolume();
    // For tests and measurements: waits until every segment end heard so far has been handled.
    bool waitUntilSettled(int timeoutMs = 5000);
    // For tests and measurements: waits until every segment end heard so far has been handed to the
    // engine queue (which may still be busy).
    bool waitUntilCompletionsPosted(int timeoutMs = 5000);
    // For tests and measurements: waits until the decoder has read ahead as far as it may, so that
    // what is rendered next does not depend on how fast the file was decoded.
    bool waitUntilReadAhead(int timeoutMs = 5000);
    // For tests: waits until every file prepared so far has been opened ahead.
    bool waitUntilPrepared(int timeoutMs = 5000);
    // For measurements: when the output expects the latest start of sound to be heard.
    qint64 lastStartAudibleAtNs() const;

    static constexpr int kFadeTickMs = 10;
    static constexpr int kUnderflowWatchMs = 250;
    static constexpr int kUnderflowWatchAfterSoundMs = 6000;
    static constexpr int kUnderflowLogMs = 1000;
    // Before an output closes (another device, quit) the sound fades out over this long, and the
    // engine waits at most so long for the listener to hear it (the output's whole queue, and then
    // some).
    static constexpr double kCloseFadeSeconds = 0.005;
    static constexpr int kCloseFadeWaitMs = 400;
    static constexpr double kSilenceHeldAfterTheFadeSeconds = 0.001;

private:
    struct LoadedFile {
        QString path;
        AudioFileInfo info;
    };
    struct ProbedFile {
        FileStamp stamp;
        AudioFileInfo info;
    };
    // A decoder opened ahead on a file the operator may play next (the selected clip, the clip an end
    // action goes on to), for the GO that follows.
    struct PreparedDecoder {
        QString path;
        int channels = 0;
        FileStamp stamp;
        std::unique_ptr<AudioDecoder> decoder;
    };
    // A second decoder of the clip that plays, opened ahead: should the output's device go away, the
    // sound goes on from it without the file being opened again.
    struct SpareDecoder {
        QString path;
        int channels = 0;
        quint64 serial = 0; // which start of a clip asked for it
        std::unique_ptr<AudioDecoder> decoder;
    };
    struct OpenedFile {
        std::unique_ptr<AudioDecoder> decoder;
        int channels = 0;
        AudioFileInfo info;
    };

    struct VolumeRestore;
    // The clip arranged to follow the sounding one at its end (engine queue).
    struct Follower {
        quint64 token = 0;
        QUuid after;
        ScheduleRequest request;
        quint64 generation = 0; // the schedule it follows
        std::shared_ptr<QPromise<FollowOutcome>> promise;
        bool armed = false; // built and armed in the player
        AudioFileInfo info;
        QString path;
    };
    struct BuiltFollower;

    template <typename T, typename Job> QFuture<T> enqueue(Job job);

    // Queue-confined steps, named as the engine's algorithms.
    void performLoad(const ScheduleRequest &request, bool autoplay);
    // File work queue, while the engine queue waits for it.
    OpenedFile openClipFile(const QString &path, int channels, const ScheduleRequest &request);
    std::optional<AudioFileInfo> measuredLength(const QString &path);
    void openAhead(const QString &path, int channels);
    std::unique_ptr<AudioDecoder> takePreparedDecoder(const QString &path, int channels);
    // The current clip opened again and decoded from `seconds`, on the file work queue while the
    // engine queue waits on something else; what it gives goes to the player for its next schedule.
    std::future<OpenedFile> startReopeningAt(double seconds);
    void provideReopened(std::future<OpenedFile> reopened);
    void keepSpareOfCurrent();
    std::unique_ptr<AudioDecoder> takeSpareOfCurrent(int channels);
    void dropSpare() { replaceSpare({}, 0); }
    // The spare now wanted (none for an empty path); the one held before is let go. Gives the serial
    // that an open ahead for it must still match when it is done.
    quint64 replaceSpare(const QString &path, int channels);
    double pauseAtOnce();
    void seekTo(double seconds, bool play);
    void resumePlaying();
    void stopPlaying();
    void changeLooping(bool looping);
    bool switchLoopingWithoutBreak(bool looping);
    void bindDevice(const std::optional<QString> &uid);
    void switchOutputTo(const QString &device);
    void playOnOpenedOutput(double position, bool play);
    void goOnOnTheDefault();
    void standByOnTheSystemDefault();
    double currentPlayhead() const;
    void ensureEngineRunning();
    void scheduleFromPlayhead(quint64 generation, bool play);
    void scheduleLoopIteration(quint64 generation);
    void segmentPlayedBack(quint64 generation, const QUuid &clipID, double playerSecondsAtEnd,
                           const std::optional<PlaybackSource::EarlyEnd> &earlyEnd);
    void takeRealLength(const QUuid &clipID, qint64 frames);
    void stopAtDecodeFailure(const QUuid &clipID, const PlaybackSource::EarlyEnd &end);
    void startFade(double seconds, std::shared_ptr<QPromise<double>> waiter);
    void fadeTick();
    void cancelFade();
    // The fade stops where it is: its waiter is answered, the level it reached stays.
    void dropFade();
    void restoreVolume();
    void setPlayerVolume(float volume, double rampSeconds);
    void fadeOutOutput(RewriteLead lead);
    bool fadeOutIntoTheLeavingStream();
    void outputLost();
    void logServerUnderflows();
    void watchUnderflowsWhilePlaying();
    void stopUnderflowWatchOnceQuiet();
    void teardown(bool playOut);
    // Following on at a clip's end (AudioEngineControllerFollow.cpp).
    void arrangeFollower(const QUuid &after, const ScheduleRequest &next,
                         std::shared_ptr<QPromise<FollowOutcome>> promise);
    void buildFollower(quint64 token, const ScheduleRequest &next, OutputFormat format, quint64 serial);
    void armBuiltFollower(quint64 token, const std::shared_ptr<BuiltFollower> &built);
    bool canFollowNow(const QUuid &after) const;
    // Before every step: when the audio thread has gone on into the follower, that clip is taken up.
    void settleFollower();
    // The arrangement ends with `outcome`, unless the follower already sounds (it is taken up then).
    void dropFollowerNow(FollowOutcome outcome = FollowOutcome::Dropped);
    void takeUpFollower();
    void endFollower(FollowOutcome outcome);

    AudioEngineParts m_parts;
    std::unique_ptr<SerialQueue> m_queue;
    FileWorkQueue m_files{QStringLiteral("ai.pindrove.bellwick.engine.files")};
    EngineEventStream *m_events;
    std::unique_ptr<AudioOutput> m_output;
    std::unique_ptr<SegmentPlayer> m_player;

    // Engine queue only.
    std::optional<LoadedFile> m_file;
    std::optional<QUuid> m_currentClipID;
    bool m_looping = false;
    quint64 m_scheduleGeneration = 0;
    PlayheadMath m_playhead;
    bool m_graphStarted = false;
    QString m_boundDevice; // sink name; empty: the server's default
    // The default output the sound went on on when the bound device was lost (the server may not
    // say which), until the next switch.
    std::optional<QString> m_wentOnAfterLossTo;
    std::optional<double> m_frozenPlayhead;
    QTimer *m_fadeTimer = nullptr;
    QTimer *m_underflowWatch = nullptr;
    int m_quietUnderflowTicks = 0;
    quint64 m_unloggedUnderflows = 0;
    QElapsedTimer m_underflowLogged; // since the last underrun line
    std::shared_ptr<QPromise<double>> m_fadeCompletion;
    qint64 m_fadeStartNs = 0;
    double m_fadeSeconds = 0;
    bool m_fadeHeardFromNow = false; // the fade was written over what was queued, from the heard position
    float m_playerVolume = 1.0f;
    // Lengths measured for clips that came without one, by file version (on the file work queue, while
    // the engine queue waits for it).
    QHash<QString, ProbedFile> m_probed;
    std::mutex m_probedMutex; // the prepare queue measures for a follower too
    std::optional<Follower> m_follower;
    quint64 m_followerTokens = 0;

    // Opening ahead: its own queue, so that a GO never waits behind an open it does not need.
    std::unique_ptr<SerialQueue> m_prepareQueue;
    std::mutex m_preparedMutex;
    std::deque<PreparedDecoder> m_prepared; // guarded by m_preparedMutex; the newest last
    SpareDecoder m_spare;                   // guarded by m_preparedMutex
    bool m_openingAhead = true;             // engine queue: false once the prepare queue is going away
    static constexpr std::size_t kPreparedDecoders = 2;
    std::atomic<int> m_outputChannels{2}; // as the engine queue last saw the output
};
