#include "platform/SingleInstance.h"

#include "platform/LogCategories.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{

// A request is a 4-byte big-endian length and that many bytes of JSON; the answer is one byte.
constexpr int kHeaderBytes = 4;
constexpr char kTaken = 'A';
constexpr char kRefused = 'R';
// A later launch sends its whole request at once: a connection still short of it after this long
// is dropped, so a stalled or hostile peer holds nothing for long.
constexpr int kRequestReadMs = 3000;
// Connections being read at one time; more are dropped at once.
constexpr int kMaxPendingConnections = 8;

// Holds an exclusive flock on a file beside the socket for its lifetime; the kernel drops it when a
// process dies, so a crash never leaves it held.
class ClaimLock
{
public:
    explicit ClaimLock(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (m_fd < 0) {
            qCWarning(lcApp) << "cannot open the instance lock" << path << ":" << strerror(errno);
            return;
        }
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~ClaimLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ClaimLock(const ClaimLock &) = delete;
    ClaimLock &operator=(const ClaimLock &) = delete;

private:
    int m_fd;
};

QByteArray encodeRequest(const QJsonObject &request)
{
    const QByteArray json = QJsonDocument(request).toJson(QJsonDocument::Compact);
    QByteArray frame(kHeaderBytes, '\0');
    qToBigEndian<quint32>(quint32(json.size()), frame.data());
    return frame + json;
}

void answer(QLocalSocket *socket, char reply)
{
    socket->write(&reply, 1);
    socket->disconnectFromServer();
}

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent), m_socketPath(std::move(socketPath))
{
}

SingleInstance::~SingleInstance()
{
    close();
}

QString SingleInstance::socketPathFor(const QString &dataFolder)
{
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = dataFolder;
    const QString canonical = QDir(dataFolder).canonicalPath();
    const QByteArray key = QFile::encodeName(canonical.isEmpty() ? QDir(dataFolder).absolutePath() : canonical);
    // Short enough for a Unix socket's path limit in the usual runtime folders.
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(20);
    return runtime + QStringLiteral("/bellwick-") + QString::fromLatin1(digest) + QStringLiteral(".socket");
}

SingleInstance::Claim SingleInstance::claim(const QJsonObject &request, int timeoutMs)
{
    const ClaimLock lock(m_socketPath + QStringLiteral(".lock"));
    if (listen())
        return Claim::Running;
    if (m_server->serverError() != QAbstractSocket::AddressInUseError) {
        // Better one instance too many than none: the show must be able to start.
        qCWarning(lcApp) << "cannot listen for later launches at" << m_socketPath << ":" << m_server->errorString();
        return Claim::Running;
    }
    QLocalSocket probe;
    probe.connectToServer(m_socketPath);
    if (probe.waitForConnected(timeoutMs)) {
        probe.write(encodeRequest(request));
        const QDeadlineTimer deadline(timeoutMs);
        while (probe.bytesAvailable() < 1 && probe.state() == QLocalSocket::ConnectedState &&
               probe.waitForReadyRead(int(deadline.remainingTime()))) {
        }
        char reply = 0;
        return probe.getChar(&reply) && reply == kTaken ? Claim::HandedOver : Claim::Unanswered;
    }
    if (probe.error() != QLocalSocket::ConnectionRefusedError && probe.error() != QLocalSocket::ServerNotFoundError)
        return Claim::Unanswered;
    // Nobody listens on it: the socket of an instance that ended without removing it.
    qCInfo(lcApp) << "taking over the socket of an instance that has ended:" << m_socketPath;
    QLocalServer::removeServer(m_socketPath);
    if (!listen())
        qCWarning(lcApp) << "cannot listen for later launches at" << m_socketPath << ":" << m_server->errorString();
    return Claim::Running;
}

void SingleInstance::close()
{
    if (m_server)
        m_server->close();
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

bool SingleInstance::listen()
{
    // No socket options: with them the server binds elsewhere and renames over the path, which would
    // replace a running instance's socket instead of failing on it.
    m_server = std::make_unique<QLocalServer>();
    if (!m_server->listen(m_socketPath))
        return false;
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (m_server->findChildren<QLocalSocket *>().size() > kMaxPendingConnections) {
            socket->abort();
            continue;
        }
        // Never buffer more than the largest request and one byte to tell it is longer.
        socket->setReadBufferSize(kHeaderBytes + kMaxRequestBytes + 1);
        QTimer::singleShot(kRequestReadMs, socket, [socket] {
            qCWarning(lcApp) << "dropped a later launch's connection: no whole request in time";
            socket->abort();
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        readRequest(socket);
    }
}

void SingleInstance::readRequest(QLocalSocket *socket)
{
    if (socket->state() != QLocalSocket::ConnectedState || socket->bytesAvailable() < kHeaderBytes)
        return;
    QByteArray header = socket->peek(kHeaderBytes);
    const quint32 length = qFromBigEndian<quint32>(header.constData());
    if (length > quint32(kMaxRequestBytes)) {
        qCWarning(lcApp) << "refused a later launch's request of" << length << "bytes";
        answer(socket, kRefused);
        return;
    }
    if (socket->bytesAvailable() < kHeaderBytes + qint64(length))
        return;
    if (socket->bytesAvailable() > kHeaderBytes + qint64(length)) {
        qCWarning(lcApp) << "refused a later launch's request: bytes after its end";
        answer(socket, kRefused);
        return;
    }
    const QByteArray frame = socket->read(kHeaderBytes + length);
    socket->disconnect(this);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(frame.mid(kHeaderBytes), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(lcApp) << "refused a later launch's request: not a JSON object";
        answer(socket, kRefused);
        return;
    }
    answer(socket, kTaken);
    Q_EMIT requestReceived(document.object());
}
