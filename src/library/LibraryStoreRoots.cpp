// Media roots: adding, installing, restoring and forgetting roots, the media-root list and the
// undo steps of root edits.
#include "library/LibraryStore.h"

#include "library/HeldEditsJournal.h"
#include "library/LibraryWatcher.h"
#include "library/MediaRootList.h"
#include "library/RootPresence.h"
#include "library/SelectionKeys.h"
#include "model/UndoManager.h"
#include "platform/BookmarkData.h"
#include "platform/LogCategories.h"
#include "platform/SerialQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace
{

const QString kAddRootActionName = QStringLiteral("Add Media Root");
const QString kForgetRootActionName = QStringLiteral("Forget Media Root");
const QString kRootListSaveFailedText = QStringLiteral("Could not save the media root list.");
const QString kRestoreAccessFailedText = QStringLiteral("Could not restore access to this folder.");
const QString kRememberAccessFailedPrefix = QStringLiteral("Could not remember access to this folder: ");
const QString kOverlapText =
    QStringLiteral("That folder is already covered by a media root. Choose an unrelated folder.");

// The folder's path with "." and ".." components, a trailing "/" and symbolic links resolved, so two
// spellings of one folder compare equal.
QString resolvedFolderPath(const QUrl &url)
{
    const QString clean = QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath());
    const QString canonical = QFileInfo(clean).canonicalFilePath();
    return canonical.isEmpty() ? clean : canonical;
}

bool liesInside(const QString &path, const QString &folder)
{
    return path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

void LibraryStore::addRoot(const QUrl &url, bool persist)
{
    if (!persist && m_roots.isEmpty())
        m_persistsRoots = false;
    const QString target = resolvedFolderPath(url);

    for (qsizetype i = 0; i < m_roots.size(); ++i) {
        const MediaRoot found = m_roots[i];
        if (resolvedFolderPath(found.url) != target)
            continue;
        if (found.error) {
            QString error;
            if (const auto bookmark = createBookmarkData(url.toLocalFile(), &error)) {
                MediaRoot restored{found.id, url, std::nullopt, SavedMediaRoot{found.id, *bookmark, url.toLocalFile()},
                                   std::nullopt};
                QList<MediaRoot> without = m_roots;
                without.removeAt(i);
                setRoots(without);
                installRoot(restored, i, true);
            } else {
                setBanner(kRestoreAccessFailedText);
            }
        }
        selectFolder(found.node ? firstFolderWithClips(*found.node) : uuidString(found.id));
        return;
    }

    for (const MediaRoot &root : std::as_const(m_roots)) {
        const QString path = resolvedFolderPath(root.url);
        if (liesInside(target, path) || liesInside(path, target)) {
            setBanner(kOverlapText);
            return;
        }
    }

    // The bookmark is made also for a root that is not remembered: a folder that cannot be
    // bookmarked (a launch argument naming no folder, say) is refused either way.
    QString error;
    const auto bookmark = createBookmarkData(url.toLocalFile(), &error);
    if (!bookmark) {
        setBanner(kRememberAccessFailedPrefix + error);
        return;
    }
    std::optional<SavedMediaRoot> saved;
    if (persist)
        saved = SavedMediaRoot{QUuid::createUuid(), *bookmark, url.toLocalFile()};
    const MediaRoot root{saved ? saved->id : QUuid::createUuid(), url, std::nullopt, saved, std::nullopt};
    installRoot(root, std::nullopt, true);
    setSelectedFolderRelPath(uuidString(root.id));
    setSelectedClipID(std::nullopt);
    registerRootUndo(root, true, std::nullopt);
}

void LibraryStore::installRoot(const MediaRoot &root, std::optional<qsizetype> position, bool save)
{
    Q_ASSERT(!position || *position >= 0);
    // Security-scoped access has no Linux counterpart: nothing to start here.
    QList<MediaRoot> roots = m_roots;
    roots.insert(position ? std::min(*position, roots.size()) : roots.size(), root);
    setRoots(roots);
    m_revisions[root.id] = m_revisions.value(root.id, 0) + 1;
    // The folder as it was remembered (or is now, for a root just added): a folder found at the path
    // later on another device is not taken for it without a second look.
    const auto identity = root.saved ? bookmarkIdentity(root.saved->bookmark) : folderIdentity(root.url.toLocalFile());
    if (identity)
        m_rootIdentities.insert(root.id, *identity);
    else
        m_rootIdentities.remove(root.id);
    adoptHeldEdits(root);
    if (save)
        saveRootList();
    startWatcher(root);
    rescan(root.id);
}

void LibraryStore::startWatcher(const MediaRoot &root)
{
    stopWatcher(root.id);
    const QUuid id = root.id;
    auto watcher = std::make_unique<LibraryWatcher>(root.url, [store = QPointer<LibraryStore>(this), id] {
        // Called on the file queue: hand over to the GUI thread, where the store lives.
        postToGui([store, id] {
            if (store)
                store->rescan(id);
        });
    });
    watcher->start();
    m_watchers[id] = std::move(watcher);
}

void LibraryStore::stopWatcher(const QUuid &id)
{
    m_watchers.erase(id); // the watcher stops itself when released
}

void LibraryStore::restoreRoots()
{
    if (!m_roots.isEmpty())
        return;
    LoadedMediaRoots loaded = loadMediaRoots();
    for (const SavedMediaRoot &record : std::as_const(loaded.roots))
        m_rootListBaseline.insert(record.id);
    m_damagedRootList = loaded.damagedBytes;
    m_rootListUnreadable = loaded.unreadable;
    keepDamagedRootListAside();
    const QList<HeldEdits> held = loadHeldEdits();
    for (const SavedMediaRoot &record : std::as_const(loaded.roots)) {
        // A folder at the bookmark's path is taken only when it is the one remembered, or holds entries
        // that the edits kept for it know: never an empty mount point or another drive of the same name.
        QSet<QUuid> known = bookmarkEntryIDs(record.bookmark);
        for (const HeldEdits &edits : held) {
            if (edits.rootID != record.id)
                continue;
            for (const SidecarChanges &changes : edits.folders) {
                const QList<QUuid> ids = changes.items.keys();
                known.unite(QSet<QUuid>(ids.begin(), ids.end()));
            }
        }
        const auto resolved = resolveBookmarkData(record.bookmark);
        const RootPresence presence =
            resolved ? rootPresence(RootCheck{resolved->path, bookmarkIdentity(record.bookmark), known, record.id,
                                              bookmarkFolderIsMarked(record.bookmark)})
                     : RootPresence::Away;
        if (presence == RootPresence::Present) {
            installRoot(MediaRoot{record.id, QUrl::fromLocalFile(resolved->path), std::nullopt, record, std::nullopt},
                        std::nullopt, false);
        } else {
            if (presence == RootPresence::Foreign) {
                qCWarning(lcLibrary, "another folder at media folder path %s", qUtf8Printable(resolved->path));
                setBanner(foreignRootText(MediaRoot{record.id, QUrl::fromLocalFile(resolved->path), {}, record, {}}));
                m_foreignRoots.insert(record.id);
            }
            QList<MediaRoot> roots = m_roots;
            roots.append(MediaRoot{record.id, QUrl::fromLocalFile(record.displayPath), std::nullopt, record,
                                   kFolderUnavailableText});
            setRoots(roots);
            // Its edits kept from an earlier run wait for it too.
            adoptHeldEdits(roots.last());
            // Looked for until it is back (a drive mounted later, a share reconnected).
            startReturnChecks();
        }
    }
    saveRootList();
    restoreSelection();
}

void LibraryStore::restoreSelection()
{
    QSettings settings;
    const QVariant folder = settings.value(kLastSelectedFolderKey);
    if (!folder.isValid())
        return;
    const QString relPath = folder.toString();
    if (!root(relPath))
        return;
    setSelectedFolderRelPath(relPath);
    const QUuid clip = QUuid::fromString(settings.value(kLastSelectedClipKey).toString());
    setSelectedClipID(clip.isNull() ? std::nullopt : std::optional<QUuid>(clip));
}

void LibraryStore::forgetRoot(const QUuid &id)
{
    const qsizetype index = indexOfRoot(id);
    if (index < 0)
        return;
    cancelFlushTask();
    flushDirtyFolders(true);

    QList<MediaRoot> roots = m_roots;
    const MediaRoot removed = roots.takeAt(index);
    setRoots(roots);
    stopWatcher(id);
    m_awayRoots.remove(id);
    m_forgottenEdits.insert(id, takeHeldEdits(id));
    // Security-scoped access has no Linux counterpart: nothing to stop here.

    QList<RelinkPrompt> prompts = m_pendingRelinks;
    prompts.removeIf([&id](const RelinkPrompt &prompt) { return owns(id, prompt.sourceRelPath); });
    setPendingRelinks(prompts);

    if (owns(id, m_selectedFolderRelPath.value_or(QString()))) {
        std::optional<QString> folder;
        if (!m_roots.isEmpty() && m_roots.first().node)
            folder = firstFolderWithClips(*m_roots.first().node);
        setSelectedFolderRelPath(folder);
        const auto shown = selectedFolder();
        setSelectedClipID(shown && !shown->clips.isEmpty() ? std::optional<QUuid>(shown->clips.first().record.id)
                                                           : std::nullopt);
        if (m_persistsRoots) {
            QSettings settings;
            if (m_selectedFolderRelPath)
                settings.setValue(kLastSelectedFolderKey, *m_selectedFolderRelPath);
            else
                settings.remove(kLastSelectedFolderKey);
            if (m_selectedClipID)
                settings.setValue(kLastSelectedClipKey, uuidString(*m_selectedClipID));
            else
                settings.remove(kLastSelectedClipKey);
        }
    }
    saveRootList();
    registerRootUndo(removed, false, index);
}

void LibraryStore::keepDamagedRootListAside()
{
    // A list cut short (a kill during another instance's write, a full disk) never starts an empty
    // library silently: its bytes are kept at once and the operator is told where.
    if (!m_damagedRootList)
        return;
    try {
        const QString copy = keepDamagedMediaRootList(*m_damagedRootList);
        qCWarning(lcLibrary, "media root list did not decode in full; kept a copy at %s", qUtf8Printable(copy));
        m_damagedRootList.reset();
        setBanner(QStringLiteral("The list of media folders could not be read in full. It was kept aside in “") + copy +
                  QStringLiteral("”."));
    } catch (const MediaRootListError &error) {
        qCCritical(lcLibrary, "media root list copy failed %s", error.what());
    }
}

void LibraryStore::saveRootList()
{
    if (!m_persistsRoots)
        return;
    if (m_rootListUnreadable) {
        // The list on disk could not be read at start-up: keep its bytes before replacing it, and
        // never replace what cannot be read.
        if (std::optional<QByteArray> bytes = readMediaRootListBytes()) {
            m_damagedRootList = *bytes;
            m_rootListUnreadable = false;
        } else if (!QFileInfo::exists(mediaRootListPath()) && !QFileInfo(mediaRootListPath()).isSymLink()) {
            m_rootListUnreadable = false;
        } else {
            qCWarning(lcLibrary, "media root list unreadable; not replacing it");
            setBanner(kRootListSaveFailedText);
            return;
        }
    }
    QList<SavedMediaRoot> saved;
    for (const MediaRoot &root : std::as_const(m_roots)) {
        if (root.saved)
            saved.append(*root.saved);
    }
    // Another Bellwick of this user (or one that ran meanwhile) may have added roots since this one
    // last read or wrote the list: they stay. What this one removed stays removed.
    const QList<SavedMediaRoot> ours = saved;
    saved = mergedOntoListOnDisk(ours, m_rootListBaseline);
    try {
        if (m_damagedRootList) {
            const QString copy = keepDamagedMediaRootList(*m_damagedRootList);
            qCWarning(lcLibrary, "media root list did not decode in full; kept a copy at %s", qUtf8Printable(copy));
            m_damagedRootList.reset();
        }
        saveMediaRoots(saved);
        m_rootListBaseline.clear();
        for (const SavedMediaRoot &root : ours)
            m_rootListBaseline.insert(root.id);
    } catch (const MediaRootListError &error) {
        qCCritical(lcLibrary, "media root list write failed %s", error.what());
        setBanner(kRootListSaveFailedText);
    }
}

void LibraryStore::registerRootUndo(const MediaRoot &root, bool added, std::optional<qsizetype> index)
{
    if (!m_undoManager)
        return;
    m_undoManager->registerUndo(this, [this, root, added, index] {
        if (added)
            forgetRoot(root.id);
        else
            undoForget(root, index.value_or(m_roots.size()));
    });
    setLocalizedActionName(added ? kAddRootActionName : kForgetRootActionName);
}

QHash<QString, SidecarChanges> LibraryStore::takeHeldEdits(const QUuid &rootID)
{
    // Edits that wait for a forgotten root's folder would otherwise reach whatever is at its path when
    // a folder is added there again, months later maybe: they go with the root (and its undo step).
    QHash<QString, SidecarChanges> held;
    for (auto it = m_pendingChanges.begin(); it != m_pendingChanges.end();) {
        if (owns(rootID, it.key())) {
            held.insert(it.key(), it.value());
            it = m_pendingChanges.erase(it);
        } else {
            ++it;
        }
    }
    QSet<QString> dirty = m_dirtyFolders;
    dirty.removeIf([&rootID](const QString &path) { return owns(rootID, path); });
    setDirtyFolders(dirty);
    m_unreadFolders.removeIf([&rootID](const QString &path) { return owns(rootID, path); });
    m_failingFolders.removeIf([&rootID](const QString &path) { return owns(rootID, path); });
    m_vanishedFolders.removeIf([&rootID](const QString &path) { return owns(rootID, path); });
    refreshSaveBanner();
    queueHeldEditsSave(HeldEdits{rootID, QString(), {}});
    m_journalled.remove(rootID);
    return held;
}

void LibraryStore::undoForget(const MediaRoot &root, qsizetype index)
{
    QSet<QString> dirty = m_dirtyFolders;
    const QHash<QString, SidecarChanges> held = m_forgottenEdits.take(root.id);
    for (auto it = held.begin(); it != held.end(); ++it) {
        m_pendingChanges[it.key()].absorb(it.value());
        dirty.insert(it.key());
    }
    setDirtyFolders(dirty);
    if (!held.isEmpty())
        m_journalled.insert(root.id, QByteArray()); // written again below, as it was before the forget
    journalHeldEdits(root.id);
    installRoot(root, index, true);
    selectFolder(root.node ? firstFolderWithClips(*root.node) : uuidString(root.id));
    registerRootUndo(root, true, std::nullopt);
}
