#include "platform/Trash.h"

#include "platform/BoundedRead.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace
{

const QString kNoTrashText =
    QStringLiteral("No Trash can be used on the drive that holds this file, so it was not moved.");

// A trashed item lies in <trash>/files/<name>; its description in <trash>/info/<name>.trashinfo.
QString trashInfoPath(const QString &trashedPath)
{
    const QFileInfo item(trashedPath);
    QDir trash = item.dir();
    trash.cdUp();
    return trash.filePath(QStringLiteral("info/") + item.fileName() + QStringLiteral(".trashinfo"));
}

bool itemExists(const QString &path)
{
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink(); // a dangling link is there too
}

// The home Trash, used for files on the drive of the home folder, made ready for use.
bool homeTrashUsable(const QString &path)
{
    if (QStorageInfo(path) != QStorageInfo(QDir::home()))
        return true; // Qt looks for the drive's own Trash; the result is checked afterwards
    const QString trash =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    QDir dir;
    return dir.mkpath(trash + QStringLiteral("/files")) && dir.mkpath(trash + QStringLiteral("/info"));
}

// A real Trash item: an absolute path in a "files" folder with its description beside it.
bool landedInTrash(const QString &trashedPath)
{
    const QFileInfo item(trashedPath);
    return item.isAbsolute() && item.dir().dirName() == QStringLiteral("files") &&
           QFileInfo::exists(trashInfoPath(trashedPath));
}

// A file that appears at the target meanwhile is never replaced; file systems without the flag fall
// back to a plain rename after the check above.
bool renameWithoutReplacing(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    return std::rename(source.constData(), target.constData()) == 0;
}

QString trashInfoText(const QString &originalPath)
{
    return QStringLiteral("[Trash Info]\nPath=") +
           QString::fromLatin1(QUrl::toPercentEncoding(originalPath, QByteArrayLiteral("/"))) +
           QStringLiteral("\nDeletionDate=") +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")) + QLatin1Char('\n');
}

// Qt refuses a symbolic link whose target is gone (it asks about the target), yet the link itself can
// go. It is moved into the home Trash here, laid out as the freedesktop Trash wants it: the ".trashinfo"
// claims a free name first, then the link moves under that name.
TrashResult moveDanglingLinkToTrash(const QString &path)
{
    constexpr int kMaxNameTries = 1000;
    const QFileInfo item(path);
    if (QStorageInfo(item.absolutePath()) != QStorageInfo(QDir::home()) || !homeTrashUsable(item.absolutePath()))
        return {false, {}, kNoTrashText};
    const QString trash =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    const QString original = item.absoluteFilePath();
    for (int n = 1; n <= kMaxNameTries; ++n) {
        const QString name = n == 1 ? item.fileName() : item.fileName() + QLatin1Char('.') + QString::number(n);
        const QString trashed = trash + QStringLiteral("/files/") + name;
        QFile info(trashInfoPath(trashed));
        if (!info.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (info.exists())
                continue;
            return {false, {}, info.errorString()};
        }
        const bool written = info.write(trashInfoText(original).toUtf8()) >= 0;
        const QString writeError = info.errorString();
        info.close();
        if (!written || itemExists(trashed)) {
            info.remove();
            if (!written)
                return {false, {}, writeError};
            continue;
        }
        if (!renameWithoutReplacing(path, trashed)) {
            const QString error = QString::fromLocal8Bit(std::strerror(errno));
            info.remove();
            return {false, {}, error};
        }
        return {true, trashed, {}};
    }
    return {false, {}, kNoTrashText};
}

// Where the ".trashinfo" says its item was deleted from. In a drive's own Trash the path may be
// relative to the drive's top folder. None when the description is missing or names no path.
std::optional<QString> trashedFromPath(const QString &trashedPath)
{
    constexpr qint64 kMaxInfoBytes = 64 * 1024; // a few lines; anything larger is no description
    const std::optional<QByteArray> info = readFileWithLimit(trashInfoPath(trashedPath), kMaxInfoBytes);
    if (!info)
        return std::nullopt;
    for (const QByteArray &line : info->split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.startsWith("Path="))
            continue;
        QString path = QUrl::fromPercentEncoding(trimmed.mid(5));
        if (path.isEmpty())
            return std::nullopt;
        if (!QDir::isAbsolutePath(path))
            path = QStorageInfo(trashedPath).rootPath() + QLatin1Char('/') + path;
        return QDir::cleanPath(path);
    }
    return std::nullopt;
}

} // namespace

TrashResult moveToTrash(const QString &path)
{
    const QFileInfo item(path);
    if (item.isSymLink() && !item.exists())
        return moveDanglingLinkToTrash(path);
    if (!homeTrashUsable(path))
        return {false, {}, kNoTrashText};
    QFile file(path);
    if (!file.moveToTrash()) {
        // Qt leaves the text empty or unhelpful when it found no Trash directory to use.
        const QString text = file.errorString();
        const bool generic = text.isEmpty() || text == QStringLiteral("Unknown error");
        return {false, {}, generic ? kNoTrashText : text};
    }
    // The file's name is now its place in the Trash. When Qt found no Trash folder it still moves the
    // file, to a relative "files" folder of the working directory: put it back and refuse.
    const QString trashed = file.fileName();
    if (!landedInTrash(trashed)) {
        std::rename(QFile::encodeName(trashed).constData(), QFile::encodeName(path).constData());
        QFile::remove(trashInfoPath(trashed));
        return {false, {}, kNoTrashText};
    }
    return {true, QFileInfo(trashed).absoluteFilePath(), {}};
}

bool restoreFromTrash(const QString &trashedPath, const QString &originalPath, QString *error)
{
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (!itemExists(trashedPath))
        return fail(QStringLiteral("The file is no longer in the Trash."));
    // Once the item is gone from the Trash (emptied, or restored elsewhere), another one deleted later
    // can take its name there: only the item deleted from originalPath is moved back.
    if (trashedFromPath(trashedPath) != QDir::cleanPath(originalPath))
        return fail(QStringLiteral("The item in the Trash under that name is another file now."));
    if (itemExists(originalPath))
        return fail(QStringLiteral("Another item now has that name in the folder."));
    if (!renameWithoutReplacing(trashedPath, originalPath))
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    QFile::remove(trashInfoPath(trashedPath));
    return true;
}
