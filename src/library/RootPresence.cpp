#include "library/RootPresence.h"

#include "model/KnownSidecars.h"
#include "model/SidecarCodec.h"
#include "platform/BoundedRead.h"
#include "platform/FileCoordination.h"
#include "platform/LogCategories.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <dirent.h>

namespace
{

// Enough for any show drive's folders; a stranger's big drive is not read to its end every second.
constexpr int kMaxFoldersLookedAt = 512;
constexpr qint64 kMaxMarkerBytes = 1024 * 1024;
const QString kRootsKey = QStringLiteral("roots");

bool isEmptyFolder(const QString &path)
{
    DIR *dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir)
        return false; // a folder that cannot be listed is not known to be empty
    bool empty = true;
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (qstrcmp(name, ".") != 0 && qstrcmp(name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

bool isListable(const QString &path)
{
    DIR *dir = ::opendir(QFile::encodeName(path).constData());
    if (dir)
        ::closedir(dir);
    return dir != nullptr;
}

enum class Entries { Known, OnlyOthers, None };

// The entry ids of a sidecar that is plain JSON, read without decoding every entry (a playlist of
// tens of thousands of entries is looked at before every write).
std::optional<QList<QUuid>> plainEntryIDs(const QByteArray &bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject() || !document.object().value(QStringLiteral("items")).isArray())
        return std::nullopt;
    QList<QUuid> ids;
    for (const QJsonValue &item : document.object().value(QStringLiteral("items")).toArray()) {
        const QUuid id = QUuid::fromString(item.toObject().value(QStringLiteral("id")).toString());
        if (!id.isNull())
            ids.append(id);
    }
    return ids;
}

Entries entriesAmong(const QList<ClipRecord> &items, const QSet<QUuid> &knownIDs)
{
    const bool known = std::any_of(items.begin(), items.end(),
                                   [&knownIDs](const ClipRecord &item) { return knownIDs.contains(item.id); });
    return known ? Entries::Known : items.isEmpty() ? Entries::None : Entries::OnlyOthers;
}

Entries sidecarEntries(const QString &folder, const QSet<QUuid> &knownIDs)
{
    const QString path = folder + QLatin1Char('/') + kSidecarFileName;
    const std::optional<QByteArray> bytes = readSidecarBytes(path);
    if (!bytes)
        return Entries::None;
    // The playlist we last wrote or read there, when it is still what the folder holds.
    if (const std::optional<SidecarFile> known = KnownSidecars::instance().find(path, *bytes))
        return entriesAmong(known->items, knownIDs);
    if (const auto ids = plainEntryIDs(*bytes)) {
        const bool known =
            std::any_of(ids->begin(), ids->end(), [&](const QUuid &id) { return knownIDs.contains(id); });
        return known ? Entries::Known : ids->isEmpty() ? Entries::None : Entries::OnlyOthers;
    }
    try {
        return entriesAmong(parseSidecarData(*bytes).items, knownIDs);
    } catch (const SidecarParseError &) {
        return Entries::None;
    }
}

// Breadth first: a show's clips usually lie a few levels down (root, show, act), and a known entry
// ends the search.
Entries entriesBelow(const QString &path, const QSet<QUuid> &knownIDs)
{
    Entries found = Entries::None;
    QStringList queue{path};
    for (int looked = 0; !queue.isEmpty() && looked < kMaxFoldersLookedAt; ++looked) {
        const QString folder = queue.takeFirst();
        const Entries here = sidecarEntries(folder, knownIDs);
        if (here == Entries::Known)
            return Entries::Known;
        if (here == Entries::OnlyOthers)
            found = Entries::OnlyOthers;
        const QStringList children = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString &child : children)
            queue.append(folder + QLatin1Char('/') + child);
    }
    return found;
}

QStringList markedRoots(const QByteArray &bytes)
{
    QStringList roots;
    for (const QJsonValue &value : QJsonDocument::fromJson(bytes).object().value(kRootsKey).toArray())
        roots.append(value.toString());
    return roots;
}

std::optional<QByteArray> readMarker(const QString &folder)
{
    return readFileWithLimit(folder + QLatin1Char('/') + kRootMarkerFileName, kMaxMarkerBytes);
}

} // namespace

RootCheck checkAt(const RootCheck &check, const QString &path)
{
    RootCheck at = check;
    at.path = path;
    return at;
}

bool rootMarkerNames(const QString &folder, const QUuid &rootID)
{
    const std::optional<QByteArray> bytes = readMarker(folder);
    return bytes && !rootID.isNull() && markedRoots(*bytes).contains(uuidString(rootID));
}

bool markRootFolder(const HeldFolder &held, const QUuid &rootID)
{
    const QString folder = held.path();
    const QString path = folder + QLatin1Char('/') + kRootMarkerFileName;
    const QString id = uuidString(rootID);
    bool named = false;
    QString error;
    // Under the folder's lock: the other computer may be adding its own root id at the same moment.
    coordinateWriting(
        path,
        [&] {
            const std::optional<QByteArray> bytes = readMarker(folder);
            QStringList roots = bytes ? markedRoots(*bytes) : QStringList();
            if (roots.contains(id)) {
                named = true;
                return;
            }
            roots.append(id);
            named = writeFileAtomically(
                path, QJsonDocument(QJsonObject{{kRootsKey, QJsonArray::fromStringList(roots)}}).toJson(), &error);
        },
        &error);
    if (!named)
        qCWarning(lcLibrary, "root marker not written in %s: %s", qUtf8Printable(held.shownPath()),
                  qUtf8Printable(error));
    return named;
}

RootPresence rootPresence(const RootCheck &check)
{
    const std::optional<FolderIdentity> now = folderIdentity(check.path);
    if (!now)
        return RootPresence::Away;
    if (rootMarkerNames(check.path, check.rootID))
        return RootPresence::Present;
    // A folder that cannot be listed tells nothing of what it holds: on the device it was on, it is
    // our folder gone unreadable (shown as unread, never written); elsewhere it is nothing we can use.
    if (!isListable(check.path))
        return !check.identity || now->device == check.identity->device ? RootPresence::Present : RootPresence::Away;
    // A folder that never carried the marker (just added, added by an older version, or one we cannot
    // write): with nothing else to recognise it by, only the very folder is taken for ours.
    const bool sameFolder = !check.marked && (!check.identity || *now == *check.identity);
    // Otherwise an empty folder is the mount point of a drive that is not mounted, or a share not
    // connected.
    if (isEmptyFolder(check.path))
        return sameFolder ? RootPresence::Present : RootPresence::Away;
    const Entries entries = check.knownIDs.isEmpty() ? Entries::None : entriesBelow(check.path, check.knownIDs);
    if (entries == Entries::Known)
        return RootPresence::Present;
    return sameFolder && entries == Entries::None ? RootPresence::Present : RootPresence::Foreign;
}
