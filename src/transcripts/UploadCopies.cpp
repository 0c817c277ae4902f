#include "transcripts/UploadCopies.h"

#include "platform/LogCategories.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace UploadCopies
{

namespace
{

QMutex &lock()
{
    static QMutex mutex;
    return mutex;
}

QHash<QString, const void *> &copies()
{
    static QHash<QString, const void *> registered;
    return registered;
}

// One descriptor per live copy holding an exclusive flock for as long as this process keeps the copy:
// another instance's start-up clean-up sees the lock and leaves the copy alone, and the kernel drops it
// when this process ends, however it ends.
QHash<QString, int> &holds()
{
    static QHash<QString, int> descriptors;
    return descriptors;
}

void hold(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    holds().insert(path, fd);
}

void letGo(const QString &path)
{
    if (const int fd = holds().take(path); fd > 0)
        ::close(fd);
}

// A copy that another running process holds, or one written to within the last minute (its maker may
// not have taken its hold yet), is not stale.
bool inUseElsewhere(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {
    };
    if (::stat(native.constData(), &st) == 0 && ::time(nullptr) - st.st_mtime < 60)
        return true;
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

} // namespace

QString newPath()
{
    return QDir(QDir::tempPath())
        .filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".audio"));
}

void claim(const QString &path, const void *owner)
{
    const QMutexLocker locked(&lock());
    copies().insert(path, owner);
}

int create(const QString &path)
{
    // Created under the lock: a release cannot slip in between the check and the file appearing.
    const QMutexLocker locked(&lock());
    if (!copies().contains(path)) {
        errno = ECANCELED;
        return -1;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        hold(path);
    return fd;
}

void release(const QString &path)
{
    const QMutexLocker locked(&lock());
    copies().remove(path);
    QFile::remove(path);
    letGo(path);
}

void releaseOwnedBy(const void *owner)
{
    const QMutexLocker locked(&lock());
    for (auto it = copies().begin(); it != copies().end();) {
        if (it.value() == owner) {
            QFile::remove(it.key());
            letGo(it.key());
            it = copies().erase(it);
        } else {
            ++it;
        }
    }
}

int removeStale(const QString &folder)
{
    static const QRegularExpression name(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.audio$"));
    const QDir dir(folder);
    int removed = 0;
    const QMutexLocker locked(&lock());
    for (const QString &entry : dir.entryList({QStringLiteral("*.audio")}, QDir::Files | QDir::Hidden)) {
        const QString path = dir.filePath(entry);
        if (!name.match(entry).hasMatch() || copies().contains(path) || inUseElsewhere(path))
            continue;
        if (QFile::remove(path)) {
            ++removed;
            qCInfo(lcTranscripts) << "removed a stale upload copy" << path;
        }
    }
    return removed;
}

} // namespace UploadCopies
