// A hub request ends within its deadline however the hub answers, and an answer that broke off is a
// lost connection: a hub that drips its answer a byte at a time, or closes the connection inside the
// body it announced, stops the sync run with the operator's line for it, the play stays pending, and
// the next sync posts it. The token is in no line of the log.

#include "HubStoreRig.h"

#include <QLoggingCategory>
#include <QtTest>

namespace
{

// Short, so that the dripping answer ends soon; far longer than any answer of the fake hub on a
// loaded machine.
constexpr std::chrono::milliseconds kDeadline{3000};

QByteArray ackHead(qint64 length)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(length) +
           "\r\nConnection: close\r\n\r\n";
}

QStringList &loggedLines()
{
    static QStringList lines;
    return lines;
}

QtMessageHandler previousHandler = nullptr;

void keepLogLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    loggedLines().append(message);
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

class HubRequestDeadlineTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Every line of the application's categories, debug included, is read for the token.
        QLoggingCategory::setFilterRules(QStringLiteral("ai.pindrove.bellwick.*=true"));
        previousHandler = qInstallMessageHandler(keepLogLine);
    }

    void brokenAnswerKeepsThePlayForTheNextSync_data()
    {
        QTest::addColumn<FakeHub::Reply>("reply");
        QTest::addColumn<QString>("line");
        const QString timedOut = QStringLiteral("Hub is unavailable or could not accept this record (timed out).");
        const QString lost = QStringLiteral("The network connection was lost.");
        // Each byte soon enough to keep a transfer time-out quiet; the whole far later than the deadline.
        FakeHub::Reply drip;
        drip.raw = ackHead(200) + QByteArray(200, ' ');
        drip.dripMs = 500;
        QTest::newRow("a byte every half second") << drip << timedOut;
        FakeHub::Reply dripBody;
        dripBody.body = QByteArray(400, ' ');
        dripBody.dripMs = 200;
        QTest::newRow("an answer dripped") << dripBody << timedOut;
        FakeHub::Reply cut;
        cut.raw = ackHead(200) + "{\"id\":\"";
        QTest::newRow("closed inside the body") << cut << lost;
        FakeHub::Reply cutAfterAck;
        cutAfterAck.raw = ackHead(4000) + "{\"created\":true,\"id\":\"";
        QTest::newRow("closed inside a longer body") << cutAfterAck << lost;
    }
    void brokenAnswerKeepsThePlayForTheNextSync()
    {
        QFETCH(FakeHub::Reply, reply);
        QFETCH(QString, line);
        HubStoreRig rig;
        const HubLocalState state = rig.connectedState(1);
        QVERIFY(rig.writeState(state));
        auto store = rig.makeStore();
        store->setRequestDeadline(kDeadline);
        rig.hub.queue(reply);

        HUB_AWAIT(store->syncPending());
        HUB_SETTLE(*store);
        QCOMPARE(rig.hub.requests("POST", "/v1/plays").size(), 1);
        QCOMPARE(store->status(), QStringLiteral("1 plays waiting to sync. ") + line);
        QCOMPARE(store->local().pending, state.pending);
        QCOMPARE(rig.savedState().pending, state.pending);

        // The next sync posts the same play, and it is acknowledged once.
        HUB_AWAIT(store->syncPending());
        HUB_SETTLE(*store);
        const QList<FakeHub::Request> posts = rig.hub.requests("POST", "/v1/plays");
        QCOMPARE(posts.size(), 2);
        QCOMPARE(posts.at(1).body, posts.at(0).body);
        QCOMPARE(store->status(), QStringLiteral("No plays waiting to sync."));
        QVERIFY(store->local().pending.isEmpty());
        QVERIFY(rig.savedState().pending.isEmpty());
        QVERIFY2(!loggedLines().isEmpty(), "the log is read");
        QCOMPARE(loggedLines().filter(*rig.token), QStringList());
    }
};

QTEST_MAIN(HubRequestDeadlineTest)
#include "HubRequestDeadlineTest.moc"
