// Scan coordination: at most one background scan per root, follow-up requests collapsed into one,
// stale results dropped by the root's generation, fresh trees installed with a valid selection.
#include "library/LibraryStore.h"

#include "library/FileWorkCancel.h"
#include "library/LibraryWatcher.h"
#include "library/RootPresence.h"
#include "library/ScanWorker.h"
#include "platform/BookmarkData.h"
#include "platform/LogCategories.h"
#include "platform/SerialQueue.h"

#include <algorithm>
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
    const FileWorkCancel::Ticket ticket = FileWorkCancel::ticket();
    ioQueue().post([root, check = rootCheck(root), generation, ticket, store = QPointer<LibraryStore>(this)] {
        ScanResult result = scanRootInBackground(root, generation, ticket, check);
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
    // A scan cancelled by the flush at quit is asked for again; at a real quit the event loop has
    // ended by then and nothing more runs.
    if (result.cancelled || revision.value() != result.generation) {
        m_scanAgain.insert(id);
    } else if (result.rootUnavailable) {
        if (result.rootForeign)
            rootIsForeign(index);
        rootWentAway(index);
    } else if (m_awayRoots.contains(id) && hasHeldEdits(id)) {
        // Back, with edits that waited for it: write them first (the follow-up's forced flush),
        // then read the folder again.
        rootIsBack(index);
        m_scanAgain.insert(id);
    } else {
        installScanResult(index, result);
    }
    if (m_scanAgain.remove(id))
        rescan(id);
}

bool LibraryStore::hasHeldEdits(const QUuid &id) const
{
    return std::any_of(m_dirtyFolders.begin(), m_dirtyFolders.end(),
                       [&id](const QString &path) { return owns(id, path); });
}

void LibraryStore::rootIsBack(qsizetype index)
{
    const QUuid id = m_roots[index].id;
    const bool wasAway = m_awayRoots.remove(id);
    const bool wasForeign = m_foreignRoots.remove(id);
    if (wasForeign && m_roots[index].error) {
        m_roots[index].error.reset();
        Q_EMIT rootsChanged();
    }
    if (wasAway || !watcher(id))
        startWatcher(m_roots[index]);
    if (wasAway || wasForeign) {
        qCInfo(lcLibrary, "media folder back %s", qUtf8Printable(m_roots[index].url.toLocalFile()));
        if (m_banner == unavailableRootText(m_roots[index]) || m_banner == foreignRootText(m_roots[index]))
            setBanner(std::nullopt);
    }
}

void LibraryStore::installScanResult(qsizetype index, ScanResult &result)
{
    const QUuid id = result.rootID;
    rootIsBack(index);
    if (result.marked)
        rememberMarkedFolder(index);
    // A folder that reads again may be written again; one that does not read, or whose write failed,
    // still cannot be saved, whatever other folder is written meanwhile. A folder whose edits still
    // wait for their write stays failing until it is written.
    bool heldEditsWritable = false;
    for (const QString &path : std::as_const(m_unreadFolders)) {
        if (owns(id, path) && !result.unreadFolders.contains(path) && m_dirtyFolders.contains(path))
            heldEditsWritable = true; // its edits go out with the next flush
    }
    m_failingFolders.removeIf([&](const QString &path) { return owns(id, path) && !m_dirtyFolders.contains(path); });
    m_unreadFolders.removeIf([&id](const QString &path) { return owns(id, path); });
    m_unreadFolders.unite(result.unreadFolders);
    m_failingFolders.unite(result.unreadFolders);
    m_failingFolders.unite(result.failedFolders);
    const QList<RelinkPrompt> prompts = result.prompts;
    // Edits kept for a folder another computer renamed or moved go where its entries are now, and
    // edits that could not be written yet stay in sight.
    if (followMovedEntries(id, result.tree))
        heldEditsWritable = true;
    showPendingChanges(result.tree);
    setRootNode(index, std::move(result.tree));
    rememberEntriesOfRoot(index);
    replaceRelinkPromptsOfRoot(id, prompts);
    if (!result.failedFolders.isEmpty() || !result.unreadFolders.isEmpty())
        showSaveBanner(false);
    else
        refreshSaveBanner();
    keepSelectionValid(*m_roots[index].node);
    if (heldEditsWritable)
        m_flushTimer.start(kFlushDebounceMs);
    Q_EMIT scanInstalled(id);
}

void LibraryStore::rememberMarkedFolder(qsizetype index)
{
    std::optional<SavedMediaRoot> &saved = m_roots[index].saved;
    if (!saved || bookmarkFolderIsMarked(saved->bookmark))
        return;
    saved->bookmark = markedBookmarkData(saved->bookmark);
    Q_EMIT rootsChanged();
    saveRootList();
}

void LibraryStore::rememberEntriesOfRoot(qsizetype index)
{
    constexpr qsizetype kRemembered = 8;
    std::optional<SavedMediaRoot> &saved = m_roots[index].saved;
    if (!saved || !m_roots[index].node)
        return;
    const QSet<QUuid> remembered = bookmarkEntryIDs(saved->bookmark);
    QList<QUuid> ids;
    for (const LibraryNode &folder : m_roots[index].node->flattened()) {
        for (const ClipRecord &item : folder.sidecar.items) {
            // Those still remembered are still there: nothing to change.
            if (remembered.contains(item.id))
                return;
            if (ids.size() < kRemembered)
                ids.append(item.id);
        }
    }
    if (ids.isEmpty())
        return;
    saved->bookmark = bookmarkDataWithEntries(saved->bookmark, ids);
    Q_EMIT rootsChanged();
    saveRootList();
}

QString LibraryStore::unavailableRootText(const MediaRoot &root)
{
    return QStringLiteral("Media folder unavailable: “") + root.url.toLocalFile() +
           QStringLiteral("”. Its edits are saved when the folder is back.");
}

void LibraryStore::rootWentAway(qsizetype index)
{
    // The tree stays as it was: what the operator sees and edits is what was last read, and the
    // edits wait for the folder instead of failing again and again.
    const QUuid id = m_roots[index].id;
    if (m_awayRoots.contains(id))
        return;
    m_awayRoots.insert(id);
    stopWatcher(id); // its watches follow the old folder; new ones are set when it is back
    qCWarning(lcLibrary, "media folder unavailable %s", qUtf8Printable(m_roots[index].url.toLocalFile()));
    if (!m_foreignRoots.contains(id))
        setBanner(unavailableRootText(m_roots[index]));
    journalHeldEdits(id);
    startReturnChecks();
}

QString LibraryStore::foreignRootText(const MediaRoot &root)
{
    return QStringLiteral("Another folder is at “") + root.url.toLocalFile() +
           QStringLiteral("” now. Add it again to restore access.");
}

void LibraryStore::rootIsForeign(qsizetype index)
{
    // Not ours: nothing is written into it and nothing of it is shown until the operator adds it again.
    const QUuid id = m_roots[index].id;
    if (m_foreignRoots.contains(id))
        return;
    m_foreignRoots.insert(id);
    qCWarning(lcLibrary, "another folder at media folder path %s", qUtf8Printable(m_roots[index].url.toLocalFile()));
    m_roots[index].error = kFolderUnavailableText;
    Q_EMIT rootsChanged();
    setBanner(foreignRootText(m_roots[index]));
}

bool LibraryStore::isAwaitingFolder(const MediaRoot &root)
{
    return root.error.has_value() && root.saved.has_value();
}

void LibraryStore::startReturnChecks()
{
    if (!m_returnTimer.isActive())
        m_returnTimer.start();
}

void LibraryStore::checkAwayRoots()
{
    QList<QPair<QUuid, RootCheck>> away;
    QList<QPair<QUuid, RootCheck>> awaiting;
    for (const MediaRoot &root : std::as_const(m_roots)) {
        if (m_awayRoots.contains(root.id)) {
            away.append({root.id, rootCheck(root)});
        } else if (isAwaitingFolder(root)) {
            RootCheck check = rootCheck(root);
            if (const auto resolved = bookmarkPath(root.saved->bookmark))
                check.path = *resolved;
            check.identity = bookmarkIdentity(root.saved->bookmark);
            awaiting.append({root.id, check});
        }
    }
    if (away.isEmpty() && awaiting.isEmpty()) {
        m_returnTimer.stop();
        return;
    }
    if (m_returnCheckPending)
        return;
    m_returnCheckPending = true;
    ioQueue().post([away, awaiting, store = QPointer<LibraryStore>(this)] {
        QList<QUuid> back;
        QList<QUuid> foreign;
        for (const auto &[id, check] : away) {
            const RootPresence presence = rootPresence(check);
            if (presence == RootPresence::Present)
                back.append(id);
            else if (presence == RootPresence::Foreign)
                foreign.append(id);
        }
        // A root that was absent at start-up comes back through its bookmark, as at start-up: only
        // the folder it names, never another one that now sits at its path.
        QList<QPair<QUuid, QString>> found;
        for (const auto &[id, check] : awaiting) {
            const RootPresence presence = rootPresence(check);
            if (presence == RootPresence::Present)
                found.append({id, check.path});
            else if (presence == RootPresence::Foreign)
                foreign.append(id);
        }
        postToGui([store, back, found, foreign] {
            if (!store)
                return;
            store->m_returnCheckPending = false;
            for (const QUuid &id : foreign) {
                if (const qsizetype index = store->indexOfRoot(id); index >= 0)
                    store->rootIsForeign(index);
            }
            for (const QUuid &id : back)
                store->awayRootReturned(id);
            for (const auto &[id, path] : found)
                store->awaitedRootFound(id, path);
        });
    });
}

void LibraryStore::awaitedRootFound(const QUuid &id, const QString &path)
{
    const qsizetype index = indexOfRoot(id);
    if (index < 0 || !isAwaitingFolder(m_roots[index]))
        return; // forgotten or added again meanwhile
    // Same id, same record, same place in the list: the list on disk stays as it is. The root has
    // no tree and so nothing to write; its first scan reads the folder before anything is written.
    const MediaRoot found{id, QUrl::fromLocalFile(path), std::nullopt, m_roots[index].saved, std::nullopt};
    qCInfo(lcLibrary, "media folder found %s", qUtf8Printable(path));
    QList<MediaRoot> without = m_roots;
    without.removeAt(index);
    setRoots(without);
    installRoot(found, index, false);
}

void LibraryStore::awayRootReturned(const QUuid &id)
{
    const qsizetype index = indexOfRoot(id);
    if (index < 0 || !m_awayRoots.contains(id))
        return;
    rootIsBack(index);
    // The forced flush ahead of the scan writes the edits that waited for the folder.
    rescan(id);
}

void LibraryStore::replaceRelinkPromptsOfRoot(const QUuid &id, const QList<RelinkPrompt> &prompts)
{
    // A prompt waits for the operator's answer. A later scan may not ask again (the candidates it
    // offered are playlist entries by then), so a prompt goes only when its clip is no longer there
    // or plays again (relinked, or its file is back); a fresh prompt for the clip brings the scan's
    // candidates.
    const auto freshFor = [&prompts](const QUuid &clipID) {
        return std::find_if(prompts.cbegin(), prompts.cend(),
                            [&clipID](const RelinkPrompt &prompt) { return prompt.clip.id == clipID; });
    };
    QList<RelinkPrompt> kept;
    QSet<QUuid> keptClips;
    for (const RelinkPrompt &prompt : std::as_const(m_pendingRelinks)) {
        if (!owns(id, prompt.sourceRelPath)) {
            kept.append(prompt);
        } else if (const auto fresh = freshFor(prompt.clip.id); fresh != prompts.cend()) {
            kept.append(*fresh);
        } else if (const auto found = clip(prompt.clip.id); found && isBroken(found->cloud)) {
            kept.append(RelinkPrompt{prompt.clip, found->folderRelPath, prompt.candidates});
        } else {
            continue;
        }
        keptClips.insert(prompt.clip.id);
    }
    for (const RelinkPrompt &prompt : prompts) {
        if (!keptClips.contains(prompt.clip.id))
            kept.append(prompt);
    }
    setPendingRelinks(kept);
}

bool LibraryStore::isBroken(CloudState cloud)
{
    return cloud == CloudState::Missing || cloud == CloudState::Unreadable;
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
