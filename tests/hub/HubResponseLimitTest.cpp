// The hub's answers are read up to a limit: a server that sends far more is cut off as soon as the
// limit is passed, and the operator reads the hub's own line for an invalid response.

#include "HubStoreRig.h"

#include <QtTest>

class HubResponseLimitTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void anAnswerPastTheLimitIsCutOff_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::newRow("length announced") << true;
        QTest::newRow("length not announced") << false;
    }

    // A 300 MB answer to the events request.
    void anAnswerPastTheLimitIsCutOff()
    {
        QFETCH(bool, announced);
        constexpr qint64 kAnswerBytes = 300 * 1000 * 1000;
        HubStoreRig rig;
        HubLocalState state = rig.connectedState();
        state.events = {HubEvent{QUuid::createUuid(), QStringLiteral("Kept"), std::nullopt}};
        QVERIFY(rig.writeState(state));
        auto store = rig.makeStore();
        rig.hub.setScript([announced](const FakeHub::Request &request) -> std::optional<FakeHub::Reply> {
            if (request.path() != "/v1/events")
                return std::nullopt;
            FakeHub::Reply reply;
            reply.streamBytes = kAnswerBytes;
            reply.announceLength = announced;
            return reply;
        });
        HUB_AWAIT(store->refreshEvents());
        QCOMPARE(rig.hub.requests("GET", "/v1/events").size(), 1);
        QCOMPARE(store->status(), QStringLiteral("Hub returned an invalid response."));
        QCOMPARE(store->local().events, state.events);
        // The client went away: the server's writes end, far short of the answer.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.hub.isStreaming(), 10000);
        const qint64 taken = rig.hub.streamedBytes();
        qInfo("body bytes taken before the cut: %lld (limit %lld)", taken, HubTrackingStore::kMaxResponseBytes);
        // What the server wrote includes what the kernel's socket buffers took before the cut, several MiB
        // on a busy loopback even when the announced length alone refused the answer.
        QVERIFY2(taken < HubTrackingStore::kMaxResponseBytes + 16 * 1024 * 1024, qPrintable(QString::number(taken)));
    }

    // An answer within the limit is read whole, also one just below it.
    void anAnswerWithinTheLimitIsRead()
    {
        HubStoreRig rig;
        QVERIFY(rig.writeState(rig.connectedState()));
        auto store = rig.makeStore();
        const QUuid event = QUuid::createUuid();
        QByteArray body = "{\"events\":[{\"id\":\"" + HubJson::uuidText(event).toLatin1() + "\",\"name\":\"Spring\"}]}";
        body += QByteArray(HubTrackingStore::kMaxResponseBytes - body.size(), ' ');
        rig.hub.eventsBody = body;
        HUB_AWAIT(store->refreshEvents());
        QCOMPARE(store->local().events.size(), 1);
        QCOMPARE(store->local().events.first().id, event);
        QCOMPARE(store->status(), QStringLiteral("No plays waiting to sync."));
    }
};

QTEST_MAIN(HubResponseLimitTest)
#include "HubResponseLimitTest.moc"
