// Dirty tracking and the sidecar flush: edits mark their folder dirty at once and reach the disk
// 0.5 s after the last edit of a burst, or at once when some file operation forces the flush. What
// reaches the disk is the folder's changes put onto its sidecar as read then, never our whole
// playlist over whatever another computer wrote meanwhile.
#include "library/LibraryStore.h"

#include "library/FileWorkCancel.h"
#include "library/HeldEditsJournal.h"
#include "library/RootPresence.h"
#include "library/ScanWorker.h"
#include "library/SidecarFlush.h"
#include "platform/LogCategories.h"
#include "platform/SerialQueue.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QThread>

#include <algorithm>

void LibraryStore::commitSidecarEdit(const LibraryNode &node)
{
    const qsizetype index = [&] {
        for (qsizetype i = 0; i < m_roots.size(); ++i) {
            if (owns(m_roots[i].id, node.relPath))
                return i;
        }
        return qsizetype(-1);
    }();
    if (index < 0)
        return;
    const QUuid id = m_roots[index].id;
    const LibraryNode *before = m_roots[index].node ? m_roots[index].node->findNode(node.relPath) : nullptr;
    recordFolderChange(before, node);
    if (m_roots[index].node) {
        m_roots[index].node->replaceNode(node.relPath, node);
        Q_EMIT rootsChanged();
    }
    m_revisions[id] = m_revisions.value(id, 0) + 1;
    markFolderDirty(node.relPath);
}

void LibraryStore::recordFolderChange(const LibraryNode *before, const LibraryNode &after)
{
    SidecarChanges changes =
        before ? sidecarChanges(before->sidecar, after.sidecar) : wholeSidecarChanges(after.sidecar);
    // The entries of a folder whose playlist could not be read are the scan's own, under ids the disk
    // does not know: the edit goes to the disk's entry for the same file once it reads again.
    if (before && m_unreadFolders.contains(after.relPath)) {
        for (const ClipRecord &item : before->sidecar.items)
            changes.provisional.insert(item.id);
    }
    m_pendingChanges[after.relPath].absorb(changes);
}

void LibraryStore::markFolderDirty(const QString &relPath)
{
    // What the tree holds for a folder that could not be read is not what is on disk: its edit waits
    // until the folder reads again, and the operator hears at once that it is not saved.
    if (m_unreadFolders.contains(relPath))
        reportUnsavedFolder(relPath);
    QSet<QString> dirty = m_dirtyFolders;
    dirty.insert(relPath);
    setDirtyFolders(dirty);
    // A new debounce task replaces the pending one: one flush, 0.5 s after the last edit.
    m_flushTimer.start(kFlushDebounceMs);
    ++m_flushTask;
    Q_EMIT flushTaskChanged();
}

void LibraryStore::cancelFlushTask()
{
    m_flushTimer.stop();
}

bool LibraryStore::isHeldBack(const QString &relPath) const
{
    const MediaRoot *root = owningRoot(relPath);
    return root && (m_awayRoots.contains(root->id) || root->error.has_value());
}

const MediaRoot *LibraryStore::owningRoot(const QString &relPath) const
{
    for (const MediaRoot &root : m_roots) {
        if (owns(root.id, relPath))
            return &root;
    }
    return nullptr;
}

bool LibraryStore::hasLeftTheTree(const QString &relPath) const
{
    // Edits that name no entry (nothing of the operator's) go with the folder, as they always did.
    const MediaRoot *root = owningRoot(relPath);
    return root && root->node && !root->node->findNode(relPath) && !m_pendingChanges.value(relPath).items.isEmpty();
}

namespace
{

// The changes of the entries in ids, without the folder's own keys and order.
SidecarChanges changesOfEntries(const SidecarChanges &changes, const QSet<QUuid> &ids)
{
    SidecarChanges part;
    for (auto it = changes.items.begin(); it != changes.items.end(); ++it) {
        if (ids.contains(it.key()))
            part.items.insert(it.key(), it.value());
    }
    part.provisional = changes.provisional & ids;
    return part;
}

QString quotedList(const QStringList &names)
{
    constexpr qsizetype kNamed = 3;
    QStringList quoted;
    for (qsizetype i = 0; i < names.size() && i < kNamed; ++i)
        quoted.append(QStringLiteral("“") + names.at(i) + QStringLiteral("”"));
    QString text = quoted.join(QStringLiteral(", "));
    if (names.size() > kNamed)
        text += QStringLiteral(" and %1 more").arg(names.size() - kNamed);
    return text;
}

} // namespace

QString LibraryStore::folderLabel(const QString &relPath) const
{
    const MediaRoot *root = owningRoot(relPath);
    const QString rootName = root ? QFileInfo(QDir::cleanPath(root->url.toLocalFile())).fileName() : QString();
    const qsizetype slash = relPath.indexOf(QLatin1Char('/'));
    return slash < 0 ? rootName : rootName + QLatin1Char('/') + relPath.mid(slash + 1);
}

std::optional<QString> LibraryStore::saveBannerText() const
{
    const auto labels = [this](const QSet<QString> &paths) {
        QStringList names;
        for (const QString &path : paths)
            names.append(folderLabel(path));
        names.sort();
        return names;
    };
    if (!m_failingFolders.isEmpty())
        return kSidecarSaveFailedText + QStringLiteral(" Not saved: ") + quotedList(labels(m_failingFolders)) +
               QLatin1Char('.');
    if (!m_vanishedFolders.isEmpty())
        return QStringLiteral("Edits kept for ") + quotedList(labels(m_vanishedFolders)) +
               QStringLiteral(": the folder is not in its media folder now. They are saved when it is back.");
    return std::nullopt;
}

void LibraryStore::showSaveBanner(bool again)
{
    m_saveBanner = saveBannerText();
    if (again)
        setBanner(std::nullopt);
    setBanner(m_saveBanner);
}

void LibraryStore::refreshSaveBanner()
{
    // Only a save banner still in sight follows what is failing; another message is left alone.
    if (!m_banner || m_banner != m_saveBanner)
        return;
    m_saveBanner = saveBannerText();
    setBanner(m_saveBanner);
}

void LibraryStore::holdEditsOfVanishedFolder(const QString &relPath)
{
    // Never dropped: they wait, journalled, for a scan that finds their entries or the folder again.
    if (m_vanishedFolders.contains(relPath))
        return;
    m_vanishedFolders.insert(relPath);
    qCWarning(lcLibrary, "edits kept for a folder no longer in its media folder (%s)", qUtf8Printable(relPath));
    showSaveBanner(true);
}

bool LibraryStore::followMovedEntries(const QUuid &rootID, const LibraryNode &tree)
{
    bool followed = false;
    QHash<QUuid, QString> folderOf;
    for (const LibraryNode &folder : tree.flattened()) {
        for (const ClipRecord &item : folder.sidecar.items) {
            if (!folderOf.contains(item.id))
                folderOf.insert(item.id, folder.relPath);
        }
    }
    QSet<QString> dirty = m_dirtyFolders;
    const QStringList paths = m_pendingChanges.keys();
    for (const QString &path : paths) {
        if (!owns(rootID, path) || tree.findNode(path))
            continue;
        const SidecarChanges changes = m_pendingChanges.value(path);
        QHash<QString, QSet<QUuid>> found;
        QHash<QString, int> weight;
        for (auto it = changes.items.begin(); it != changes.items.end(); ++it) {
            if (const auto where = folderOf.constFind(it.key()); where != folderOf.constEnd()) {
                found[where.value()].insert(it.key());
                ++weight[where.value()];
            }
        }
        for (const QUuid &id : changes.order.value_or(QList<QUuid>())) {
            if (const auto where = folderOf.constFind(id); where != folderOf.constEnd())
                ++weight[where.value()];
        }
        if (weight.isEmpty())
            continue; // nowhere to be seen: kept for the folder (see hasLeftTheTree)
        // The folder that holds most of them takes the playlist's own changes and our new entries.
        QString main = weight.constBegin().key();
        for (auto it = weight.constBegin(); it != weight.constEnd(); ++it) {
            if (it.value() > weight.value(main))
                main = it.key();
        }
        SidecarChanges mainPart = changes;
        for (auto it = found.constBegin(); it != found.constEnd(); ++it) {
            if (it.key() == main)
                continue;
            for (const QUuid &id : it.value()) {
                mainPart.items.remove(id);
                mainPart.provisional.remove(id);
            }
        }
        found.insert(main, {});
        for (auto it = found.constBegin(); it != found.constEnd(); ++it) {
            SidecarChanges moved = it.key() == main ? mainPart : changesOfEntries(changes, it.value());
            moved.absorb(m_pendingChanges.value(it.key()));
            m_pendingChanges.insert(it.key(), moved);
            dirty.insert(it.key());
            qCInfo(lcLibrary, "edits of %s follow their entries to %s", qUtf8Printable(path), qUtf8Printable(it.key()));
        }
        m_pendingChanges.remove(path);
        dirty.remove(path);
        m_failingFolders.remove(path);
        m_vanishedFolders.remove(path);
        followed = true;
    }
    setDirtyFolders(dirty);
    return followed;
}

QSet<QUuid> LibraryStore::knownEntryIDs(const QUuid &rootID) const
{
    QSet<QUuid> ids;
    const qsizetype index = indexOfRoot(rootID);
    if (index >= 0 && m_roots[index].node) {
        for (const LibraryNode &folder : m_roots[index].node->flattened()) {
            for (const ClipRecord &item : folder.sidecar.items)
                ids.insert(item.id);
        }
    }
    // Edits not yet on disk, and those on their way there.
    const auto addChanged = [&](const QHash<QString, SidecarChanges> &changes) {
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            if (owns(rootID, it.key())) {
                const QList<QUuid> changed = it->items.keys();
                ids.unite(QSet<QUuid>(changed.begin(), changed.end()));
            }
        }
    };
    addChanged(m_pendingChanges);
    for (const auto &[job, flush] : m_flushJobs)
        addChanged(flush.changes);
    // Before the root's first scan of this run, what the folder held when it was last read.
    if (index >= 0 && m_roots[index].saved)
        ids.unite(bookmarkEntryIDs(m_roots[index].saved->bookmark));
    return ids;
}

RootCheck LibraryStore::rootCheck(const MediaRoot &root) const
{
    const auto identity = m_rootIdentities.constFind(root.id);
    return RootCheck{root.url.toLocalFile(),
                     identity == m_rootIdentities.constEnd() ? std::nullopt
                                                             : std::optional<FolderIdentity>(identity.value()),
                     knownEntryIDs(root.id), root.id, root.saved && bookmarkFolderIsMarked(root.saved->bookmark)};
}

QHash<QUuid, RootCheck> LibraryStore::rootChecks() const
{
    QHash<QUuid, RootCheck> checks;
    for (const MediaRoot &root : m_roots)
        checks.insert(root.id, rootCheck(root));
    return checks;
}

QList<FolderWrite> LibraryStore::takeFolderWrites(const QSet<QString> &paths, const QList<LibraryNode> &snapshot,
                                                  const QHash<QString, SidecarChanges> &changes) const
{
    QHash<QString, const LibraryNode *> byPath;
    for (const LibraryNode &node : snapshot) {
        if (!byPath.contains(node.relPath))
            byPath.insert(node.relPath, &node);
    }
    QList<FolderWrite> writes;
    for (const QString &path : paths) {
        const auto owner = root(path);
        if (!owner)
            continue;
        if (const LibraryNode *node = byPath.value(path)) {
            writes.append(FolderWrite{path, node->url, owner->id, changes.value(path), node->sidecar});
        } else if (!owner->node && changes.contains(path)) {
            // Edits kept from an earlier run, before the root's first scan: the folder is found by its path.
            const QString inside = path.mid(uuidString(owner->id).size() + 1);
            const QUrl url = inside.isEmpty()
                                 ? owner->url
                                 : QUrl::fromLocalFile(owner->url.toLocalFile() + QLatin1Char('/') + inside);
            writes.append(FolderWrite{path, url, owner->id, changes.value(path), std::nullopt});
        }
        // Otherwise the folder has left the tree: nothing to write it to.
    }
    // A folder that gains an entry is written before one that loses it: a move cut short between the
    // two writes leaves the entry in both (the next scan keeps the live one), never in neither.
    std::stable_partition(writes.begin(), writes.end(), [](const FolderWrite &write) {
        return std::any_of(write.changes.items.begin(), write.changes.items.end(),
                           [](const ItemChange &change) { return change.added; });
    });
    return writes;
}

void LibraryStore::flushDirtyFolders(bool force)
{
    // Folders of an unavailable root wait, dirty, for their folder to come back; so do folders that
    // could not be read, whose write would fail.
    QSet<QString> taken;
    QSet<QString> held;
    QSet<QUuid> heldRoots;
    for (const QString &path : std::as_const(m_dirtyFolders)) {
        if (isHeldBack(path)) {
            held.insert(path);
            if (const auto owner = root(path))
                heldRoots.insert(owner->id);
        } else if (m_unreadFolders.contains(path)) {
            held.insert(path);
            reportUnsavedFolder(path);
        } else if (hasLeftTheTree(path)) {
            held.insert(path);
            heldRoots.insert(owningRoot(path)->id);
            holdEditsOfVanishedFolder(path);
        } else {
            taken.insert(path);
        }
    }
    holdLosersOfHeldMoves(taken, held);
    const QList<LibraryNode> snapshot = taken.isEmpty() ? QList<LibraryNode>() : allNodes();
    QHash<QString, SidecarChanges> changes;
    for (const QString &path : std::as_const(taken)) {
        if (const auto found = m_pendingChanges.constFind(path); found != m_pendingChanges.constEnd())
            changes.insert(path, found.value());
        m_pendingChanges.remove(path);
    }
    const QList<FolderWrite> writes = takeFolderWrites(taken, snapshot, changes);
    setDirtyFolders(held);
    for (const QUuid &id : std::as_const(heldRoots))
        journalHeldEdits(id);

    const quint64 job = ++m_lastFlushJob;
    auto superseded = std::make_shared<std::atomic<bool>>(false);
    if (!writes.isEmpty())
        m_flushJobs[job] = FlushJob{changes, superseded};
    ioQueue().post([writes, checks = rootChecks(), force, superseded, job, store = QPointer<LibraryStore>(this)] {
        const auto pause = [] { QThread::msleep(kFlushPauseMs); };
        const SidecarFlushOutcome outcome = writeDirtySidecars(writes, checks, force, pause, superseded.get());
        if (writes.isEmpty())
            return;
        postToGui([store, job, outcome] {
            if (store)
                store->finishFlushJob(job, outcome);
        });
    });
}

void LibraryStore::holdLosersOfHeldMoves(QSet<QString> &taken, QSet<QString> &held) const
{
    // A folder that gains an entry and must wait takes the folder that loses it along: written
    // alone, the loser would leave the entry in no playlist on disk (see writeDirtySidecars).
    QSet<QUuid> waiting;
    for (const QString &path : std::as_const(held))
        waiting.unite(addedEntries(m_pendingChanges.value(path)));
    if (waiting.isEmpty())
        return;
    for (auto it = taken.begin(); it != taken.end();) {
        if (removesAnyOf(m_pendingChanges.value(*it), waiting)) {
            held.insert(*it);
            it = taken.erase(it);
        } else {
            ++it;
        }
    }
}

void LibraryStore::finishFlushJob(quint64 job, const SidecarFlushOutcome &outcome)
{
    const auto found = m_flushJobs.find(job);
    if (found == m_flushJobs.end())
        return; // taken over by the flush at quit
    const QHash<QString, SidecarChanges> taken = found->second.changes;
    m_flushJobs.erase(found);
    applyFlushOutcome(outcome, taken);
}

void LibraryStore::applyFlushOutcome(const SidecarFlushOutcome &outcome, const QHash<QString, SidecarChanges> &taken)
{
    QSet<QUuid> touchedRoots;
    for (const QString &path : outcome.written) {
        m_failingFolders.remove(path);
        m_vanishedFolders.remove(path);
        if (const MediaRoot *owner = owningRoot(path))
            touchedRoots.insert(owner->id);
    }
    refreshSaveBanner();
    for (const QString &path : outcome.failed) {
        keepChanges(path, taken.value(path));
        sidecarWriteFailed(path);
        if (const auto owner = root(path))
            touchedRoots.insert(owner->id);
    }
    for (const QString &path : outcome.away) {
        keepChanges(path, taken.value(path));
        if (const auto owner = root(path)) {
            touchedRoots.insert(owner->id);
            if (const qsizetype index = indexOfRoot(owner->id); index >= 0)
                rootWentAway(index);
        }
    }
    for (const QUuid &id : std::as_const(touchedRoots))
        journalHeldEdits(id);
}

// The changes a write did not get onto disk go back under whatever was edited since.
void LibraryStore::keepChanges(const QString &relPath, const SidecarChanges &older)
{
    SidecarChanges merged = older;
    merged.absorb(m_pendingChanges.value(relPath));
    m_pendingChanges.insert(relPath, merged);
    QSet<QString> dirty = m_dirtyFolders;
    dirty.insert(relPath);
    setDirtyFolders(dirty);
}

void LibraryStore::reportUnsavedFolder(const QString &relPath)
{
    // Said at every failed write, also when the folder failed before: this edit is not on disk either.
    m_failingFolders.insert(relPath);
    showSaveBanner(true);
}

void LibraryStore::sidecarWriteFailed(const QString &relPath)
{
    reportUnsavedFolder(relPath);
}

void LibraryStore::journalHeldEdits(const QUuid &rootID)
{
    const qsizetype index = indexOfRoot(rootID);
    HeldEdits edits{rootID, index >= 0 ? m_roots[index].url.toLocalFile() : QString(), {}};
    for (auto it = m_pendingChanges.begin(); it != m_pendingChanges.end(); ++it) {
        if (owns(rootID, it.key()) && m_dirtyFolders.contains(it.key()) && !it->isEmpty())
            edits.folders.insert(it.key(), it.value());
    }
    // A journal this run neither wrote nor read and took up is not ours to remove.
    if (edits.folders.isEmpty() && !m_journalled.contains(rootID))
        return;
    QByteArray key;
    for (auto it = edits.folders.begin(); it != edits.folders.end(); ++it)
        key += it.key().toUtf8() + QJsonDocument(encodeSidecarChanges(it.value())).toJson(QJsonDocument::Compact);
    if (m_journalled.contains(rootID) && m_journalled.value(rootID) == key)
        return;
    queueHeldEditsSave(edits);
    m_journalled.insert(rootID, key);
}

namespace
{
// Never the key of a journal written (those begin with a folder path).
const QByteArray kJournalTakenUp = QByteArrayLiteral("\0taken up");
} // namespace

void LibraryStore::adoptHeldEdits(const MediaRoot &root)
{
    const QString rootPath = QDir::cleanPath(root.url.toLocalFile());
    for (const HeldEdits &edits : loadHeldEdits()) {
        const bool same = edits.rootID == root.id;
        // Only a root added from the command line, which has a new id in every run, takes up edits kept
        // under another id: a folder the operator adds is a new root, whatever was once at its path.
        if (!same && (root.saved || edits.rootPath.isEmpty() || QDir::cleanPath(edits.rootPath) != rootPath))
            continue;
        if (!same && indexOfRoot(edits.rootID) >= 0)
            continue; // another root of this library
        const QString oldPrefix = uuidString(edits.rootID);
        QSet<QString> dirty = m_dirtyFolders;
        for (auto it = edits.folders.begin(); it != edits.folders.end(); ++it) {
            // A root added from the command line has a new id in every run: its held edits move over.
            const QString path = uuidString(root.id) + it.key().mid(oldPrefix.size());
            SidecarChanges merged = it.value();
            merged.absorb(m_pendingChanges.value(path));
            m_pendingChanges.insert(path, merged);
            dirty.insert(path);
        }
        setDirtyFolders(dirty);
        qCInfo(lcLibrary, "held edits of %s taken up for %d folders", qUtf8Printable(rootPath),
               int(edits.folders.size()));
        // Taken up: removed once its edits are written, or rewritten as they change.
        m_journalled.insert(root.id, kJournalTakenUp);
        if (!same) {
            journalHeldEdits(root.id);
            queueHeldEditsSave(HeldEdits{edits.rootID, QString(), {}});
        }
    }
}

QList<HeldEdits> LibraryStore::loadHeldEdits()
{
    waitForHeldEditsSaves(); // what this run queued is part of what is read
    LoadedHeldEdits loaded = loadAllHeldEdits();
    if (!loaded.keptAside.isEmpty())
        setBanner(QStringLiteral("Edits kept for a media folder could not be read. They were kept aside in “") +
                  loaded.keptAside.first() + QStringLiteral("”."));
    return loaded.edits;
}

void LibraryStore::showPendingChanges(LibraryNode &tree) const
{
    for (auto it = m_pendingChanges.begin(); it != m_pendingChanges.end(); ++it) {
        if (it->isEmpty())
            continue;
        if (LibraryNode *folder = tree.findNode(it.key())) {
            folder->sidecar = applySidecarChanges(it.value(), folder->sidecar);
            folder->clips = resolvedClips(*folder);
        }
    }
}

bool LibraryStore::flushNow()
{
    FileWorkCancel::cancelAll();
    cancelFlushTask();
    // Flushes still queued or under way are taken over: their edits, and every newer one, are written
    // here and now. A write of theirs already under way finishes first (the write gate); after it they
    // write nothing more.
    QHash<QString, SidecarChanges> changes;
    for (auto &[job, flush] : m_flushJobs) {
        flush.superseded->store(true);
        for (auto it = flush.changes.begin(); it != flush.changes.end(); ++it) {
            changes[it.key()].absorb(it.value());
            QSet<QString> dirty = m_dirtyFolders;
            dirty.insert(it.key());
            setDirtyFolders(dirty);
        }
    }
    m_flushJobs.clear();
    for (auto it = m_pendingChanges.begin(); it != m_pendingChanges.end(); ++it)
        changes[it.key()].absorb(it.value());
    m_pendingChanges = changes;

    QSet<QString> taken;
    QSet<QString> held;
    for (const QString &path : std::as_const(m_dirtyFolders)) {
        if (!isHeldBack(path) && !m_unreadFolders.contains(path) && !hasLeftTheTree(path))
            taken.insert(path);
        else
            held.insert(path);
    }
    holdLosersOfHeldMoves(taken, held);
    QHash<QString, SidecarChanges> takenChanges;
    for (const QString &path : std::as_const(taken))
        takenChanges.insert(path, m_pendingChanges.take(path));
    const QList<FolderWrite> writes = takeFolderWrites(taken, allNodes(), takenChanges);
    QSet<QString> rest = m_dirtyFolders;
    rest.subtract(taken);
    setDirtyFolders(rest);
    const SidecarFlushOutcome outcome = writeDirtySidecars(writes, rootChecks(), true, [] {});
    applyFlushOutcome(outcome, takenChanges);

    QSet<QUuid> roots;
    for (const MediaRoot &root : std::as_const(m_roots))
        roots.insert(root.id);
    for (const QUuid &id : std::as_const(roots))
        journalHeldEdits(id);
    waitForHeldEditsSaves();
    for (const QString &path : std::as_const(m_dirtyFolders))
        qCWarning(lcLibrary, "sidecar edits kept until the folder can be written (%s)", qUtf8Printable(path));
    return true;
}
