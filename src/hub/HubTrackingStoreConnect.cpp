// Connecting to a collection, choosing the event, and reading events and history from the hub.
#include "hub/HubJson.h"
#include "hub/HubToken.h"
#include "hub/HubTrackingStore.h"
#include "platform/LogCategories.h"

#include <QHostAddress>
#include <QPointer>

#include <algorithm>

void HubTrackingStore::setLoopbackOriginForTesting(const QUrl &origin)
{
    if (QHostAddress(origin.host()).isLoopback())
        m_loopbackOrigin = origin;
    else
        qCWarning(lcHub, "test origin refused %s", qPrintable(origin.toString()));
}

bool HubTrackingStore::isAcceptableProfile(const HubConnectionProfile &profile) const
{
    // The prefix test also rules out an empty token, which isHeaderSafe() alone would let through.
    return profile.token.startsWith(QLatin1String("ksh_")) && isHeaderSafe(profile.token) &&
           profile.originWrittenExactly && isAcceptableOrigin(profile.origin);
}

bool HubTrackingStore::isAcceptableOrigin(const QUrl &origin) const
{
    if (!origin.isValid() || !origin.userInfo().isEmpty() || origin.hasQuery() || origin.hasFragment())
        return false;
    if (!origin.path().isEmpty() && origin.path() != QLatin1String("/"))
        return false;
    const QString hubHost = m_hubWebAddress.host();
    // QUrl::port() gives -1 when no port is written, so even an explicit 443 is turned down. With
    // no hub address configured hubHost is empty and this branch accepts nothing.
    const bool hub = origin.scheme() == QLatin1String("https") && !hubHost.isEmpty() && origin.host() == hubHost &&
                     origin.port() == -1;
    // Stays false until a test origin has been set; scheme, host and port must then all match it.
    const bool loopback = !m_loopbackOrigin.isEmpty() && origin.scheme() == m_loopbackOrigin.scheme() &&
                          origin.host() == m_loopbackOrigin.host() && origin.port() == m_loopbackOrigin.port();
    return hub || loopback;
}

QCoro::Task<> HubTrackingStore::connectProfile(HubConnectionProfile profile)
{
    if (!isAcceptableProfile(profile))
        throw HubError(HubMessages::invalidProfile);
    // Pending plays belong to the stored collection and origin: they must be synced there first.
    // Checked again after every await, since plays may be recorded while one is out.
    const auto checkPendingCollection = [this, &profile] {
        const std::optional<HubConnection> &stored = m_local.connection;
        const bool elsewhere = std::any_of(m_local.pending.begin(), m_local.pending.end(), [&](const HubPlay &play) {
            return play.collectionId != profile.collectionId;
        });
        // An empty queue lets any profile through. With one play pending, the same collection
        // under a different origin still throws, and `elsewhere` catches a queued play whose own
        // collection differs although the stored connection matches.
        if (!m_local.pending.isEmpty() &&
            (!stored || stored->collectionId != profile.collectionId || stored->origin != profile.origin || elsewhere))
            throw HubError(HubMessages::syncBeforeChangingCollections);
    };
    checkPendingCollection();

    const QPointer<HubTrackingStore> self(this);
    // The user is unknown until the hub answers. Passing this candidate and the profile's token as
    // overrides keeps hubRequest() from using the stored connection or the keyring, so a refused
    // profile changes neither.
    const HubConnection candidate{profile.origin, profile.collectionId, std::nullopt};
    QCoro::Task<QByteArray> asking =
        hubRequest(QStringLiteral("/v1/me"), "GET", std::nullopt, candidate, profile.token);
    const QByteArray answer = co_await asking;
    if (!self)
        co_return;
    const Me me = HubJson::decodeMe(answer);
    if (std::none_of(me.collections.begin(), me.collections.end(),
                     [&profile](const Me::Collection &c) { return c.id == profile.collectionId; }))
        throw HubError(HubMessages::notEnrolled);
    checkPendingCollection();
    // Queued plays were recorded under the stored user, so they block a change of user even within
    // one collection. A stored connection without a user id skips this test.
    if (!m_local.pending.isEmpty() && m_local.connection && m_local.connection->userId &&
        *m_local.connection->userId != me.userId)
        throw HubError(HubMessages::syncBeforeSwitchingUsers);
    // Tested before the token is stored: with the state file unreadable the connection could not
    // be saved, so the keyring entry is left alone.
    if (m_loadFailed)
        throw HubError(m_persistenceError.value_or(HubMessages::restoreBeforeReconnecting));

    // The token in use now, so that it can be put back should a play of the old collection be
    // recorded while the new one is being stored.
    std::optional<QString> previousToken;
    // Reconnecting to the same collection needs no way back. A keyring that cannot be read merely
    // leaves previousToken empty, and connecting goes on.
    if (m_local.connection && m_local.connection->collectionId != profile.collectionId) {
        try {
            auto reading = m_tokenReader ? m_tokenReader() : readHubToken();
            previousToken = co_await reading;
        } catch (const HubFailure &) {
        }
        if (!self)
            co_return;
        checkPendingCollection();
    }
    QCoro::Task<> storing = storeToken(profile.token);
    co_await storing;
    if (!self)
        co_return;
    // C++ forbids co_await inside a catch handler, so the outcome is carried out in a flag and the
    // old token is restored below.
    bool recordedElsewhere = false;
    try {
        checkPendingCollection();
    } catch (const HubError &) {
        recordedElsewhere = true;
    }
    if (recordedElsewhere) {
        if (previousToken) {
            QCoro::Task<> restoring = storeToken(*previousToken);
            co_await restoring;
        }
        throw HubError(HubMessages::syncBeforeChangingCollections);
    }

    // Another collection's events mean nothing here: no play may carry one of them.
    if (!m_local.connection || m_local.connection->collectionId != profile.collectionId) {
        // From here to the start of the save nothing is awaited, so no play can be recorded
        // against a half-changed connection.
        m_local.selectedEventId.reset();
        m_local.events.clear();
    }
    m_local.connection = HubConnection{profile.origin, profile.collectionId, me.userId};
    // Held plays of this collection are tried again, in their order, before any newer play.
    QList<HubPlay> retried;
    // Held plays of other collections stay held. With A and B held for this collection and C
    // pending, the queue becomes A, B, C.
    m_local.held.removeIf([&](const HubHeldPlay &held) {
        if (held.play.collectionId != profile.collectionId)
            return false;
        retried.append(held.play);
        return true;
    });
    m_local.pending = retried + m_local.pending;
    Q_EMIT localChanged();
    // If this save fails, the new connection remains in memory and the caller gets the error;
    // syncPending() repeats the save before it posts anything.
    auto saving = saveLocalState();
    const bool saved = co_await saving;
    if (!self)
        co_return;
    if (!saved)
        throw HubError(m_persistenceError.value_or(HubMessages::connectionUnsaved));
    // Failed event requests end up in the status line, so they do not turn a completed connection
    // into an error.
    QCoro::Task<> refreshing = refreshEvents();
    co_await refreshing;
}

void HubTrackingStore::startConnect(const HubConnectionProfile &profile,
                                    std::function<void(std::optional<QString> error)> done)
{
    // Using the store as context drops the call if the store is destroyed first. runConnect()
    // takes its arguments by value, so its coroutine keeps copies after this lambda is gone.
    QTimer::singleShot(0, this, [this, profile, done = std::move(done)] { runConnect(this, profile, done); });
}

QCoro::Task<> HubTrackingStore::runConnect(HubTrackingStore *store, HubConnectionProfile profile,
                                           std::function<void(std::optional<QString>)> done)
{
    const QPointer<HubTrackingStore> alive(store);
    std::optional<QString> error;
    try {
        QCoro::Task<> connecting = store->connectProfile(std::move(profile));
        co_await connecting;
    } catch (const HubFailure &failure) {
        error = failure.text();
    } catch (const std::exception &failure) {
        error = QString::fromUtf8(failure.what());
    }
    // connectProfile() also returns normally when the store has gone away, so `alive` is what
    // separates that from success; done is not called then.
    if (alive && done)
        done(error);
}

void HubTrackingStore::selectEvent(const std::optional<QUuid> &eventId)
{
    // Plays already queued keep the event they were recorded with; only later recordPlay() calls
    // read this value.
    m_local.selectedEventId = eventId;
    Q_EMIT localChanged();
    saveLocalState();
}

QCoro::Task<> HubTrackingStore::refreshEvents()
{
    if (!m_local.connection)
        co_return;
    const QPointer<HubTrackingStore> self(this);
    // Returns at once if another sync run is active, so the events request may overlap that run.
    QCoro::Task<> syncing = syncPending();
    co_await syncing;
    if (!self || !m_local.connection)
        co_return;
    std::optional<QString> failure;
    try {
        const QString path =
            QStringLiteral("/v1/events?collection_id=") + HubJson::uuidText(m_local.connection->collectionId);
        QCoro::Task<QByteArray> asking = hubRequest(path, "GET");
        const QByteArray answer = co_await asking;
        if (!self)
            co_return;
        // Decoding comes first, so an answer that cannot be decoded throws and leaves the previous
        // events in place.
        m_local.events = HubJson::decodeEvents(answer).events;
        Q_EMIT localChanged();
        saveLocalState();
    } catch (const HubFailure &error) {
        failure = error.text();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // While plays are pending the sync run's status stays visible.
    if (self && failure && m_local.pending.isEmpty())
        setStatus(*failure);
}

QCoro::Task<> HubTrackingStore::refreshHistory(QUuid recordingId)
{
    if (!m_local.connection)
        co_return;
    const QPointer<HubTrackingStore> self(this);
    std::optional<QString> failure;
    try {
        const QString path = QStringLiteral("/v1/recordings/") + HubJson::uuidText(recordingId) +
                             QStringLiteral("/history?collection_id=") +
                             HubJson::uuidText(m_local.connection->collectionId);
        QCoro::Task<QByteArray> asking = hubRequest(path, "GET");
        const QByteArray answer = co_await asking;
        if (!self)
            co_return;
        // Replaces this recording's rows only. They are held in memory and not saved; after a
        // failure the earlier rows remain.
        m_history.insert(recordingId, HubJson::decodeHistory(answer).plays);
        Q_EMIT historyChanged();
    } catch (const HubFailure &error) {
        failure = error.text();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // Unlike refreshEvents(), this reports the failure even while plays are pending.
    if (self && failure)
        setStatus(HubMessages::historyNotRefreshed + *failure);
}

QList<HubPlay> HubTrackingStore::localPlays(const QUuid &recordingId) const
{
    QList<HubPlay> plays;
    for (const HubPlay &play : m_local.recent)
        if (play.recordingId == recordingId)
            plays.append(play);
    // m_local.recent is in recording order, which the stable sort keeps for ties: A at 10:00, then
    // B and C both at 10:05, come out as B, C, A.
    std::stable_sort(plays.begin(), plays.end(),
                     [](const HubPlay &a, const HubPlay &b) { return a.startedAt > b.startedAt; });
    return plays;
}
