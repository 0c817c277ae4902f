// Scan coordination: at most one background scan per root, follow-up requests collapsed into one,
// stale results dropped by the root's generation, fresh trees installed with a valid selection.
#include "library/LibraryStore.h"

#include "library/ScanWorker.h"
#include "platform/SerialQueue.h"

#include <functional>

void LibraryStore::rescan(const QUuid &id)
{
    const qsizetype index = indexOfRoot(id);
    if (index < 0)
        return;
    // Only installed roots have a generation. A root listed as unavailable is never scanned: its
    // result could never be current, and asking again after each one would never end.
    if (!m_revisions.contains(id))
        return;
    if (m_scansInFlight.contains(id)) {
        m_scanAgain.insert(id);
        return;
    }
    cancelFlushTask();
    flushDirtyFolders(true);
    m_scansInFlight.insert(id);
    const qint64 generation = m_revisions.value(id, 0);
    // The worker scans a copy without the installed tree, which it does not need.
    MediaRoot root = m_roots[index];
    root.node.reset();
    ioQueue().post([root, generation, store = QPointer<LibraryStore>(this)] {
        ScanResult result = scanRootInBackground(root, generation);
        postToGui([store, result = std::move(result)]() mutable {
            if (store)
                store->applyScanResult(std::move(result));
        });
    });
    Q_EMIT scanQueued(id);
}

void LibraryStore::applyScanResult(ScanResult result)
{
    const QUuid id = result.rootID;
    m_scansInFlight.remove(id);
    const qsizetype index = indexOfRoot(id);
    if (index < 0)
        return;
    const auto revision = m_revisions.constFind(id);
    if (revision == m_revisions.constEnd())
        return; // not installed: dropped without a follow-up (see rescan)
    if (revision.value() == result.generation) {
        // Folders a failed write left unwritten stay dirty, so the next flush retries them; an
        // entry the relink pass moved is then never left on neither disk.
        QSet<QString> dirty = m_dirtyFolders;
        for (const QString &path : std::as_const(result.unwrittenFolders)) {
            if (result.tree.findNode(path))
                dirty.insert(path);
        }
        const QList<RelinkPrompt> prompts = result.prompts;
        const std::optional<QString> error = result.error;
        setRootNode(index, std::move(result.tree));
        replaceRelinkPromptsOfRoot(id, prompts);
        if (error)
            setBanner(error);
        setDirtyFolders(dirty);
        keepSelectionValid(*m_roots[index].node);
        Q_EMIT scanInstalled(id);
    } else {
        m_scanAgain.insert(id);
    }
    if (m_scanAgain.remove(id))
        rescan(id);
}

void LibraryStore::replaceRelinkPromptsOfRoot(const QUuid &id, const QList<RelinkPrompt> &prompts)
{
    QList<RelinkPrompt> kept = m_pendingRelinks;
    kept.removeIf([&id](const RelinkPrompt &prompt) { return owns(id, prompt.sourceRelPath); });
    kept.append(prompts);
    setPendingRelinks(kept);
}

void LibraryStore::keepSelectionValid(const LibraryNode &tree)
{
    if (!m_selectedFolderRelPath || *m_selectedFolderRelPath == tree.relPath)
        setSelectedFolderRelPath(firstFolderWithClips(tree));

    bool clipExists = false;
    if (m_selectedClipID) {
        const QUuid clipID = *m_selectedClipID;
        const std::function<bool(const LibraryNode &)> holds = [&](const LibraryNode &node) {
            for (const ResolvedClip &clip : node.clips) {
                if (clip.record.id == clipID)
                    return true;
            }
            return std::any_of(node.children.begin(), node.children.end(), holds);
        };
        for (const MediaRoot &root : std::as_const(m_roots)) {
            if (root.node && holds(*root.node)) {
                clipExists = true;
                break;
            }
        }
    }
    if (!clipExists) {
        const auto folder = selectedFolder();
        setSelectedClipID(folder && !folder->clips.isEmpty() ? std::optional<QUuid>(folder->clips.first().record.id)
                                                             : std::nullopt);
    }
}
