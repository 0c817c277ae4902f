#include "platform/Trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>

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

} // namespace

TrashResult moveToTrash(const QString &path)
{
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
    if (itemExists(originalPath))
        return fail(QStringLiteral("Another item now has that name in the folder."));
    if (!renameWithoutReplacing(trashedPath, originalPath))
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    QFile::remove(trashInfoPath(trashedPath));
    return true;
}
