#include "model/SidecarWriter.h"

#include "model/KnownSidecars.h"
#include "model/SidecarCodec.h"
#include "platform/AppPaths.h"
#include "platform/BoundedRead.h"
#include "platform/FileCoordination.h"
#include "platform/LogCategories.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const QString kBackupSuffix = QStringLiteral(".quillrun.json");
const QString kTemporaryPrefix = QStringLiteral(".quillrun.json.tmp-");

[[noreturn]] void fail(const QString &text)
{
    throw SidecarWriteError(text.toStdString());
}

QString errnoText(const QString &what, const QString &path, int err)
{
    return QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(err)));
}

bool holdsNonFiniteNumber(const QJsonValue &value)
{
    if (value.isDouble())
        return !std::isfinite(value.toDouble());
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::any_of(array.begin(), array.end(), [](const QJsonValue &v) { return holdsNonFiniteNumber(v); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        return std::any_of(object.begin(), object.end(), [](const QJsonValue &v) { return holdsNonFiniteNumber(v); });
    }
    return false;
}

bool isFolder(const QString &path)
{
    struct stat st {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the folder and any missing parents, each new one private to the user (0700).
void makePrivateFolder(const QString &path)
{
    if (isFolder(path))
        return;
    const QString parent = QFileInfo(path).absolutePath();
    if (parent != path)
        makePrivateFolder(parent);
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0) {
        const int err = errno;
        if (err == EEXIST && isFolder(path))
            return;
        fail(errnoText(QStringLiteral("cannot create backup folder"), path, err));
    }
    if (::chmod(native.constData(), 0700) != 0)
        fail(errnoText(QStringLiteral("cannot protect backup folder"), path, errno));
}

void writePrivateFile(const QString &path, const QByteArray &bytes)
{
    QString error;
    if (!writeFileAtomically(path, bytes, &error, 0600))
        fail(error);
}

// Every entry of the folder, hidden ones included; a folder that cannot be listed fails the backup.
QStringList listFolder(const QString &folder)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        fail(errnoText(QStringLiteral("cannot list backup folder"), folder, errno));
    QStringList names;
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.append(name);
        errno = 0;
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0)
        fail(errnoText(QStringLiteral("cannot list backup folder"), folder, err));
    return names;
}

QStringList backupNamesOldestFirst(const QString &folder)
{
    QStringList names = listFolder(folder);
    names.removeIf([](const QString &name) { return !name.endsWith(kBackupSuffix); });
    std::sort(names.begin(), names.end());
    return names;
}

void removeBackup(const QString &path)
{
    struct stat st {
    };
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (!QDir(path).removeRecursively())
            fail(QStringLiteral("cannot remove old backup %1").arg(path));
        return;
    }
    if (::unlink(native.constData()) != 0)
        fail(errnoText(QStringLiteral("cannot remove old backup"), path, errno));
}

double secondsSince1970Now()
{
    using namespace std::chrono;
    return double(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1e6;
}

QString sidecarPathInFolder(const QUrl &folder)
{
    QString folderPath = folder.toLocalFile();
    while (folderPath.size() > 1 && folderPath.endsWith(QLatin1Char('/')))
        folderPath.chop(1);
    return folderPath + QLatin1Char('/') + kSidecarFileName;
}

// Whatever stands at the sidecar's path is read only when it is a regular file of a sane size: a FIFO
// would hold the folder lock for good, and a giant would be copied whole into a backup.
QByteArray readExistingSidecar(const QString &path)
{
    QString error;
    const std::optional<QByteArray> bytes = readSidecarBytes(path, &error);
    if (!bytes)
        fail(QStringLiteral("cannot read %1: %2").arg(path, error));
    return *bytes;
}

// A temporary file of a writer that died is left behind; one that is younger than this may be a live
// write of a peer that does not take our folder lock (another computer on a shared or synced drive, a
// file system without locks), so it is left alone.
constexpr qint64 kStaleTemporaryAgeSeconds = 60;

void removeStaleSidecarTemporaries(const QString &folder)
{
    removeStaleTemporaries(
        folder, [](const QString &name) { return name.startsWith(kTemporaryPrefix); }, kStaleTemporaryAgeSeconds);
}

// A first sidecar must not replace one that another program created meanwhile without a backup, so
// the move refuses to overwrite where the file system can say so.
void moveIntoPlace(const QString &temporaryPath, const QString &sidecarPath)
{
    const QByteArray from = QFile::encodeName(temporaryPath);
    const QByteArray to = QFile::encodeName(sidecarPath);
    int rc = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS))
        rc = ::rename(from.constData(), to.constData());
    if (rc != 0)
        fail(errnoText(QStringLiteral("cannot move new sidecar to"), sidecarPath, errno));
    // Without this a power cut could bring the folder back without the new sidecar.
    syncFolder(QFileInfo(sidecarPath).absolutePath());
}

void replaceExisting(const QString &temporaryPath, const QString &sidecarPath)
{
    if (::rename(QFile::encodeName(temporaryPath).constData(), QFile::encodeName(sidecarPath).constData()) != 0)
        fail(errnoText(QStringLiteral("cannot replace"), sidecarPath, errno));
    // Without this a power cut could bring back the previous sidecar after the write was reported done.
    syncFolder(QFileInfo(sidecarPath).absolutePath());
}

QString snapshotBackup(const QByteArray &previousBytes, const QString &sidecarPath);

// The replacement takes over the replaced sidecar's permissions (a shared 0664 stays 0664). A file
// system that keeps no modes is no reason to fail the write.
void keepModeOf(const QString &sidecarPath, const QString &temporaryPath)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(sidecarPath).constData(), &st) == 0 && S_ISREG(st.st_mode))
        ::chmod(QFile::encodeName(temporaryPath).constData(), st.st_mode & 07777);
}

bool decodes(const QByteArray &bytes, const QString &sidecarPath)
{
    try {
        decodeSidecarAt(sidecarPath, bytes);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// Runs while the coordinated write access is held, so nobody sees the file between backup and replace.
// The file at reachedAt is the sidecar at sidecarPath (see writeSidecarFileOnto).
void replaceSidecarCoordinated(const QString &sidecarPath, const QString &reachedAt, const QByteArray &bytes,
                               const QString &temporaryPath)
{
    struct stat st {
    };
    if (::lstat(QFile::encodeName(reachedAt).constData(), &st) != 0 && errno == ENOENT) {
        moveIntoPlace(temporaryPath, reachedAt);
        return;
    }
    const QByteArray existing = readExistingSidecar(reachedAt);
    // A sidecar is never replaced without its backup: a failed backup ends the write here.
    const QString backup = existing != bytes ? snapshotBackup(existing, sidecarPath) : QString();
    keepModeOf(reachedAt, temporaryPath);
    replaceExisting(temporaryPath, reachedAt);
    // The operator's playlist was in those bytes, read as an empty folder: say where they are kept.
    if (!backup.isEmpty() && !decodes(existing, sidecarPath))
        qCWarning(lcLibrary, "replaced a playlist file that could not be decoded in %s; its bytes are kept in %s",
                  qUtf8Printable(QFileInfo(sidecarPath).absolutePath()), qUtf8Printable(backup));
}

// The backup folder belongs to one sidecar path: the same staleness rule applies to its temporary
// files. Returns the path of the backup that holds previousBytes.
QString snapshotBackup(const QByteArray &previousBytes, const QString &sidecarPath)
{
    const QString folder = sidecarBackupFolder(sidecarPath);
    makePrivateFolder(folder);
    removeStaleTemporaries(folder, isAtomicWriteTemporaryName, kStaleTemporaryAgeSeconds);

    const QJsonObject source{{QStringLiteral("source"), sidecarPath}};
    writePrivateFile(folder + QStringLiteral("/source.json"), QJsonDocument(source).toJson(QJsonDocument::Indented));

    const QString digest = sha256Hex(previousBytes);
    const QStringList existing = backupNamesOldestFirst(folder);
    // A write killed between its backup and its pruning leaves one backup too many, and the next write
    // finds these bytes already kept: it still prunes, so the folder never keeps more than the limit.
    const bool alreadyKept = !existing.isEmpty() && existing.last().contains(digest);
    const QString name = alreadyKept
                             ? existing.last()
                             : backupStampForTime(secondsSince1970Now()) + QLatin1Char('-') + digest + kBackupSuffix;
    if (!alreadyKept)
        writePrivateFile(folder + QLatin1Char('/') + name, previousBytes);

    const qsizetype kept = alreadyKept ? kSidecarBackupLimit : kSidecarBackupLimit - 1;
    const qsizetype surplus = std::max<qsizetype>(0, existing.size() - kept);
    for (qsizetype i = 0; i < surplus; ++i)
        removeBackup(folder + QLatin1Char('/') + existing.at(i));
    return folder + QLatin1Char('/') + name;
}

} // namespace

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString backupStampForTime(double secondsSince1970)
{
    return QString::asprintf("%020.0f", secondsSince1970 * 1000000.0);
}

QString sidecarBackupFolder(const QString &sidecarPath)
{
    const QString digest = sha256Hex(QDir::cleanPath(sidecarPath).toUtf8());
    return appSupportDirectory() + QStringLiteral("/Playlist Backups/") + digest;
}

QByteArray serializeSidecar(const SidecarFile &sidecar)
{
    const QJsonObject object = encodeSidecarObject(sidecar);
    // Qt would quietly write such numbers as null; a sidecar must never lose a value that way.
    if (holdsNonFiniteNumber(object))
        fail(QStringLiteral("the sidecar holds a number that JSON cannot represent"));
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

void snapshotSidecarBackup(const QByteArray &previousBytes, const QString &sidecarPath)
{
    snapshotBackup(previousBytes, sidecarPath);
}

namespace
{
void writeSidecarValue(const SidecarComposer &compose, const SidecarFile &fixed, const QUrl &folder,
                       const QString &through = QString());
} // namespace

// The temporary file is written inside the coordinated access, not before it: that way no cooperating
// writer's temporary file exists outside the lock.
void writeSidecarFile(const SidecarFile &sidecar, const QUrl &folder)
{
    writeSidecarValue(nullptr, sidecar, folder);
}

void writeSidecarFileOnto(const SidecarComposer &compose, const QUrl &folder, const QString &through)
{
    writeSidecarValue(compose, SidecarFile{}, folder, through);
}

namespace
{

// Writes fixed, or, with compose, what it makes of the file on disk as read under the lock. What was
// written is remembered with its bytes, so that the next write finding them there need not decode them.
void writeSidecarValue(const SidecarComposer &compose, const SidecarFile &fixed, const QUrl &folder,
                       const QString &through)
{
    if (!folder.isLocalFile())
        fail(QStringLiteral("not a local folder: %1").arg(folder.toString()));
    // The playlist's own path names its backups and its known bytes; the file itself is reached
    // through `through` when given.
    const QString sidecarPath = sidecarPathInFolder(folder);
    const QString reachedAt = through.isEmpty() ? sidecarPath : sidecarPathInFolder(QUrl::fromLocalFile(through));
    const QString folderPath = QFileInfo(reachedAt).absolutePath();
    const QString temporaryPath = folderPath + QLatin1Char('/') + kTemporaryPrefix + uuidString(QUuid::createUuid());
    const QByteArray fixedBytes = compose ? QByteArray() : serializeSidecar(fixed);

    QString error;
    QString writeError;
    const bool coordinated = coordinateWriting(
        reachedAt,
        [&] {
            SidecarFile value = fixed;
            QByteArray bytes = fixedBytes;
            if (compose) {
                try {
                    // What is on disk now, read under the lock: nobody changes it before the replace.
                    struct stat st {
                    };
                    const bool exists = ::lstat(QFile::encodeName(reachedAt).constData(), &st) == 0 || errno != ENOENT;
                    value = compose(exists ? std::optional<QByteArray>(readExistingSidecar(reachedAt)) : std::nullopt);
                    bytes = serializeSidecar(value);
                } catch (const std::exception &e) {
                    writeError = QString::fromStdString(e.what());
                    return;
                }
            }
            removeStaleSidecarTemporaries(folderPath);
            if (!writeNewFileDurably(temporaryPath, bytes, &writeError))
                return;
            try {
                replaceSidecarCoordinated(sidecarPath, reachedAt, bytes, temporaryPath);
                KnownSidecars::instance().remember(sidecarPath, bytes, value);
            } catch (const SidecarWriteError &e) {
                writeError = QString::fromStdString(e.what());
            }
            // Gone whatever happened; a failure to remove it is not reported (the next write retries).
            ::unlink(QFile::encodeName(temporaryPath).constData());
        },
        &error);

    // What failed is told by the folder's own path, not by the one it was reached through.
    const auto named = [&](QString text) { return text.replace(folderPath, QFileInfo(sidecarPath).absolutePath()); };
    if (!coordinated)
        fail(named(error));
    if (!writeError.isEmpty())
        fail(named(writeError));
}

} // namespace
