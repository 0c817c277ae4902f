#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;

// One running instance per user and data folder. On Linux the running instance listens on a Unix
// socket (QLocalServer) in a folder only its user can reach; a later launch connects, hands over its
// request (a small JSON object) and is told whether it was taken.
//
// Two locks beside the socket decide who runs. A launch holds the claim lock while it decides, so of
// two launches at the same moment only one listens. The running instance holds the life lock until
// its process ends (the kernel drops it then, also after a crash): a launch that finds nobody
// listening waits for it, so a launch while the running instance is quitting (it stops listening
// first, then writes what is pending) starts once that instance has ended, and a socket left by a
// crashed instance is removed and taken over.
//
// A request comes from another process: a peer of another user is refused, a request is bounded in
// size, must be one JSON object and must arrive whole within a second of being read, or the
// connection is dropped. A few connections are read at a time; others wait their turn, so silent
// peers hold nobody up for long. GUI thread only.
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
    // A connection still short of a whole request this long after it was taken is dropped.
    static constexpr int kRequestReadMs = 1000;
    // Connections read at one time; later ones wait in the queue until one of these ends.
    static constexpr int kMaxReadingConnections = 8;
    // How long a launch waits for an instance that is quitting to end.
    static constexpr int kEndingWaitMs = 120000;

    // An empty socketPath (no private folder was found) runs without listening.
    explicit SingleInstance(QString socketPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket for the data folder, in the first private folder of this user (a real folder it owns,
    // closed to group and others) of: $XDG_RUNTIME_DIR, "bellwick-<uid>" in the temporary folder,
    // "instance" in the data folder; the last two are made when missing. A folder someone else made
    // is never used. Empty when none will do.
    static QString socketPathFor(const QString &dataFolder);

    // Becomes the running instance, or hands `request` to the one that is. Blocks (no event loop) for
    // at most `timeoutMs` while the running instance answers, and for at most kEndingWaitMs while an
    // instance that is quitting ends.
    Claim claim(const QJsonObject &request, int timeoutMs = 10000);
    // Stops listening: the next launch waits for this process to end, then becomes the running instance.
    void close();
    bool isListening() const;
    QString socketPath() const { return m_socketPath; }

Q_SIGNALS:
    // A later launch's request, already checked to be one JSON object within the size bound.
    void requestReceived(const QJsonObject &request);

private:
    class FileLock;
    enum class HandOver { Taken, Unanswered, NobodyListens };

    bool listen();
    HandOver handOver(const QJsonObject &request, int timeoutMs);
    bool waitForEndedInstance();
    void acceptConnections();
    void readRequest(QLocalSocket *socket);

    QString m_socketPath;
    std::unique_ptr<QLocalServer> m_server;
    std::unique_ptr<FileLock> m_lifeLock;
    int m_reading = 0;
};
