#include "library/CopyClip.h"

#include "platform/FileCoordination.h"
#include "platform/NameKey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace
{

QString standardizedPath(const QUrl &url)
{
    return QDir::cleanPath(url.toLocalFile());
}

bool liesInside(const QString &path, const QString &root)
{
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

QUuid idForName(const SidecarFile &sidecar, const QString &name)
{
    const QString key = nameKey(name);
    for (const ClipRecord &item : sidecar.items) {
        if (nameKey(item.filename) == key)
            return item.id;
    }
    return QUuid::createUuid();
}

// A hidden name in the target folder whose extension no scan takes for audio.
QString temporaryCopyPath(const QString &targetPath)
{
    const QFileInfo target(targetPath);
    return target.dir().filePath(QLatin1Char('.') + target.fileName() + QStringLiteral(".copy-") +
                                 QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

// Copies through the temporary name; the rename refuses to replace a file that appeared meanwhile.
QString copyThroughTemporary(const QString &sourcePath, const QString &targetPath)
{
    // Opening anything but a regular file (a named pipe, a device) could block the file queue for good.
    if (!QFileInfo(sourcePath).isFile())
        return QStringLiteral("Only a regular file can be copied into a playlist.");
    const QString temporary = temporaryCopyPath(targetPath);
    QFile source(sourcePath);
    if (!source.copy(temporary)) {
        const QString error = source.errorString();
        QFile::remove(temporary);
        return error.isEmpty() ? QStringLiteral("The file could not be copied.") : error;
    }
    QFile copy(temporary);
    if (!copy.rename(targetPath)) {
        const QString error = copy.errorString();
        QFile::remove(temporary);
        return error;
    }
    return {};
}

} // namespace

CopyClipResult copyClip(const QUrl &source, bool sourceIsLocal, const QUrl &destinationFolder,
                        const SidecarFile &destinationSidecar, const QUrl &rootFolder)
{
    if (!sourceIsLocal)
        return CopyClipResult::refusedNotLocal();
    const QString folder = standardizedPath(destinationFolder);
    if (!liesInside(folder, standardizedPath(rootFolder)))
        return CopyClipResult::refusedOutsideRoot();
    const QString sourcePath = source.toLocalFile();
    const QString name = QFileInfo(sourcePath).fileName();
    const QString targetPath = QDir(folder).filePath(name);
    if (QFileInfo::exists(targetPath) || QFileInfo(targetPath).isSymLink())
        return CopyClipResult::skippedExists();

    QString copyError;
    QString coordinationError;
    const auto copy = [&] { copyError = copyThroughTemporary(sourcePath, targetPath); };
    // Both locks are taken on folders; a copy within one folder takes only the writer's lock, as a
    // second lock on the same folder would wait for the first for ever.
    const bool sameFolder = QFileInfo(sourcePath).absolutePath() == folder;
    const bool coordinated =
        sameFolder
            ? coordinateWriting(targetPath, copy, &coordinationError)
            : coordinateReading(
                  sourcePath, [&] { coordinateWriting(targetPath, copy, &coordinationError); }, &coordinationError);
    if (!coordinationError.isEmpty() || !coordinated)
        throw CopyClipError{coordinationError};
    if (!copyError.isEmpty())
        throw CopyClipError{copyError};
    return CopyClipResult::copied(idForName(destinationSidecar, name));
}
