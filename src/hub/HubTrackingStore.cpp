#include "hub/HubTrackingStore.h"

#include "hub/HubJson.h"
#include "hub/HubToken.h"
#include "platform/AppPaths.h"
#include "platform/FileCoordination.h"
#include "platform/LogCategories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <algorithm>
#include <qcoro/qcorosignal.h>

HubTrackingStore::HubTrackingStore(const std::optional<QString> &storagePath, const QUrl &hubWebAddress,
                                   QObject *parent)
    : QObject(parent),
      m_storagePath(storagePath.value_or(QDir(appSupportDirectory()).filePath(QString::fromLatin1(kStateFileName)))),
      m_hubWebAddress(hubWebAddress), m_status(HubMessages::notConnected)
{
    load();
}

HubTrackingStore::~HubTrackingStore() = default;

bool HubTrackingStore::isHeaderSafe(const QString &token)
{
    return std::all_of(token.begin(), token.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

void HubTrackingStore::load()
{
    QFile file(m_storagePath);
    if (!file.exists())
        return;
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw HubFailure(file.errorString());
        m_local = HubJson::decodeLocalState(file.readAll());
    } catch (const HubFailure &failure) {
        // The damaged file stays as it is for the operator to restore; nothing is written this run.
        qCWarning(lcHub, "hub state unreadable %s", qPrintable(failure.text()));
        m_local = HubLocalState();
        m_loadFailed = true;
        m_persistenceError = HubMessages::loadFailed;
        m_status = HubMessages::loadFailed;
        return;
    }
    if (m_local.connection)
        m_status = m_local.pending.isEmpty() ? HubMessages::readyToSync : HubMessages::waiting(m_local.pending.size());
}

bool HubTrackingStore::saveLocalState()
{
    if (m_loadFailed)
        return false;
    QString error;
    const QString folder = QFileInfo(m_storagePath).absolutePath();
    const bool saved =
        QDir().mkpath(folder) && writeFileAtomically(m_storagePath, HubJson::encode(m_local), &error, 0600);
    if (!saved) {
        qCWarning(lcHub, "hub state write failed %s", qPrintable(error));
        setPersistenceError(HubMessages::saveFailed);
        setStatus(HubMessages::saveFailed);
        return false;
    }
    setPersistenceError(std::nullopt);
    return true;
}

void HubTrackingStore::setStatus(const QString &status)
{
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void HubTrackingStore::setSyncing(bool syncing)
{
    if (m_syncing == syncing)
        return;
    m_syncing = syncing;
    Q_EMIT syncingChanged();
}

void HubTrackingStore::setPersistenceError(const std::optional<QString> &error)
{
    if (m_persistenceError == error)
        return;
    m_persistenceError = error;
    Q_EMIT persistenceErrorChanged();
}

void HubTrackingStore::recordPlay(const ResolvedClip &clip, const QDateTime &startedAt)
{
    if (!m_local.connection)
        return;
    HubPlay play;
    play.id = QUuid::createUuid();
    play.collectionId = m_local.connection->collectionId;
    play.recordingId = clip.record.recordingID.value_or(clip.record.id);
    play.entryId = clip.record.id;
    play.eventId = m_local.selectedEventId;
    play.title = clipDisplayTitle(clip.record);
    play.filename = clip.record.filename;
    play.tags = clip.record.tags;
    play.startedAt = startedAt;
    play.mode = m_local.selectedEventId ? QStringLiteral("performance") : QStringLiteral("rehearsal");
    play.source = QStringLiteral("bell_wick");

    m_local.pending.append(play);
    m_local.recent.append(play);
    if (m_local.recent.size() > kRecentLimit)
        m_local.recent.remove(0, m_local.recent.size() - kRecentLimit);
    Q_EMIT localChanged();

    if (!saveLocalState())
        return;
    setStatus(HubMessages::waiting(m_local.pending.size()));
    // From the event loop, not inside the playback session's callback: the run reads the keyring.
    QTimer::singleShot(0, this, [this] { syncPending(); });
}

void HubTrackingStore::startAutoSync()
{
    if (m_timer)
        return;
    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(m_syncInterval);
    // The timer dies with the store, so its ticks never reach a store that is gone.
    QObject::connect(m_timer.get(), &QTimer::timeout, this, [this] { syncPending(); });
    m_timer->start();
    QTimer::singleShot(0, this, [this] { refreshEvents(); });
}

QCoro::Task<> HubTrackingStore::syncPending()
{
    if (!m_local.connection || m_syncing || m_loadFailed)
        co_return;
    setSyncing(true);
    if (!saveLocalState()) {
        setSyncing(false);
        co_return;
    }
    const QPointer<HubTrackingStore> self(this);
    while (true) {
        if (m_local.pending.isEmpty()) {
            setStatus(HubMessages::nothingWaiting);
            setSyncing(false);
            co_return;
        }
        const HubPlay play = m_local.pending.first();
        std::optional<QString> failure;
        try {
            const std::optional<QByteArray> body = HubJson::encode(play);
            QCoro::Task<QByteArray> posting = hubRequest(QStringLiteral("/v1/plays"), "POST", body);
            const QByteArray answer = co_await posting;
            if (!self)
                co_return;
            if (HubJson::decodeAcknowledgment(answer).id != play.id)
                throw HubError(HubMessages::notConfirmed);
        } catch (const HubFailure &error) {
            failure = error.text();
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
        if (!self)
            co_return;
        if (failure) {
            qCInfo(lcHub, "sync stopped %s", qPrintable(*failure));
            setStatus(HubMessages::waiting(m_local.pending.size()) + QLatin1Char(' ') + *failure);
            setSyncing(false);
            co_return;
        }
        // Matched by id: plays recorded while the request was in flight stay pending.
        const QList<HubPlay> before = m_local.pending;
        m_local.pending.removeIf([&play](const HubPlay &pending) { return pending.id == play.id; });
        Q_EMIT localChanged();
        if (!saveLocalState()) {
            m_local.pending = before;
            Q_EMIT localChanged();
            setSyncing(false);
            co_return;
        }
    }
}

QCoro::Task<QByteArray> HubTrackingStore::hubRequest(QString path, QByteArray method, std::optional<QByteArray> body,
                                                     std::optional<HubConnection> connectionOverride,
                                                     std::optional<QString> tokenOverride)
{
    const std::optional<HubConnection> connection = connectionOverride ? connectionOverride : m_local.connection;
    if (!connection)
        throw HubError(HubMessages::reconnect);
    const std::optional<QString> token =
        tokenOverride ? tokenOverride : (m_tokenReader ? m_tokenReader() : readHubToken());
    if (!token || token->isEmpty() || !isHeaderSafe(*token))
        throw HubError(HubMessages::reconnect);
    const QUrl relative(path, QUrl::StrictMode);
    const QUrl url = relative.isValid() ? connection->origin.resolved(relative) : QUrl();
    if (path.isEmpty() || !url.isValid() || url.isRelative())
        throw HubError(HubMessages::reconnect);

    QNetworkRequest request(url);
    request.setTransferTimeout(int(kRequestTimeout.count()));
    request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token->toUtf8());
    request.setRawHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
    if (method == "GET")
        body.reset();

    const QPointer<HubTrackingStore> self(this);
    QCoro::Task<TransportResponse> sending =
        m_transport ? m_transport(request, method, body) : sendThroughNetwork(request, method, body);
    const TransportResponse response = co_await sending;
    if (!self || !response.statusCode)
        throw HubError(HubMessages::invalidResponse);
    const int code = *response.statusCode;
    if (code >= 200 && code <= 299)
        co_return response.body;
    if (code == 401 || code == 403)
        throw HubError(HubMessages::accessNeedsAttention);
    if (code == 409)
        throw HubError(HubMessages::conflict);
    throw HubError(HubMessages::unavailable(code));
}

QCoro::Task<HubTrackingStore::TransportResponse>
HubTrackingStore::sendThroughNetwork(QNetworkRequest request, QByteArray method, std::optional<QByteArray> body)
{
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        // Redirects are not followed: the bearer token goes to the hub's own origin and nowhere else.
        m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    const QPointer<HubTrackingStore> self(this);
    QNetworkReply *reply =
        body ? m_network->sendCustomRequest(request, method, *body) : m_network->sendCustomRequest(request, method);
    auto finished = qCoro(reply, &QNetworkReply::finished);
    co_await finished;
    // A store going away aborts its replies; nothing of it may be touched then.
    if (!self)
        throw HubFailure(QStringLiteral("Operation canceled"));
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        co_return TransportResponse{reply->readAll(), status.toInt()};
    if (reply->error() != QNetworkReply::NoError)
        throw HubFailure(reply->errorString());
    co_return TransportResponse{reply->readAll(), std::nullopt};
}
