// The hub's answers are read up to a limit: a server that sends far more is cut off as soon as the
// limit is passed, and the operator reads the hub's own line for an invalid response.

#include "HubStoreRig.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

namespace
{

// A server on 127.0.0.1 that answers one request with an endless body, from a thread of its own: it
// goes on writing while the client's interface thread is busy, as a real server does.
class EndlessAnswer
{
public:
    EndlessAnswer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) == 0 &&
            ::listen(m_listener, 1) == 0 &&
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~EndlessAnswer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    EndlessAnswer(const EndlessAnswer &) = delete;
    EndlessAnswer &operator=(const EndlessAnswer &) = delete;

    QUrl origin() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }
    // Body bytes the kernel took from the server: what the client read, and its socket buffers.
    qint64 bodyBytesTaken() const { return m_taken; }
    bool ended() const { return m_ended; }

private:
    void serve()
    {
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0) {
            m_ended = true;
            return;
        }
        QByteArray request;
        char buffer[4096];
        while (!request.contains("\r\n\r\n")) {
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request.append(buffer, n);
        }
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
        ::send(client, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
        const QByteArray chunk(64 * 1024, ' ');
        constexpr qint64 kAtMost = 1000LL * 1000 * 1000;
        while (m_taken < kAtMost) {
            const ssize_t n = ::send(client, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            m_taken += n;
        }
        ::close(client);
        m_ended = true;
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<qint64> m_taken = 0;
    std::atomic<bool> m_ended = false;
    std::thread m_thread;
};

// The most a server can have handed to the kernel beyond what the client read: the client's receive
// buffer and the server's send buffer, each at the largest size this machine lets TCP grow it to
// (net.ipv4.tcp_rmem and tcp_wmem; 32 MiB and 4 MiB on some machines). None when it cannot be read.
std::optional<qint64> kernelSocketBytes()
{
    qint64 sum = 0;
    for (const char *path : {"/proc/sys/net/ipv4/tcp_rmem", "/proc/sys/net/ipv4/tcp_wmem"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QList<QByteArray> sizes = file.readAll().simplified().split(' ');
        bool ok = false;
        const qint64 largest = sizes.size() == 3 ? sizes.last().toLongLong(&ok) : 0;
        if (!ok)
            return std::nullopt;
        sum += largest;
    }
    return sum;
}

// What the server may have written before the cut: the limit, what the client reads ahead of it
// (Qt's read buffer, and one last arrival), and the kernel's buffers in between. An answer read on
// past the limit takes hundreds of megabytes.
std::optional<qint64> allowedBytesBeforeTheCut()
{
    const std::optional<qint64> kernel = kernelSocketBytes();
    if (!kernel)
        return std::nullopt;
    return HubTrackingStore::kMaxResponseBytes + 2 * 1024 * 1024 + *kernel;
}

} // namespace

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
        const std::optional<qint64> allowed = allowedBytesBeforeTheCut();
        QVERIFY2(allowed, "the kernel's TCP buffer sizes could not be read");
        QVERIFY2(taken < *allowed, qPrintable(QStringLiteral("%1 of at most %2").arg(taken).arg(*allowed)));
    }

    // The interface thread is held up for a while just as the answer starts to stream, as a busy
    // machine does to it. The network reading goes on in its own thread meanwhile: it must not read on
    // far past the limit while nobody looks at what it has read.
    void anAnswerPastTheLimitIsCutOffWhileTheInterfaceIsBusy()
    {
        HubStoreRig rig;
        EndlessAnswer server;
        HubLocalState state = rig.connectedState();
        state.connection->origin = server.origin();
        state.events = {HubEvent{QUuid::createUuid(), QStringLiteral("Kept"), std::nullopt}};
        QVERIFY(rig.writeState(state));
        auto store = rig.makeStore();
        store->setLoopbackOriginForTesting(server.origin());
        QTimer busy;
        QObject::connect(&busy, &QTimer::timeout, &busy, [&busy, &server] {
            if (server.bodyBytesTaken() == 0)
                return;
            busy.stop();
            QThread::msleep(1500);
        });
        busy.start(1);
        HUB_AWAIT(store->refreshEvents());
        QVERIFY2(!busy.isActive(), qPrintable(QStringLiteral("the answer never started to stream: ") + store->status()));
        QCOMPARE(store->status(), QStringLiteral("Hub returned an invalid response."));
        QCOMPARE(store->local().events, state.events);
        QTRY_VERIFY_WITH_TIMEOUT(server.ended(), 10000);
        const qint64 taken = server.bodyBytesTaken();
        qInfo("body bytes taken before the cut: %lld (limit %lld)", taken, HubTrackingStore::kMaxResponseBytes);
        const std::optional<qint64> allowed = allowedBytesBeforeTheCut();
        QVERIFY2(allowed, "the kernel's TCP buffer sizes could not be read");
        QVERIFY2(taken < *allowed, qPrintable(QStringLiteral("%1 of at most %2").arg(taken).arg(*allowed)));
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
