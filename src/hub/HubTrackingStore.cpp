#include "hub/HubTrackingStore.h"

#include "hub/HubJson.h"
#include "hub/HubToken.h"
#include "platform/AppPaths.h"
#include "platform/FileCoordination.h"
#include "platform/LogCategories.h"
#include "platform/ReplyDeadline.h"
#include "platform/ReplySizeLimit.h"
#include "platform/SerialQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <algorithm>
#include <coroutine>
#include <qcoro/qcorosignal.h>

HubTrackingStore::HubTrackingStore(const std::optional<QString> &storagePath, const QUrl &hubWebAddress,
                                   QObject *parent)
    : QObject(parent),
      m_storagePath(storagePath.value_or(QDir(appSupportDirectory()).filePath(QString::fromLatin1(kStateFileName)))),
      m_hubWebAddress(hubWebAddress), m_status(HubMessages::notConnected)
{
    load();
}

HubTrackingStore::~HubTrackingStore()
{
    waitForSaves();
}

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
    if (m_local.connection) {
        setSyncStatus(m_local.pending.isEmpty() ? HubMessages::readyToSync
                                                : HubMessages::waiting(m_local.pending.size()));
    }
}

quint64 HubTrackingStore::requestSave()
{
    // Only the newest state matters: saves asked for while a write runs are written together after it.
    m_unwritten = m_local;
    ++m_saveRequested;
    if (!m_writing)
        writeNextSnapshot();
    return m_saveRequested;
}

void HubTrackingStore::writeNextSnapshot()
{
    if (!m_unwritten)
        return;
    m_writing = true;
    const quint64 generation = m_saveRequested;
    const QString path = m_storagePath;
    const QPointer<HubTrackingStore> self(this);
    // The copy shares its lists with the store; encoding it on the file queue keeps the GUI thread free.
    ioQueue().post([self, path, snapshot = *std::exchange(m_unwritten, std::nullopt), generation] {
        QString error;
        const bool saved = QDir().mkpath(QFileInfo(path).absolutePath()) &&
                           writeFileAtomically(path, HubJson::encode(snapshot), &error, 0600);
        if (self)
            QMetaObject::invokeMethod(
                self.data(), [self, generation, saved, error] { self->saveDone(generation, saved, error); },
                Qt::QueuedConnection);
    });
}

void HubTrackingStore::saveDone(quint64 generation, bool saved, const QString &error)
{
    m_writing = false;
    m_saveCompleted = generation;
    m_lastSaveOk = saved;
    if (saved) {
        setPersistenceError(std::nullopt);
    } else {
        qCWarning(lcHub, "hub state write failed %s", qPrintable(error));
        setPersistenceError(HubMessages::saveFailed);
        setStatus(HubMessages::saveFailed);
    }
    writeNextSnapshot();
    Q_EMIT saveFinished();
    resumeEndedSaveWaits();
}

// Suspends a save until the write of its generation, or of a later one, has ended. The store resumes
// it once, from saveDone(); a store that goes away first never resumes it, and nothing of it is
// touched again. (A queued wait on saveFinished could be told twice when the next write ended before
// the first notice came in, and the second notice reached a wait that was already over.)
struct HubTrackingStore::SaveEnd {
    HubTrackingStore *store;
    quint64 generation;
    std::coroutine_handle<> waiting;

    bool await_ready() const noexcept { return store->m_saveCompleted >= generation; }
    void await_suspend(std::coroutine_handle<> coroutine)
    {
        waiting = coroutine;
        store->m_saveWaits.push_back(this);
    }
    void await_resume() const noexcept {}
};

void HubTrackingStore::resumeEndedSaveWaits()
{
    // Taken out first, so that each is resumed once, and a resumed save may start a wait of its own.
    std::vector<SaveEnd *> ended;
    std::erase_if(m_saveWaits, [this, &ended](SaveEnd *wait) {
        if (wait->generation > m_saveCompleted)
            return false;
        ended.push_back(wait);
        return true;
    });
    const QPointer<HubTrackingStore> self(this);
    for (SaveEnd *wait : ended) {
        if (!self)
            return;
        wait->waiting.resume();
    }
}

QCoro::Task<bool> HubTrackingStore::saveLocalState()
{
    if (m_loadFailed)
        co_return false;
    // Named: GCC 12 may destroy a temporary made inside a co_await expression twice.
    SaveEnd written{this, requestSave(), {}};
    co_await written;
    co_return m_lastSaveOk;
}

void HubTrackingStore::waitForSaves()
{
    if (!m_writing)
        return;
    // The write under way ends first; then whatever was asked for after it is written as well.
    ioQueue().drain();
    if (m_unwritten) {
        const HubLocalState last = *std::exchange(m_unwritten, std::nullopt);
        const QString path = m_storagePath;
        ioQueue().post([path, last] {
            QString error;
            if (!writeFileAtomically(path, HubJson::encode(last), &error, 0600))
                qCWarning(lcHub, "hub state write failed %s", qPrintable(error));
        });
        ioQueue().drain();
    }
}

void HubTrackingStore::setStatus(const QString &status)
{
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void HubTrackingStore::setSyncStatus(const QString &line)
{
    if (m_local.held.isEmpty())
        setStatus(line);
    else
        setStatus(line + QLatin1Char(' ') + HubMessages::held(m_local.held.size()));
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
    afterRecording();
}

QCoro::Task<> HubTrackingStore::afterRecording()
{
    const QPointer<HubTrackingStore> self(this);
    auto saving = saveLocalState();
    if (!co_await saving || !self)
        co_return;
    setSyncStatus(HubMessages::waiting(m_local.pending.size()));
    QCoro::Task<> syncing = syncPending();
    co_await syncing;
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

QCoro::Task<QString> HubTrackingStore::currentToken()
{
    auto reading = m_tokenReader ? m_tokenReader() : readHubToken();
    const std::optional<QString> token = co_await reading;
    if (!token || token->isEmpty() || !isHeaderSafe(*token))
        throw HubError(HubMessages::reconnect);
    co_return *token;
}

QCoro::Task<> HubTrackingStore::storeToken(const QString &token)
{
    auto writing = m_tokenWriter ? m_tokenWriter(token) : writeHubToken(token);
    co_await writing;
}

QCoro::Task<> HubTrackingStore::syncPending()
{
    if (!m_local.connection || m_syncing || m_loadFailed)
        co_return;
    setSyncing(true);
    const QPointer<HubTrackingStore> self(this);
    // A save that failed earlier is tried again first: nothing is posted that could not be kept.
    if (m_persistenceError) {
        auto saving = saveLocalState();
        const bool saved = co_await saving;
        if (!self)
            co_return;
        if (!saved) {
            setSyncing(false);
            co_return;
        }
    }
    while (true) {
        if (m_local.pending.isEmpty() || !m_local.connection) {
            setSyncStatus(HubMessages::nothingWaiting);
            setSyncing(false);
            co_return;
        }
        std::optional<HubPlay> play;
        std::optional<QString> failure;
        std::optional<int> refusedForGood;
        try {
            auto reading = currentToken();
            const QString token = co_await reading;
            if (!self)
                co_return;
            // Taken after the await: the connection and the queue may have changed meanwhile, and a
            // play is only ever posted to the collection it was recorded in.
            if (m_local.pending.isEmpty() || !m_local.connection)
                continue;
            play = m_local.pending.first();
            if (play->collectionId != m_local.connection->collectionId)
                throw HubError(HubMessages::syncBeforeChangingCollections);
            const std::optional<QByteArray> body = HubJson::encode(*play);
            QCoro::Task<QByteArray> posting =
                hubRequest(QStringLiteral("/v1/plays"), "POST", body, std::nullopt, token);
            const QByteArray answer = co_await posting;
            if (!self)
                co_return;
            if (HubJson::decodeAcknowledgment(answer).id != play->id)
                throw HubError(HubMessages::notConfirmed);
        } catch (const HubRefusal &refusal) {
            failure = refusal.text();
            if (refusal.isFinal())
                refusedForGood = refusal.status();
        } catch (const HubFailure &error) {
            failure = error.text();
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
        if (!self)
            co_return;
        if (failure && !refusedForGood) {
            qCInfo(lcHub, "sync stopped %s", qPrintable(*failure));
            setSyncStatus(HubMessages::waiting(m_local.pending.size()) + QLatin1Char(' ') + *failure);
            setSyncing(false);
            co_return;
        }
        // Matched by id: plays recorded while the request was in flight stay pending.
        const QUuid posted = play->id;
        const auto removed = m_local.pending.removeIf([posted](const HubPlay &p) { return p.id == posted; });
        if (refusedForGood && removed > 0) {
            qCWarning(lcHub, "play held after status %d", *refusedForGood);
            m_local.held.append(HubHeldPlay{*play, *refusedForGood});
        }
        Q_EMIT localChanged();
        // Written on the file queue while the next play goes out (saves meanwhile are written
        // together). An acknowledged play leaves the queue even when its save fails: posting it again
        // would count it twice; the next save that succeeds records its removal. A failed save stops
        // the run.
        saveLocalState();
        if (!m_lastSaveOk) {
            setSyncing(false);
            co_return;
        }
    }
}

QCoro::Task<QByteArray> HubTrackingStore::hubRequest(QString path, QByteArray method, std::optional<QByteArray> body,
                                                     std::optional<HubConnection> connectionOverride,
                                                     std::optional<QString> tokenOverride)
{
    const QPointer<HubTrackingStore> self(this);
    QString token;
    if (tokenOverride) {
        token = *tokenOverride;
        if (token.isEmpty() || !isHeaderSafe(token))
            throw HubError(HubMessages::reconnect);
    } else {
        auto reading = currentToken();
        token = co_await reading;
        if (!self)
            throw HubError(HubMessages::reconnect);
    }
    // The connection as it is now, after the keyring answered. One read back from the state file is
    // held to the rules of a profile before the token goes anywhere near it.
    const std::optional<HubConnection> connection = connectionOverride ? connectionOverride : m_local.connection;
    if (!connection ||
        (!connectionOverride && (!connection->originWrittenExactly || !isAcceptableOrigin(connection->origin))))
        throw HubError(HubMessages::reconnect);
    const QUrl relative(path, QUrl::StrictMode);
    const QUrl url = relative.isValid() ? connection->origin.resolved(relative) : QUrl();
    if (path.isEmpty() || !url.isValid() || url.isRelative())
        throw HubError(HubMessages::reconnect);

    QNetworkRequest request(url);
    request.setTransferTimeout(int(kRequestTimeout.count()));
    request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8());
    request.setRawHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
    if (method == "GET")
        body.reset();

    QCoro::Task<TransportResponse> sending =
        m_transport ? m_transport(request, method, body) : sendThroughNetwork(request, method, body);
    const TransportResponse response = co_await sending;
    if (!self || !response.statusCode)
        throw HubError(HubMessages::invalidResponse);
    const int code = *response.statusCode;
    if (code >= 200 && code <= 299)
        co_return response.body;
    if (code == 401 || code == 403)
        throw HubRefusal(HubMessages::accessNeedsAttention, code);
    if (code == 409)
        throw HubRefusal(HubMessages::conflict, code);
    throw HubRefusal(HubMessages::unavailable(code), code);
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
    limitReplySize(reply, kMaxResponseBytes);
    limitReplyTime(reply, m_requestDeadline);
    auto finished = qCoro(reply, &QNetworkReply::finished);
    co_await finished;
    // A store going away aborts its replies; nothing of it may be touched then.
    if (!self)
        throw HubFailure(QStringLiteral("Operation canceled"));
    reply->deleteLater();
    if (replyPassedLimit(reply)) {
        qCWarning(lcHub, "hub answer larger than %lld bytes", kMaxResponseBytes);
        throw HubError(HubMessages::invalidResponse);
    }
    // The deadline and the transfer time-out abort the reply, which Qt reports as "Operation canceled".
    if (replyPassedDeadline(reply) || reply->error() == QNetworkReply::OperationCanceledError ||
        reply->error() == QNetworkReply::TimeoutError) {
        qCInfo(lcHub, "hub request timed out");
        throw HubFailure(HubMessages::timedOut);
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        QByteArray answer = takeReplyBody(reply);
        if (replyBrokeOff(reply, answer.size())) {
            qCInfo(lcHub, "hub answer broke off after %lld bytes", static_cast<long long>(answer.size()));
            throw HubFailure(kConnectionLostText);
        }
        co_return TransportResponse{std::move(answer), status.toInt()};
    }
    if (reply->error() != QNetworkReply::NoError)
        throw HubFailure(reply->errorString());
    co_return TransportResponse{takeReplyBody(reply), std::nullopt};
}
