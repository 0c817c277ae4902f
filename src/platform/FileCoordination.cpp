#include "platform/FileCoordination.h"

#include "platform/LogCategories.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// How cooperating users of a file are coordinated. The lock is a flock on the folder that holds the
// target, never on the target itself: writers replace the target by renaming a new file over it, so a
// lock on the target's inode would be taken by the next waiter on a file that is no longer there, and a
// target that does not exist yet has no inode to lock at all. The folder's inode stays put across
// replacements and creation, so every reader (LOCK_SH) and writer (LOCK_EX) of a path meets on the same
// lock. The price is that users of different files in one folder wait for each other, which is harmless
// for the short reads and writes done here. File systems that offer no locks (some network and FUSE
// drives) are used uncoordinated rather than refused: the lock only protects against our own kind.

namespace
{

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QString errnoText(const QString &what, const QString &path, int err)
{
    return QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(err)));
}

bool locksUnsupported(int err)
{
    return err == ENOLCK || err == EOPNOTSUPP || err == EINVAL || err == EBADF || err == ENOSYS;
}

QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

bool coordinate(const QString &targetPath, int operation, const std::function<void(bool locked)> &accessor,
                QString *error)
{
    const QString folder = folderOf(targetPath);
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        setError(error, errnoText(QStringLiteral("cannot open folder"), folder, errno));
        return false;
    }
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    const bool locked = rc == 0;
    if (rc != 0) {
        const int err = errno;
        if (!locksUnsupported(err)) {
            ::close(fd);
            setError(error, errnoText(QStringLiteral("cannot lock folder"), folder, err));
            return false;
        }
        qCWarning(lcLibrary, "file locks unavailable in %s, continuing uncoordinated: %s", qPrintable(folder),
                  std::strerror(err));
    }
    // Closing the descriptor releases the lock, also when the accessor throws.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    accessor(locked);
    return true;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

// Writes the complete content to a fresh file and flushes it to disk before anyone can rename it in.
bool writeTemporary(const QByteArray &tmp, const QByteArray &bytes, int mode, QString *error)
{
    const mode_t createMode = mode >= 0 ? mode_t(mode) : mode_t(0666);
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
    if (fd < 0) {
        setError(error, errnoText(QStringLiteral("cannot create"), QFile::decodeName(tmp), errno));
        return false;
    }
    // The mode is set explicitly so that the process umask cannot change it.
    const bool written = writeAll(fd, bytes) && (mode < 0 || ::fchmod(fd, mode_t(mode)) == 0) && ::fsync(fd) == 0;
    const int err = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        setError(error, errnoText(QStringLiteral("cannot write"), QFile::decodeName(tmp), written ? errno : err));
        return false;
    }
    return true;
}

bool isUuidText(QStringView text)
{
    return text.size() == 36 && !QUuid::fromString(text).isNull();
}

qint64 ageInSeconds(const struct stat &st)
{
    struct timespec now {
    };
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) - qint64(st.st_mtim.tv_sec);
}

} // namespace

bool coordinateWriting(const QString &targetPath, const std::function<void()> &accessor, QString *error)
{
    return coordinate(
        targetPath, LOCK_EX, [&accessor](bool) { accessor(); }, error);
}

bool coordinateReading(const QString &targetPath, const std::function<void()> &accessor, QString *error)
{
    return coordinate(
        targetPath, LOCK_SH, [&accessor](bool) { accessor(); }, error);
}

void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

bool isAtomicWriteTemporaryName(const QString &name)
{
    static const QString marker = QStringLiteral(".tmp-");
    const qsizetype at = name.size() - 36 - marker.size();
    return at > 0 && QStringView(name).mid(at, marker.size()) == marker && isUuidText(QStringView(name).right(36));
}

int removeStaleTemporaries(const QString &folder, const std::function<bool(const QString &name)> &isTemporary,
                           qint64 minimumAgeSeconds)
{
    const QByteArray native = QFile::encodeName(folder);
    DIR *dir = ::opendir(native.constData());
    if (!dir)
        return 0;
    const int dirFd = ::dirfd(dir);
    int removed = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!isTemporary(name))
            continue;
        struct stat st {
        };
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
            continue;
        if (ageInSeconds(st) < minimumAgeSeconds)
            continue;
        if (::unlinkat(dirFd, entry->d_name, 0) == 0) {
            ++removed;
            qCInfo(lcLibrary, "removed the leftover of an unfinished write: %s/%s", qPrintable(folder),
                   qPrintable(name));
        }
    }
    ::closedir(dir);
    return removed;
}

bool writeNewFileDurably(const QString &path, const QByteArray &bytes, QString *error, int mode)
{
    const QByteArray native = QFile::encodeName(path);
    if (writeTemporary(native, bytes, mode, error))
        return true;
    ::unlink(native.constData());
    return false;
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error, int mode)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray tmp = QFile::encodeName(path + QStringLiteral(".tmp-") +
                                             QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    if (!writeTemporary(tmp, bytes, mode, error)) {
        ::unlink(tmp.constData());
        return false;
    }
    if (::rename(tmp.constData(), target.constData()) != 0) {
        setError(error, errnoText(QStringLiteral("cannot replace"), path, errno));
        ::unlink(tmp.constData());
        return false;
    }
    syncFolder(folderOf(path));
    return true;
}

NewFileWrite writeNewFileAtomically(const QString &path, const QByteArray &bytes, QString *error, int mode)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray tmp = QFile::encodeName(path + QStringLiteral(".tmp-") +
                                             QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    if (!writeTemporary(tmp, bytes, mode, error)) {
        ::unlink(tmp.constData());
        return NewFileWrite::Failed;
    }
    // Moved into place only when nothing is there: a file that appeared meanwhile is never replaced.
    int result = ::renameat2(AT_FDCWD, tmp.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
        // A file system without no-replace renames: a hard link fails the same way on an existing target.
        result = ::link(tmp.constData(), target.constData());
        if (result == 0)
            ::unlink(tmp.constData());
    }
    if (result != 0) {
        const int err = errno;
        ::unlink(tmp.constData());
        if (err == EEXIST)
            return NewFileWrite::Exists;
        setError(error, errnoText(QStringLiteral("cannot create"), path, err));
        return NewFileWrite::Failed;
    }
    syncFolder(folderOf(path));
    return NewFileWrite::Written;
}
