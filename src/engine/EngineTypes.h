#pragma once

#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <stdexcept>

// What the session hands the engine to load a clip.
struct ScheduleRequest {
    ScheduleRequest() = default;
    ScheduleRequest(const QUuid &clipID, const QUrl &url, double startSeconds, float clipGain, bool looping,
                    std::optional<double> knownDurationSeconds = std::nullopt)
        : clipID(clipID), url(url), startSeconds(startSeconds), clipGain(clipGain), looping(looping),
          knownDurationSeconds(knownDurationSeconds)
    {
    }

    QUuid clipID;
    QUrl url;
    double startSeconds = 0;
    float clipGain = 1.0f; // the clip's volume, 0 to 1
    bool looping = false;
    // The clip's length as the library's scan measured it: the engine then never reads the whole
    // file to measure it at GO. None: the engine measures it (once per file version).
    std::optional<double> knownDurationSeconds;
    // The file's size when that length was measured; a file of another size now is measured again.
    std::optional<qint64> knownFileSize;

    friend bool operator==(const ScheduleRequest &, const ScheduleRequest &) = default;
};

// What the audio engine reports, in case order. `failed` is produced by the session, never by the engine.
struct EngineEvent {
    enum class Kind { EndedNaturally, Started, Failed, DeviceUnavailable };

    Kind kind = Kind::DeviceUnavailable;
    QUuid clipID;        // endedNaturally, started, failed
    double duration = 0; // started: seconds
    QString message;     // failed

    static EngineEvent endedNaturally(const QUuid &clipID) { return {Kind::EndedNaturally, clipID, 0, {}}; }
    static EngineEvent started(const QUuid &clipID, double duration) { return {Kind::Started, clipID, duration, {}}; }
    static EngineEvent failed(const QUuid &clipID, const QString &message)
    {
        return {Kind::Failed, clipID, 0, message};
    }
    static EngineEvent deviceUnavailable() { return {Kind::DeviceUnavailable, {}, 0, {}}; }

    friend bool operator==(const EngineEvent &, const EngineEvent &) = default;
};
Q_DECLARE_METATYPE(EngineEvent)

QString describe(const EngineEvent &event);

// An engine operation that failed; what() is the description shown after the session's prefix
// ("Could not open this clip: ", "Could not open audio output: ").
class AudioEngineError : public std::runtime_error
{
public:
    enum class Domain {
        File,        // the clip's file could not be opened or read
        SoundServer, // no sound server could be reached, or the output stream could not start
        Device,      // the chosen output device refused the stream; code is the libpulse error code
    };

    AudioEngineError(Domain domain, int code, const QString &description)
        : std::runtime_error(description.toStdString()), m_domain(domain), m_code(code)
    {
    }

    Domain domain() const { return m_domain; }
    int code() const { return m_code; }
    QString description() const { return QString::fromStdString(what()); }

private:
    Domain m_domain;
    int m_code;
};

// Thrown by a load whose caller cancelled its future before the engine began it.
class EngineLoadCancelled : public std::runtime_error
{
public:
    EngineLoadCancelled() : std::runtime_error("load cancelled") {}
};
