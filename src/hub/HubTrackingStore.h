#pragma once

#include "hub/HubTypes.h"
#include "model/LibraryTypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

// The playback-history hub store. While a connection is configured it turns every play start into a
// HubPlay, keeps the whole hub state in one JSON file ("kestrel-history.json" in the private
// application folder) and posts pending plays to the hub one at a time, oldest first. It also binds
// the store to a collection from a connection profile and fetches events and history.
// GUI thread only: every operation and every continuation after a co_await runs there; the
// `syncing` flag, not a lock, keeps sync runs from overlapping. No operation waits inside a nested
// event loop: keyring jobs, requests and state-file writes are awaited, and what an operation relies
// on (the connection, the pending plays' collection) is checked again after every await. The state
// file is encoded and written on the file queue; saves asked for while one is being written are
// written together once it is done. Tasks are awaited from named variables: g++ 12 destroys
// temporaries in a co_await's operand twice.
class HubTrackingStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    Q_PROPERTY(bool loadFailed READ loadFailed CONSTANT) // decided when the store is created

public:
    using Me = HubMe;
    using Acknowledgment = HubAcknowledgment;
    using Events = HubEvents;
    using History = HubHistoryResponse;

    // Reads the access token; none when none is stored. May throw HubFailure.
    using TokenReader = std::function<QCoro::Task<std::optional<QString>>()>;
    // Stores the access token. May throw HubFailure.
    using TokenWriter = std::function<QCoro::Task<>(QString token)>;
    // What the transport got back: the body and the HTTP status code (none: the answer was not HTTP).
    struct TransportResponse {
        QByteArray body;
        std::optional<int> statusCode;
    };
    // Sends one request (with its method and optional body). A network failure throws HubFailure with
    // the network layer's own description.
    using Transport = std::function<QCoro::Task<TransportResponse>(QNetworkRequest request, QByteArray method,
                                                                   std::optional<QByteArray> body)>;

    static constexpr std::chrono::milliseconds kSyncInterval{30000};
    static constexpr std::chrono::milliseconds kRequestTimeout{15000};
    static constexpr qsizetype kRecentLimit = 2000;
    // The largest answer the hub's default transport reads: a collection's events or one recording's
    // history are far smaller. A larger answer is cut off unread, as an invalid response.
    static constexpr qint64 kMaxResponseBytes = 4 * 1024 * 1024;
    static inline const char *kStateFileName = "kestrel-history.json";

    // storagePath none: the default state file in the private application folder. hubWebAddress is the
    // deployment's hub address; connection profiles are accepted only for its host (an empty address
    // accepts none). Loads the state file at once.
    explicit HubTrackingStore(const std::optional<QString> &storagePath = std::nullopt,
                              const QUrl &hubWebAddress = QUrl(), QObject *parent = nullptr);
    ~HubTrackingStore() override;

    // Observed state.
    const HubLocalState &local() const { return m_local; }
    const QHash<QUuid, QList<HubHistory>> &history() const { return m_history; }
    QString status() const { return m_status; }
    bool syncing() const { return m_syncing; }
    std::optional<QString> persistenceError() const { return m_persistenceError; }
    bool loadFailed() const { return m_loadFailed; }
    bool isConnected() const { return m_local.connection.has_value(); }
    // True while a save of the state file is on the file queue.
    bool isSaving() const { return m_writing || m_unwritten.has_value(); }

    QString storagePath() const { return m_storagePath; }
    QUrl hubWebAddress() const { return m_hubWebAddress; }
    bool autoSyncRunning() const { return m_timer != nullptr; }

    // Replaceable parts, so tests or another host can swap the keyring and the network.
    void setTokenReader(TokenReader reader) { m_tokenReader = std::move(reader); }
    void setTokenWriter(TokenWriter writer) { m_tokenWriter = std::move(writer); }
    void setTransport(Transport transport) { m_transport = std::move(transport); }
    // The automatic sync interval (30 s); set before startAutoSync().
    void setSyncInterval(std::chrono::milliseconds interval) { m_syncInterval = interval; }
    // How long one request of the default transport may take from start to end, however the server
    // sends its answer (15 s); a test may shorten it.
    void setRequestDeadline(std::chrono::milliseconds deadline) { m_requestDeadline = deadline; }
    // Tests only: also accept profiles whose origin has exactly this scheme, host and port. Only a
    // loopback origin (a fake hub on 127.0.0.1) is taken; anything else is ignored.
    void setLoopbackOriginForTesting(const QUrl &origin);

    // Records a play start of the clip while connected (nothing at all when not connected), saves
    // the state and starts a sync run.
    void recordPlay(const ResolvedClip &clip, const QDateTime &startedAt);
    // Starts the repeating sync timer and one immediate refreshEvents(), once.
    void startAutoSync();
    // Posts pending plays, oldest first, until none is left or one fails. Never throws.
    QCoro::Task<> syncPending();
    // Writes the state file atomically (mode 0600) on the file queue. False on failure (or while the
    // file that failed to load is being preserved).
    QCoro::Task<bool> saveLocalState();
    // Blocks until every save asked for so far is on disk (for quitting; never inside an operation).
    void waitForSaves();
    // One authorised JSON request to the hub; returns the body of a 2xx answer. Throws HubFailure.
    QCoro::Task<QByteArray> hubRequest(QString path, QByteArray method, std::optional<QByteArray> body = std::nullopt,
                                       std::optional<HubConnection> connectionOverride = std::nullopt,
                                       std::optional<QString> tokenOverride = std::nullopt);

    // Binds the store to the profile's collection (checks, "/v1/me", token, save, then refreshEvents()).
    // Throws HubFailure with the text to show.
    QCoro::Task<> connectProfile(HubConnectionProfile profile);
    // Starts connectProfile() from the event loop and calls done with none on success or the
    // failure's text; done is never called before startConnect() returns.
    void startConnect(const HubConnectionProfile &profile, std::function<void(std::optional<QString> error)> done);
    // Chooses the event of new plays (none: rehearsal) and saves.
    void selectEvent(const std::optional<QUuid> &eventId);
    // A sync run, then the collection's events. Never throws; failures go to the status.
    QCoro::Task<> refreshEvents();
    // The hub's history rows of one recording into history(). Never throws.
    QCoro::Task<> refreshHistory(QUuid recordingId);
    // The recent plays of one recording, newest first (stable for equal start times).
    QList<HubPlay> localPlays(const QUuid &recordingId) const;

    // Whether a profile's origin and token pass the checks of connecting (scheme, host, no user,
    // password, port, query or fragment, empty or "/" path, token beginning "ksh_" and holding no
    // white space or control characters, which would end up in the request's header).
    bool isAcceptableProfile(const HubConnectionProfile &profile) const;
    // The origin part of those checks; a stored connection's origin must pass it before its token
    // is sent anywhere.
    bool isAcceptableOrigin(const QUrl &origin) const;

    // The one-line status; besides the store's own operations, the settings view writes an import's
    // failure here.
    void setStatus(const QString &status);

Q_SIGNALS:
    void localChanged();
    void historyChanged();
    void statusChanged();
    void syncingChanged();
    void persistenceErrorChanged();
    // A write of the state file ended (see saveLocalState()).
    void saveFinished();

private:
    struct SaveEnd;

    void load();
    quint64 requestSave();
    void writeNextSnapshot();
    void saveDone(quint64 generation, bool saved, const QString &error);
    void resumeEndedSaveWaits();
    QCoro::Task<> afterRecording();
    QCoro::Task<QString> currentToken();
    QCoro::Task<> storeToken(const QString &token);
    // The status line with the count of held plays after it, when there are any.
    void setSyncStatus(const QString &line);
    static bool isHeaderSafe(const QString &token);
    static QCoro::Task<> runConnect(HubTrackingStore *store, HubConnectionProfile profile,
                                    std::function<void(std::optional<QString>)> done);
    void setSyncing(bool syncing);
    void setPersistenceError(const std::optional<QString> &error);
    QCoro::Task<TransportResponse> sendThroughNetwork(QNetworkRequest request, QByteArray method,
                                                      std::optional<QByteArray> body);

    QString m_storagePath;
    QUrl m_hubWebAddress;
    QUrl m_loopbackOrigin;
    HubLocalState m_local;
    QHash<QUuid, QList<HubHistory>> m_history;
    QString m_status;
    bool m_syncing = false;
    std::optional<QString> m_persistenceError;
    bool m_loadFailed = false;
    TokenReader m_tokenReader;
    TokenWriter m_tokenWriter;
    Transport m_transport;
    std::chrono::milliseconds m_syncInterval = kSyncInterval;
    std::unique_ptr<QTimer> m_timer;
    QNetworkAccessManager *m_network = nullptr;
    std::chrono::milliseconds m_requestDeadline = kRequestTimeout;
    // Saving: the newest generation asked for, the newest written (with its outcome), whether a
    // write is on the file queue, and the state to write after it.
    quint64 m_saveRequested = 0;
    quint64 m_saveCompleted = 0;
    bool m_lastSaveOk = true;
    bool m_writing = false;
    std::optional<HubLocalState> m_unwritten;
    // The saves waiting for a write to end (each in its suspended coroutine until resumed).
    std::vector<SaveEnd *> m_saveWaits;
};
