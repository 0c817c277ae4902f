#include "library/ScanWorker.h"

#include "library/OwnSidecarWrites.h"
#include "library/SidecarFlush.h"
#include "model/FolderScan.h"
#include "model/SidecarCodec.h"
#include "model/SidecarWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

QSet<QUuid> itemIDs(const SidecarFile &sidecar)
{
    QSet<QUuid> ids;
    for (const ClipRecord &item : sidecar.items)
        ids.insert(item.id);
    return ids;
}

QString rootFolderName(const QUrl &url)
{
    return QFileInfo(watchedFolderPath(url)).fileName();
}

struct SidecarChangedMeanwhile : std::runtime_error {
    SidecarChangedMeanwhile() : std::runtime_error("sidecar changed since the scan read it") {}
};

bool sidecarBytesDecodeTo(const QByteArray &bytes, const SidecarFile &expected)
{
    try {
        return parseSidecarData(bytes) == expected;
    } catch (const SidecarParseError &) {
        return false;
    }
}

} // namespace

bool folderIsListable(const QUrl &folder)
{
    DIR *dir = ::opendir(QFile::encodeName(folder.toLocalFile()).constData());
    if (!dir)
        return false;
    ::closedir(dir);
    return true;
}

QString rebasedRelPath(const QString &rootRelPath, const QUuid &rootID)
{
    const QString id = uuidString(rootID);
    return rootRelPath.isEmpty() ? id : id + QLatin1Char('/') + rootRelPath;
}

QStringList sidecarWriteOrder(const QList<LibraryNode> &flattened, const QSet<QString> &writeSet,
                              const QHash<QString, SidecarFile> &onDisk)
{
    QStringList gaining;
    QStringList others;
    for (const LibraryNode &folder : flattened) {
        if (!writeSet.contains(folder.relPath))
            continue;
        const auto disk = onDisk.constFind(folder.relPath);
        const QSet<QUuid> before = disk == onDisk.constEnd() ? QSet<QUuid>() : itemIDs(disk.value());
        const bool gains = std::any_of(folder.sidecar.items.begin(), folder.sidecar.items.end(),
                                       [&before](const ClipRecord &item) { return !before.contains(item.id); });
        (gains ? gaining : others).append(folder.relPath);
    }
    return gaining + others;
}

ScanResult scanRootInBackground(const MediaRoot &root, qint64 generation, FileWorkCancel::Ticket ticket,
                                const std::optional<RootCheck> &check)
{
    // Away only when the folder is gone or is not ours: a root folder that exists but whose listing
    // or sidecar cannot be read is one unread folder, and its subfolders still show.
    const auto presence = [&](const QString &folder) {
        if (check)
            return rootPresence(checkAt(*check, folder));
        return folderIsListable(QUrl::fromLocalFile(folder)) ? RootPresence::Present : RootPresence::Away;
    };
    const QString rootPath = check ? check->path : root.url.toLocalFile();
    ScanResult result;
    result.rootID = root.id;
    result.generation = generation;
    if (FileWorkCancel::isCancelled(ticket)) {
        result.cancelled = true;
        return result;
    }
    {
        // The folder judged is the folder marked: a drive unmounted in between takes the marker with
        // it, rather than its empty mount point getting it (and passing for the drive from then on).
        const HeldFolder folder(rootPath);
        // A root that is not there scans as an empty folder; that is not what the operator has.
        if (const RootPresence found = presence(folder.path()); found != RootPresence::Present) {
            result.rootUnavailable = true;
            result.rootForeign = found == RootPresence::Foreign;
            return result;
        }
        // A remembered root's folder is marked as ours before anything else is written into it: from
        // now on it is recognised by the marker, whatever device number or path it has.
        if (root.saved)
            result.marked = markRootFolder(folder, root.id);
    }

    // Stops between two folders once cancelled: a quit never waits for the rest of a long scan.
    FolderTreeScan scan = scanFolderTree(root.url, QString(), rootFolderName(root.url),
                                         [ticket] { return FileWorkCancel::isCancelled(ticket); });
    if (scan.cancelled) {
        result.cancelled = true;
        return result;
    }
    if (scan.listingError != 0 && presence(rootPath) != RootPresence::Present) { // gone while it was being scanned
        result.rootUnavailable = true;
        return result;
    }
    LibraryNode &tree = scan.tree;
    // Remembered from the scan's own reads: a folder whose listing failed once is not probed again,
    // where a second look that succeeds would have it written as the empty folder the scan saw.
    const QSet<QString> &unread = scan.unreadFolders;
    // A folder that could not be listed shows all of its entries as missing; relinking them to
    // files elsewhere would move entries that are not missing at all.
    // A move cut short between its two writes left an entry in two playlists: repaired first, so that
    // the relink pass never plans the dead copy onto the live one's file.
    const QSet<QString> repaired = unread.isEmpty() ? repairDuplicateEntries(tree) : QSet<QString>();
    RelinkPassResult relink = unread.isEmpty() ? relinkMissingClips(tree) : RelinkPassResult{};

    // Which sidecars differ from the disk; folders the repair or the relink pass changed are written
    // regardless.
    const QList<LibraryNode> flattened = tree.flattened();
    QSet<QString> writeSet = relink.changedFolders + repaired;
    QHash<QString, SidecarFile> onDisk;
    for (const LibraryNode &folder : flattened) {
        if (unread.contains(folder.relPath))
            continue;
        if (!folder.hadPersistedSidecar) {
            writeSet.insert(folder.relPath);
            continue;
        }
        // Read back through the scan's cache: a sidecar unchanged since the scan read it is not parsed again.
        const auto disk = readSavedSidecar(folder.url);
        if (disk)
            onDisk.insert(folder.relPath, *disk);
        if (!disk || !(*disk == folder.sidecar))
            writeSet.insert(folder.relPath);
    }

    const QStringList order = sidecarWriteOrder(flattened, writeSet, onDisk);
    QHash<QString, const LibraryNode *> byPath;
    for (const LibraryNode &folder : flattened)
        byPath.insert(folder.relPath, &folder);
    // A failed write stops the scan's writes. None of them is marked dirty: the next scan compares
    // with the disk again and retries, while a later flush would write this scan's view over
    // whatever another program put there meanwhile.
    // Each write goes through the write gate and looks at the ticket inside it: once the flush at quit
    // has cancelled the scan, no write of the scan's older view lands after the quit's own.
    for (const QString &path : order) {
        bool stop = false;
        SidecarWriteGate::run([&] {
            // The root's folder is held from the look to the write, which goes through it.
            const HeldFolder held(rootPath);
            if (FileWorkCancel::isCancelled(ticket) || (check && presence(held.path()) != RootPresence::Present)) {
                stop = true;
                return;
            }
            const LibraryNode *folder = byPath.value(path);
            // What the scan compared with must still be what is on disk: a sidecar another computer
            // changed meanwhile is not overwritten with the scan's older view (its change wakes a rescan).
            const auto seen = onDisk.constFind(path);
            const std::optional<SidecarFile> compared =
                seen == onDisk.constEnd() ? std::nullopt : std::optional<SidecarFile>(seen.value());
            try {
                OwnSidecarWrites::instance().writeOnto(
                    [&](const std::optional<QByteArray> &now) {
                        if (compared && !(now && sidecarBytesDecodeTo(*now, *compared)))
                            throw SidecarChangedMeanwhile();
                        return folder->sidecar;
                    },
                    folder->url, held.pathTo(folder->url.toLocalFile()));
            } catch (const SidecarChangedMeanwhile &) {
                // left for the rescan its change causes
            } catch (const std::exception &) {
                result.error = kSidecarSaveFailedText;
                result.failedFolders.insert(rebasedRelPath(path, root.id));
                stop = true;
            }
        });
        if (stop)
            break;
    }
    // A playlist that could not be read cannot be saved either: the operator hears of it.
    if (!unread.isEmpty())
        result.error = kSidecarSaveFailedText;
    for (const QString &path : unread)
        result.unreadFolders.insert(rebasedRelPath(path, root.id));

    result.tree = rebasedNode(tree, root.id);
    result.prompts = std::move(relink.prompts);
    for (RelinkPrompt &prompt : result.prompts)
        prompt.sourceRelPath = rebasedRelPath(prompt.sourceRelPath, root.id);
    return result;
}
