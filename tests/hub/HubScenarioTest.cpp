/*
 * Records a thousand plays while the hub answers 503, rebuilds the store twice from its state file
 * on the way, then lets the hub answer and checks that each play but the refused one arrived
 * exactly once and in recording order. The hub's script and the test share a flag, the refused id
 * and the list of acknowledged ids, so the test can switch the hub's behaviour in the middle of
 * the evening.
 */
#include "HubStoreRig.h"

#include <QHash>
#include <QTest>

#include <cstdio>

// A long evening with the hub away: plays recorded while it cannot be reached, the application
// restarted twice, then the hub back. Prints its figures.
class HubScenarioTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void thousandPlaysWhileTheHubIsDown();
};

void HubScenarioTest::thousandPlaysWhileTheHubIsDown()
{
    constexpr int kPlays = 1000;
    constexpr int kRefusedAt = 500;
    HubStoreRig rig;
    QVERIFY(rig.writeState(rig.connectedState()));
    bool down = true;
    QUuid refused;
    QList<QUuid> acknowledged; // in the order the hub stored them
    rig.hub.setScript([&](const FakeHub::Request &request) -> std::optional<FakeHub::Reply> {
        if (request.method != "POST")
            return std::nullopt;
        if (down)
            return FakeHub::Reply{503, "{}", {}, false, {}};
        // Reached only once the hub is back, so a play that met a 503 earlier is not counted as
        // acknowledged.
        const QUuid id = HubJson::decodePlay(request.body).id;
        if (id == refused)
            return FakeHub::Reply{409, "{}", {}, false, {}};
        acknowledged.append(id);
        return std::nullopt; // the hub's own acknowledgement
    });

    QList<QUuid> recorded;
    auto store = rig.makeStore();
    const auto record = [&](int count) {
        for (int i = 0; i < count; ++i) {
            store->recordPlay(hubTestClip(QStringLiteral("Cue %1").arg(recorded.size())), QDateTime::currentDateTime());
            // The play is in the pending list as soon as recordPlay returns, so its id can be read
            // without running the event loop.
            recorded.append(store->local().pending.last().id);
            // The 500th play is the 100th of the second batch, so the refused id is fixed while
            // the hub is still down.
            if (recorded.size() == kRefusedAt)
                refused = recorded.last();
        }
    };
    record(400);
    HUB_SETTLE(*store);
    store.reset(); // restarted after everything was saved
    store = rig.makeStore();
    QCOMPARE(store->local().pending.size(), 400);
    record(300);
    store.reset(); // restarted at once, saves still under way
    store = rig.makeStore();
    // 400 from the file plus 300 recorded since: this holds only if the old store's writes reach
    // the file before the new store reads it.
    QCOMPARE(store->local().pending.size(), 700);
    record(300);
    HUB_SETTLE(*store);
    QCOMPARE(store->local().pending.size(), kPlays);

    down = false;
    bool synced = false;
    // Started without HUB_AWAIT, whose limit of 30 seconds is too tight for this many requests.
    runToEnd(store->syncPending(), synced);
    QTRY_VERIFY_WITH_TIMEOUT(synced, 240000); // a thousand requests, one at a time
    HUB_SETTLE(*store);

    QHash<QUuid, int> times;
    for (const QUuid &id : std::as_const(acknowledged))
        ++times[id];
    // Counts the surplus only: an id acknowledged three times adds 2, one acknowledged once adds
    // 0.
    int duplicated = 0;
    for (const int count : std::as_const(times))
        duplicated += count - 1;
    QList<QUuid> expected = recorded;
    expected.removeOne(refused);
    int lost = 0;
    for (const QUuid &id : std::as_const(recorded))
        lost += (!times.contains(id) && id != refused) ? 1 : 0;
    const HubLocalState saved = rig.savedState();
    const bool heldRight = saved.held.size() == 1 && saved.held[0].play.id == refused && saved.held[0].status == 409;
    std::printf("plays: %d\nacknowledged: %lld\nheld: %lld\nlost: %d\nduplicated: %d\nin order: %s\n", kPlays,
                static_cast<long long>(times.size()), static_cast<long long>(saved.held.size()), lost, duplicated,
                acknowledged == expected ? "yes" : "no");
    QCOMPARE(lost, 0);
    QCOMPARE(duplicated, 0);
    QCOMPARE(acknowledged, expected);
    QVERIFY(heldRight);
    QVERIFY(saved.pending.isEmpty());
    QVERIFY(store->local().pending.isEmpty());
}

QTEST_GUILESS_MAIN(HubScenarioTest)
#include "HubScenarioTest.moc"
