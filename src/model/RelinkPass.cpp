#include "model/RelinkPass.h"

#include "model/FolderScan.h"
#include "model/OrderMerge.h"
#include "platform/LogCategories.h"
#include "platform/NameKey.h"

#include <QHash>

#include <algorithm>
#include <optional>

namespace
{

QSet<QString> nameKeysOf(const QStringList &names)
{
    QSet<QString> keys;
    keys.reserve(names.size());
    for (const QString &name : names)
        keys.insert(nameKey(name));
    return keys;
}

QSet<QString> nameKeysOf(const QList<DiskAudio> &files)
{
    QSet<QString> keys;
    keys.reserve(files.size());
    for (const DiskAudio &file : files)
        keys.insert(nameKey(file.filename));
    return keys;
}

// Only entries saved before this scan whose file is present claim their names: missing entries
// and the entries the scan just appended for new files leave those files free to be matched.
RelinkFolderSnapshot snapshotOf(const LibraryNode &folder)
{
    RelinkFolderSnapshot snapshot{folder.relPath, folder.sidecar, folder.diskAudioFiles};
    snapshot.sidecar.items.clear();
    if (folder.hadPersistedSidecar) {
        const QSet<QString> onDisk = nameKeysOf(folder.diskAudioFiles);
        const QSet<QString> newcomers = nameKeysOf(folder.newcomerFilenames);
        for (const ClipRecord &item : folder.sidecar.items) {
            const QString key = nameKey(item.filename);
            if (onDisk.contains(key) && !newcomers.contains(key))
                snapshot.sidecar.items.append(item);
        }
    }
    snapshot.sidecar.renumberItemSlots();
    return snapshot;
}

// An unreadable file that is listed in its folder is still there; the operator has to fix its
// permissions, relinking would not help.
bool needsPlanning(const ResolvedClip &clip, const LibraryNode &folder)
{
    switch (clip.cloud) {
    case CloudState::Missing:
        return true;
    case CloudState::Local:
    case CloudState::Remote:
        return false;
    case CloudState::Unreadable: {
        const QString key = nameKey(clip.record.filename);
        return std::none_of(folder.diskAudioFiles.cbegin(), folder.diskAudioFiles.cend(),
                            [&key](const DiskAudio &file) { return nameKey(file.filename) == key; });
    }
    }
    return false;
}

QList<DiskAudio> diskAudioOf(const QUrl &folder)
{
    const FolderEntries entries = listFolderEntries(folder);
    QList<DiskAudio> files;
    files.reserve(entries.audioNames.size());
    for (const QString &name : entries.audioNames)
        files.append(probeDiskAudio(folder, name));
    return files;
}

struct PendingMove {
    QUuid id;
    QString from;
    QString to;
    QString filename;
};

// The working data of one pass over one tree.
class RelinkPass
{
public:
    explicit RelinkPass(LibraryNode &root) : m_root(root) {}

    void apply(RelinkOutcome outcome, const ClipRecord &record, const QString &source);
    void applyMoves();
    void applyDrops();
    RelinkPassResult result() const { return m_result; }

private:
    bool claimTarget(const RelinkOutcome &outcome, const QString &source);
    void renameInFolder(const QString &relPath, const QUuid &id, const QString &filename);

    LibraryNode &m_root;
    RelinkPassResult m_result;
    QList<PendingMove> m_moves;
    QHash<QString, QSet<QUuid>> m_drops;
    QSet<std::pair<QString, QString>> m_targets; // (folder, name key) of files already given to an entry
};

// The snapshots do not change while outcomes are applied, so two entries can be planned onto the
// same file. Moving the second one would push the first out of the destination playlist; instead
// the later entry goes to the operator as a prompt without candidates and keeps its place.
bool RelinkPass::claimTarget(const RelinkOutcome &outcome, const QString &source)
{
    QString folder;
    switch (outcome.kind) {
    case RelinkOutcome::Kind::FoundSameFolder:
    case RelinkOutcome::Kind::RenameInPlace:
        folder = source;
        break;
    case RelinkOutcome::Kind::Move:
        folder = outcome.destRelPath;
        break;
    case RelinkOutcome::Kind::Prompt:
    case RelinkOutcome::Kind::Drop:
    case RelinkOutcome::Kind::LeaveBroken:
        return true;
    }
    const std::pair<QString, QString> target{folder, nameKey(outcome.filename)};
    if (m_targets.contains(target))
        return false;
    m_targets.insert(target);
    return true;
}

void RelinkPass::apply(RelinkOutcome outcome, const ClipRecord &record, const QString &source)
{
    if (!claimTarget(outcome, source)) {
        qCInfo(lcLibrary, "relink target already taken in this pass, asking instead: %s",
               qUtf8Printable(outcome.filename));
        outcome = RelinkOutcome::prompt({});
    }
    switch (outcome.kind) {
    case RelinkOutcome::Kind::FoundSameFolder:
        renameInFolder(source, record.id, outcome.filename);
        m_result.changedFolders.insert(source);
        break;
    case RelinkOutcome::Kind::RenameInPlace:
        renameInFolder(source, outcome.itemID, outcome.filename);
        m_result.changedFolders.insert(source);
        break;
    case RelinkOutcome::Kind::Move:
        m_moves.append(PendingMove{outcome.itemID, source, outcome.destRelPath, outcome.filename});
        m_result.changedFolders.insert(source);
        m_result.changedFolders.insert(outcome.destRelPath);
        break;
    case RelinkOutcome::Kind::Prompt:
        m_result.prompts.append(RelinkPrompt{record, source, outcome.candidates});
        break;
    case RelinkOutcome::Kind::Drop:
        m_drops[source].insert(outcome.itemID);
        m_result.changedFolders.insert(source);
        break;
    case RelinkOutcome::Kind::LeaveBroken:
        break;
    }
}

void RelinkPass::renameInFolder(const QString &relPath, const QUuid &id, const QString &filename)
{
    if (LibraryNode *folder = m_root.findNode(relPath))
        folder->sidecar = renameEntry(folder->sidecar, id, filename);
}

void RelinkPass::applyMoves()
{
    for (const PendingMove &move : std::as_const(m_moves))
        moveEntry(m_root, move.id, move.from, move.to, move.filename);
}

void RelinkPass::applyDrops()
{
    for (auto it = m_drops.cbegin(); it != m_drops.cend(); ++it) {
        LibraryNode *folder = m_root.findNode(it.key());
        if (!folder)
            continue;
        const QSet<QUuid> &ids = it.value();
        folder->sidecar.items.removeIf([&ids](const ClipRecord &item) { return ids.contains(item.id); });
        folder->sidecar.renumberItemSlots();
    }
}

} // namespace

RelinkPassResult relinkMissingClips(LibraryNode &root)
{
    const QList<LibraryNode> folders = root.flattened();
    // Built before the first outcome is applied, and only when some entry needs planning: a rescan
    // with nothing missing does not pay for the index.
    std::optional<RelinkSearchIndex> index;
    const auto searchIndex = [&]() -> const RelinkSearchIndex & {
        if (!index) {
            QList<RelinkFolderSnapshot> snapshots;
            snapshots.reserve(folders.size());
            for (const LibraryNode &folder : folders)
                snapshots.append(snapshotOf(folder));
            index.emplace(snapshots);
        }
        return *index;
    };

    RelinkPass pass(root);
    for (const LibraryNode &folder : folders) {
        for (const ResolvedClip &clip : folder.clips) {
            if (needsPlanning(clip, folder))
                pass.apply(planRelink(clip.record, folder.relPath, searchIndex()), clip.record, folder.relPath);
        }
    }
    pass.applyMoves();
    pass.applyDrops();
    // Entries moved, renamed or dropped; no file moved on disk, so the folders' listings stand as the
    // scan read them and only the changed playlists resolve their clips again.
    const RelinkPassResult result = pass.result();
    for (const QString &relPath : result.changedFolders) {
        if (LibraryNode *folder = root.findNode(relPath))
            folder->clips = resolvedClips(*folder);
    }
    return result;
}

void moveEntry(LibraryNode &root, const QUuid &id, const QString &from, const QString &to, const QString &filename)
{
    const LibraryNode *source = std::as_const(root).findNode(from);
    if (!source || !std::as_const(root).findNode(to))
        return;
    const QList<ClipRecord> &sourceItems = source->sidecar.items;
    const auto found =
        std::find_if(sourceItems.cbegin(), sourceItems.cend(), [&id](const ClipRecord &item) { return item.id == id; });
    if (found == sourceItems.cend())
        return;
    const qsizetype index = found - sourceItems.cbegin();

    // The source is changed before the destination is looked up, so a destination that contains
    // the source folder (or is the source folder) never holds a stale copy of the entry.
    LibraryNode *leaving = root.findNode(from);
    ClipRecord moved = leaving->sidecar.items.takeAt(index);
    moved.filename = filename;
    leaving->sidecar.renumberItemSlots();

    LibraryNode *joining = root.findNode(to);
    const QString key = nameKey(filename);
    removeAllIgnoringCase(filename, joining->sidecar.ignoredFilenames);
    joining->sidecar.items.removeIf(
        [&](const ClipRecord &item) { return item.id != moved.id && nameKey(item.filename) == key; });
    joining->sidecar.items.append(moved);
    joining->sidecar.renumberItemSlots();
    removeAllIgnoringCase(filename, joining->newcomerFilenames);
}

namespace
{

bool isLive(CloudState cloud)
{
    return cloud == CloudState::Local || cloud == CloudState::Remote;
}

struct EntryCopy {
    QString folder;
    bool live = false;
};

} // namespace

QSet<QString> repairDuplicateEntries(LibraryNode &root)
{
    QHash<QUuid, QList<EntryCopy>> copies;
    QList<QUuid> seenOrder;
    for (const LibraryNode &folder : root.flattened()) {
        QSet<QUuid> here;
        for (const ResolvedClip &clip : folder.clips) {
            const QUuid id = clip.record.id;
            if (here.contains(id))
                continue;
            here.insert(id);
            if (!copies.contains(id))
                seenOrder.append(id);
            copies[id].append(EntryCopy{folder.relPath, isLive(clip.cloud)});
        }
    }
    QSet<QString> changed;
    for (const QUuid &id : std::as_const(seenOrder)) {
        const QList<EntryCopy> &found = copies[id];
        if (found.size() < 2)
            continue;
        const auto live = std::find_if(found.begin(), found.end(), [](const EntryCopy &copy) { return copy.live; });
        const QString keeper = live == found.end() ? found.first().folder : live->folder;
        for (const EntryCopy &copy : found) {
            if (copy.folder == keeper)
                continue;
            LibraryNode *folder = root.findNode(copy.folder);
            if (copy.live) {
                const QUuid fresh = QUuid::createUuid();
                for (ClipRecord &item : folder->sidecar.items) {
                    if (item.id == id)
                        item.id = fresh;
                }
                for (ResolvedClip &clip : folder->clips) {
                    if (clip.record.id == id)
                        clip.record.id = fresh;
                }
            } else {
                folder->sidecar.items.removeIf([&id](const ClipRecord &item) { return item.id == id; });
                folder->clips.removeIf([&id](const ResolvedClip &clip) { return clip.record.id == id; });
                folder->sidecar.renumberItemSlots();
            }
            changed.insert(copy.folder);
        }
    }
    return changed;
}

void listAllAudioFiles(LibraryNode &node)
{
    forEachFolderInParallel(node, [](LibraryNode &folder) {
        folder.clips = resolvedClips(folder);
        folder.diskAudioFiles = diskAudioOf(folder.url);
    });
}
