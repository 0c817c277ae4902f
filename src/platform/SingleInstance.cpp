#include "platform/SingleInstance.h"

#include "platform/LogCategories.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

// A request is a 4-byte big-endian length and that many bytes of JSON; the answer is one byte.
constexpr int kHeaderBytes = 4;
constexpr char kTaken = 'A';
constexpr char kRefused = 'R';
constexpr int kEndedPollMs = 50;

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

// A real folder (not a link to one) of this user that nobody else may enter or list.
bool isPrivateFolder(const QString &path)
{
    struct stat status {
    };
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

// The folder when it is private to this user, made first (mode 0700) when `make` is set and it is
// missing; empty otherwise. One that exists is taken as it is, never changed: whoever made it
// keeps it.
QString privateFolder(const QString &path, bool make)
{
    if (path.isEmpty())
        return {};
    if (make && ::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        return {};
    if (!isPrivateFolder(path)) {
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            qCWarning(lcApp) << "not using" << path
                             << "for the instance socket: it is not a private folder of this user";
        return {};
    }
    return path;
}

// Only the peer's user may hand over a request: the socket's folder keeps others out, and this keeps
// them out wherever the socket ends up.
bool peerIsThisUser(QLocalSocket *socket)
{
    struct ucred credentials {
    };
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        qCWarning(lcApp) << "refused a later launch's connection: its user cannot be told:" << strerror(errno);
        return false;
    }
    if (credentials.uid == ::geteuid())
        return true;
    qCWarning(lcApp).nospace() << "refused a later launch's connection from user " << credentials.uid << " (process "
                               << credentials.pid << ")";
    return false;
}

} // namespace

// An flock on a file beside the socket, held until this object goes; the kernel drops it when the
// process dies, so a crash never leaves it held.
class SingleInstance::FileLock
{
public:
    explicit FileLock(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
    {
        if (m_fd < 0)
            qCWarning(lcApp) << "cannot open the instance lock" << path << ":" << strerror(errno);
    }
    ~FileLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Waits for the lock; false when the file could not be opened.
    bool lock()
    {
        while (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR)
                return false;
        }
        return m_fd >= 0;
    }
    bool tryLock() { return m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0; }
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd;
};

SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent), m_socketPath(std::move(socketPath))
{
}

SingleInstance::~SingleInstance()
{
    close();
    // The connections still being read go with the server; nothing of this object is told.
    if (m_server) {
        for (QLocalSocket *socket : m_server->findChildren<QLocalSocket *>())
            disconnect(socket, nullptr, this, nullptr);
    }
}

QString SingleInstance::socketPathFor(const QString &dataFolder)
{
    const QString canonical = QDir(dataFolder).canonicalPath();
    const QByteArray key = QFile::encodeName(canonical.isEmpty() ? QDir(dataFolder).absolutePath() : canonical);
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(20);
    const QString name = QStringLiteral("/bellwick-") + QString::fromLatin1(digest) + QStringLiteral(".socket");
    const struct {
        QString path;
        bool make;
    } candidates[] = {
        {qEnvironmentVariable("XDG_RUNTIME_DIR"), false},
        {QDir::tempPath() + QStringLiteral("/bellwick-") + QString::number(::geteuid()), true},
        {QDir(dataFolder).filePath(QStringLiteral("instance")), true},
    };
    for (const auto &candidate : candidates) {
        const QString folder = privateFolder(candidate.path, candidate.make);
        // A Unix socket's path has a length limit: a folder too deep for it will not do.
        if (!folder.isEmpty() && QFile::encodeName(folder + name).size() < qsizetype(sizeof(sockaddr_un::sun_path)))
            return folder + name;
    }
    qCWarning(lcApp) << "no private folder for the instance socket of" << dataFolder;
    return {};
}

SingleInstance::Claim SingleInstance::claim(const QJsonObject &request, int timeoutMs)
{
    if (m_socketPath.isEmpty()) {
        // Better one instance too many than none: the show must be able to start.
        qCWarning(lcApp) << "not listening for later launches: no private folder for the socket";
        return Claim::Running;
    }
    FileLock claimLock(m_socketPath + QStringLiteral(".lock"));
    claimLock.lock();
    const QFileInfo socket(m_socketPath);
    if (socket.exists() || socket.isSymLink()) {
        switch (handOver(request, timeoutMs)) {
        case HandOver::Taken:
            return Claim::HandedOver;
        case HandOver::Unanswered:
            return Claim::Unanswered;
        case HandOver::NobodyListens:
            break;
        }
    }
    if (!waitForEndedInstance())
        return Claim::Unanswered;
    if (socket.exists() || socket.isSymLink()) {
        qCInfo(lcApp) << "taking over the socket of an instance that has ended:" << m_socketPath;
        QLocalServer::removeServer(m_socketPath);
    }
    if (!listen())
        qCWarning(lcApp) << "cannot listen for later launches at" << m_socketPath << ":" << m_server->errorString();
    return Claim::Running;
}

SingleInstance::HandOver SingleInstance::handOver(const QJsonObject &request, int timeoutMs)
{
    QLocalSocket probe;
    probe.connectToServer(m_socketPath);
    if (!probe.waitForConnected(timeoutMs)) {
        const auto error = probe.error();
        return error == QLocalSocket::ConnectionRefusedError || error == QLocalSocket::ServerNotFoundError
                   ? HandOver::NobodyListens
                   : HandOver::Unanswered;
    }
    probe.write(encodeRequest(request));
    const QDeadlineTimer deadline(timeoutMs);
    while (probe.bytesAvailable() < 1 && probe.state() == QLocalSocket::ConnectedState &&
           probe.waitForReadyRead(int(deadline.remainingTime()))) {
    }
    char reply = 0;
    return probe.getChar(&reply) && reply == kTaken ? HandOver::Taken : HandOver::Unanswered;
}

bool SingleInstance::waitForEndedInstance()
{
    m_lifeLock = std::make_unique<FileLock>(m_socketPath + QStringLiteral(".running"));
    // A lock that cannot be opened tells nothing of another instance: better one instance too many
    // than none.
    if (!m_lifeLock->isOpen() || m_lifeLock->tryLock())
        return true;
    qCInfo(lcApp) << "waiting for the running Bellwick to finish quitting";
    const QDeadlineTimer deadline(kEndingWaitMs);
    while (!deadline.hasExpired()) {
        QThread::msleep(kEndedPollMs);
        if (m_lifeLock->tryLock())
            return true;
    }
    qCWarning(lcApp) << "the running Bellwick did not end within" << kEndingWaitMs / 1000 << "s of quitting";
    m_lifeLock.reset();
    return false;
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
    QFile::setPermissions(m_socketPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::acceptConnections()
{
    while (m_server && m_reading < kMaxReadingConnections && m_server->hasPendingConnections()) {
        QLocalSocket *socket = m_server->nextPendingConnection();
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(socket)) {
            answer(socket, kRefused);
            continue;
        }
        ++m_reading;
        connect(socket, &QObject::destroyed, this, [this] {
            --m_reading;
            QTimer::singleShot(0, this, &SingleInstance::acceptConnections);
        });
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
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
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
