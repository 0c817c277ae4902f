#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

// A fake playback-history hub on 127.0.0.1: a small HTTP/1.1 server that records every request and
// answers like the hub (POST /v1/plays acknowledges the posted id, GET /v1/me, /v1/events and
// /v1/recordings/<id>/history answer from what the test set), unless the test scripts other answers.
class FakeHub : public QObject
{
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target;                     // path and query as sent
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        QByteArray path() const { return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')); }
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        bool hold = false; // kept until release()
        QByteArray raw;    // when set, these bytes are written instead of an HTTP answer
        // When above 0: a body of this many bytes instead of `body`, written only as fast as the client
        // reads it (with or without announcing its length), until it is all sent or the client leaves.
        qint64 streamBytes = 0;
        bool announceLength = true;
        // When above 0: the answer's (or `raw`'s) status line and headers are written at once, then its
        // body one byte every this many milliseconds.
        int dripMs = 0;
    };
    // Returns the answer to a request, or none for the default answer.
    using Script = std::function<std::optional<Reply>(const Request &)>;

    explicit FakeHub(QObject *parent = nullptr);

    bool isListening() const { return m_server.isListening(); }
    QUrl origin() const; // http://127.0.0.1:<port>

    void setScript(Script script) { m_script = std::move(script); }
    // Answers the next requests with these replies, in order, before falling back to the script.
    void queue(const Reply &reply) { m_queued.append(reply); }

    // What the default answers say.
    QUuid userId = QUuid::createUuid();
    QList<QUuid> collections;
    QByteArray eventsBody = QByteArrayLiteral("{\"events\":[]}");
    QMap<QUuid, QByteArray> historyBodies; // recording id -> body of its history answer

    const QList<Request> &requests() const { return m_requests; }
    QList<Request> requests(const QByteArray &method, const QByteArray &pathPrefix) const;
    void clearRequests() { m_requests.clear(); }
    int heldCount() const { return int(m_held.size()); }
    // Sends the held answers.
    void release();
    // How many bytes of streamed bodies the client has taken so far (handed to the network).
    qint64 streamedBytes() const { return m_streamed; }
    bool isStreaming() const { return m_streams > 0; }

Q_SIGNALS:
    void requestReceived();

private:
    struct Connection {
        QByteArray buffer;
    };
    void readFrom(QTcpSocket *socket);
    Reply answer(const Request &request);
    Reply defaultAnswer(const Request &request) const;
    void send(QTcpSocket *socket, const Reply &reply);
    void stream(QTcpSocket *socket, const Reply &reply);
    static void drip(QTcpSocket *socket, const QByteArray &bytes, int intervalMs);

    QTcpServer m_server;
    QHash<QTcpSocket *, Connection> m_connections;
    QList<Request> m_requests;
    QList<Reply> m_queued;
    Script m_script;
    QList<QPair<QPointer<QTcpSocket>, Reply>> m_held;
    qint64 m_streamed = 0;
    int m_streams = 0;
};
