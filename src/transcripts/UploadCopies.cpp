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
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

void release(const QString &path)
{
    const QMutexLocker locked(&lock());
    copies().remove(path);
    QFile::remove(path);
}

void releaseOwnedBy(const void *owner)
{
    const QMutexLocker locked(&lock());
    for (auto it = copies().begin(); it != copies().end();) {
        if (it.value() == owner) {
            QFile::remove(it.key());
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
        if (!name.match(entry).hasMatch() || copies().contains(path))
            continue;
        if (QFile::remove(path)) {
            ++removed;
            qCInfo(lcTranscripts) << "removed a stale upload copy" << path;
        }
    }
    return removed;
}

} // namespace UploadCopies
