/*
 * Caches the server's sinks and default sink name, so that a read ends by copying what is known
 * under m_mutex. The first read connects and waits; later ones, while something is missing, only
 * start a connection. Once the context is ready, its handler subscribes and asks for everything,
 * and the replies and change events fill the cache on the main-loop thread. Losing the server
 * empties the cache until a later read reconnects.
 */
#include "soundserver/PulseDeviceMonitor.h"

#include "platform/LogCategories.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

namespace {
// Applies to connecting and to the first replies separately, so the first read can take about two
// seconds.
constexpr int kFirstListTimeoutMs = 1000;
constexpr auto kRetryInterval = std::chrono::seconds(1);

// The list stays in the order of the sinks' indexes, the order the server lists them in.
void putInIndexOrder(QList<OutputDeviceInfo> &devices, const OutputDeviceInfo &device)
{
    // Finds the first index not below the new one: with 1, 4 and 7 listed, 4 is replaced, 5 goes
    // before 7 and 9 goes last.
    const auto place = std::find_if(devices.begin(), devices.end(), [&](const OutputDeviceInfo &listed) {
        return listed.audioDeviceID >= device.audioDeviceID;
    });
    if (place != devices.end() && place->audioDeviceID == device.audioDeviceID)
        *place = device;
    else
        devices.insert(place, device);
}
} // namespace

PulseDeviceMonitor::PulseDeviceMonitor() : m_connection(std::make_unique<PulseConnection>("Bellwick devices"))
{
    m_connection->setReadyHandler([this] {
        // Subscribing first means that a change during the reads below still sends an event. All
        // three steps are repeated for each new context.
        subscribe();
        readAllSinks();
        readServer();
    });
    m_connection->setFailureHandler([this] { serverLost(); });
}

PulseDeviceMonitor::~PulseDeviceMonitor()
{
    // Stops the main-loop thread while the mutex and lists its callbacks use still exist; as the
    // first member, the connection would otherwise be destroyed last.
    m_connection.reset();
}

std::optional<OutputDeviceInfo> PulseDeviceMonitor::deviceFromSink(const QString &name, const QString &description,
                                                                   quint32 index, int channels)
{
    if (channels <= 0)
        return std::nullopt;
    // Index 3 with neither string gives "id-3" and "Device 3".
    return OutputDeviceInfo{name.isEmpty() ? QStringLiteral("id-%1").arg(index) : name,
                            description.isEmpty() ? QStringLiteral("Device %1").arg(index) : description, index};
}

QList<OutputDeviceInfo> PulseDeviceMonitor::outputDevices()
{
    ensureWatching();
    QMutexLocker lock(&m_mutex);
    return m_devices;
}

std::optional<QString> PulseDeviceMonitor::defaultOutputUID()
{
    ensureWatching();
    QMutexLocker lock(&m_mutex);
    return m_defaultUID;
}

void PulseDeviceMonitor::ensureWatching()
{
    bool first = false;
    {
        QMutexLocker lock(&m_mutex);
        const auto now = std::chrono::steady_clock::now();
        // After an attempt at 10.0 s, a call at 10.4 s returns with what is known, and one at 11.0
        // s tries again.
        if ((m_haveDevices && m_haveDefault) || (m_firstAttemptDone && now - m_lastAttempt < kRetryInterval))
            return;
        first = !m_firstAttemptDone;
        // Set before the mutex is released, so only one thread takes the waiting path; it is never
        // reset, so a reconnect does not block a reader.
        m_firstAttemptDone = true;
        m_lastAttempt = now;
    }
    if (!first) {
        m_connection->beginConnect();
        return;
    }
    int code = 0;
    QString error;
    if (!m_connection->ensureConnected(kFirstListTimeoutMs, &code, &error)) {
        qCInfo(lcAudio) << "no output devices:" << error;
        return;
    }
    PulseConnection::Locker lock(*m_connection);
    m_connection->waitUntil(
        [this] {
            // The callbacks take m_mutex with the main-loop lock held, so it must not be held when
            // the connection is called; the block above releases it first.
            QMutexLocker listLock(&m_mutex);
            return m_haveDevices && m_haveDefault;
        },
        kFirstListTimeoutMs);
}

void PulseDeviceMonitor::subscribe()
{
    pa_context *context = m_connection->context();
    pa_context_set_subscribe_callback(
        context,
        [](pa_context *, pa_subscription_event_type_t type, uint32_t index, void *self) {
            static_cast<PulseDeviceMonitor *>(self)->applyChange(type, index);
        },
        this);
    const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
    // Only this reference is dropped; libpulse keeps its own until the request ends.
    if (pa_operation *operation = pa_context_subscribe(context, mask, nullptr, nullptr))
        pa_operation_unref(operation);
}

// Every step here gives the same list whichever order the events and the replies cross in: the server
// answers one connection in order, a read of a sink that has gone fails, a sink read again replaces
// its entry, and forgetting a sink that is not listed does nothing.
void PulseDeviceMonitor::applyChange(unsigned eventType, quint32 index)
{
    const unsigned facility = eventType & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned kind = eventType & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
        readServer();
    else if (facility == PA_SUBSCRIPTION_EVENT_SINK && kind == PA_SUBSCRIPTION_EVENT_REMOVE)
        forgetSink(index);
    else if (facility == PA_SUBSCRIPTION_EVENT_SINK)
        readSink(index);
}

void PulseDeviceMonitor::readAllSinks()
{
    m_listing.clear();
    if (pa_operation *operation =
            pa_context_get_sink_info_list(m_connection->context(), &PulseDeviceMonitor::sinkListed, this))
        pa_operation_unref(operation);
}

void PulseDeviceMonitor::readSink(quint32 index)
{
    if (pa_operation *operation =
            pa_context_get_sink_info_by_index(m_connection->context(), index, &PulseDeviceMonitor::sinkRead, this))
        pa_operation_unref(operation);
}

void PulseDeviceMonitor::readServer()
{
    if (pa_operation *operation =
            pa_context_get_server_info(m_connection->context(), &PulseDeviceMonitor::serverRead, this))
        pa_operation_unref(operation);
}

void PulseDeviceMonitor::forgetSink(quint32 index)
{
    // m_mutex is not recursive, so a caller must not hold it already.
    QMutexLocker lock(&m_mutex);
    m_devices.removeIf([&](const OutputDeviceInfo &device) { return device.audioDeviceID == index; });
}

namespace {
std::optional<OutputDeviceInfo> deviceFromInfo(const pa_sink_info &info)
{
    return PulseDeviceMonitor::deviceFromSink(QString::fromUtf8(info.name ? info.name : ""),
                                              QString::fromUtf8(info.description ? info.description : ""),
                                              info.index, info.channel_map.channels);
}
} // namespace

void PulseDeviceMonitor::sinkListed(pa_context *, const pa_sink_info *info, int eol, void *self)
{
    auto *monitor = static_cast<PulseDeviceMonitor *>(self);
    if (eol == 0 && info) {
        if (auto device = deviceFromInfo(*info))
            putInIndexOrder(monitor->m_listing, *device);
        return;
    }
    {
        QMutexLocker lock(&monitor->m_mutex);
        // Published in one step, so readers do not see a half-built list.
        monitor->m_devices = monitor->m_listing;
        monitor->m_haveDevices = true;
    }
    monitor->m_listing.clear();
    monitor->m_connection->signal();
}

void PulseDeviceMonitor::sinkRead(pa_context *, const pa_sink_info *info, int eol, void *self)
{
    auto *monitor = static_cast<PulseDeviceMonitor *>(self);
    if (eol != 0 || !info)
        return; // the end of the reply, or the sink went before it could be read
    const std::optional<OutputDeviceInfo> device = deviceFromInfo(*info);
    // A listed sink that has lost its channels is taken out, just as a full read would leave it
    // out.
    if (!device) {
        monitor->forgetSink(info->index);
        return;
    }
    QMutexLocker lock(&monitor->m_mutex);
    putInIndexOrder(monitor->m_devices, *device);
}

void PulseDeviceMonitor::serverRead(pa_context *, const pa_server_info *info, void *self)
{
    auto *monitor = static_cast<PulseDeviceMonitor *>(self);
    {
        QMutexLocker lock(&monitor->m_mutex);
        if (info && info->default_sink_name && *info->default_sink_name)
            monitor->m_defaultUID = QString::fromUtf8(info->default_sink_name);
        else
            monitor->m_defaultUID.reset();
        // Set even without a default sink: the question is answered, so ensureWatching stops
        // waiting and retrying for it.
        monitor->m_haveDefault = true;
    }
    monitor->m_connection->signal();
}

void PulseDeviceMonitor::serverLost()
{
    QMutexLocker lock(&m_mutex);
    m_devices.clear();
    m_defaultUID.reset();
    // With these cleared, the next read outside the retry interval starts connecting again.
    m_haveDevices = false;
    m_haveDefault = false;
    m_listing.clear();
}
