#include "hub/HubTrackingStore.h"

#include "platform/AppPaths.h"

#include <QDir>

HubTrackingStore::HubTrackingStore(const std::optional<QString> &storagePath, QObject *parent)
    : QObject(parent),
      m_storagePath(storagePath.value_or(QDir(appSupportDirectory()).filePath(QStringLiteral("kestrel-history.json"))))
{
}

void HubTrackingStore::recordPlay(const ResolvedClip &, const QDateTime &)
{
    if (!m_local.connection)
        return;
    ++m_playsRecorded;
    sync();
}

void HubTrackingStore::startAutoSync()
{
    if (m_syncTimer)
        return;
    m_syncTimer = std::make_unique<QTimer>();
    m_syncTimer->setInterval(kSyncIntervalMs);
    connect(m_syncTimer.get(), &QTimer::timeout, this, &HubTrackingStore::sync);
    m_syncTimer->start();
    QTimer::singleShot(0, this, &HubTrackingStore::sync);
}

void HubTrackingStore::selectEvent(const std::optional<QUuid> &eventId)
{
    if (m_local.selectedEventId == eventId)
        return;
    m_local.selectedEventId = eventId;
    Q_EMIT localChanged();
}

void HubTrackingStore::refreshEvents()
{
    // Events come from the connected collection; without a connection there is nothing to ask.
}

void HubTrackingStore::sync()
{
    // Nothing is pending while no connection can be configured.
}
