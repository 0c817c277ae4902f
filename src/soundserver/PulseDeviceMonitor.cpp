#include "soundserver/PulseDeviceMonitor.h"

#include "platform/LogCategories.h"

#include <pulse/pulseaudio.h>

namespace {
constexpr int kFirstListTimeoutMs = 1000;
constexpr auto kRetryInterval = std::chrono::seconds(1);
} // namespace

PulseDeviceMonitor::PulseDeviceMonitor() : m_connection(std::make_unique<PulseConnection>("Bellwick devices"))
{
    m_connection->setReadyHandler([this] {
        subscribe();
        refresh();
    });
    m_connection->setFailureHandler([this] { serverLost(); });
}

PulseDeviceMonitor::~PulseDeviceMonitor()
{
    m_connection.reset();
}

std::optional<OutputDeviceInfo> PulseDeviceMonitor::deviceFromSink(const QString &name, const QString &description,
                                                                   quint32 index, int channels)
{
    if (channels <= 0)
        return std::nullopt;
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
        if (m_haveList || (m_firstAttemptDone && now - m_lastAttempt < kRetryInterval))
            return;
        first = !m_firstAttemptDone;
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
            QMutexLocker listLock(&m_mutex);
            return m_haveList;
        },
        kFirstListTimeoutMs);
}

void PulseDeviceMonitor::subscribe()
{
    pa_context *context = m_connection->context();
    pa_context_set_subscribe_callback(
        context,
        [](pa_context *, pa_subscription_event_type_t, uint32_t, void *self) {
            static_cast<PulseDeviceMonitor *>(self)->refresh();
        },
        this);
    const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
    if (pa_operation *operation = pa_context_subscribe(context, mask, nullptr, nullptr))
        pa_operation_unref(operation);
}

void PulseDeviceMonitor::refresh()
{
    if (m_pendingReplies > 0) {
        m_refreshAgain = true; // a change arrived while a list was on its way: read again after it
        return;
    }
    pa_context *context = m_connection->context();
    if (!context)
        return;
    m_pendingDevices.clear();
    m_pendingDefault.reset();
    m_pendingReplies = 2;
    if (pa_operation *operation = pa_context_get_sink_info_list(context, &PulseDeviceMonitor::sinkListed, this))
        pa_operation_unref(operation);
    else
        --m_pendingReplies;
    if (pa_operation *operation = pa_context_get_server_info(context, &PulseDeviceMonitor::serverListed, this))
        pa_operation_unref(operation);
    else
        --m_pendingReplies;
}

void PulseDeviceMonitor::sinkListed(pa_context *, const pa_sink_info *info, int eol, void *self)
{
    auto *monitor = static_cast<PulseDeviceMonitor *>(self);
    if (eol == 0 && info) {
        if (auto device = deviceFromSink(QString::fromUtf8(info->name ? info->name : ""),
                                         QString::fromUtf8(info->description ? info->description : ""), info->index,
                                         info->channel_map.channels))
            monitor->m_pendingDevices.append(*device);
        return;
    }
    --monitor->m_pendingReplies;
    monitor->publishIfComplete();
}

void PulseDeviceMonitor::serverListed(pa_context *, const pa_server_info *info, void *self)
{
    auto *monitor = static_cast<PulseDeviceMonitor *>(self);
    if (info && info->default_sink_name && *info->default_sink_name)
        monitor->m_pendingDefault = QString::fromUtf8(info->default_sink_name);
    --monitor->m_pendingReplies;
    monitor->publishIfComplete();
}

void PulseDeviceMonitor::publishIfComplete()
{
    if (m_pendingReplies > 0)
        return;
    {
        QMutexLocker lock(&m_mutex);
        m_devices = m_pendingDevices;
        m_defaultUID = m_pendingDefault;
        m_haveList = true;
    }
    m_connection->signal();
    if (m_refreshAgain) {
        m_refreshAgain = false;
        refresh();
    }
}

void PulseDeviceMonitor::serverLost()
{
    QMutexLocker lock(&m_mutex);
    m_devices.clear();
    m_defaultUID.reset();
    m_haveList = false;
    m_pendingReplies = 0;
    m_refreshAgain = false;
}
