/*
 * Drives the hub store against a fake hub and checks what each outcome leaves in memory, in the
 * state file, in the written tokens and in the hub's list of requests. A rig supplies the hub, the
 * state path and the token fakes; a test that needs a saved state writes it before makeStore(). As
 * these tests pin it, a connect checks the profile, asks /v1/me, checks collection and account,
 * stores the token, saves the connection, then syncs pending plays and fetches events. Pending
 * plays block a change of collection, origin or account, and plays that arrive while the connect
 * is running count too.
 */
#include "HubStoreRig.h"

#include <QSignalSpy>
#include <QTest>

// Connecting by profile, choosing the event and fetching events and history, against a fake hub.
class HubConnectTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void unacceptableProfilesAreRefusedWithoutARequest_data();
    void unacceptableProfilesAreRefusedWithoutARequest();
    void hubOriginWithOrWithoutSlashIsAccepted_data();
    void hubOriginWithOrWithoutSlashIsAccepted();
    void loopbackOriginIsOnlyTakenForLoopbackHosts();
    void connectingStoresTokenThenConnectionThenSyncsAndFetchesEvents();
    void collectionNotEnrolledChangesNothing();
    void pendingPlaysHoldTheCollectionAndOrigin_data();
    void pendingPlaysHoldTheCollectionAndOrigin();
    void pendingPlaysHoldTheAccount_data();
    void pendingPlaysHoldTheAccount();
    void playRecordedDuringTheRequestHoldsTheCollection();
    void refusedWhileTheStateFileIsPreserved();
    void tokenThatCannotBeStoredLeavesTheConnection();
    void connectionThatCannotBeSavedIsReported();
    void requestErrorsPassThrough();
    void chosenEventIsClearedWhenTheCollectionChanges_data();
    void chosenEventIsClearedWhenTheCollectionChanges();
    void playRecordedWhileTheTokenIsStoredStaysWithItsCollection();
    void profileSchemeAndHostAreTakenAsWritten_data();
    void profileSchemeAndHostAreTakenAsWritten();
    void eventsRefreshFailureShowsOnlyWhenNothingIsPending();
    void historyIsFetchedPerRecording();
    void historyFailureKeepsRowsAndSaysSo();
    void localPlaysAreNewestFirstForOneRecording();
};

void HubConnectTest::unacceptableProfilesAreRefusedWithoutARequest_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("token");
    const QString token = QStringLiteral("ksh_abc");
    QTest::newRow("http") << QStringLiteral("http://hub.example.org") << token;
    QTest::newRow("port") << QStringLiteral("https://hub.example.org:8443") << token;
    // QUrl reports a written :443 as a port and a missing one as -1, so naming the default port is
    // refused like any other port.
    QTest::newRow("default port written") << QStringLiteral("https://hub.example.org:443") << token;
    QTest::newRow("path") << QStringLiteral("https://hub.example.org/api") << token;
    QTest::newRow("query") << QStringLiteral("https://hub.example.org/?a=b") << token;
    // A bare question mark gives a query that is present but empty, so testing the query text for
    // emptiness would not catch this row.
    QTest::newRow("empty query") << QStringLiteral("https://hub.example.org/?") << token;
    QTest::newRow("fragment") << QStringLiteral("https://hub.example.org/#x") << token;
    QTest::newRow("user") << QStringLiteral("https://me@hub.example.org") << token;
    QTest::newRow("password") << QStringLiteral("https://me:pw@hub.example.org") << token;
    QTest::newRow("other host") << QStringLiteral("https://evil.example.org") << token;
    QTest::newRow("sub host") << QStringLiteral("https://x.hub.example.org") << token;
    QTest::newRow("token prefix") << QStringLiteral("https://hub.example.org") << QStringLiteral("abc");
    QTest::newRow("empty token") << QStringLiteral("https://hub.example.org") << QString();
    // The token travels in the Authorization header, where a line break would end the value and
    // begin another header line.
    QTest::newRow("token with a line break")
        << QStringLiteral("https://hub.example.org") << QStringLiteral("ksh_abc\r\nX-Other: 1");
    QTest::newRow("token with a space") << QStringLiteral("https://hub.example.org") << QStringLiteral("ksh_a b");
    // The rig's own hub is on loopback as well, but on a different port, so a loopback host by
    // itself does not make an origin acceptable.
    QTest::newRow("loopback on another port") << QStringLiteral("http://127.0.0.1:1") << token;
}

void HubConnectTest::unacceptableProfilesAreRefusedWithoutARequest()
{
    QFETCH(QString, origin);
    QFETCH(QString, token);
    HubStoreRig rig;
    auto store = rig.makeStore();
    // The replaced transport counts requests and would answer 500, so a profile that slipped
    // through would show up both in the count and as a different error text.
    int sent = 0;
    store->setTransport([&sent](QNetworkRequest, QByteArray,
                                std::optional<QByteArray>) -> QCoro::Task<HubTrackingStore::TransportResponse> {
        ++sent;
        co_return HubTrackingStore::TransportResponse{QByteArray("{}"), 500};
    });
    std::optional<QString> error;
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    HUB_CONNECT(*store, (HubConnectionProfile{QUrl(origin), rig.collection, token}), error);
    QCOMPARE(error, std::optional(QStringLiteral("Choose a valid Kestrel Hub connection profile.")));
    QCOMPARE(sent, 0);
    QVERIFY(rig.tokensWritten.isEmpty());
    QVERIFY(!store->isConnected());
}

void HubConnectTest::hubOriginWithOrWithoutSlashIsAccepted_data()
{
    QTest::addColumn<QString>("origin");
    QTest::newRow("bare") << QStringLiteral("https://hub.example.org");
    QTest::newRow("slash") << QStringLiteral("https://hub.example.org/");
}

void HubConnectTest::hubOriginWithOrWithoutSlashIsAccepted()
{
    QFETCH(QString, origin);
    HubStoreRig rig;
    auto store = rig.makeStore();
    QList<QUrl> sent;
    // The transport answers in place of the network, because the configured host is not the fake
    // hub. It gives /v1/me a user and the profile's collection, which the connect needs in order
    // to go on, and gives other paths an empty event list.
    store->setTransport([&](QNetworkRequest request, QByteArray,
                            std::optional<QByteArray>) -> QCoro::Task<HubTrackingStore::TransportResponse> {
        sent.append(request.url());
        if (request.url().path() == QLatin1String("/v1/me"))
            co_return HubTrackingStore::TransportResponse{
                R"({"user_id":")" + HubJson::uuidText(rig.hub.userId).toLatin1() + R"(","collections":[{"id":")" +
                    HubJson::uuidText(rig.collection).toLatin1() + R"("}]})",
                200};
        co_return HubTrackingStore::TransportResponse{QByteArray(R"({"events":[]})"), 200};
    });
    std::optional<QString> error;
    HUB_CONNECT(*store, (HubConnectionProfile{QUrl(origin), rig.collection, QStringLiteral("ksh_abc")}), error);
    QCOMPARE(error, std::nullopt);
    // Both spellings must lead to the same address: the path is not simply appended, or the row
    // with the slash would ask for //v1/me.
    QCOMPARE(sent.value(0), QUrl(QStringLiteral("https://hub.example.org/v1/me")));
    // The origin is stored as the profile wrote it, slash included. This matters later, because a
    // pending play holds the connection to that exact spelling.
    QCOMPARE(store->local().connection->origin, QUrl(origin));
}

void HubConnectTest::loopbackOriginIsOnlyTakenForLoopbackHosts()
{
    HubStoreRig rig;
    HubTrackingStore store(rig.statePath(), HubStoreRig::kHubWebAddress);
    // The profile below names exactly the origin set here, so a mismatch cannot be what refuses
    // it; the host is not a loopback one. The rig's hub origin, set the same way afterwards, is
    // accepted.
    store.setLoopbackOriginForTesting(QUrl(QStringLiteral("http://198.51.100.7:8080")));
    QVERIFY(!store.isAcceptableProfile(
        {QUrl(QStringLiteral("http://198.51.100.7:8080")), rig.collection, QStringLiteral("ksh_x")}));
    store.setLoopbackOriginForTesting(rig.hub.origin());
    QVERIFY(store.isAcceptableProfile(rig.profile()));
    // Without a hub address no profile is taken at all.
    HubTrackingStore unconfigured(rig.statePath());
    QVERIFY(!unconfigured.isAcceptableProfile(
        {QUrl(QStringLiteral("https://hub.example.org")), rig.collection, QStringLiteral("ksh_x")}));
}

void HubConnectTest::connectingStoresTokenThenConnectionThenSyncsAndFetchesEvents()
{
    HubStoreRig rig;
    auto store = rig.makeStore();
    const QUuid event = QUuid::createUuid();
    rig.hub.eventsBody = R"({"events":[{"id":")" + HubJson::uuidText(event).toLatin1() +
                         R"(","name":"Spring retreat","starts_on":"2026-04-01"}]})";
    bool connectionSavedAfterToken = false;
    store->setTokenWriter(tokenWriterFrom([&](const QString &token) {
        rig.tokensWritten.append(token);
        // Sampled inside the token write: if the state file already existed at this moment, the
        // connection would have been saved before its token.
        connectionSavedAfterToken = !QFile::exists(rig.statePath());
    }));
    std::optional<QString> error;
    HUB_CONNECT(*store, rig.profile(), error);
    QCOMPARE(error, std::nullopt);
    HUB_SETTLE(*store); // the events' save is written on the file queue
    QCOMPARE(rig.tokensWritten, QStringList{QStringLiteral("ksh_profile")});
    QVERIFY(connectionSavedAfterToken);
    // The profile carries no user, so the user id in the stored connection can only have come from
    // the reply to /v1/me.
    const HubConnection expected{rig.hub.origin(), rig.collection, rig.hub.userId};
    QCOMPARE(store->local().connection, std::optional(expected));
    QCOMPARE(rig.savedState().connection, std::optional(expected));
    // The token belongs in the keyring; the state file must not contain it in any field.
    QVERIFY(!rig.stateBytes().contains("ksh_"));
    QCOMPARE(store->local().events.size(), 1);
    QCOMPARE(store->local().events[0].name, QStringLiteral("Spring retreat"));
    QCOMPARE(rig.savedState().events, store->local().events);
    QCOMPARE(store->status(), QStringLiteral("No plays waiting to sync."));

    const QList<FakeHub::Request> &requests = rig.hub.requests();
    // One request for the account and one for the events. Nothing was pending, so the sync in
    // between posts nothing.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].target, QByteArray("/v1/me"));
    // The account is asked with the profile's token, as that token is not stored until the reply
    // has been accepted.
    QCOMPARE(requests[0].headers.value("authorization"), QByteArray("Bearer ksh_profile"));
    QCOMPARE(requests[1].target, "/v1/events?collection_id=" + HubJson::uuidText(rig.collection).toLatin1());
    // After connecting, requests use the stored token (here the rig's keyring stand-in).
    QCOMPARE(requests[1].headers.value("authorization"), QByteArray("Bearer ksh_test"));
}

void HubConnectTest::collectionNotEnrolledChangesNothing()
{
    HubStoreRig rig;
    // The hub enrols the user in some other collection, so /v1/me succeeds but does not list the
    // one in the profile. The connect must stop there, before the token write, and leave no state
    // file.
    rig.hub.collections = {QUuid::createUuid()};
    auto store = rig.makeStore();
    std::optional<QString> error;
    HUB_CONNECT(*store, rig.profile(), error);
    QCOMPARE(error, std::optional(QStringLiteral("This device is not enrolled in that collection.")));
    QVERIFY(rig.tokensWritten.isEmpty());
    QVERIFY(!store->isConnected());
    QVERIFY(!QFile::exists(rig.statePath()));
}

void HubConnectTest::pendingPlaysHoldTheCollectionAndOrigin_data()
{
    QTest::addColumn<bool>("otherCollection");
    QTest::addColumn<QString>("originSuffix");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("same collection and origin") << false << QString() << true;
    QTest::newRow("other collection") << true << QString() << false;
    // Both spellings reach the same hub, yet the origin is compared as written, so the added slash
    // counts as a change while plays are pending.
    QTest::newRow("origin with a slash") << false << QStringLiteral("/") << false;
}

void HubConnectTest::pendingPlaysHoldTheCollectionAndOrigin()
{
    QFETCH(bool, otherCollection);
    QFETCH(QString, originSuffix);
    QFETCH(bool, accepted);
    HubStoreRig rig;
    QVERIFY(rig.writeState(rig.connectedState(1)));
    auto store = rig.makeStore();
    HubConnectionProfile profile = rig.profile();
    if (otherCollection) {
        profile.collectionId = QUuid::createUuid();
        // The new collection is enrolled at the hub, so the refusal cannot come from the enrolment
        // check.
        rig.hub.collections.append(profile.collectionId);
    }
    profile.origin = QUrl(profile.origin.toString() + originSuffix);
    std::optional<QString> error;
    HUB_CONNECT(*store, profile, error);
    if (accepted) {
        QCOMPARE(error, std::nullopt);
        // The account is asked before the waiting play is posted. By the end of the connect the
        // sync has emptied the pending list.
        QCOMPARE(rig.hub.requests().value(0).target, QByteArray("/v1/me"));
        QVERIFY(store->local().pending.isEmpty());
        return;
    }
    QCOMPARE(error, std::optional(QStringLiteral("Sync the pending history before changing collections.")));
    // This refusal needs nothing from the hub: the saved connection and the pending list decide it
    // before a request is sent.
    QVERIFY(rig.hub.requests().isEmpty());
    QCOMPARE(store->local().connection, std::optional(rig.connection()));
    QVERIFY(rig.tokensWritten.isEmpty());
}

void HubConnectTest::pendingPlaysHoldTheAccount_data()
{
    QTest::addColumn<bool>("storedUser");
    QTest::addColumn<bool>("sameUser");
    QTest::addColumn<QString>("error");
    // An empty error text means that the connect must succeed. With no stored user there is
    // nothing to compare, so the account the hub reports is taken.
    QTest::newRow("no stored account") << false << false << QString();
    QTest::newRow("same account") << true << true << QString();
    QTest::newRow("other account") << true << false
                                   << QStringLiteral("Sync pending history using its original account before "
                                                     "switching users.");
}

void HubConnectTest::pendingPlaysHoldTheAccount()
{
    QFETCH(bool, storedUser);
    QFETCH(bool, sameUser);
    QFETCH(QString, error);
    HubStoreRig rig;
    // For the row with another account this is a fresh id, which cannot match the user the fake
    // hub reports.
    const QUuid stored = sameUser ? rig.hub.userId : QUuid::createUuid();
    const HubLocalState state = rig.connectedState(1, storedUser ? std::optional(stored) : std::nullopt);
    QVERIFY(rig.writeState(state));
    auto store = rig.makeStore();
    rig.hub.setScript([](const FakeHub::Request &request) -> std::optional<FakeHub::Reply> {
        // Plays stay pending so the account check is the one that decides.
        if (request.method == "POST")
            return FakeHub::Reply{503, "{}", {}, false, {}};
        return std::nullopt;
    });
    std::optional<QString> thrown;
    HUB_CONNECT(*store, rig.profile(), thrown);
    if (error.isEmpty()) {
        QCOMPARE(thrown, std::nullopt);
        // In the row without a stored account this shows the connect filling in the user id from
        // the reply.
        QCOMPARE(store->local().connection->userId, std::optional(rig.hub.userId));
        QCOMPARE(rig.tokensWritten.size(), 1);
        // The sync run's failure stays visible over the events' success.
        QVERIFY(store->status().startsWith(QStringLiteral("1 plays waiting to sync. ")));
    } else {
        QCOMPARE(thrown, std::optional(error));
        // The refused account leaves the old connection whole, including its user id, and the
        // token write is never reached.
        QCOMPARE(store->local().connection, state.connection);
        QVERIFY(rig.tokensWritten.isEmpty());
    }
}

// Covers the gap between the first check for pending plays and the reply to /v1/me. The list is
// empty when the connect begins, so it passes; a play is then recorded, and the check must be
// repeated after the reply, or that play would be left behind under a connection to another
// collection.
void HubConnectTest::playRecordedDuringTheRequestHoldsTheCollection()
{
    HubStoreRig rig;
    QVERIFY(rig.writeState(rig.connectedState()));
    auto store = rig.makeStore();
    HubConnectionProfile profile = rig.profile();
    profile.collectionId = QUuid::createUuid();
    // The reply lists the new collection as enrolled, which leaves the newly recorded play as the
    // reason for the refusal.
    const QByteArray me = R"({"user_id":")" + HubJson::uuidText(rig.hub.userId).toLatin1() +
                          R"(","collections":[{"id":")" + HubJson::uuidText(profile.collectionId).toLatin1() +
                          R"("}]})";
    rig.hub.setScript([&me](const FakeHub::Request &request) -> std::optional<FakeHub::Reply> {
        // The true in this reply makes the hub hold it until release(). Other requests get 503, so
        // the play's post fails and the play stays pending.
        if (request.target == "/v1/me")
            return FakeHub::Reply{200, me, {}, true, {}};
        return FakeHub::Reply{503, "{}", {}, false, {}};
    });
    std::optional<QString> error;
    bool done = false;
    // The connect is started with a callback instead of being awaited, because the test has to act
    // while the request is still open.
    store->startConnect(profile, [&](std::optional<QString> thrown) {
        error = thrown;
        done = true;
    });
    QTRY_COMPARE_WITH_TIMEOUT(rig.hub.heldCount(), 1, 30000);
    // While the hub is asked about the account, a play of the connected collection starts.
    store->recordPlay(hubTestClip(QStringLiteral("Late cue")), QDateTime::currentDateTime());
    // The play's own sync has to be over before the held reply is let go; otherwise the order of
    // the two would be left to chance.
    QTRY_VERIFY_WITH_TIMEOUT(!store->syncing(), 30000);
    rig.hub.release();
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    QCOMPARE(error, std::optional(QStringLiteral("Sync the pending history before changing collections.")));
    QCOMPARE(store->local().connection, std::optional(rig.connection()));
    QCOMPARE(store->local().pending.size(), 1);
    // The play keeps the collection that was connected when it was recorded, not the one being
    // asked for.
    QCOMPARE(store->local().pending[0].collectionId, rig.collection);
    QVERIFY(rig.tokensWritten.isEmpty());
}

void HubConnectTest::refusedWhileTheStateFileIsPreserved()
{
    HubStoreRig rig;
    // Bytes that cannot be decoded must stay in the file as they are. A connect would save a new
    // state over them, so it has to be refused before the token is stored.
    QVERIFY(rig.writeStateBytes("not json"));
    auto store = rig.makeStore();
    std::optional<QString> error;
    HUB_CONNECT(*store, rig.profile(), error);
    QCOMPARE(error, std::optional(QStringLiteral(
                        "Saved Hub history could not be opened. The original file has been preserved.")));
    QVERIFY(rig.tokensWritten.isEmpty());
    QCOMPARE(rig.stateBytes(), QByteArray("not json"));
    QCOMPARE(rig.hub.requests().size(), 1); // the account is asked before the load check
}

void HubConnectTest::tokenThatCannotBeStoredLeavesTheConnection()
{
    HubStoreRig rig;
    auto store = rig.makeStore();
    // The writer throws in the step between the hub's reply and the saving of the connection. Its
    // text reaches the caller unchanged, and since the connection comes after the token, neither
    // memory nor disk holds one.
    store->setTokenWriter(tokenWriterFrom(
        [](const QString &) { throw HubError(QStringLiteral("Could not save Hub access in keyring.")); }));
    std::optional<QString> error;
    HUB_CONNECT(*store, rig.profile(), error);
    QCOMPARE(error, std::optional(QStringLiteral("Could not save Hub access in keyring.")));
    QVERIFY(!store->isConnected());
    QVERIFY(!QFile::exists(rig.statePath()));
}

void HubConnectTest::connectionThatCannotBeSavedIsReported()
{
    HubStoreRig rig;
    // The state file's folder is a plain file, so nothing can be saved.
    QFile blocker(QFileInfo(rig.statePath()).absolutePath());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto store = rig.makeStore();
    std::optional<QString> error;
    HUB_CONNECT(*store, rig.profile(), error);
    const QString message =
        QStringLiteral("Could not save playback history locally. Check available disk space and folder access.");
    QCOMPARE(error, std::optional(message));
    // Unlike a failed token write, a failed save comes late: the token is already stored and the
    // connection stays in use in memory, while the error is both returned and kept in
    // persistenceError().
    QCOMPARE(rig.tokensWritten.size(), 1);
    QVERIFY(store->isConnected());
    QCOMPARE(store->persistenceError(), std::optional(message));
    QCOMPARE(rig.hub.requests().size(), 1); // no events request after a failed save
}

void HubConnectTest::requestErrorsPassThrough()
{
    HubStoreRig rig;
    auto store = rig.makeStore();
    // A queued reply serves one request. The first connect meets a 401; the second gets a 200
    // whose user_id is not a UUID, so success at the HTTP level is not enough. Both stop before
    // the token write.
    rig.hub.queue(FakeHub::Reply{401, "{}", {}, false, {}});
    std::optional<QString> error;
    HUB_CONNECT(*store, rig.profile(), error);
    QCOMPARE(error, std::optional(QStringLiteral("Hub access needs attention in Settings.")));
    rig.hub.queue(FakeHub::Reply{200, R"({"user_id":"nope","collections":[]})", {}, false, {}});
    HUB_CONNECT(*store, rig.profile(), error);
    QCOMPARE(error, std::optional(QStringLiteral("The data couldn’t be read because it isn’t in the correct format "
                                                 "(“user_id” in the document is not a UUID).")));
    QVERIFY(rig.tokensWritten.isEmpty());
    QVERIFY(!store->isConnected());
}

void HubConnectTest::chosenEventIsClearedWhenTheCollectionChanges_data()
{
    QTest::addColumn<bool>("otherCollection");
    QTest::newRow("same collection") << false;
    QTest::newRow("other collection") << true;
}

void HubConnectTest::chosenEventIsClearedWhenTheCollectionChanges()
{
    QFETCH(bool, otherCollection);
    HubStoreRig rig;
    QVERIFY(rig.writeState(rig.connectedState()));
    auto store = rig.makeStore();
    const QUuid event = QUuid::createUuid();
    // The event is chosen under the old collection. It stays chosen if the collection is the same
    // and must go if it differs, because event lists are fetched per collection.
    store->selectEvent(event);
    HubConnectionProfile profile = rig.profile();
    if (otherCollection) {
        profile.collectionId = QUuid::createUuid();
        rig.hub.collections = {profile.collectionId};
    }
    rig.hub.setScript([](const FakeHub::Request &request) -> std::optional<FakeHub::Reply> {
        // With this request failing, no fresh event list can clear the choice, so the clearing has
        // to come from the connect itself.
        if (request.path() == "/v1/events") // the new collection's events cannot be fetched now
            return FakeHub::Reply{503, "{}", {}, false, {}};
        return std::nullopt;
    });
    std::optional<QString> error;
    HUB_CONNECT(*store, profile, error);
    QCOMPARE(error, std::nullopt);
    QCOMPARE(store->local().connection->collectionId, profile.collectionId);
    const std::optional<QUuid> expected = otherCollection ? std::nullopt : std::optional(event);
    QCOMPARE(store->local().selectedEventId, expected);
    // A play recorded after the connect shows that the choice takes effect: its post must carry
    // the new collection, and the event only where the collection stayed the same.
    store->recordPlay(hubTestClip(QStringLiteral("Next")), QDateTime::currentDateTime());
    // The save and the post both finish after recordPlay() returns, so the file and the hub's
    // requests can be read only after settling.
    HUB_SETTLE(*store);
    QCOMPARE(rig.savedState().selectedEventId, expected);
    const QList<FakeHub::Request> posts = rig.hub.requests("POST", "/v1/plays");
    QCOMPARE(posts.size(), 1);
    const HubPlay posted = HubJson::decodePlay(posts[0].body);
    QCOMPARE(posted.collectionId, profile.collectionId);
    QCOMPARE(posted.eventId, expected);
}

// Covers a later gap than the play recorded during the request: the reply has been accepted and
// the new token is being written. The connect must look at the pending list once more after the
// write, refuse, and restore the token it has just replaced.
void HubConnectTest::playRecordedWhileTheTokenIsStoredStaysWithItsCollection()
{
    HubStoreRig rig;
    QVERIFY(rig.writeState(rig.connectedState()));
    auto store = rig.makeStore();
    HubConnectionProfile profile = rig.profile();
    profile.collectionId = QUuid::createUuid();
    // Both collections are enrolled, so neither the connect nor the later post is refused for lack
    // of enrolment.
    rig.hub.collections = {rig.collection, profile.collectionId};
    // The operator starts a clip while the keyring is still storing the new token.
    store->setTokenWriter([&](QString token) -> QCoro::Task<> {
        rig.tokensWritten.append(token);
        // The writer runs twice, first for the new token and then to put the old one back. The
        // play is recorded in the first run alone, so exactly one post is expected below.
        if (rig.tokensWritten.size() == 1)
            store->recordPlay(hubTestClip(QStringLiteral("During the write")), QDateTime::currentDateTime());
        co_return;
    });
    std::optional<QString> error;
    HUB_CONNECT(*store, profile, error);
    QCOMPARE(error, std::optional(QStringLiteral("Sync the pending history before changing collections.")));
    QCOMPARE(store->local().connection, std::optional(rig.connection()));
    // The token in use before is put back.
    QCOMPARE(rig.tokensWritten, (QStringList{QStringLiteral("ksh_profile"), QStringLiteral("ksh_test")}));
    HUB_SETTLE(*store);
    const QList<FakeHub::Request> posts = rig.hub.requests("POST", "/v1/plays");
    QCOMPARE(posts.size(), 1);
    // The play goes out after the refusal, under the collection and the token that were in use
    // when it was recorded.
    QCOMPARE(HubJson::decodePlay(posts[0].body).collectionId, rig.collection);
    QCOMPARE(posts[0].headers.value("authorization"), QByteArray("Bearer ksh_test"));
    QVERIFY(store->local().pending.isEmpty());
}

void HubConnectTest::profileSchemeAndHostAreTakenAsWritten_data()
{
    QTest::addColumn<QString>("origin");
    QTest::newRow("scheme in capitals") << QStringLiteral("HTTPS://hub.example.org");
    QTest::newRow("scheme in mixed case") << QStringLiteral("Https://hub.example.org/");
    QTest::newRow("host in capitals") << QStringLiteral("https://HUB.EXAMPLE.ORG");
    QTest::newRow("host in mixed case") << QStringLiteral("https://hub.Example.org");
    // PORT is replaced at run time with the fake hub's port, so this origin differs from an
    // acceptable one by its capitals alone.
    QTest::newRow("loopback scheme in capitals") << QStringLiteral("HTTP://127.0.0.1:PORT");
}

void HubConnectTest::profileSchemeAndHostAreTakenAsWritten()
{
    QFETCH(QString, origin);
    HubStoreRig rig;
    origin.replace(QLatin1String("PORT"), QString::number(rig.hub.origin().port()));
    auto store = rig.makeStore();
    // The profile is written as file text and decoded, because a QUrl built here would already
    // hold scheme and host in lower case and the capitals would be lost. Decoding does not throw
    // for these rows; the connect is what refuses them.
    const QByteArray file = R"({"origin":")" + origin.toUtf8() + R"(","collection_id":")" +
                            HubJson::uuidText(rig.collection).toLatin1() + R"(","token":"ksh_abc"})";
    std::optional<QString> error;
    HUB_CONNECT(*store, HubJson::decodeProfile(file), error);
    QCOMPARE(error, std::optional(QStringLiteral("Choose a valid Kestrel Hub connection profile.")));
    QVERIFY(rig.hub.requests().isEmpty());
    QVERIFY(rig.tokensWritten.isEmpty());
    QVERIFY(!store->isConnected());
}

void HubConnectTest::eventsRefreshFailureShowsOnlyWhenNothingIsPending()
{
    HubStoreRig rig;
    HubLocalState state = rig.connectedState(2);
    state.events = {HubEvent{QUuid::createUuid(), QStringLiteral("Kept"), std::nullopt}};
    QVERIFY(rig.writeState(state));
    auto store = rig.makeStore();
    // Everything fails here, the posts as well as the events request. The status must then give
    // the count of waiting plays with the sync's error, and the saved events must survive.
    rig.hub.setScript([](const FakeHub::Request &) -> std::optional<FakeHub::Reply> {
        return FakeHub::Reply{500, "{}", {}, false, {}};
    });
    HUB_AWAIT(store->refreshEvents());
    // The events are still asked for after the sync has failed.
    QCOMPARE(rig.hub.requests("GET", "/v1/events").size(), 1);
    QCOMPARE(store->status(),
             QStringLiteral("2 plays waiting to sync. Hub is unavailable or could not accept this record (500)."));
    QCOMPARE(store->local().events, state.events);

    // With nothing pending the events failure is shown.
    rig.hub.setScript([](const FakeHub::Request &request) -> std::optional<FakeHub::Reply> {
        // Now just the GET fails. The two plays are posted first, which empties the pending list
        // and leaves the events error as the one to show.
        if (request.method == "GET")
            return FakeHub::Reply{403, "{}", {}, false, {}};
        return std::nullopt;
    });
    HUB_AWAIT(store->refreshEvents());
    QVERIFY(store->local().pending.isEmpty());
    QCOMPARE(store->status(), QStringLiteral("Hub access needs attention in Settings."));
    QCOMPARE(store->local().events, state.events);
}

void HubConnectTest::historyIsFetchedPerRecording()
{
    HubStoreRig rig;
    QVERIFY(rig.writeState(rig.connectedState()));
    auto store = rig.makeStore();
    const QUuid recording = QUuid::createUuid();
    // The second row has no event_name, which must not make the reply undecodable.
    rig.hub.historyBodies.insert(recording, R"({"plays":[{"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",)"
                                            R"("started_at":"2026-03-04T05:06:07Z","mode":"performance",)"
                                            R"("event_name":"Retreat"},{"id":"1a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",)"
                                            R"("started_at":"2026-03-03T05:06:07Z","mode":"rehearsal"}]})");
    QSignalSpy changed(store.get(), &HubTrackingStore::historyChanged);
    HUB_AWAIT(store->refreshHistory(recording));
    // One refresh gives one signal, although the reply carries two rows.
    QCOMPARE(changed.count(), 1);
    const QList<HubHistory> rows = store->history().value(recording);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].eventName, std::optional(QStringLiteral("Retreat")));
    QCOMPARE(rows[1].mode, QStringLiteral("rehearsal"));
    const QList<FakeHub::Request> gets = rig.hub.requests();
    QCOMPARE(gets.size(), 1); // no sync before it
    QCOMPARE(gets[0].target, "/v1/recordings/" + HubJson::uuidText(recording).toLatin1() +
                                 "/history?collection_id=" + HubJson::uuidText(rig.collection).toLatin1());

    // A later answer replaces the rows of that recording only.
    const QUuid other = QUuid::createUuid();
    HUB_AWAIT(store->refreshHistory(other));
    // value() returns an empty list for a missing key too, so this does not tell an empty answer
    // from no entry. The next line is the one that shows the first recording's rows were left
    // alone.
    QCOMPARE(store->history().value(other).size(), 0);
    QCOMPARE(store->history().value(recording).size(), 2);
    rig.hub.historyBodies.insert(recording, R"({"plays":[]})");
    // An empty answer is still an answer: the two earlier rows are replaced by none, unlike after
    // a failed request, which keeps them.
    HUB_AWAIT(store->refreshHistory(recording));
    QVERIFY(store->history().value(recording).isEmpty());

    // Not connected: nothing is asked and nothing is said.
    HubStoreRig unconnected;
    auto idle = unconnected.makeStore();
    HUB_AWAIT(idle->refreshHistory(recording));
    QVERIFY(unconnected.hub.requests().isEmpty());
    // The status is still the plain text for an unconnected store, with no word about history.
    QCOMPARE(idle->status(), QStringLiteral("Kestrel Hub is not connected."));
}

void HubConnectTest::historyFailureKeepsRowsAndSaysSo()
{
    HubStoreRig rig;
    QVERIFY(rig.writeState(rig.connectedState()));
    auto store = rig.makeStore();
    const QUuid recording = QUuid::createUuid();
    // The start time "x" is not a date, yet the row is accepted, so decoding history does not
    // insist on a valid time.
    rig.hub.historyBodies.insert(recording, R"({"plays":[{"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",)"
                                            R"("started_at":"x","mode":"rehearsal"}]})");
    HUB_AWAIT(store->refreshHistory(recording));
    QCOMPARE(store->history().value(recording).size(), 1);
    rig.hub.queue(FakeHub::Reply{401, "{}", {}, false, {}});
    HUB_AWAIT(store->refreshHistory(recording));
    QCOMPARE(store->status(),
             QStringLiteral("History could not be refreshed. Hub access needs attention in Settings."));
    QCOMPARE(store->history().value(recording).size(), 1);
    // A 200 without the plays field counts as a failure, not as an empty history. The row fetched
    // earlier must therefore stay, and the status gets the same opening words as after the 401.
    rig.hub.queue(FakeHub::Reply{200, R"({"rows":[]})", {}, false, {}});
    HUB_AWAIT(store->refreshHistory(recording));
    QVERIFY(store->status().startsWith(QStringLiteral("History could not be refreshed. ")));
    QCOMPARE(store->history().value(recording).size(), 1);
}

void HubConnectTest::localPlaysAreNewestFirstForOneRecording()
{
    HubStoreRig rig;
    HubLocalState state = rig.connectedState();
    const QUuid recording = QUuid::createUuid();
    const QDateTime base = QDateTime::currentDateTimeUtc();
    const HubPlay older = HubStoreRig::play(rig.collection, base.addSecs(-60), recording);
    const HubPlay sameA = HubStoreRig::play(rig.collection, base, recording);
    const HubPlay sameB = HubStoreRig::play(rig.collection, base, recording);
    // This play is ten seconds newer than the others, so it would head the list if the recording
    // were not checked.
    const HubPlay otherRecording = HubStoreRig::play(rig.collection, base.addSecs(10));
    // The saved order is mixed on purpose: older stands between the two plays that share a start
    // time, so the result has to be sorted and not just filtered.
    state.recent = {sameA, older, otherRecording, sameB};
    // sameB is in both lists but must be returned once.
    state.pending = {sameB};
    QVERIFY(rig.writeState(state));
    auto store = rig.makeStore();
    // Newest first, with older, 60 seconds earlier, at the end. For the equal times, sameA stays
    // ahead of sameB as in the recent list.
    QCOMPARE(store->localPlays(recording), (QList<HubPlay>{sameA, sameB, older}));
    QVERIFY(store->localPlays(QUuid::createUuid()).isEmpty());
}

QTEST_GUILESS_MAIN(HubConnectTest)
#include "HubConnectTest.moc"
