/*
 * Serves HTTP from the event loop of the thread it lives in, with no thread of its own. Bytes
 * gather in a buffer per socket until readFrom() can cut out a whole request, which answer()
 * matches with a reply. That reply is either kept for release() or passed to send(), which writes
 * it at once, drips it or streams it. A sent answer ends with the connection being closed, so
 * clients connect anew for the next request.
 */
#include "support/FakeHub.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <memory>

FakeHub::FakeHub(QObject *parent) : QObject(parent)
{
    // Port 0 lets the system pick a free port, which origin() reads back, so several hubs can run
    // side by side.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            m_connections.insert(socket, Connection());
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_connections.remove(socket);
                // Deletion is deferred because the socket is still emitting this signal. Once it
                // is gone, the QPointer in m_held turns null and release() skips it.
                socket->deleteLater();
            });
        }
    });
}

QUrl FakeHub::origin() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

QList<FakeHub::Request> FakeHub::requests(const QByteArray &method, const QByteArray &pathPrefix) const
{
    QList<Request> found;
    for (const Request &request : m_requests)
        if (request.method == method && request.target.startsWith(pathPrefix))
            found.append(request);
    return found;
}

// One read may bring part of a request or several at once. Incomplete bytes stay in the buffer for
// the next readyRead; the loop takes out complete requests until none is left.
void FakeHub::readFrom(QTcpSocket *socket)
{
    Connection &connection = m_connections[socket];
    connection.buffer += socket->readAll();
    while (true) {
        const qsizetype headerEnd = connection.buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes. A malformed first line gives an empty method or target, not a failure.
        const QList<QByteArray> lines = connection.buffer.left(headerEnd).split('\n');
        Request request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Lines without a name before the colon are ignored. When a header is repeated, the
            // last value wins.
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        // A body is recognised by Content-Length alone; without that header it counts as empty.
        // The 4 is the blank line's length: headers ending at 100 with a length of 20 need 124
        // bytes.
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (connection.buffer.size() < headerEnd + 4 + length)
            return;
        request.body = connection.buffer.mid(headerEnd + 4, length);
        connection.buffer.remove(0, headerEnd + 4 + length);
        m_requests.append(request);
        const Reply reply = answer(request);
        if (reply.hold)
            m_held.append({QPointer<QTcpSocket>(socket), reply});
        else
            send(socket, reply);
        // Emitted after the reply was sent or held, so a slot waiting for it already finds the
        // request in requests() and a held reply in heldCount().
        Q_EMIT requestReceived();
    }
}

FakeHub::Reply FakeHub::answer(const Request &request)
{
    // A queued reply goes to whatever request comes next, whatever its path, and the script is not
    // asked about that request.
    if (!m_queued.isEmpty())
        return m_queued.takeFirst();
    if (m_script)
        if (const std::optional<Reply> scripted = m_script(request))
            return *scripted;
    return defaultAnswer(request);
}

FakeHub::Reply FakeHub::defaultAnswer(const Request &request) const
{
    const QByteArray path = request.path();
    if (request.method == "POST" && path == "/v1/plays") {
        // The id is echoed exactly as posted. A body that is not a JSON object yields an
        // acknowledgement without an id.
        const QJsonObject play = QJsonDocument::fromJson(request.body).object();
        QJsonObject ack{{QStringLiteral("id"), play.value(QStringLiteral("id"))}, {QStringLiteral("created"), true}};
        return Reply{201, QJsonDocument(ack).toJson(QJsonDocument::Compact), {}, false, {}};
    }
    if (request.method == "GET" && path == "/v1/me") {
        QJsonArray list;
        for (const QUuid &id : collections)
            list.append(QJsonObject{{QStringLiteral("id"), id.toString(QUuid::WithoutBraces)}});
        QJsonObject me{{QStringLiteral("user_id"), userId.toString(QUuid::WithoutBraces)},
                       {QStringLiteral("collections"), list}};
        return Reply{200, QJsonDocument(me).toJson(QJsonDocument::Compact), {}, false, {}};
    }
    if (request.method == "GET" && path == "/v1/events")
        return Reply{200, eventsBody, {}, false, {}};
    if (request.method == "GET" && path.startsWith("/v1/recordings/") && path.endsWith("/history")) {
        // 15 and 8 are the lengths of "/v1/recordings/" and "/history": a path of 59 characters
        // holds a 36-character id. An id that does not parse becomes the null QUuid, which
        // normally finds no stored body and gets the empty list.
        const QByteArray id = path.mid(15, path.size() - 15 - 8);
        const QUuid recording = QUuid::fromString(QLatin1String(id));
        return Reply{200, historyBodies.value(recording, QByteArrayLiteral("{\"plays\":[]}")), {}, false, {}};
    }
    return Reply{404, QByteArrayLiteral("{}"), {}, false, {}};
}

void FakeHub::release()
{
    // The list is emptied before anything is sent, so replies held from now on wait for the next
    // release().
    const auto held = std::exchange(m_held, {});
    for (const auto &[socket, reply] : held)
        if (socket)
            send(socket, reply);
}

// When several fields are set, streamBytes wins over `raw`, and `raw` wins over status, headers
// and body. dripMs works with either of the latter two.
void FakeHub::send(QTcpSocket *socket, const Reply &reply)
{
    if (reply.streamBytes > 0) {
        stream(socket, reply);
        return;
    }
    QByteArray bytes = reply.raw;
    if (bytes.isEmpty()) {
        bytes = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
        bytes += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        for (const auto &[name, value] : reply.headers)
            bytes += name + ": " + value + "\r\n";
        bytes += "Connection: close\r\n\r\n" + reply.body;
    }
    if (reply.dripMs > 0) {
        drip(socket, bytes, reply.dripMs);
        return;
    }
    socket->write(bytes);
    // Qt closes the socket only after the pending bytes have been written, so the answer is not
    // cut short.
    socket->disconnectFromHost();
}

void FakeHub::drip(QTcpSocket *socket, const QByteArray &bytes, int intervalMs)
{
    // Owned by the socket, so the timer stops when the client leaves. `sent` is shared because the
    // lambda outlives this call.
    auto *timer = new QTimer(socket);
    // The status line and headers go at once: the body is what drips.
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
    auto sent = std::make_shared<qsizetype>(headEnd < 0 ? 0 : headEnd + 4);
    socket->write(bytes.left(*sent));
    connect(timer, &QTimer::timeout, socket, [socket, timer, sent, bytes] {
        // The close comes one interval after the last byte: a 2-byte body at 50 ms is written at
        // about 50 and 100 ms and closed at 150.
        if (*sent >= bytes.size()) {
            timer->stop();
            socket->disconnectFromHost();
            return;
        }
        socket->write(bytes.mid((*sent)++, 1));
    });
    timer->start(intervalMs);
}

void FakeHub::stream(QTcpSocket *socket, const Reply &reply)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\nContent-Type: application/json\r\n";
    // Without an announced length, closing the connection is what marks the end of the body.
    if (reply.announceLength)
        head += "Content-Length: " + QByteArray::number(reply.streamBytes) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    ++m_streams;
    // Only a little is queued at a time, so what was handed to the network is what the client took
    // (give or take the kernel's socket buffers).
    constexpr qint64 kChunk = 64 * 1024;
    constexpr qint64 kQueued = 256 * 1024;
    const QByteArray chunk(kChunk, ' ');
    auto remaining = std::make_shared<qint64>(reply.streamBytes);
    auto ended = std::make_shared<bool>(false);
    const qint64 headBytes = head.size();
    auto counted = std::make_shared<qint64>(0);
    // Completion, disconnection and an error can all call this for the same stream; the flag makes
    // m_streams fall only once.
    auto end = [this, ended] {
        if (!std::exchange(*ended, true))
            --m_streams;
    };
    auto topUp = [socket, chunk, remaining, end] {
        while (*remaining > 0 && socket->bytesToWrite() < kQueued) {
            const qint64 n = std::min<qint64>(*remaining, chunk.size());
            socket->write(chunk.constData(), n);
            *remaining -= n;
        }
        // Waiting for the socket's own buffer to drain lets bytesWritten count the last body bytes
        // before the close.
        if (*remaining == 0 && socket->bytesToWrite() == 0) {
            end();
            socket->disconnectFromHost();
        }
    };
    connect(socket, &QTcpSocket::bytesWritten, this, [this, counted, headBytes, topUp](qint64 written) {
        // The head goes first; only body bytes count.
        const qint64 before = *counted;
        *counted += written;
        // With a 100-byte head, a first write of 300 counts 200 body bytes, and a next one of 500
        // counts all 500. A first write of 60 lies within the head and counts 0.
        m_streamed += std::max<qint64>(0, *counted - std::max(before, headBytes));
        topUp();
    });
    connect(socket, &QTcpSocket::disconnected, this, end);
    connect(socket, &QTcpSocket::errorOccurred, this, end);
    // Starts the transfer; from here on bytesWritten keeps it going.
    topUp();
}
