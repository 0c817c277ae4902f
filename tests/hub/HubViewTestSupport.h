#pragma once

// What the hub views' tests share: a small hub on 127.0.0.1 that answers the four requests of the hub
// client and can hold answers back (so a test sees a sync or an import while it runs), and a real
// HubTrackingStore pointed at it with an in-memory token.

#include "hub/HubJson.h"
#include "hub/HubTrackingStore.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

class TinyHub : public QObject
{
public:
    struct Request {
        QByteArray method;
        QString path; // with the query
        QByteArray body;
        QByteArray authorization;
    };
    struct Answer {
        int status = 200;
        QByteArray body;
    };

    QUuid userId = QUuid::createUuid();
    QList<QUuid> collections;
    QJsonArray events;
    QHash<QUuid, QJsonArray> history;
    // Status codes that replace the answer of a route ("me", "events", "plays", "history").
    QHash<QString, int> failures;
    // Routes whose answers wait until release().
    QSet<QString> held;
    QList<Request> requests;

    TinyHub()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    QUrl origin() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }

    static QString route(const Request &request)
    {
        if (request.path.startsWith(QLatin1String("/v1/me")))
            return QStringLiteral("me");
        if (request.path.startsWith(QLatin1String("/v1/events")))
            return QStringLiteral("events");
        if (request.path.startsWith(QLatin1String("/v1/plays")))
            return QStringLiteral("plays");
        return QStringLiteral("history");
    }

    QStringList paths(const QString &routeName = QString()) const
    {
        QStringList found;
        for (const Request &request : requests) {
            if (routeName.isEmpty() || route(request) == routeName)
                found << request.path;
        }
        return found;
    }

    int heldCount() const { return int(m_held.size()); }
    // Answers every held request of the route (or of all routes) and stops holding it.
    void release(const QString &routeName = QString())
    {
        if (routeName.isEmpty())
            held.clear();
        else
            held.remove(routeName);
        const auto waiting = std::exchange(m_held, {});
        for (const auto &[socket, request] : waiting) {
            if (!routeName.isEmpty() && route(request) != routeName)
                m_held.append({socket, request});
            else if (socket)
                respond(socket, request);
        }
    }

    static QJsonObject historyRow(const QUuid &id, const QString &startedAt, const std::optional<QString> &event)
    {
        QJsonObject row{{QStringLiteral("id"), HubJson::uuidText(id)},
                        {QStringLiteral("started_at"), startedAt},
                        {QStringLiteral("mode"), event ? QStringLiteral("performance") : QStringLiteral("rehearsal")}};
        if (event)
            row.insert(QStringLiteral("event_name"), *event);
        return row;
    }

private:
    void serve(QTcpSocket *socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            Request request;
            qsizetype length = 0;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.path = QString::fromUtf8(first.value(1));
            for (const QByteArray &line : lines.mid(1)) {
                const qsizetype colon = line.indexOf(':');
                const QByteArray name = line.left(colon).trimmed().toLower();
                const QByteArray value = line.mid(colon + 1).trimmed();
                if (name == "content-length")
                    length = value.toLongLong();
                else if (name == "authorization")
                    request.authorization = value;
            }
            if (buffer->size() < end + 4 + length)
                return;
            request.body = buffer->mid(end + 4, length);
            buffer->remove(0, end + 4 + length);
            requests.append(request);
            if (held.contains(route(request)))
                m_held.append({QPointer<QTcpSocket>(socket), request});
            else
                respond(socket, request);
        });
    }

    Answer answer(const Request &request) const
    {
        const QString name = route(request);
        if (failures.contains(name))
            return {failures.value(name), QByteArrayLiteral("{}")};
        QJsonObject body;
        if (name == QLatin1String("me")) {
            QJsonArray enrolled;
            for (const QUuid &id : collections)
                enrolled.append(QJsonObject{{QStringLiteral("id"), HubJson::uuidText(id)}});
            body = {{QStringLiteral("user_id"), HubJson::uuidText(userId)}, {QStringLiteral("collections"), enrolled}};
        } else if (name == QLatin1String("events")) {
            body = {{QStringLiteral("events"), events}};
        } else if (name == QLatin1String("plays")) {
            const QJsonObject play = QJsonDocument::fromJson(request.body).object();
            body = {{QStringLiteral("id"), play.value(QStringLiteral("id"))}, {QStringLiteral("created"), true}};
        } else {
            // "/v1/recordings/<id>/history?collection_id=<id>"
            const QUuid recording(request.path.section(QLatin1Char('/'), 3, 3));
            body = {{QStringLiteral("plays"), history.value(recording)}};
        }
        return {name == QLatin1String("plays") ? 201 : 200, QJsonDocument(body).toJson(QJsonDocument::Compact)};
    }

    void respond(QTcpSocket *socket, const Request &request)
    {
        const Answer reply = answer(request);
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Answer\r\n";
        out += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(reply.body.size()) +
               "\r\nConnection: close\r\n\r\n" + reply.body;
        socket->write(out);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QList<std::pair<QPointer<QTcpSocket>, Request>> m_held;
};

// The hub's web address in tests; profiles name the fake hub's loopback origin instead.
inline QUrl testHubAddress()
{
    return QUrl(QStringLiteral("https://hub.kestrel.test"));
}

// A real store over a state file in a temporary folder, talking to a TinyHub, its token in memory.
struct HubStoreRig {
    QTemporaryDir dir;
    TinyHub server;
    QUuid collection = QUuid::createUuid();
    std::optional<QString> token;
    std::unique_ptr<HubTrackingStore> hub;

    explicit HubStoreRig(bool connected = false)
    {
        server.collections = {collection};
        if (connected)
            writeConnectedState();
        hub = std::make_unique<HubTrackingStore>(statePath(), testHubAddress());
        hub->setLoopbackOriginForTesting(server.origin());
        hub->setTokenReader([this] { return token; });
        hub->setTokenWriter([this](const QString &written) { token = written; });
    }

    QString statePath() const { return dir.filePath(QStringLiteral("kestrel-history.json")); }

    void writeConnectedState(const HubLocalState &base = {})
    {
        HubLocalState state = base;
        state.connection = HubConnection{server.origin(), collection, server.userId};
        QFile file(statePath());
        file.open(QIODevice::WriteOnly);
        file.write(HubJson::encode(state));
        token = QStringLiteral("ksh_test");
    }

    // A profile file in the temporary folder; returns its path.
    QString writeProfile(const QByteArray &json, const QString &name = QStringLiteral("profile.json")) const
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(json);
        return path;
    }

    QByteArray profileJson(const QUuid &collectionId, const QString &profileToken = QStringLiteral("ksh_abc")) const
    {
        return QJsonDocument(QJsonObject{{QStringLiteral("origin"), server.origin().toString()},
                                         {QStringLiteral("collection_id"), HubJson::uuidText(collectionId)},
                                         {QStringLiteral("token"), profileToken}})
            .toJson();
    }
};
