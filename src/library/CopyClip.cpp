#include "library/CopyClip.h"
#include "library/OwnSidecarWrites.h"
#include "platform/FileCoordination.h"
#include "platform/NameKey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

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

constexpr qint64 kCopyChunkBytes = 1 << 20;
const QString kCancelledText = QStringLiteral("The copy was cancelled.");

bool isAllZero(const char *data, qint64 size)
{
    return std::all_of(data, data + size, [](char byte) { return byte == 0; });
}

// Copies in chunks, so a quit can stop it between two; runs of zero bytes become holes, so copying
// a sparse file costs no more disk than the file itself. The error text, or empty on success.
QString copyChunks(QFile &source, QFile &target, FileWorkCancel::Ticket ticket)
{
    QByteArray chunk(kCopyChunkBytes, Qt::Uninitialized);
    qint64 written = 0;
    for (;;) {
        if (FileWorkCancel::isCancelled(ticket))
            return kCancelledText;
        const qint64 got = source.read(chunk.data(), chunk.size());
        if (got < 0)
            return source.errorString();
        if (got == 0)
            break;
        if (isAllZero(chunk.constData(), got)) {
            if (!target.seek(written + got))
                return target.errorString();
        } else if (target.write(chunk.constData(), got) != got) {
            return target.errorString();
        }
        written += got;
    }
    // A hole at the end leaves the file short until its size is set.
    if (!target.resize(written) || !target.flush())
        return target.errorString();
    return {};
}

// Copies through the temporary name; the rename refuses to replace a file that appeared meanwhile.
// A copy that fails or is cancelled leaves no file behind.
QString copyThroughTemporary(const QString &sourcePath, const QString &targetPath, FileWorkCancel::Ticket ticket)
{
    // Opening anything but a regular file (a named pipe, a device) could block the file queue for good.
    if (!QFileInfo(sourcePath).isFile())
        return QStringLiteral("Only a regular file can be copied into a playlist.");
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return source.errorString();
    const QString temporary = temporaryCopyPath(targetPath);
    QFile copy(temporary);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return copy.errorString();
    QString error = copyChunks(source, copy, ticket);
    copy.close();
    if (error.isEmpty())
        copy.setPermissions(source.permissions());
    if (error.isEmpty() && !copy.rename(targetPath))
        error = copy.errorString();
    if (error.isEmpty())
        OwnSidecarWrites::instance().noteOwnFileChange(targetPath); // no rescan for our own copy
    if (!error.isEmpty())
        QFile::remove(temporary);
    return error;
}

} // namespace

CopyClipResult copyClip(const QUrl &source, bool sourceIsLocal, const QUrl &destinationFolder,
                        const SidecarFile &destinationSidecar, const QUrl &rootFolder, FileWorkCancel::Ticket ticket)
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
    const auto copy = [&] { copyError = copyThroughTemporary(sourcePath, targetPath, ticket); };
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
