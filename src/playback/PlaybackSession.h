#pragma once

#include "engine/AudioEngineControlling.h"
#include "model/LibraryTypes.h"
#include "playback/TransportTypes.h"
#include "soundserver/OutputDevices.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class LibraryStore;
class Notifications;
class SleepInhibitor;
class UndoManager;

// What a playback session is built from besides the engine; empty parts take the real ones (the sound
// server's device list, logind on the system bus).
struct PlaybackSessionParts {
    using ActivityFactory = std::function<std::unique_ptr<SleepInhibitor>(const QString &reason)>;
    OutputDeviceDirectory *devices = nullptr;
    ActivityFactory beginActivity;
    int heartbeatIntervalMs = 30000;
};

// The transport of the application: owns the transport state, the current clip with its playhead and
// duration, the output choice and the master volume, and makes every call into the audio engine.
// Operator requests become transport commands; every step that waits for the engine runs as a command
// task, and a newer command supersedes an older one through a generation counter, never a lock.
// Thread: the GUI thread only; engine answers come back to it as future completions and events.
//
// Split by responsibility: PlaybackSession.cpp (state and creation), PlaybackSessionCommands.cpp
// (command execution), PlaybackSessionFollow.cpp (the end action Next arranged ahead in the engine),
// PlaybackSessionTimers.cpp (timers, playback activity, engine events),
// PlaybackSessionTransport.cpp (operator operations), PlaybackSessionOutput.cpp (devices, volumes,
// live clip settings); the pure decisions are in PlaybackSessionRules.h.
class PlaybackSession : public QObject
{
    Q_OBJECT
    Q_PROPERTY(TransportState state READ state NOTIFY stateChanged)
    Q_PROPERTY(std::optional<QUuid> currentClipID READ currentClipID NOTIFY currentClipIDChanged)
    Q_PROPERTY(std::optional<QString> currentFolderRelPath READ currentFolderRelPath NOTIFY currentFolderRelPathChanged)
    Q_PROPERTY(std::optional<QString> nowPlayingFolderName READ nowPlayingFolderName NOTIFY nowPlayingFolderNameChanged)
    Q_PROPERTY(double playhead READ playhead NOTIFY playheadChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(bool isFading READ isFading NOTIFY isFadingChanged)
    Q_PROPERTY(std::optional<QString> playError READ playError NOTIFY playErrorChanged)
    Q_PROPERTY(float masterVolume READ masterVolume WRITE setMasterVolume NOTIFY masterVolumeChanged)
    Q_PROPERTY(std::optional<QString> outputDeviceUID READ outputDeviceUID NOTIFY outputDeviceUIDChanged)
    Q_PROPERTY(std::optional<QString> defaultOutputUID READ defaultOutputUID NOTIFY defaultOutputUIDChanged)
    Q_PROPERTY(std::optional<QString> outputError READ outputError NOTIFY outputErrorChanged)
    Q_PROPERTY(QList<OutputDeviceInfo> devices READ devices NOTIFY devicesChanged)

public:
    static constexpr int kPlayheadIntervalMs = 100;
    static constexpr int kHeartbeatIntervalMs = 30000;
    static constexpr int kDevicePollIntervalMs = 1000;
    static const QString kEndedNaturallyNotification; // "ai.pindrove.bellwick.endedNaturally"
    static const QString kMasterVolumeKey;            // "masterVolume"
    static const QString kOutputDeviceKey;            // "outputDeviceUID"

    using ActivityFactory = PlaybackSessionParts::ActivityFactory;
    using Parts = PlaybackSessionParts;

    // The engine and the notification centre must outlive the session.
    PlaybackSession(AudioEngineControlling &engine, Notifications &notifications, Parts parts = {},
                    QObject *parent = nullptr);
    ~PlaybackSession() override;

    // --- State ---
    TransportState state() const { return m_state; }
    std::optional<QUuid> currentClipID() const { return m_currentClipID; }
    std::optional<QString> currentFolderRelPath() const { return m_currentFolderRelPath; }
    std::optional<QString> nowPlayingFolderName() const { return m_nowPlayingFolderName; }
    double playhead() const { return m_playhead; }
    double duration() const { return m_duration; }
    bool isFading() const { return m_isFading; }
    std::optional<QString> playError() const { return m_playError; }
    // The operator dismissed the message line.
    void clearPlayError() { setPlayError(std::nullopt); }
    bool recordedCurrentStart() const { return m_recordedCurrentStart; }
    quint64 commandGeneration() const { return m_commandGeneration; }
    bool timersRunning() const { return m_playheadTimer != nullptr; }
    bool holdsPlaybackActivity() const { return m_activity != nullptr; }

    // Called once per loaded clip at its first real start (the application hands it to the hub).
    void setOnPlaybackStarted(std::function<void(const ResolvedClip &)> callback);

    // --- Command execution ---
    using CommandOperation = std::function<QCoro::Task<>(quint64 generation)>;
    // Supersedes the running command and runs the operation on a later event-loop pass, unless a newer
    // command has started by then.
    void startCommandTask(CommandOperation operation);
    void apply(const TransportCommand &command, LibraryStore &library);

    // --- Transport operations ---
    void togglePlayPause(LibraryStore &library);
    void step(LibraryStore &library, int delta);
    void moveSelection(LibraryStore &library, int delta);
    void playSelectedFromStart(LibraryStore &library);
    void recue(LibraryStore &library);
    void stopImmediately(LibraryStore &library);
    // The selection moved: the engine may learn about the selected clip's file before it is played.
    void prepareSelectedClip(const LibraryStore &library);
    void seek(const ResolvedClip &clip, double seconds, LibraryStore &library);
    void cue(const ResolvedClip &clip, double seconds, LibraryStore &library);
    void handleEndedNaturally(const QUuid &clipID, LibraryStore &library);

    // --- Timers, playback activity and engine events ---
    void startTimers(LibraryStore &library);
    void stopTimers();
    void beginPlaybackActivity();
    void endPlaybackActivity();
    void handleEngineEvent(const EngineEvent &event);

    // --- Output devices, master volume and live clip settings ---
    float masterVolume() const { return m_masterVolume; }
    void setMasterVolume(float volume);
    std::optional<QString> outputDeviceUID() const { return m_outputDeviceUID; }
    std::optional<QString> defaultOutputUID() const { return m_defaultOutputUID; }
    std::optional<QString> outputError() const { return m_outputError; }
    QList<OutputDeviceInfo> devices() const { return m_devices; }
    void refreshDevices();
    bool isOutputAvailable() const;
    QString outputStatusText() const;
    void selectOutputDevice(const std::optional<QString> &uid, UndoManager *undoManager);
    void registerMasterVolumeUndo(float previous, UndoManager *undoManager);
    void applyEndActionToSelection(EndAction action, LibraryStore &library);
    void applyClipVolumeToSelection(double volume, bool registersUndo, LibraryStore &library);
    void syncLiveClipSettings(LibraryStore &library);

Q_SIGNALS:
    void stateChanged();
    void currentClipIDChanged();
    void currentFolderRelPathChanged();
    void nowPlayingFolderNameChanged();
    void playheadChanged();
    void durationChanged();
    void isFadingChanged();
    void playErrorChanged();
    void masterVolumeChanged();
    void outputDeviceUIDChanged();
    void defaultOutputUIDChanged();
    void outputErrorChanged();
    void devicesChanged();

private:
    // A load on its way through the engine; the engine's `started` report for it may arrive before
    // the load's own completion does.
    struct LoadInFlight {
        quint64 generation = 0;
        QUuid clipID;
        bool engineAsked = false; // reports before the engine was asked to load are older ones
        std::optional<double> reportedDuration;
    };
    struct LoadCommand {
        ResolvedClip clip;
        double start = 0;
        bool looping = false;
        bool withSound = true;
        std::optional<QUuid> previousClipID;
        double previousDuration = 0;
        bool previousPlayedOut = false; // the previous clip ended by itself: its position is not kept
    };
    // The clip the end action Next goes on to, arranged in the engine while the current clip plays,
    // so that it sounds from the very sample where the current one ends.
    struct FollowerPlan {
        quint64 token = 0;
        quint64 generation = 0; // the command under which it was arranged
        QUuid after;
        ResolvedClip clip;
        ScheduleRequest request;
        bool samePlan(const FollowerPlan &other) const
        {
            return after == other.after && request == other.request && generation == other.generation;
        }
    };

    // Setters of the observed fields: they notify only when the value changes.
    void setState(TransportState state);
    void setCurrentClipID(const std::optional<QUuid> &id);
    void setCurrentFolderRelPath(const std::optional<QString> &relPath);
    void setNowPlayingFolderName(const std::optional<QString> &name);
    void setPlayhead(double seconds);
    void setDuration(double seconds);
    void setIsFading(bool fading);
    void setPlayError(const std::optional<QString> &message);
    void setOutputDeviceUID(const std::optional<QString> &uid);
    void setDefaultOutputUID(const std::optional<QString> &uid);
    void setOutputError(const std::optional<QString> &message);
    void setDevices(const QList<OutputDeviceInfo> &devices);

    bool isCurrentGeneration(quint64 generation) const { return generation == m_commandGeneration; }
    bool isCurrentClip(const QUuid &id) const { return m_currentClipID && *m_currentClipID == id; }
    // A load of the running command has not finished yet: the engine's playhead may already be the
    // incoming clip's while the session still shows the outgoing one.
    bool loadPending() const { return m_loadInFlight && isCurrentGeneration(m_loadInFlight->generation); }
    QList<ClipRef> playlistOf(const QString &folderRelPath, const LibraryStore &library) const;
    std::optional<QUuid> previousClipFor(const QUuid &incoming) const;
    void startLoad(const ResolvedClip &clip, double start, bool looping, bool withSound, LibraryStore &library);
    void savePausePosition(LibraryStore *library, const QUuid &id, double position, double duration);
    void keepMeasuredLength(LibraryStore *library, const QUuid &id, double seconds);

    // Command tasks; each re-checks its generation after every engine call before it writes.
    QCoro::Task<> runLoad(quint64 generation, LoadCommand command, QPointer<LibraryStore> library);
    void finishLoad(const LoadCommand &command, LibraryStore *library);
    std::optional<FollowerPlan> followerWanted(const LibraryStore &library) const;
    void reviewFollower(LibraryStore *library);
    void watchFollowerEdits(LibraryStore *library);
    void cancelFollower();
    QCoro::Task<> awaitFollower(FollowerPlan plan, QFuture<FollowOutcome> outcome, QPointer<LibraryStore> library);
    void wentOnInto(const FollowerPlan &plan, LibraryStore *library);
    QCoro::Task<> runSeek(quint64 generation, double seconds, bool play, QPointer<LibraryStore> library);
    QCoro::Task<> runResume(quint64 generation, QPointer<LibraryStore> library);
    QCoro::Task<> runPause(quint64 generation, double fadeSeconds, QPointer<LibraryStore> library);
    QCoro::Task<> runStop(quint64 generation);
    void recordPlaybackStartIfNeeded(LibraryStore *library);

    void restartTimers(LibraryStore *library);
    QCoro::Task<> refreshPlayhead();
    QCoro::Task<> saveHeartbeat(QPointer<LibraryStore> library);
    void takeEngineEvents();

    // Fire-and-forget engine work runs on a later pass, after the commands started before it.
    void runLater(std::function<void()> work);
    void startBindingTask(const std::optional<QString> &uid);
    QCoro::Task<> bindOutput(std::optional<QString> uid);
    void holdAfterOutputFailure(double position);
    void pushMasterVolume();
    bool engineHoldsCurrentClip() const;

    std::function<void(const ResolvedClip &)> m_onPlaybackStarted;
    bool m_recordedCurrentStart = false;
    TransportState m_state = TransportState::Idle;
    std::optional<QUuid> m_currentClipID;
    std::optional<QString> m_currentFolderRelPath;
    double m_playhead = 0;
    double m_duration = 0;
    bool m_isFading = false;
    quint64 m_commandGeneration = 0;
    QFuture<void> m_commandLoad; // the running command's engine load, cancelled when superseded
    std::optional<LoadInFlight> m_loadInFlight;
    QTimer m_deviceTimer;
    std::optional<QString> m_defaultOutputUID;
    std::optional<QString> m_outputError;
    // The engine reported its stream moved or lost since the last binding started.
    bool m_outputDisplacedSinceBind = false;
    float m_masterVolume = 1.0f;
    std::optional<QString> m_outputDeviceUID;
    QList<OutputDeviceInfo> m_devices;
    std::optional<QString> m_nowPlayingFolderName;
    std::optional<QString> m_playError;
    AudioEngineControlling &m_engine;
    Notifications &m_notifications;
    OutputDeviceDirectory &m_deviceDirectory;
    ActivityFactory m_beginActivity;
    int m_heartbeatIntervalMs;
    std::unique_ptr<QTimer> m_playheadTimer;
    std::unique_ptr<QTimer> m_heartbeatTimer;
    std::unique_ptr<SleepInhibitor> m_activity;
    // The library of the current clip, for saving its position when the output fails under it.
    QPointer<LibraryStore> m_currentLibrary;
    // Set only while the end of a clip is being handled.
    std::optional<QUuid> m_playedOutClipID;
    std::optional<FollowerPlan> m_follower;
    quint64 m_followerTokens = 0;
    QPointer<LibraryStore> m_followerLibrary;
    QMetaObject::Connection m_followerEdits;
};
