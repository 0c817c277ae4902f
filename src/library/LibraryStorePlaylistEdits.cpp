// Playlist edits: adding, repeating, reordering and forgetting entries of one folder's playlist.
// Each registers a snapshot of the folder before it changes anything; undo puts the folder's own
// playlist back from it and registers the state it replaces as the redo.
#include "library/LibraryStore.h"

#include "library/OwnSidecarWrites.h"
#include "library/SelectionKeys.h"
#include "model/OrderMerge.h"

#include <QDateTime>
#include <QHash>
#include <QSettings>

#include <algorithm>

namespace
{

const QString kAddToPlaylistActionName = QStringLiteral("Add to Playlist");
const QString kRepeatCueActionName = QStringLiteral("Repeat Vaz");
const QString kReorderActionName = QStringLiteral("Reorder Clips");
const QString kApplyOrderActionName = QStringLiteral("Apply Playlist Order");
const QString kForgetClipActionName = QStringLiteral("Forget Clip");

// The result is a position in `items`, or nothing when no entry has the id. It holds only until
// that list changes: an insert or a reorder makes it point at another entry.
std::optional<qsizetype> indexOfEntry(const QList<ClipRecord> &items, const QUuid &id)
{
    const auto it = std::find_if(items.cbegin(), items.cend(), [&id](const ClipRecord &r) { return r.id == id; });
    return it == items.cend() ? std::nullopt : std::optional<qsizetype>(it - items.cbegin());
}

// Looked up apart from indexOfEntry because the two lists need not line up: an entry without a
// resolved clip has a place in the items but none in the clips.
std::optional<qsizetype> indexOfClip(const QList<ResolvedClip> &clips, const QUuid &id)
{
    const auto it =
        std::find_if(clips.cbegin(), clips.cend(), [&id](const ResolvedClip &c) { return c.record.id == id; });
    return it == clips.cend() ? std::nullopt : std::optional<qsizetype>(it - clips.cbegin());
}

// By record id; of two clips with one id (never made by the system) the first is kept.
QHash<QUuid, ResolvedClip> clipsById(const QList<ResolvedClip> &clips)
{
    QHash<QUuid, ResolvedClip> map;
    map.reserve(clips.size());
    for (const ResolvedClip &clip : clips) {
        if (!map.contains(clip.record.id))
            map.insert(clip.record.id, clip);
    }
    return map;
}

// Entries without a resolved clip are skipped, and clips whose id is not among the items drop out.
// Items A, B, C with clips C, A give A, C.
QList<ResolvedClip> clipsInEntryOrder(const QList<ClipRecord> &items, const QList<ResolvedClip> &clips)
{
    const QHash<QUuid, ResolvedClip> byId = clipsById(clips);
    QList<ResolvedClip> ordered;
    ordered.reserve(items.size());
    for (const ClipRecord &item : items) {
        const auto found = byId.constFind(item.id);
        if (found != byId.constEnd())
            ordered.append(found.value());
    }
    return ordered;
}

// The repeat of an entry: the same file and metadata under new ids, not yet paused anywhere.
ClipRecord repeatOf(const ClipRecord &source)
{
    ClipRecord repeat = source;
    repeat.id = QUuid::createUuid();
    // Milliseconds since the epoch, divided by 1000.0 rather than 1000 so that the fraction of the
    // second is kept.
    repeat.addedAt = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    repeat.pausePositionSeconds.reset();
    // The copied bookmarks would otherwise carry the same ids in both entries.
    for (ZezUrurozer &mark : repeat.bookmarks)
        mark.id = QUuid::createUuid();
    return repeat;
}

} // namespace

// Call this before the folder is edited. The closure holds `before` by value, so the caller may go
// on changing its own node. It passes true to restoreSnapshot, so running the undo registers the
// opposite step under the same action name.
void LibraryStore::registerSnapshotUndo(const LibraryNode &before, const QString &actionName)
{
    if (m_undoManager) {
        m_undoManager->registerUndo(this, [this, before, actionName] { restoreSnapshot(before, actionName, true); });
    }
    if (m_undoManager)
        setLocalizedActionName(actionName);
}

// Works from the folder as it is now and overlays the snapshot's playlist on it. When the folder
// can no longer be found, nothing is restored and no redo is registered.
void LibraryStore::restoreSnapshot(const LibraryNode &snapshot, const QString &actionName, bool registerUndo)
{
    const auto current = node(snapshot.relPath);
    if (!current)
        return;
    // Only the folder's own playlist comes back. Its child folders, and the order the sidecar keeps
    // for them, stay as they are now: restoring those from the snapshot would silently revert later
    // edits made in the subfolders.
    LibraryNode restored = *current;
    restored.sidecar = snapshot.sidecar;
    restored.sidecar.childFolders = current->sidecar.childFolders;
    restored.diskAudioFiles = snapshot.diskAudioFiles;
    restored.newcomerFilenames = snapshot.newcomerFilenames;
    // Pause positions are playback's, saved without undo: the live ones stay.
    for (ClipRecord &item : restored.sidecar.items) {
        // An entry that is missing from the current playlist has no live position and keeps the
        // one in the snapshot.
        if (const auto live = indexOfEntry(current->sidecar.items, item.id))
            item.pausePositionSeconds = current->sidecar.items[*live].pausePositionSeconds;
    }
    // Resolved only after the sidecar, the file lists and the pause positions are merged, so the
    // clips are built from the final state of the node.
    restored.clips = resolvedClips(restored);
    // A file brought back from the Trash comes back with its entry: its event is ours.
    for (const ResolvedClip &clip : std::as_const(restored.clips)) {
        if (!indexOfEntry(current->sidecar.items, clip.record.id) && clip.url.isLocalFile())
            OwnSidecarWrites::instance().noteOwnFileChange(clip.url.toLocalFile());
    }

    // The redo needs the state being replaced, hence `*current` and not `restored`.
    if (registerUndo)
        registerSnapshotUndo(*current, actionName);
    commitSidecarEdit(restored);

    // Runs after the commit, so that clip() is asked about the restored playlist. Undoing a
    // repeat, for example, removes the entry that repeatCue had selected, and the selection then
    // falls to the folder's first clip, or to none if the folder has no clips. A selection in
    // another folder is left alone.
    if (m_selectedFolderRelPath == restored.relPath && (!m_selectedClipID || !clip(*m_selectedClipID))) {
        setSelectedClipID(restored.clips.isEmpty() ? std::nullopt
                                                   : std::optional<QUuid>(restored.clips.first().record.id));
    }
}

void LibraryStore::addToPlaylist(const QString &folderRelPath, const QString &filename)
{
    auto folder = node(folderRelPath);
    if (!folder)
        return;
    const QList<ClipRecord> &items = folder->sidecar.items;
    // The filename is compared exactly, case included. This check comes before the snapshot, so
    // adding a file that is already listed leaves no empty undo step.
    if (std::any_of(items.cbegin(), items.cend(), [&filename](const ClipRecord &r) { return r.filename == filename; }))
        return;
    registerSnapshotUndo(*folder, kAddToPlaylistActionName);
    folder->sidecar = appendEntry(folder->sidecar, filename);
    // The clip is added only if the last entry really names this file, which keeps the clips from
    // gaining a record that the sidecar does not hold.
    if (!folder->sidecar.items.isEmpty() && folder->sidecar.items.last().filename == filename) {
        const QUrl url = fileUrlInFolder(folder->url, filename);
        folder->clips.append(ResolvedClip{folder->sidecar.items.last(), url, cloudState(url), folderRelPath});
    }
    commitSidecarEdit(*folder);
}

void LibraryStore::repeatCue(const QUuid &id)
{
    const auto source = clip(id);
    if (!source)
        return;
    auto folder = node(source->folderRelPath);
    if (!folder)
        return;
    const auto entry = indexOfEntry(folder->sidecar.items, id);
    if (!entry)
        return;
    const qsizetype i = *entry;
    registerSnapshotUndo(*folder, kRepeatCueActionName);

    // The source and its repeat name the same recording.
    const QUuid recording = source->record.recordingID.value_or(source->record.id);
    // Set on the source before repeatOf copies it, so the repeat inherits the value.
    folder->sidecar.items[i].recordingID = recording;
    const auto sourceClip = indexOfClip(folder->clips, id);
    if (sourceClip)
        folder->clips[*sourceClip].record.recordingID = recording;

    const ClipRecord repeat = repeatOf(folder->sidecar.items[i]);
    folder->sidecar.items.insert(i + 1, repeat);
    // The clip goes right after its source in the clip list, whose positions can differ from the
    // entries'. With entries A, B, C and clips A, C, repeating C inserts the entry at 3 but the
    // clip at 2. Without a source clip, std::min keeps the position within the list.
    const qsizetype clipIndex = sourceClip ? *sourceClip + 1 : std::min(i + 1, folder->clips.size());
    folder->clips.insert(clipIndex, ResolvedClip{repeat, source->url, source->cloud, source->folderRelPath});
    folder->sidecar.renumberItemSlots();
    commitSidecarEdit(*folder);

    setSelectedClipID(repeat.id);
    if (m_persistsRoots)
        QSettings().setValue(kLastSelectedClipKey, uuidString(repeat.id));
}

// `destination` is a gap in the list as it stands before the move, from 0 to the item count, where
// the count means the end. Moving offsets 0 and 2 of A, B, C, D to 3 gives B, A, C, D: moved
// entries keep their relative order whatever the order of the set.
void LibraryStore::reorderClips(const QString &folderRelPath, const QSet<qsizetype> &sourceOffsets,
                                qsizetype destination)
{
    auto folder = node(folderRelPath);
    if (!folder)
        return;
    const QList<ClipRecord> items = folder->sidecar.items;
    if (destination < 0 || destination > items.size())
        return;
    if (std::any_of(sourceOffsets.cbegin(), sourceOffsets.cend(),
                    [&items](qsizetype offset) { return offset < 0 || offset >= items.size(); }))
        return;
    registerSnapshotUndo(*folder, kReorderActionName);

    QList<ClipRecord> before, moved, after;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (sourceOffsets.contains(i))
            moved.append(items[i]);
        else if (i < destination)
            before.append(items[i]);
        else
            after.append(items[i]);
    }
    folder->sidecar.items = before + moved + after;
    folder->sidecar.renumberItemSlots();
    folder->clips = clipsInEntryOrder(folder->sidecar.items, folder->clips);
    commitSidecarEdit(*folder);
}

// Accepts only a permutation of the folder's present clips, so an order worked out from an older
// playlist changes nothing.
void LibraryStore::applyPlaylistOrder(const QList<QUuid> &ids, const QString &folderRelPath)
{
    auto folder = node(folderRelPath);
    if (!folder)
        return;
    if (ids.size() != folder->clips.size())
        return;
    // The size check alone would let A, A, B pass for the clips A, B, C; the set shrinks to two
    // and exposes the duplicate.
    const QSet<QUuid> wanted(ids.cbegin(), ids.cend());
    if (wanted.size() != ids.size())
        return;
    QList<QUuid> current;
    current.reserve(folder->clips.size());
    for (const ResolvedClip &clip : std::as_const(folder->clips))
        current.append(clip.record.id);
    if (wanted != QSet<QUuid>(current.cbegin(), current.cend()))
        return;
    if (current == ids)
        return;
    registerSnapshotUndo(*folder, kApplyOrderActionName);

    // Taken before the lists are cleared, as it is the only source of the records. The checks
    // above guarantee that each id is found, so value() never falls back to an empty clip.
    const QHash<QUuid, ResolvedClip> byId = clipsById(folder->clips);
    folder->clips.clear();
    folder->sidecar.items.clear();
    for (const QUuid &id : ids) {
        folder->clips.append(byId.value(id));
        folder->sidecar.items.append(byId.value(id).record);
    }
    folder->sidecar.renumberItemSlots();
    commitSidecarEdit(*folder);
}

void LibraryStore::forgetClip(const QUuid &id, bool registerUndo)
{
    const LibraryNode *found = folderHoldingEntry(id);
    if (!found)
        return;
    // The edits go to a copy, which keeps the store's own node unchanged until the commit.
    LibraryNode folder = *found;
    if (registerUndo)
        registerSnapshotUndo(folder, kForgetClipActionName);
    // Deleting a file forgets its entry right after the move to the Trash: the watcher's event for
    // that move is ours, not news.
    for (const ResolvedClip &clip : std::as_const(folder.clips)) {
        if (clip.record.id == id && clip.url.isLocalFile())
            OwnSidecarWrites::instance().noteOwnFileChange(clip.url.toLocalFile());
    }
    folder.sidecar = forgetEntry(folder.sidecar, id);
    folder.clips.removeIf([&id](const ResolvedClip &clip) { return clip.record.id == id; });
    commitSidecarEdit(folder);
    // Only a forgotten clip that was selected moves the selection, to the first clip left in its
    // folder or to none.
    if (m_selectedClipID == id) {
        setSelectedClipID(folder.clips.isEmpty() ? std::nullopt : std::optional<QUuid>(folder.clips.first().record.id));
    }
}
