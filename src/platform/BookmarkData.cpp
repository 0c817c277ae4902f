/*
 * Builds small JSON blobs that remember a folder by path, device and inode, and reads them back.
 * createBookmarkData stats the folder and stores the three values; resolveBookmarkData stats the
 * stored path again and compares. The marked flag and the entry ids are added by functions that
 * take a blob and return a changed copy, so the caller has to keep the returned bytes. No state is
 * held between calls.
 */
#include "platform/BookmarkData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace
{

const QString kPathKey = QStringLiteral("path");
const QString kDeviceKey = QStringLiteral("device");
const QString kInodeKey = QStringLiteral("inode");
const QString kMarkedKey = QStringLiteral("marked");
const QString kEntriesKey = QStringLiteral("entries");

std::optional<FolderIdentity> statFolder(const QString &path, int *err)
{
    struct stat st {
    };
    // stat follows symbolic links, so a link to a folder yields the identity of the folder it
    // points to.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        *err = errno;
        return std::nullopt;
    }
    if (!S_ISDIR(st.st_mode)) {
        *err = ENOTDIR;
        return std::nullopt;
    }
    return FolderIdentity{quint64(st.st_dev), quint64(st.st_ino)};
}

} // namespace

std::optional<FolderIdentity> folderIdentity(const QString &path)
{
    int err = 0;
    return statFolder(path, &err);
}

std::optional<FolderIdentity> bookmarkIdentity(const QByteArray &data)
{
    const QJsonObject object = QJsonDocument::fromJson(data).object();
    bool deviceOk = false;
    bool inodeOk = false;
    const quint64 device = object.value(kDeviceKey).toString().toULongLong(&deviceOk);
    const quint64 inode = object.value(kInodeKey).toString().toULongLong(&inodeOk);
    // A missing key or a JSON number reads as an empty string here, which fails to convert, so
    // both values must be stored as decimal strings.
    if (!deviceOk || !inodeOk)
        return std::nullopt;
    return FolderIdentity{device, inode};
}

std::optional<QString> bookmarkPath(const QByteArray &data)
{
    const QString path = QJsonDocument::fromJson(data).object().value(kPathKey).toString();
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return std::nullopt;
    return path;
}

bool bookmarkFolderIsMarked(const QByteArray &data)
{
    return QJsonDocument::fromJson(data).object().value(kMarkedKey).toBool();
}

QByteArray markedBookmarkData(const QByteArray &data)
{
    // Other keys are carried over; data that does not parse gives an empty object, so the result
    // then holds the flag alone and names no folder.
    QJsonObject object = QJsonDocument::fromJson(data).object();
    object.insert(kMarkedKey, true);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QSet<QUuid> bookmarkEntryIDs(const QByteArray &data)
{
    QSet<QUuid> ids;
    for (const QJsonValue &value : QJsonDocument::fromJson(data).object().value(kEntriesKey).toArray()) {
        const QUuid id(value.toString());
        // Text that is no UUID parses to the null id and is skipped; repeated ids collapse in the
        // set.
        if (!id.isNull())
            ids.insert(id);
    }
    return ids;
}

QByteArray bookmarkDataWithEntries(const QByteArray &data, const QList<QUuid> &ids)
{
    QJsonObject object = QJsonDocument::fromJson(data).object();
    QJsonArray entries;
    for (const QUuid &id : ids)
        entries.append(id.toString(QUuid::WithoutBraces));
    // Replaces the former list rather than adding to it; with no ids an empty array is stored.
    object.insert(kEntriesKey, entries);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<QByteArray> createBookmarkData(const QString &folderPath, QString *error)
{
    // Reading refuses a relative path, so it is made absolute first; cleaning is purely textual,
    // turning /media/a/../b/ into /media/b.
    const QString path = QDir::cleanPath(QFileInfo(folderPath).absoluteFilePath());
    int err = 0;
    const auto identity = statFolder(path, &err);
    if (!identity) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(err));
        return std::nullopt;
    }
    // 64-bit numbers travel as strings: JSON numbers are doubles.
    QJsonObject object;
    object.insert(kPathKey, path);
    object.insert(kDeviceKey, QString::number(identity->device));
    object.insert(kInodeKey, QString::number(identity->inode));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<ResolvedBookmark> resolveBookmarkData(const QByteArray &data, QString *error)
{
    const auto fail = [error]() -> std::optional<ResolvedBookmark> {
        if (error)
            *error = kFolderUnavailableText;
        return std::nullopt;
    };
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    if (!doc.isObject())
        return fail();
    const QJsonObject object = doc.object();
    const QString path = object.value(kPathKey).toString();
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return fail();
    int err = 0;
    const auto identity = statFolder(path, &err);
    if (!identity)
        return fail();
    bool deviceOk = false;
    bool inodeOk = false;
    const quint64 device = object.value(kDeviceKey).toString().toULongLong(&deviceOk);
    const quint64 inode = object.value(kInodeKey).toString().toULongLong(&inodeOk);
    // Unreadable numbers count as a mismatch. With inode 12 stored and 57 found, same is false and
    // the path is returned with stale set.
    const bool same = deviceOk && inodeOk && device == identity->device && inode == identity->inode;
    return ResolvedBookmark{path, !same};
}
