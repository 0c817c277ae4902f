#include "library/SidecarFlush.h"

#include "library/OwnSidecarWrites.h"
#include "model/KnownSidecars.h"
#include "model/SidecarCodec.h"
#include "platform/LogCategories.h"

#include <QMutex>

namespace
{

QMutex &gateMutex()
{
    static QMutex mutex;
    return mutex;
}

SidecarFile composeOnto(const FolderWrite &write, const std::optional<QByteArray> &onDisk)
{
    if (onDisk) {
        try {
            QSet<QUuid> seen;
            for (const ClipRecord &item : write.known.value_or(SidecarFile{}).items)
                seen.insert(item.id);
            const QString path = write.folder.toLocalFile() + QLatin1Char('/') + kSidecarFileName;
            return applySidecarChanges(write.changes, decodeSidecarAt(path, *onDisk), seen);
        } catch (const SidecarParseError &) {
            // Not a playlist any more: ours replaces it, and the writer keeps its bytes in the backup.
        }
    }
    return applySidecarChanges(write.changes, write.known.value_or(SidecarFile{}));
}

} // namespace

QSet<QUuid> addedEntries(const SidecarChanges &changes)
{
    QSet<QUuid> ids;
    for (auto it = changes.items.begin(); it != changes.items.end(); ++it) {
        if (it->added)
            ids.insert(it.key());
    }
    return ids;
}

bool removesAnyOf(const SidecarChanges &changes, const QSet<QUuid> &ids)
{
    for (auto it = changes.items.begin(); it != changes.items.end(); ++it) {
        if (it->removed && ids.contains(it.key()))
            return true;
    }
    return false;
}

void SidecarWriteGate::run(const std::function<void()> &write)
{
    QMutexLocker locker(&gateMutex());
    write();
}

void writeFolderChanges(const FolderWrite &write, const QString &through)
{
    OwnSidecarWrites::instance().writeOnto(
        [&write](const std::optional<QByteArray> &onDisk) { return composeOnto(write, onDisk); }, write.folder,
        through);
}

SidecarFlushOutcome writeDirtySidecars(const QList<FolderWrite> &writes, const QHash<QUuid, RootCheck> &roots,
                                       bool force, const std::function<void()> &pause,
                                       const std::atomic<bool> *superseded)
{
    SidecarFlushOutcome outcome;
    QSet<QUuid> gone;
    // Entries a folder of this flush was to gain and did not: the folder that loses them is not
    // written either, so a move stays where it was (the entry in the playlist it left), never nowhere.
    QSet<QUuid> notGained;
    int count = 0;
    for (const FolderWrite &write : writes) {
        if (gone.contains(write.rootID)) {
            outcome.away.append(write.relPath);
            notGained.unite(addedEntries(write.changes));
            continue;
        }
        if (removesAnyOf(write.changes, notGained)) {
            outcome.failed.append(write.relPath);
            continue;
        }
        bool skipped = false;
        bool away = false;
        SidecarWriteGate::run([&] {
            if (superseded && superseded->load()) {
                skipped = true;
                return;
            }
            // Looked at again right before each write: the drive may have been swapped since the last.
            // The root's folder is held from the look to the write, which goes through it: a drive
            // unmounted in between takes the write with it, never its empty mount point.
            const auto root = roots.constFind(write.rootID);
            std::optional<HeldFolder> held;
            if (root != roots.constEnd())
                held.emplace(root->path);
            if (held && rootPresence(checkAt(*root, held->path())) != RootPresence::Present) {
                gone.insert(write.rootID);
                outcome.away.append(write.relPath);
                notGained.unite(addedEntries(write.changes));
                away = true;
                return;
            }
            try {
                writeFolderChanges(write, held ? held->pathTo(write.folder.toLocalFile()) : QString());
                outcome.written.append(write.relPath);
            } catch (const std::exception &error) {
                qCCritical(lcLibrary, "sidecar write failed %s", error.what());
                outcome.failed.append(write.relPath);
                notGained.unite(addedEntries(write.changes));
            }
        });
        if (skipped) {
            outcome.superseded = true;
            break;
        }
        if (away)
            continue;
        if (!force && ++count == 2) {
            pause();
            count = 0;
        }
    }
    return outcome;
}
