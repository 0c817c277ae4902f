#pragma once

#include "soundserver/OutputDevices.h"
#include "soundserver/PulseConnection.h"

#include <QMutex>

#include <chrono>
#include <memory>

struct pa_context;
struct pa_sink_info;
struct pa_server_info;

// The sound server's sink list and default sink, kept current by a subscription to sink and server
// changes. The whole list is read once per connection; after that each change event is applied on its
// own: a removed sink leaves the list as its event arrives, and only a new or changed sink is read
// again. (Reading every sink at each change made the server ask each of them for its latency just as
// a playing stream's sink went away, and the output's own requests waited behind that.) The first read
// waits (at most a second) for the first list; later reads never wait, and a lost or absent server is
// retried in the background at most once a second.
// Thread: read from any thread; the list is filled on libpulse's main-loop thread.
class PulseDeviceMonitor final : public OutputDeviceDirectory {
public:
    PulseDeviceMonitor();
    ~PulseDeviceMonitor() override;

    QList<OutputDeviceInfo> outputDevices() override;
    std::optional<QString> defaultOutputUID() override;

    // Sinks the way the directory lists them: fallbacks for a missing name or description, and
    // sinks without channels left out.
    static std::optional<OutputDeviceInfo> deviceFromSink(const QString &name, const QString &description,
                                                          quint32 index, int channels);

private:
    void ensureWatching();
    void subscribe();
    void applyChange(unsigned eventType, quint32 index);
    void readAllSinks();
    void readSink(quint32 index);
    void readServer();
    void forgetSink(quint32 index);
    void serverLost();
    static void sinkListed(pa_context *, const pa_sink_info *info, int eol, void *self);
    static void sinkRead(pa_context *, const pa_sink_info *info, int eol, void *self);
    static void serverRead(pa_context *, const pa_server_info *info, void *self);

    std::unique_ptr<PulseConnection> m_connection;
    QMutex m_mutex;
    QList<OutputDeviceInfo> m_devices;
    std::optional<QString> m_defaultUID;
    bool m_haveDevices = false;
    bool m_haveDefault = false;
    bool m_firstAttemptDone = false;
    std::chrono::steady_clock::time_point m_lastAttempt;

    // Main-loop thread: the whole list being assembled.
    QList<OutputDeviceInfo> m_listing;
};
