// Relinking a missing clip: the relink prompt queue, and pointing an entry at a file the operator chose,
// either by renaming the entry in its own folder or by moving it into the folder that holds the file.
#include "library/LibraryStore.h"

#include "model/OrderMerge.h"
#include "platform/NameKey.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace
{

const QString kRelinkActionName = QStringLiteral("Relink Clip");
const QString kOutsideRootText = QStringLiteral("File must be in the library folder.");

// An entry as a scan makes it for a file it finds: nothing the operator set, nothing playback saved.
bool isDefaultEntry(const ClipRecord &r)
{
    const ClipRecord fresh = ClipRecord::newRecord(r.filename);
    return !r.title && r.notes.isEmpty() && r.tags.isEmpty() && r.bookmarks.isEmpty() && !r.pausePositionSeconds &&
           !r.recordingID && r.titleColor == fresh.titleColor && r.volume == fresh.volume &&
           r.endFadeSeconds == fresh.endFadeSeconds && r.endAction == fresh.endAction;
}

// Another entry of the folder for the file that carries the operator's metadata.
bool holdsOtherEntryWithDetails(const LibraryNode &folder, const QUuid &id, const QString &filename)
{
    const QString key = nameKey(filename);
    return std::any_of(folder.sidecar.items.cbegin(), folder.sidecar.items.cend(), [&](const ClipRecord &item) {
        return item.id != id && nameKey(item.filename) == key && !isDefaultEntry(item);
    });
}

bool holdsEntry(const LibraryNode &folder, const QUuid &id)
{
    return std::any_of(folder.sidecar.items.cbegin(), folder.sidecar.items.cend(),
                       [&id](const ClipRecord &item) { return item.id == id; });
}

// The folder of the file, relative to the root: "" for the root folder itself.
QString folderInsideRoot(const QString &filePath, const QString &rootPath)
{
    QString inside = filePath.mid(rootPath.size());
    while (inside.startsWith(QLatin1Char('/')))
        inside.remove(0, 1);
    const qsizetype slash = inside.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : inside.left(slash);
}

} // namespace

void LibraryStore::promptRelink(const ResolvedClip &clip)
{
    const QUuid id = clip.record.id;
    if (std::any_of(m_pendingRelinks.cbegin(), m_pendingRelinks.cend(),
                    [&id](const RelinkPrompt &prompt) { return prompt.clip.id == id; }))
        return;
    QList<RelinkPrompt> prompts = m_pendingRelinks;
    prompts.prepend(RelinkPrompt{clip.record, clip.folderRelPath, {}});
    setPendingRelinks(prompts);
}

void LibraryStore::removeFirstPendingRelink()
{
    if (m_pendingRelinks.isEmpty())
        return;
    QList<RelinkPrompt> prompts = m_pendingRelinks;
    prompts.removeFirst();
    setPendingRelinks(prompts);
}

void LibraryStore::acceptRelinkCandidate(const RelinkCandidate &candidate)
{
    if (m_pendingRelinks.isEmpty())
        return;
    const RelinkPrompt prompt = m_pendingRelinks.first();
    const auto owner = root(prompt.sourceRelPath);
    if (!owner)
        return;
    QString path = owner->url.toLocalFile();
    if (!candidate.relPath.isEmpty())
        path = QDir(path).filePath(candidate.relPath);
    relinkClip(prompt.clip, prompt.sourceRelPath, QUrl::fromLocalFile(QDir(path).filePath(candidate.filename)));
}

void LibraryStore::relinkClip(const ClipRecord &clip, const QString &sourceRelPath, const QUrl &fileUrl)
{
    const auto owner = root(sourceRelPath);
    if (!owner || !owner->node)
        return;
    const LibraryNode before = *owner->node;

    // Plain string comparison of cleaned paths; symbolic links are not resolved.
    const QString rootPath = QDir::cleanPath(owner->url.toLocalFile());
    const QString filePath = fileUrl.isLocalFile() ? QDir::cleanPath(fileUrl.toLocalFile()) : QString();
    if (filePath.isEmpty() || !(filePath == rootPath || filePath.startsWith(rootPath + QLatin1Char('/')))) {
        setBanner(kOutsideRootText);
        return;
    }
    const QString folderPath = folderInsideRoot(filePath, rootPath);
    const QString rootID = uuidString(owner->id);
    const QString destination = folderPath.isEmpty() ? rootID : rootID + QLatin1Char('/') + folderPath;
    const QString filename = QFileInfo(filePath).fileName();

    LibraryNode working = before;
    if (destination == sourceRelPath) {
        LibraryNode *folder = working.findNode(sourceRelPath);
        if (!folder)
            return;
        removeAllIgnoringCase(filename, folder->sidecar.ignoredFilenames);
        folder->sidecar = renameEntry(folder->sidecar, clip.id, filename);
    } else {
        const LibraryNode *source = before.findNode(sourceRelPath);
        const LibraryNode *target = before.findNode(destination);
        // Moving in drops the destination's other entry for the file; that is only harmless for an
        // entry as a scan makes it. One with the operator's details must not vanish behind a relink.
        if (source && target && holdsEntry(*source, clip.id) &&
            holdsOtherEntryWithDetails(*target, clip.id, filename)) {
            setBanner(QStringLiteral("“") + filename +
                      QStringLiteral("” already has an entry with its own details in that playlist. Remove that "
                                     "entry first or choose another file."));
            return;
        }
        moveEntry(working, clip.id, sourceRelPath, destination, filename);
    }
    // The resolved clips follow the sidecars of both folders at once; the rescan fills in the rest.
    for (const QString &relPath : {sourceRelPath, destination}) {
        if (LibraryNode *folder = working.findNode(relPath))
            folder->clips = resolvedClips(*folder);
    }

    const qsizetype index = indexOfRoot(owner->id);
    for (const QString &relPath : {sourceRelPath, destination}) {
        if (const LibraryNode *folder = working.findNode(relPath))
            recordFolderChange(before.findNode(relPath), *folder);
    }
    setRootNode(index, working);
    m_revisions[owner->id] = m_revisions.value(owner->id, 0) + 1;

    for (const LibraryNode &folder : before.flattened()) {
        if (folder.relPath == sourceRelPath || folder.relPath == destination)
            registerSnapshotUndo(folder, kRelinkActionName);
    }
    QSet<QString> dirty = m_dirtyFolders;
    dirty.insert(sourceRelPath);
    setDirtyFolders(dirty);
    dirty.insert(destination);
    setDirtyFolders(dirty);

    cancelFlushTask();
    flushDirtyFolders(true);
    removeFirstPendingRelink();
    const QList<MediaRoot> roots = m_roots;
    for (const MediaRoot &each : roots)
        rescan(each.id);
}
