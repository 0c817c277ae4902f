#pragma once

// What the hub views' tests share: a small hub on 127.0.0.1 that answers the four requests of the hub
// client and can hold answers back (so a test sees a sync or an import while it runs), and a real
// HubTrackingStore pointed at it with an in-memory token.

#include "HubTokenFakes.h"
#include "hub/HubJson.h"
#include "hub/HubTrackingStore.h"

#include "support/FakeHub.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

// The fake hub with what these tests script on it: answers that fail with a status code, or wait
// until release(), per route ("me", "events", "plays", "history").
struct ViewHub {
    FakeHub fake;
    QHash<QString, int> failures;
    QSet<QString> held;

    ViewHub()
    {
        fake.setScript([this](const FakeHub::Request &request) -> std::optional<FakeHub::Reply> {
            const QString name = route(request);
            if (failures.contains(name))
                return FakeHub::Reply{failures.value(name), QByteArrayLiteral("{}"), {}, held.contains(name), {}};
            if (held.contains(name))
                return FakeHub::Reply{name == QLatin1String("plays") ? 201 : 200, body(request), {}, true, {}};
            return std::nullopt;
        });
    }

    QUrl origin() const { return fake.origin(); }
    int heldCount() const { return fake.heldCount(); }
    // Answers the held requests and holds no more.
    void release()
    {
        held.clear();
        fake.release();
    }

    static QString route(const FakeHub::Request &request)
    {
        const QByteArray path = request.path();
        if (path == "/v1/me")
            return QStringLiteral("me");
        if (path == "/v1/events")
            return QStringLiteral("events");
        if (path == "/v1/plays")
            return QStringLiteral("plays");
        return QStringLiteral("history");
    }

    QStringList paths(const QString &routeName = QString()) const
    {
        QStringList found;
        for (const FakeHub::Request &request : fake.requests()) {
            if (routeName.isEmpty() || route(request) == routeName)
                found << QString::fromUtf8(request.target);
        }
        return found;
    }

    void setEvents(const QJsonArray &events) { fake.eventsBody = compact({{QStringLiteral("events"), events}}); }
    void setHistory(const QUuid &recording, const QJsonArray &rows)
    {
        fake.historyBodies.insert(recording, compact({{QStringLiteral("plays"), rows}}));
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
    static QByteArray compact(const QJsonObject &object)
    {
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }

    // What the hub would answer, for a request whose answer is held back.
    QByteArray body(const FakeHub::Request &request) const
    {
        const QString name = route(request);
        if (name == QLatin1String("me")) {
            QJsonArray enrolled;
            for (const QUuid &id : fake.collections)
                enrolled.append(QJsonObject{{QStringLiteral("id"), HubJson::uuidText(id)}});
            return compact({{QStringLiteral("user_id"), HubJson::uuidText(fake.userId)},
                            {QStringLiteral("collections"), enrolled}});
        }
        if (name == QLatin1String("events"))
            return fake.eventsBody;
        if (name == QLatin1String("plays")) {
            const QJsonValue id = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("id"));
            return compact({{QStringLiteral("id"), id}, {QStringLiteral("created"), true}});
        }
        const QUuid recording(QString::fromUtf8(request.path()).section(QLatin1Char('/'), 3, 3));
        return fake.historyBodies.value(recording, QByteArrayLiteral("{\"plays\":[]}"));
    }
};

// The hub's web address in tests; profiles name the fake hub's loopback origin instead.
inline QUrl testHubAddress()
{
    return QUrl(QStringLiteral("https://hub.kestrel.test"));
}

// A real store over a state file in a temporary folder, talking to the fake hub, its token in memory.
struct HubStoreRig {
    QTemporaryDir dir;
    ViewHub server;
    QUuid collection = QUuid::createUuid();
    std::optional<QString> token;
    std::unique_ptr<HubTrackingStore> hub;

    explicit HubStoreRig(bool connected = false)
    {
        server.fake.collections = {collection};
        if (connected)
            writeConnectedState();
        hub = std::make_unique<HubTrackingStore>(statePath(), testHubAddress());
        hub->setLoopbackOriginForTesting(server.origin());
        hub->setTokenReader(tokenReaderFrom([this] { return token; }));
        hub->setTokenWriter(tokenWriterFrom([this](const QString &written) { token = written; }));
    }

    QString statePath() const { return dir.filePath(QStringLiteral("kestrel-history.json")); }

    void writeConnectedState(const HubLocalState &base = {})
    {
        HubLocalState state = base;
        state.connection = HubConnection{server.origin(), collection, server.fake.userId};
        // Plays made without a collection were recorded under this connection.
        for (QList<HubPlay> *plays : {&state.pending, &state.recent})
            for (HubPlay &play : *plays)
                if (play.collectionId.isNull())
                    play.collectionId = collection;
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
