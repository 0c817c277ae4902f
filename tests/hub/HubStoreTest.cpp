/*
 * Checks how the store loads, records, saves and posts plays by running it against a scripted
 * local server. The usual path is to write a state file, build the store from it, prepare the
 * hub's answers, run an operation to its end in the event loop, and then compare the store's
 * memory, the file on disk and the requests the hub received. Answers have to be queued or
 * scripted before the run that meets them, and the store has to settle before the file is read if
 * a save may still be under way. Several tests clear the rig's token, which keeps plays pending
 * because no request is sent without one.
 */
#include "HubStoreRig.h"

#include "platform/SerialQueue.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

namespace
{

// Keeps the list's order, so comparing two results checks which plays are present and also their
// sequence.
QList<QUuid> idsOf(const QList<HubPlay> &plays)
{
    QList<QUuid> ids;
    for (const HubPlay &play : plays)
        ids.append(play.id);
    return ids;
}

} // namespace

// The hub store's state file, play recording and sync runs, against a fake hub on 127.0.0.1.
class HubStoreTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void newStoreIsNotConnectedAndRecordsNothing();
    void loadedStateShowsItsStatus_data();
    void loadedStateShowsItsStatus();
    void unreadableStateFileIsPreservedAndFreezesTheStore_data();
    void unreadableStateFileIsPreservedAndFreezesTheStore();
    void recordedPlayIsSavedPostedAndConfirmed();
    void playsCarryTheChosenEvent();
    void recentKeepsTheNewest2000AndPendingKeepsAll();
    void runPostsOldestFirstAndStopsAtTheFirstFailure();
    void failedRequestsKeepThePlayPending_data();
    void failedRequestsKeepThePlayPending();
    void missingTokenAsksToReconnect();
    void tokenReaderErrorIsShown();
    void answerThatIsNotHttpIsInvalid();
    void redirectsAreNotFollowed();
    void runsDoNotOverlapAndPickUpNewPlays();
    void failedSaveKeepsThePlayAndStartsNoSync();
    void confirmedPlayIsNotPostedAgainWhenItsRemovalCannotBeSaved();
    void playRefusedForGoodIsHeldAndLaterPlaysSync_data();
    void playRefusedForGoodIsHeldAndLaterPlaysSync();
    void heldPlaysAreTriedFirstWhenAProfileIsConnected();
    void timeOutReadsAsUnavailable();
    void storedOriginIsCheckedBeforeTheTokenIsSent_data();
    void storedOriginIsCheckedBeforeTheTokenIsSent();
    void savesAreWrittenOnTheFileQueue();
    void writeEndingBeforeTheLastIsToldKeepsEveryPlay();
    void autoSyncStartsOnceAndRetriesOnTheTimer();
    void getRequestsCarryJsonContentType();
};

// A missing state file is the normal first start and no failure, unlike a file that exists but is
// empty, which unreadableStateFileIsPreservedAndFreezesTheStore covers.
void HubStoreTest::newStoreIsNotConnectedAndRecordsNothing()
{
    HubStoreRig rig;
    auto store = rig.makeStore();
    QCOMPARE(store->status(), QStringLiteral("Kestrel Hub is not connected."));
    QVERIFY(!store->loadFailed());
    QCOMPARE(store->persistenceError(), std::nullopt);
    // Attached after construction, so it counts only the changes that recordPlay causes.
    QSignalSpy local(store.get(), &HubTrackingStore::localChanged);
    store->recordPlay(hubTestClip(QStringLiteral("Bell")), QDateTime::currentDateTime());
    QCOMPARE(local.count(), 0);
    QVERIFY(store->local().recent.isEmpty());
    // Without a connection a play leaves no trace at all: not in memory, and not as a newly
    // created file.
    QVERIFY(!QFile::exists(rig.statePath()));
    QCOMPARE(store->status(), QStringLiteral("Kestrel Hub is not connected."));
    HUB_AWAIT(store->syncPending());
    QVERIFY(rig.hub.requests().isEmpty());
}

// The connection decides first, then the number of pending plays. A connected store with nothing
// pending says it is ready after loading; the line about no plays waiting appears only after a
// run.
void HubStoreTest::loadedStateShowsItsStatus_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("pending");
    QTest::addColumn<QString>("status");
    QTest::newRow("not connected") << false << 0 << QStringLiteral("Kestrel Hub is not connected.");
    QTest::newRow("nothing pending") << true << 0 << QStringLiteral("Ready to sync.");
    QTest::newRow("one pending") << true << 1 << QStringLiteral("1 plays waiting to sync.");
    QTest::newRow("three pending") << true << 3 << QStringLiteral("3 plays waiting to sync.");
}

void HubStoreTest::loadedStateShowsItsStatus()
{
    QFETCH(bool, connected);
    QFETCH(int, pending);
    QFETCH(QString, status);
    HubStoreRig rig;
    HubLocalState state = rig.connectedState(pending);
    // The rig's state comes with a connection, so the unconnected row has to take it off again.
    if (!connected)
        state.connection.reset();
    QVERIFY(rig.writeState(state));
    auto store = rig.makeStore();
    // Compares the whole state, so a field lost in encoding or decoding shows up here.
    QCOMPARE(store->local(), state);
    QCOMPARE(store->status(), status);
}

// Three ways to be unreadable: text that does not parse, valid JSON that lacks a required list,
// and a file of zero length.
void HubStoreTest::unreadableStateFileIsPreservedAndFreezesTheStore_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("not JSON") << QByteArray("{ this is not json");
    QTest::newRow("no recent") << QByteArray(R"({"events":[],"pending":[]})");
    QTest::newRow("empty") << QByteArray();
}

void HubStoreTest::unreadableStateFileIsPreservedAndFreezesTheStore()
{
    QFETCH(QByteArray, bytes);
    HubStoreRig rig;
    QVERIFY(rig.writeStateBytes(bytes));
    auto store = rig.makeStore();
    const QString message =
        QStringLiteral("Saved Hub history could not be opened. The original file has been preserved.");
    QVERIFY(store->loadFailed());
    QCOMPARE(store->status(), message);
    QCOMPARE(store->persistenceError(), std::optional(message));
    // Memory holds an empty state, which is why saving must be refused: a write would replace the
    // preserved bytes with nothing of value.
    QCOMPARE(store->local(), HubLocalState());
    QVERIFY(!awaitSave(*store));
    // Choosing an event normally leads to a save, so this tries the freeze by a second way besides
    // the direct save above.
    store->selectEvent(QUuid::createUuid());
    HUB_AWAIT(store->syncPending());
    QVERIFY(!store->syncing());
    QCOMPARE(rig.stateBytes(), bytes);
    QVERIFY(rig.hub.requests().isEmpty());
    QCOMPARE(store->status(), message);
}

// Follows one play the whole way: into memory at once, onto the disk, to the hub, and out of the
// pending list after the acknowledgement, while the recent list keeps it.
void HubStoreTest::recordedPlayIsSavedPostedAndConfirmed()
{
    HubStoreRig rig;
    QVERIFY(rig.writeState(rig.connectedState()));
    auto store = rig.makeStore();
    const QUuid recording = QUuid::createUuid();
    const ResolvedClip clip = hubTestClip(QStringLiteral("  Opening bell \n"), recording);
    const QDateTime started = QDateTime::currentDateTime();
    QStringList statuses;
    connect(store.get(), &HubTrackingStore::statusChanged, this, [&] { statuses.append(store->status()); });
    // What the state file held when the play reached the hub.
    std::optional<HubLocalState> savedWhenPosted;
    // Runs when a request arrives, so it reads the file as it stood before the hub answered.
    // Returning nothing leaves the answer to the fake hub's own acknowledgement.
    rig.hub.setScript([&](const FakeHub::Request &) -> std::optional<FakeHub::Reply> {
        savedWhenPosted = rig.savedState();
        return std::nullopt;
    });
    store->recordPlay(clip, started);

    // The event loop has not run since recordPlay, so nothing can have been answered yet and the
    // play must still be pending.
    QCOMPARE(store->local().pending.size(), 1);
    const HubPlay play = store->local().pending.first();
    QCOMPARE(play.collectionId, rig.collection);
    QCOMPARE(play.recordingId, recording);
    QCOMPARE(play.entryId, clip.record.id);
    QCOMPARE(play.eventId, std::nullopt);
    // The spaces and the line break around the clip's title are trimmed off.
    QCOMPARE(play.title, QStringLiteral("Opening bell"));
    QCOMPARE(play.filename, QStringLiteral("bell.wav"));
    QCOMPARE(play.tags, QStringList{QStringLiteral("intro")});
    QCOMPARE(play.startedAt, started);
    QCOMPARE(play.mode, QStringLiteral("rehearsal"));
    QCOMPARE(play.source, QStringLiteral("bell_wick"));
    QTRY_COMPARE_WITH_TIMEOUT(store->status(), QStringLiteral("No plays waiting to sync."), 30000);
    // The first status shown is the waiting count, before the run replaces it.
    QCOMPARE(statuses.value(0), QStringLiteral("1 plays waiting to sync."));
    // Saved before anything is sent, owner-only.
    QVERIFY(savedWhenPosted);
    QCOMPARE(savedWhenPosted->pending.size(), 1);
    // The mask keeps the owner, user, group and other bits, so a single permission for group or
    // others fails the comparison. Qt reports the user pair as well because the test runs as the
    // file's owner.
    QCOMPARE(QFile::permissions(rig.statePath()) & 0x7777,
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    HUB_SETTLE(*store);
    QVERIFY(!store->syncing());
    QVERIFY(store->local().pending.isEmpty());
    QCOMPARE(store->local().recent.size(), 1);
    QVERIFY(rig.savedState().pending.isEmpty());
    QCOMPARE(rig.savedState().recent.size(), 1);
    const QList<FakeHub::Request> posts = rig.hub.requests("POST", "/v1/plays");
    QCOMPARE(posts.size(), 1);
    // The body is byte for byte the encoding of the play as it stood in memory right after
    // recording.
    QCOMPARE(posts[0].body, HubJson::encode(play));
    QCOMPARE(posts[0].headers.value("authorization"), QByteArray("Bearer ksh_test"));
    QCOMPARE(posts[0].headers.value("content-type"), QByteArray("application/json"));
}

// The event is stamped on a play when it is recorded. Choosing one later does not touch plays
// already pending, so the first play stays a rehearsal without an event and the second becomes a
// performance with it.
void HubStoreTest::playsCarryTheChosenEvent()
{
    HubStoreRig rig;
    QVERIFY(rig.writeState(rig.connectedState()));
    auto store = rig.makeStore();
    rig.token.reset(); // keep plays pending
    const ResolvedClip clip = hubTestClip(QString());
    store->recordPlay(clip, QDateTime::currentDateTime());
    const QUuid event = QUuid::createUuid();
    store->selectEvent(event);
    HUB_SETTLE(*store);
    QCOMPARE(rig.savedState().selectedEventId, std::optional(event));
    store->recordPlay(clip, QDateTime::currentDateTime());
    HUB_SETTLE(*store);
    const QList<HubPlay> &pending = store->local().pending;
    QCOMPARE(pending.size(), 2);
    QCOMPARE(pending[0].eventId, std::nullopt);
    QCOMPARE(pending[0].mode, QStringLiteral("rehearsal"));
    QCOMPARE(pending[1].eventId, std::optional(event));
    QCOMPARE(pending[1].mode, QStringLiteral("performance"));
    // An empty title falls back to the file name; a clip without a recording id is its own recording.
    QCOMPARE(pending[1].title, QStringLiteral("bell.wav"));
    QCOMPARE(pending[1].recordingId, clip.record.id);
}

// Starts with both lists at 2000 plays and records one more. The recent list drops its oldest
// entry, so its first is now the former second, while the pending list grows to 2001 because an
// unsent play must not be dropped.
void HubStoreTest::recentKeepsTheNewest2000AndPendingKeepsAll()
{
    HubStoreRig rig;
    HubLocalState state = rig.connectedState();
    for (int i = 0; i < 2000; ++i) {
        // Start times run from 3000 to 1001 seconds ago, oldest first, and so all lie before the
        // play recorded below.
        const HubPlay p = HubStoreRig::play(rig.collection, QDateTime::currentDateTimeUtc().addSecs(i - 3000));
        state.pending.append(p);
        state.recent.append(p);
    }
    QVERIFY(rig.writeState(state));
    auto store = rig.makeStore();
    rig.token.reset();
    store->recordPlay(hubTestClip(QStringLiteral("x")), QDateTime::currentDateTime());
    HUB_SETTLE(*store);
    QCOMPARE(store->local().recent.size(), 2000);
    QCOMPARE(store->local().recent.first(), state.recent[1]);
    QCOMPARE(store->local().recent.last(), store->local().pending.last());
    QCOMPARE(store->local().pending.size(), 2001);
    QCOMPARE(rig.savedState().recent.size(), 2000);
}

// The first play is acknowledged, the second meets a 500, and the third must not be tried in that
// run, since it would overtake the second. Two requests are sent and two plays are left waiting.
void HubStoreTest::runPostsOldestFirstAndStopsAtTheFirstFailure()
{
    HubStoreRig rig;
    const HubLocalState state = rig.connectedState(3);
    QVERIFY(rig.writeState(state));
    auto store = rig.makeStore();
    // Queued answers are used in order, one for each request; with the queue empty, the fake hub
    // acknowledges by itself.
    rig.hub.queue(FakeHub::Reply{201, HubStoreRig::ack(state.pending[0].id), {}, false, {}});
    rig.hub.queue(FakeHub::Reply{500, "{}", {}, false, {}});
    HUB_AWAIT(store->syncPending());
    const QList<FakeHub::Request> posts = rig.hub.requests("POST", "/v1/plays");
    QCOMPARE(posts.size(), 2);
    QCOMPARE(HubJson::decodePlay(posts[0].body), state.pending[0]);
    QCOMPARE(HubJson::decodePlay(posts[1].body), state.pending[1]);
    // Only the acknowledged play has gone; the failed one and the untried one keep their places.
    QCOMPARE(store->local().pending, state.pending.mid(1));
    QCOMPARE(store->status(), QStringLiteral("2 plays waiting to sync. Hub is unavailable or could not accept this "
                                             "record (500)."));
    QVERIFY(!store->syncing());
    // The next run starts again from the oldest pending play.
    rig.hub.clearRequests();
    HUB_AWAIT(store->syncPending());
    QCOMPARE(rig.hub.requests("POST", "/v1/plays").size(), 2);
    QCOMPARE(store->status(), QStringLiteral("No plays waiting to sync."));
}

// Answers that leave a play pending for a later run. Refusals that a retry would not change, such
// as 409, move it to the held list instead; playRefusedForGoodIsHeldAndLaterPlaysSync covers
// those.
void HubStoreTest::failedRequestsKeepThePlayPending_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    // A well-formed acknowledgement for a play that this store never posted.
    const QByteArray otherAck = R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","created":true})";
    QTest::newRow("401") << 401 << QByteArray("{}") << QStringLiteral("Hub access needs attention in Settings.");
    QTest::newRow("403") << 403 << QByteArray("{}") << QStringLiteral("Hub access needs attention in Settings.");
    QTest::newRow("408") << 408 << QByteArray("{}")
                         << QStringLiteral("Hub is unavailable or could not accept this record (408).");
    QTest::newRow("429") << 429 << QByteArray("{}")
                         << QStringLiteral("Hub is unavailable or could not accept this record (429).");
    QTest::newRow("500") << 500 << QByteArray("{}")
                         << QStringLiteral("Hub is unavailable or could not accept this record (500).");
    QTest::newRow("503") << 503 << QByteArray("{}")
                         << QStringLiteral("Hub is unavailable or could not accept this record (503).");
    // A success code is not enough for the last two rows: the body must be readable and must name
    // the play that was posted.
    QTest::newRow("another play confirmed")
        << 201 << otherAck << QStringLiteral("Hub did not confirm this play; the local record has been kept.");
    QTest::newRow("unreadable acknowledgement")
        << 200 << QByteArray("{\"created\":true}")
        << QStringLiteral(
               "The data couldn’t be read because it isn’t in the correct format (missing “id” in the document).");
}

void HubStoreTest::failedRequestsKeepThePlayPending()
{
    QFETCH(int, code);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    HubStoreRig rig;
    const HubLocalState state = rig.connectedState(1);
    QVERIFY(rig.writeState(state));
    auto store = rig.makeStore();
    rig.hub.queue(FakeHub::Reply{code, body, {}, false, {}});
    HUB_AWAIT(store->syncPending());
    // A single request shows that the run does not try the play again by itself.
    QCOMPARE(rig.hub.requests().size(), 1);
    QCOMPARE(store->local().pending, state.pending);
    QCOMPARE(rig.savedState().pending, state.pending);
    QCOMPARE(store->status(), QStringLiteral("1 plays waiting to sync. ") + message);
}

// No token, an empty one and one with a line break inside all end the same way: the status asks to
// reconnect and no request is sent.
void HubStoreTest::missingTokenAsksToReconnect()
{
    HubStoreRig rig;
    QVERIFY(rig.writeState(rig.connectedState(1)));
    auto store = rig.makeStore();
    // A token that would break the request's header counts as none.
    for (const std::optional<QString> &token :
         {std::optional<QString>(), std::optional(QString()), std::optional(QStringLiteral("ksh_a\r\nX: y"))}) {
        // The store's reader returns the rig's current value, so one store goes through all three
        // cases.
        rig.token = token;
        HUB_AWAIT(store->syncPending());
        QCOMPARE(store->status(), QStringLiteral("1 plays waiting to sync. Reconnect Kestrel Hub in Settings."));
    }
    QVERIFY(rig.hub.requests().isEmpty());
}

// An error thrown by the token reader ends the run before any request, and its text follows the
// waiting count in the status.
void HubStoreTest::tokenReaderErrorIsShown()
{
    HubStoreRig rig;
    QVERIFY(rig.writeState(rig.connectedState(2)));
    auto store = rig.makeStore();
    // Replaces the reader that makeStore installed.
    store->setTokenReader(tokenReaderFrom(
        []() -> std::optional<QString> { throw HubError(QStringLiteral("Could not read Hub access from keyring.")); }));
    HUB_AWAIT(store->syncPending());
    QCOMPARE(store->status(), QStringLiteral("2 plays waiting to sync. Could not read Hub access from keyring."));
    QVERIFY(rig.hub.requests().isEmpty());
}

// Covers two levels: a transport that hands back a body without a status, and a real connection
// whose server does not speak HTTP.
void HubStoreTest::answerThatIsNotHttpIsInvalid()
{
    HubStoreRig rig;
    QVERIFY(rig.writeState(rig.connectedState(1)));
    auto store = rig.makeStore();
    // The replaced transport answers in place of the network, so the fake hub sees nothing of this
    // first run.
    store->setTransport(
        [](QNetworkRequest, QByteArray, std::optional<QByteArray>) -> QCoro::Task<HubTrackingStore::TransportResponse> {
            co_return HubTrackingStore::TransportResponse{QByteArray("{}"), std::nullopt};
        });
    HUB_AWAIT(store->syncPending());
    QCOMPARE(store->status(), QStringLiteral("1 plays waiting to sync. Hub returned an invalid response."));

    // Over the network, an answer that is no HTTP at all fails with the network layer's own text.
    auto networked = rig.makeStore();
    rig.hub.setScript([](const FakeHub::Request &) -> std::optional<FakeHub::Reply> {
        // The last field holds raw bytes, sent in place of a composed HTTP answer.
        return FakeHub::Reply{0, {}, {}, false, QByteArray("hello there\r\n\r\n")};
    });
    HUB_AWAIT(networked->syncPending());
    // Only the start of the line is compared, since the rest is the network layer's own wording.
    QVERIFY2(networked->status().startsWith(QStringLiteral("1 plays waiting to sync. ")),
             qPrintable(networked->status()));
    QCOMPARE(networked->local().pending.size(), 1);
}

// A 307 asks the client to repeat the same method and body at the new address. Following it would
// send the play there, so the store treats the redirect as a failed request and the play stays
// pending.
void HubStoreTest::redirectsAreNotFollowed()
{
    HubStoreRig rig;
    QVERIFY(rig.writeState(rig.connectedState(1)));
    auto store = rig.makeStore();
    rig.hub.queue(FakeHub::Reply{307, "{}", {{"Location", "/elsewhere"}}, false, {}});
    HUB_AWAIT(store->syncPending());
    QCOMPARE(rig.hub.requests().size(), 1);
    QCOMPARE(store->status(),
             QStringLiteral("1 plays waiting to sync. Hub is unavailable or could not accept this record (307)."));
}

// Holds the first answer back to keep a run open, then calls for another run and records a play.
// The second call must add no request, and the open run must post the new play after the first.
void HubStoreTest::runsDoNotOverlapAndPickUpNewPlays()
{
    HubStoreRig rig;
    const HubLocalState state = rig.connectedState(1);
    QVERIFY(rig.writeState(state));
    auto store = rig.makeStore();
    const HubPlay first = state.pending[0];
    // The true makes the fake hub hold this answer until release is called.
    rig.hub.queue(FakeHub::Reply{201, HubStoreRig::ack(first.id), {}, true, {}});
    QSignalSpy syncing(store.get(), &HubTrackingStore::syncingChanged);
    bool done = false;
    runToEnd(store->syncPending(), done);
    // Waits until the request has reached the hub; before that the second run would not be certain
    // to meet a run in progress.
    QTRY_COMPARE_WITH_TIMEOUT(rig.hub.heldCount(), 1, 30000);
    QVERIFY(store->syncing());

    // A second run returns at once; a play recorded meanwhile joins the running loop.
    HUB_AWAIT(store->syncPending());
    store->recordPlay(hubTestClip(QStringLiteral("Second")), QDateTime::currentDateTime());
    QCOMPARE(store->local().pending.size(), 2);
    // The new play waits its turn: requests go out one at a time, and the first is still
    // unanswered.
    QCOMPARE(rig.hub.requests().size(), 1);
    // The new play is kept on disk before the held request ends; were it kept only after the loop had
    // ended, its own (empty) sync would follow, a second run and not an overlap.
    QTRY_COMPARE_WITH_TIMEOUT(store->status(), QStringLiteral("2 plays waiting to sync."), 30000);

    rig.hub.release();
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    QCOMPARE(rig.hub.requests("POST", "/v1/plays").size(), 2);
    // The newest recent play is the one recorded while the first request was held.
    QCOMPARE(HubJson::decodePlay(rig.hub.requests()[1].body).id, store->local().recent.last().id);
    QVERIFY(store->local().pending.isEmpty());
    QCOMPARE(store->status(), QStringLiteral("No plays waiting to sync."));
    QCOMPARE(syncing.count(), 2); // on once, off once
}

// A play that is not on the disk is not sent either. It stays in memory, the status names the
// failed save, and even a sync asked for directly posts nothing.
void HubStoreTest::failedSaveKeepsThePlayAndStartsNoSync()
{
    HubStoreRig rig;
    QVERIFY(rig.writeState(rig.connectedState()));
    auto store = rig.makeStore();
    // The state folder becomes a plain file: neither the folder nor the file can be written.
    const QString folder = QFileInfo(rig.statePath()).absolutePath();
    // A plain file in the folder's place makes writing fail for every user, also for one whom
    // folder permissions would not stop.
    QVERIFY(QDir(folder).removeRecursively());
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const QString message =
        QStringLiteral("Could not save playback history locally. Check available disk space and folder access.");
    store->recordPlay(hubTestClip(QStringLiteral("x")), QDateTime::currentDateTime());
    QCOMPARE(store->local().pending.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(store->persistenceError(), std::optional(message), 30000);
    QCOMPARE(store->status(), message);
    QVERIFY(!store->syncing());
    HUB_AWAIT(store->syncPending());
    QVERIFY(rig.hub.requests().isEmpty());

    // Once the folder can be written again, a save clears the error.
    QVERIFY(QFile::remove(folder));
    // Only the blocking file was removed, so the save has to create the folder again before it can
    // write.
    QVERIFY(awaitSave(*store));
    QCOMPARE(store->persistenceError(), std::nullopt);
    QCOMPARE(rig.savedState().pending.size(), 1);
}

// After the acknowledgement the play must leave memory even though the file still lists it as
// pending. Otherwise the next run would post it a second time.
void HubStoreTest::confirmedPlayIsNotPostedAgainWhenItsRemovalCannotBeSaved()
{
    HubStoreRig rig;
    const HubLocalState state = rig.connectedState(1);
    QVERIFY(rig.writeState(state));
    auto store = rig.makeStore();
    const QString folder = QFileInfo(rig.statePath()).absolutePath();
    // Runs between the post and its answer, so the play was saved when the run began and only the
    // write that removes it fails. The folder name is captured by value.
    rig.hub.setScript([folder](const FakeHub::Request &) -> std::optional<FakeHub::Reply> {
        // While the hub confirms, the state folder goes away and a plain file takes its place.
        QDir(folder).removeRecursively();
        QFile blocker(folder);
        blocker.open(QIODevice::WriteOnly);
        return std::nullopt;
    });
    HUB_AWAIT(store->syncPending());
    HUB_SETTLE(*store);
    QCOMPARE(rig.hub.requests().size(), 1);
    // Memory has dropped the play although the file could not be written; the error set below is
    // what remains of the failure.
    QVERIFY(store->local().pending.isEmpty());
    QVERIFY(store->persistenceError());

    // Later runs post nothing while the file cannot be written, and nothing once it can.
    HUB_AWAIT(store->syncPending());
    QCOMPARE(rig.hub.requests().size(), 1);
    QVERIFY(QFile::remove(folder));
    // With nothing left to post, this run still writes the outstanding state, which clears the
    // error and takes the play out of the file.
    HUB_AWAIT(store->syncPending());
    QCOMPARE(rig.hub.requests().size(), 1);
    QCOMPARE(store->persistenceError(), std::nullopt);
    QVERIFY(rig.savedState().pending.isEmpty());
    QCOMPARE(rig.savedState().recent, state.recent);
}

// Starting twice must not double the work: a single events request shows that the second call did
// nothing. Later ticks go on posting but do not fetch the events again.
void HubStoreTest::autoSyncStartsOnceAndRetriesOnTheTimer()
{
    HubStoreRig rig;
    QVERIFY(rig.writeState(rig.connectedState(1)));
    auto store = rig.makeStore();
    // Short enough for the retry to come well within the 30 seconds waited below.
    store->setSyncInterval(std::chrono::milliseconds(100));
    rig.hub.queue(FakeHub::Reply{503, "{}", {}, false, {}});
    store->startAutoSync();
    store->startAutoSync();
    QVERIFY(store->autoSyncRunning());
    // The first refresh fails its post; a later tick sends the play again.
    QTRY_COMPARE_WITH_TIMEOUT(store->status(), QStringLiteral("No plays waiting to sync."), 30000);
    // One failed post and at least one later one. The number is left open because it depends on
    // how the ticks fall.
    QVERIFY(rig.hub.requests("POST", "/v1/plays").size() >= 2);
    QCOMPARE(rig.hub.requests("GET", "/v1/events").size(), 1);
}

// A GET has no body, yet it carries the same content type and token headers as a post.
void HubStoreTest::getRequestsCarryJsonContentType()
{
    HubStoreRig rig;
    QVERIFY(rig.writeState(rig.connectedState()));
    auto store = rig.makeStore();
    HUB_AWAIT(store->refreshEvents());
    const QList<FakeHub::Request> gets = rig.hub.requests("GET", "/v1/events");
    QCOMPARE(gets.size(), 1);
    QCOMPARE(gets[0].headers.value("content-type"), QByteArray("application/json"));
    QCOMPARE(gets[0].headers.value("authorization"), QByteArray("Bearer ksh_test"));
    QVERIFY(gets[0].body.isEmpty());
}

// Codes that take a play out of the pending list for good, so that one refused play cannot block
// those behind it.
void HubStoreTest::playRefusedForGoodIsHeldAndLaterPlaysSync_data()
{
    QTest::addColumn<int>("code");
    for (const int code : {400, 404, 409, 410, 422})
        QTest::addRow("%d", code) << code;
}

// The hub refuses the middle one of three plays. The run goes on to the third, where a 500 would
// have stopped it, and the refused play moves to the held list with the code it got.
void HubStoreTest::playRefusedForGoodIsHeldAndLaterPlaysSync()
{
    QFETCH(int, code);
    HubStoreRig rig;
    const HubLocalState state = rig.connectedState(3);
    QVERIFY(rig.writeState(state));
    auto store = rig.makeStore();
    const QUuid refused = state.pending[1].id;
    rig.hub.setScript([&](const FakeHub::Request &request) -> std::optional<FakeHub::Reply> {
        // The script tells plays apart by the id in the body, so the refusal does not depend on
        // the order of the requests.
        if (HubJson::decodePlay(request.body).id == refused)
            return FakeHub::Reply{code, "{}", {}, false, {}};
        return std::nullopt;
    });
    HUB_AWAIT(store->syncPending());
    const QList<FakeHub::Request> posts = rig.hub.requests("POST", "/v1/plays");
    QCOMPARE(posts.size(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(HubJson::decodePlay(posts[i].body), state.pending[i]);
    const QList<HubHeldPlay> held{HubHeldPlay{state.pending[1], code}};
    QVERIFY(store->local().pending.isEmpty());
    QCOMPARE(store->local().held, held);
    // Being held changes nothing in the history: the refused play is still among the recent ones.
    QCOMPARE(store->local().recent, state.recent);
    const QString heldLine =
        QStringLiteral("1 plays refused by the hub are held; connect again in Settings to retry them.");
    QCOMPARE(store->status(), QStringLiteral("No plays waiting to sync. ") + heldLine);
    HUB_SETTLE(*store);
    QCOMPARE(rig.savedState().held, held);
    QVERIFY(rig.savedState().pending.isEmpty());

    // Never posted again by a run, and still held (and said so) after a restart.
    rig.hub.clearRequests();
    HUB_AWAIT(store->syncPending());
    QVERIFY(rig.hub.requests().isEmpty());
    store.reset();
    auto again = rig.makeStore();
    QCOMPARE(again->local().held, held);
    // The restarted store shows the line for a loaded state, with the held plays still added to
    // it.
    QCOMPARE(again->status(), QStringLiteral("Ready to sync. ") + heldLine);
}

// Connecting puts held plays of the profile's collection back in front of the pending ones, in
// their old order. With first, another collection's play and second held, and a newer play
// pending, the posts are first, second, newer.
void HubStoreTest::heldPlaysAreTriedFirstWhenAProfileIsConnected()
{
    HubStoreRig rig;
    HubLocalState state = rig.connectedState();
    const HubPlay first = HubStoreRig::play(rig.collection, QDateTime::currentDateTimeUtc().addSecs(-60));
    const HubPlay second = HubStoreRig::play(rig.collection, QDateTime::currentDateTimeUtc().addSecs(-30));
    const HubPlay otherCollection = HubStoreRig::play(QUuid::createUuid());
    state.held = {HubHeldPlay{first, 409}, HubHeldPlay{otherCollection, 400}, HubHeldPlay{second, 404}};
    state.recent = {first, otherCollection, second};
    QVERIFY(rig.writeState(state));
    auto store = rig.makeStore();
    // A newer play waits (no token for now) behind the held ones.
    rig.token.reset();
    store->recordPlay(hubTestClip(QStringLiteral("Newer")), QDateTime::currentDateTime());
    HUB_SETTLE(*store);
    QCOMPARE(store->local().pending.size(), 1);
    const QUuid newer = store->local().pending[0].id;
    // The reader has a token again from here on. The profile's own token would not reach it,
    // because the rig's writer only notes what is written.
    rig.token = QStringLiteral("ksh_test");

    std::optional<QString> error;
    HUB_CONNECT(*store, rig.profile(), error);
    QCOMPARE(error, std::nullopt);
    HUB_SETTLE(*store);
    const QList<FakeHub::Request> posts = rig.hub.requests("POST", "/v1/plays");
    QCOMPARE(posts.size(), 3);
    QCOMPARE(HubJson::decodePlay(posts[0].body).id, first.id);
    QCOMPARE(HubJson::decodePlay(posts[1].body).id, second.id);
    QCOMPARE(HubJson::decodePlay(posts[2].body).id, newer);
    QVERIFY(store->local().pending.isEmpty());
    // A play of another collection waits for a profile of its own collection.
    QCOMPARE(store->local().held, (QList<HubHeldPlay>{HubHeldPlay{otherCollection, 400}}));
    QCOMPARE(rig.savedState().held, store->local().held);
}

// The answer is held and never released, so only the store's own time limit can end the run. That
// limit has to stay below the 30 seconds of HUB_AWAIT, or the test fails while waiting.
void HubStoreTest::timeOutReadsAsUnavailable()
{
    HubStoreRig rig;
    QVERIFY(rig.writeState(rig.connectedState(1)));
    auto store = rig.makeStore();
    rig.hub.queue(FakeHub::Reply{201, "{}", {}, true, {}}); // never answered
    HUB_AWAIT(store->syncPending());
    QCOMPARE(store->status(), QStringLiteral("1 plays waiting to sync. Hub is unavailable or could not accept this "
                                             "record (timed out)."));
    QCOMPARE(store->local().pending.size(), 1);
}

// Each row departs in one respect from the plain origin that the store accepts. PORT is a
// placeholder, filled in later because the fake hub's port is known only at run time.
void HubStoreTest::storedOriginIsCheckedBeforeTheTokenIsSent_data()
{
    QTest::addColumn<QString>("written");
    QTest::newRow("user") << QStringLiteral("http://me@127.0.0.1:PORT");
    QTest::newRow("query") << QStringLiteral("http://127.0.0.1:PORT/?a=b");
    QTest::newRow("fragment") << QStringLiteral("http://127.0.0.1:PORT/#x");
    QTest::newRow("path") << QStringLiteral("http://127.0.0.1:PORT/v1/");
    // The name may lead to the same machine, but it is not the host that the test origin allows.
    QTest::newRow("other host") << QStringLiteral("http://localhost:PORT");
    // QUrl turns a scheme into lower case when it parses, so this row differs only in the text as
    // it was stored.
    QTest::newRow("scheme in capitals") << QStringLiteral("HTTP://127.0.0.1:PORT");
}

// Puts an altered address into an otherwise valid state file. The store loads it and counts as
// connected, but syncing, fetching events and fetching history must all stop before a request is
// made, because each would carry the token.
void HubStoreTest::storedOriginIsCheckedBeforeTheTokenIsSent()
{
    QFETCH(QString, written);
    HubStoreRig rig;
    const QString port = QString::number(rig.hub.origin().port());
    const auto escaped = [](QString text) { return text.replace(QLatin1Char('/'), QLatin1String("\\/")).toUtf8(); };
    QByteArray bytes = HubJson::encode(rig.connectedState(1));
    bytes.replace(escaped(rig.hub.origin().toString()), escaped(written.replace(QLatin1String("PORT"), port)));
    // A replace that finds nothing changes nothing and reports nothing, so this makes sure that
    // the altered address is in the file.
    QVERIFY(bytes.contains(escaped(written)));
    QVERIFY(rig.writeStateBytes(bytes));
    auto store = rig.makeStore();
    QVERIFY(store->isConnected());
    HUB_AWAIT(store->syncPending());
    HUB_AWAIT(store->refreshEvents());
    HUB_AWAIT(store->refreshHistory(QUuid::createUuid()));
    QVERIFY(rig.hub.requests().isEmpty());
    QCOMPARE(store->local().pending.size(), 1);
    QVERIFY2(store->status().endsWith(QStringLiteral("Reconnect Kestrel Hub in Settings.")),
             qPrintable(store->status()));
}

// Recording only queues its write: with the queue blocked, three plays are in memory while the
// file has not changed by a byte. This keeps a slow disk from holding up the caller.
void HubStoreTest::savesAreWrittenOnTheFileQueue()
{
    HubStoreRig rig;
    QVERIFY(rig.writeState(rig.connectedState()));
    auto store = rig.makeStore();
    rig.token.reset(); // keep the plays pending
    const QByteArray before = rig.stateBytes();
    // The file queue is busy: whatever the store saves waits for it.
    QSemaphore busy;
    // Occupies the queue until the semaphore is released. The release has to come before
    // HUB_SETTLE, since the store goes on saving until its write has run.
    ioQueue().post([&busy] { busy.acquire(); });
    for (int i = 0; i < 3; ++i)
        store->recordPlay(hubTestClip(QStringLiteral("Cue %1").arg(i)), QDateTime::currentDateTime());
    QCOMPARE(store->local().pending.size(), 3);
    QCOMPARE(rig.stateBytes(), before);
    QVERIFY(store->isSaving());
    busy.release();
    HUB_SETTLE(*store);
    QCOMPARE(idsOf(rig.savedState().pending), idsOf(store->local().pending));
}

// Three saves are requested while the queue is blocked, then their writes may end before the store
// has handled the first notice. A notice lost there would leave the store saving for ever, and
// HUB_SETTLE would time out.
void HubStoreTest::writeEndingBeforeTheLastIsToldKeepsEveryPlay()
{
    HubStoreRig rig;
    QVERIFY(rig.writeState(rig.connectedState()));
    auto store = rig.makeStore();
    rig.token.reset(); // keep the plays pending
    // A busy machine can hold the GUI thread up right after a write ends, long enough for the next
    // write to end too, so that its notice comes in before the first one has been handed on. Waiting
    // for the file queue there does the same every time.
    connect(store.get(), &HubTrackingStore::saveFinished, this, [] { ioQueue().drain(); });
    QSemaphore busy;
    ioQueue().post([&busy] { busy.acquire(); });
    for (int i = 0; i < 3; ++i)
        store->recordPlay(hubTestClip(QStringLiteral("Cue %1").arg(i)), QDateTime::currentDateTime());
    busy.release();
    HUB_SETTLE(*store);
    // The waits of those saves are over for good: later plays are saved as before.
    store->recordPlay(hubTestClip(QStringLiteral("Cue 3")), QDateTime::currentDateTime());
    HUB_SETTLE(*store);
    QCOMPARE(store->local().pending.size(), 4);
    QCOMPARE(idsOf(rig.savedState().pending), idsOf(store->local().pending));
    // The file was written each time, so the runs got as far as asking for the token; the status
    // speaks of the missing token and not of a failed save.
    QCOMPARE(store->status(), QStringLiteral("4 plays waiting to sync. Reconnect Kestrel Hub in Settings."));
}

// An application object without a GUI is enough here: the timers, the network and the coroutines
// need only its event loop.
QTEST_GUILESS_MAIN(HubStoreTest)
#include "HubStoreTest.moc"
