// The session's state: creation, the observed fields and their setters.
#include "playback/PlaybackSession.h"

#include "platform/Notifications.h"
#include "platform/SleepInhibitor.h"

#include <QSettings>

const QString PlaybackSession::kEndedNaturallyNotification = QStringLiteral("ai.pindrove.bellwick.endedNaturally");
const QString PlaybackSession::kMasterVolumeKey = QStringLiteral("masterVolume");
const QString PlaybackSession::kOutputDeviceKey = QStringLiteral("outputDeviceUID");

namespace
{

// Used when the parts bring no factory. Each call of the lambda makes a new inhibitor, which the
// caller owns and ends by destroying it.
PlaybackSession::ActivityFactory systemActivity()
{
    return [](const QString &reason) { return std::make_unique<SleepInhibitor>(reason); };
}

float savedMasterVolume()
{
    bool ok = false;
    const float volume = QSettings().value(PlaybackSession::kMasterVolumeKey).toFloat(&ok);
    // A missing key or text that is no number leaves ok false and gives full volume: a stored
    // "0.4" yields 0.4, "loud" yields 1.0.
    return ok ? volume : 1.0f;
}

std::optional<QString> savedOutputDevice()
{
    const QVariant saved = QSettings().value(PlaybackSession::kOutputDeviceKey);
    // Validity is checked first because toString() alone would turn a key that was never written
    // into a present optional.
    return saved.isValid() ? std::optional<QString>(saved.toString()) : std::nullopt;
}

} // namespace

// The device directory is kept by reference, so one passed in parts must outlive the session, just
// like the engine.
PlaybackSession::PlaybackSession(AudioEngineControlling &engine, Notifications &notifications, Parts parts,
                                 QObject *parent)
    : QObject(parent), m_onPlaybackStarted([](const ResolvedClip &) {}), m_engine(engine),
      m_notifications(notifications), m_deviceDirectory(parts.devices ? *parts.devices : systemOutputDevices()),
      m_beginActivity(parts.beginActivity ? std::move(parts.beginActivity) : systemActivity()),
      m_heartbeatIntervalMs(parts.heartbeatIntervalMs)
{
    // The saved volume is taken as it is: neither written back nor pushed here (the task below does).
    m_masterVolume = savedMasterVolume();
    setOutputDeviceUID(savedOutputDevice());
    // Signals emitted during construction reach no outside listener, since none can have connected
    // yet; a new listener has to read the getters once.
    setDevices(m_deviceDirectory.outputDevices());
    setDefaultOutputUID(m_deviceDirectory.defaultOutputUID());
    pushMasterVolume();
    // The setter bound the saved device already; binding again costs only a reopened stream, since
    // nothing plays yet.
    startBindingTask(m_outputDeviceUID);

    // Events the engine yielded before this point wait in its stream; the first batch is taken on the
    // next pass of the event loop.
    connect(m_engine.events(), &EngineEventStream::available, this, &PlaybackSession::takeEngineEvents,
            Qt::QueuedConnection);
    // The connection above hears later signals only, so this single call collects what already
    // waits. Being queued, it runs after the constructor has returned.
    QMetaObject::invokeMethod(this, &PlaybackSession::takeEngineEvents, Qt::QueuedConnection);

    // The list was read above, so the first refresh may wait one interval; a device change can go
    // unnoticed for about a second.
    m_deviceTimer.setInterval(kDevicePollIntervalMs);
    connect(&m_deviceTimer, &QTimer::timeout, this, &PlaybackSession::refreshDevices);
    m_deviceTimer.start();
}

// Defaulted here because the header only forward-declares SleepInhibitor, and destroying the
// unique_ptr to it needs the complete type.
PlaybackSession::~PlaybackSession() = default;

void PlaybackSession::setOnPlaybackStarted(std::function<void(const ResolvedClip &)> callback)
{
    // An empty function becomes a no-op, so m_onPlaybackStarted can be called without a check.
    m_onPlaybackStarted = callback ? std::move(callback) : [](const ResolvedClip &) {};
}

// As in the setters below, the value is stored before the signal goes out: a slot that reads the
// getter sees the new state, and one that sets the same value again stops at the comparison
// instead of recursing.
void PlaybackSession::setState(TransportState state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

void PlaybackSession::setCurrentClipID(const std::optional<QUuid> &id)
{
    if (m_currentClipID == id)
        return;
    m_currentClipID = id;
    Q_EMIT currentClipIDChanged();
}

void PlaybackSession::setCurrentFolderRelPath(const std::optional<QString> &relPath)
{
    if (m_currentFolderRelPath == relPath)
        return;
    m_currentFolderRelPath = relPath;
    Q_EMIT currentFolderRelPathChanged();
}

void PlaybackSession::setNowPlayingFolderName(const std::optional<QString> &name)
{
    if (m_nowPlayingFolderName == name)
        return;
    m_nowPlayingFolderName = name;
    Q_EMIT nowPlayingFolderNameChanged();
}

void PlaybackSession::setPlayhead(double seconds)
{
    // Inequality, not equality, so that a NaN always notifies.
    const bool changed = m_playhead != seconds;
    m_playhead = seconds;
    if (changed)
        Q_EMIT playheadChanged();
}

void PlaybackSession::setDuration(double seconds)
{
    // Compared before the assignment, which would otherwise hide the change, and without
    // tolerance: 12.5 to 12.5001 notifies, 12.5 again does not.
    const bool changed = m_duration != seconds;
    m_duration = seconds;
    if (changed)
        Q_EMIT durationChanged();
}

void PlaybackSession::setIsFading(bool fading)
{
    if (m_isFading == fading)
        return;
    m_isFading = fading;
    Q_EMIT isFadingChanged();
}

void PlaybackSession::setPlayError(const std::optional<QString> &message)
{
    // The same message twice in a row notifies once; it notifies again only if the error was
    // cleared or replaced in between.
    if (m_playError == message)
        return;
    m_playError = message;
    Q_EMIT playErrorChanged();
}

void PlaybackSession::setDefaultOutputUID(const std::optional<QString> &uid)
{
    if (m_defaultOutputUID == uid)
        return;
    m_defaultOutputUID = uid;
    Q_EMIT defaultOutputUIDChanged();
}

void PlaybackSession::setOutputError(const std::optional<QString> &message)
{
    if (m_outputError == message)
        return;
    m_outputError = message;
    Q_EMIT outputErrorChanged();
}

void PlaybackSession::setDevices(const QList<OutputDeviceInfo> &devices)
{
    // Lists compare element by element in order, so the same devices in a different order count as
    // a change.
    if (m_devices == devices)
        return;
    m_devices = devices;
    Q_EMIT devicesChanged();
}
