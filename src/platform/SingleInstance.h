#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;

// One running instance per user and data folder. On Linux the running instance listens on a Unix
// socket (QLocalServer) in the user's runtime folder; a later launch connects, hands over its request
// (a small JSON object) and is told whether it was taken. Who listens is decided under an exclusive
// lock on a file beside the socket, so of two launches at the same moment only one listens, and a
// socket left by a crashed instance (nobody answers on it) is removed and taken over. A request comes
// from another process: it is bounded in size, must be one JSON object and must arrive within a few
// seconds, or the connection is dropped. GUI thread only.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Claim {
        // Nobody else answers on the socket: this process is the running instance now.
        Running,
        // The running instance took the request.
        HandedOver,
        // Another instance holds the socket but did not take the request in time.
        Unanswered,
    };

    // A request's JSON text longer than this is refused unread.
    static constexpr qint32 kMaxRequestBytes = 16 * 1024;

    explicit SingleInstance(QString socketPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket for the data folder: in the runtime folder ($XDG_RUNTIME_DIR, or the fallback Qt
    // makes for the user when it is unset), named after the data folder's path.
    static QString socketPathFor(const QString &dataFolder);

    // Becomes the running instance, or hands `request` to the one that is. Blocks (no event loop) for
    // at most `timeoutMs` while the running instance answers.
    Claim claim(const QJsonObject &request, int timeoutMs = 10000);
    // Stops listening: the next launch becomes the running instance.
    void close();
    bool isListening() const;
    QString socketPath() const { return m_socketPath; }

Q_SIGNALS:
    // A later launch's request, already checked to be one JSON object within the size bound.
    void requestReceived(const QJsonObject &request);

private:
    bool listen();
    Claim handOver(const QJsonObject &request, int timeoutMs);
    void acceptConnections();
    void readRequest(QLocalSocket *socket);

    QString m_socketPath;
    std::unique_ptr<QLocalServer> m_server;
};
