#pragma once

#include "model/LibraryTypes.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

// One event of the connected hub collection.
struct HubEvent {
    QUuid id;
    QString name;
    friend bool operator==(const HubEvent &, const HubEvent &) = default;
};

// The configured hub connection.
struct HubConnection {
    QUrl baseURL;
    QString collectionId;
    friend bool operator==(const HubConnection &, const HubConnection &) = default;
};

// The hub's local state as the main window reads it.
struct HubLocalState {
    std::optional<HubConnection> connection;
    std::optional<QUuid> selectedEventId; // none: rehearsal
    QList<HubEvent> events;
    friend bool operator==(const HubLocalState &, const HubLocalState &) = default;
};

// The playback-history hub store. This first version has no connection profile import yet, so it
// never holds a connection and records nothing; its timer and operations keep the shape the
// application and the main window call. GUI thread only.
class HubTrackingStore : public QObject
{
    Q_OBJECT
public:
    static constexpr int kSyncIntervalMs = 30000;

    // None: the default state file "kestrel-history.json" in the private application folder.
    explicit HubTrackingStore(const std::optional<QString> &storagePath = std::nullopt, QObject *parent = nullptr);

    const HubLocalState &local() const { return m_local; }
    QString status() const { return m_status; }
    bool syncing() const { return m_syncing; }
    std::optional<QString> persistenceError() const { return m_persistenceError; }
    QString storagePath() const { return m_storagePath; }
    bool autoSyncRunning() const { return m_syncTimer != nullptr; }
    int playsRecorded() const { return m_playsRecorded; }

    // Records a play start while a connection is configured; without one nothing is recorded.
    void recordPlay(const ResolvedClip &clip, const QDateTime &startedAt);
    // Starts the 30-second sync timer and one sync now, unless the timer already runs.
    void startAutoSync();
    void selectEvent(const std::optional<QUuid> &eventId);
    void refreshEvents();
    void sync();

Q_SIGNALS:
    void localChanged();
    void statusChanged();
    void syncingChanged();

private:
    QString m_storagePath;
    HubLocalState m_local;
    QString m_status;
    bool m_syncing = false;
    std::optional<QString> m_persistenceError;
    std::unique_ptr<QTimer> m_syncTimer;
    int m_playsRecorded = 0;
};
