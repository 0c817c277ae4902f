#pragma once

#include "library/CopyClip.h"
#include "library/MediaRoot.h"
#include "model/RelinkPass.h"
#include "model/SidecarChanges.h"
#include "model/UndoManager.h"
#include "platform/BookmarkData.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class LibraryWatcher;
struct ScanResult;
struct RootCheck;
struct FolderWrite;
struct SidecarFlushOutcome;
struct HeldEdits;

// The one owner of the library while the application runs: the media roots with their scanned
// trees, the selection, the operator's message line, the bookkeeping of sidecar writes and scans,
// and the relink prompts. Lives on the GUI thread; file work goes to ioQueue() and comes back here.
// Observed properties notify only when their value really changes.
//
// Split by responsibility over several files: LibraryStore.cpp (state, lookups, selection),
// LibraryStoreRoots.cpp (media roots), LibraryStoreScan.cpp (scan coordination),
// LibraryStoreFlush.cpp (dirty tracking and the sidecar flush), LibraryStoreClipEdits.cpp (clip
// field edits), LibraryStorePlaylistEdits.cpp (playlist edits with snapshot undo),
// LibraryStoreTrash.cpp (deleting a file to the Trash and restoring it), LibraryStoreRelink.cpp
// (relinking a clip), LibraryStoreCopy.cpp (copying clips into playlists) and LibraryStoreDrops.cpp
// (dropped folders and files, cloud download).
class LibraryStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<MediaRoot> roots READ roots WRITE setRoots NOTIFY rootsChanged)
    Q_PROPERTY(std::optional<QString> selectedFolderRelPath READ selectedFolderRelPath WRITE setSelectedFolderRelPath
                   NOTIFY selectedFolderRelPathChanged)
    Q_PROPERTY(
        std::optional<QUuid> selectedClipID READ selectedClipID WRITE setSelectedClipID NOTIFY selectedClipIDChanged)
    Q_PROPERTY(std::optional<QString> banner READ banner WRITE setBanner NOTIFY bannerChanged)
    Q_PROPERTY(QSet<QString> dirtyFolders READ dirtyFolders WRITE setDirtyFolders NOTIFY dirtyFoldersChanged)
    Q_PROPERTY(
        QList<RelinkPrompt> pendingRelinks READ pendingRelinks WRITE setPendingRelinks NOTIFY pendingRelinksChanged)
    Q_PROPERTY(quint64 flushTask READ flushTask NOTIFY flushTaskChanged)

public:
    // The debounce of the sidecar flush and the pause of an unforced flush after every second write.
    static constexpr int kFlushDebounceMs = 500;
    static constexpr int kFlushPauseMs = 1000;
    // How often the folders of unavailable roots (gone while running, or absent at start-up) are
    // looked for.
    static constexpr int kReturnCheckMs = 1000;

    explicit LibraryStore(QObject *parent = nullptr);
    ~LibraryStore() override;

    // --- State ---
    bool persistsRoots() const { return m_persistsRoots; }
    const QList<MediaRoot> &roots() const { return m_roots; }
    void setRoots(const QList<MediaRoot> &roots); // always notifies
    UndoManager *undoManager() const { return m_undoManager; }
    void setUndoManager(UndoManager *manager) { m_undoManager = manager; }
    std::optional<QString> selectedFolderRelPath() const { return m_selectedFolderRelPath; }
    void setSelectedFolderRelPath(const std::optional<QString> &relPath);
    std::optional<QUuid> selectedClipID() const { return m_selectedClipID; }
    void setSelectedClipID(const std::optional<QUuid> &id);
    std::optional<QString> banner() const { return m_banner; }
    void setBanner(const std::optional<QString> &banner);
    const QSet<QString> &dirtyFolders() const { return m_dirtyFolders; }
    void setDirtyFolders(const QSet<QString> &folders);
    const QList<RelinkPrompt> &pendingRelinks() const { return m_pendingRelinks; }
    void setPendingRelinks(const QList<RelinkPrompt> &prompts);
    // The identity of the latest debounce task (0 before the first); it stays after the task ended.
    quint64 flushTask() const { return m_flushTask; }
    bool isFlushPending() const { return m_flushTimer.isActive(); }
    const QHash<QUuid, qint64> &revisions() const { return m_revisions; }
    const QSet<QUuid> &scansInFlight() const { return m_scansInFlight; }
    const QSet<QUuid> &scanAgain() const { return m_scanAgain; }
    LibraryWatcher *watcher(const QUuid &rootID) const;

    // --- Lookups ---
    QList<LibraryNode> allNodes() const;
    std::optional<LibraryNode> node(const QString &relPath) const;
    std::optional<MediaRoot> root(const QString &relPath) const;
    std::optional<MediaRoot> selectedRoot() const;
    std::optional<LibraryNode> selectedFolder() const;
    static QString firstFolderWithClips(const LibraryNode &node);
    // A root owns its id string and every path that begins with it followed by "/".
    static bool owns(const QUuid &rootID, const QString &relPath);

    // --- Selection ---
    void selectFolder(const QString &relPath);
    // Sets the undo manager's action name; none gives the empty name.
    void setLocalizedActionName(const std::optional<QString> &name);

    // --- Media roots ---
    void addRoot(const QUrl &url, bool persist);
    void installRoot(const MediaRoot &root, std::optional<qsizetype> position, bool save);
    void restoreRoots();
    void forgetRoot(const QUuid &id);
    void saveRootList();
    void registerRootUndo(const MediaRoot &root, bool added, std::optional<qsizetype> index);

    // --- Scan coordination ---
    void rescan(const QUuid &id);
    void applyScanResult(ScanResult result);

    // --- Dirty tracking and flush ---
    void commitSidecarEdit(const LibraryNode &node);
    void markFolderDirty(const QString &relPath);
    void flushDirtyFolders(bool force);
    // The flush at quit: cancels the long work queued so far (downloads, copies, scans), takes over
    // the flushes still queued, and writes every dirty folder itself, taking each folder's lock only
    // for its own write: it never waits for a download or a scan, only for a sidecar write under way.
    // Edits that cannot be written (the folder is unavailable, the write failed) are kept in the held
    // edits journal and written when the folder is back, in a later run. Always true.
    bool flushNow();
    // The edits of a folder not yet on disk: what a write puts onto its sidecar as read from disk.
    SidecarChanges pendingChanges(const QString &relPath) const { return m_pendingChanges.value(relPath); }

    // Roots whose folder was found unavailable by their last scan. Their trees stay as they were,
    // their edits wait for the folder, and they are rescanned when it returns.
    const QSet<QUuid> &unavailableRoots() const { return m_awayRoots; }
    // What the operator is told about a root whose folder went away.
    static QString unavailableRootText(const MediaRoot &root);
    // Folders whose listing or sidecar could not be read by the last scan; never written.
    const QSet<QString> &unreadFolders() const { return m_unreadFolders; }

    // --- Clip field edits: one clip's own metadata; an undo step only when an action name is given ---
    using ClipChange = std::function<void(ClipRecord &)>;
    void updateClip(const QUuid &id, const std::optional<QString> &actionName, const ClipChange &change);
    void updateClipTitle(const QUuid &id, const std::optional<QString> &actionName,
                         const std::optional<QString> &title);
    void updateClipTitleColor(const QUuid &id, const std::optional<QString> &actionName, ClipTitleColor color);
    void updateClipNotes(const QUuid &id, const std::optional<QString> &actionName, const QString &notes);
    // Takes the tag text as typed; parseTags() turns it into the list.
    void updateClipTags(const QUuid &id, const std::optional<QString> &actionName, const QString &tagText);
    void updateClipEndAction(const QUuid &id, const std::optional<QString> &actionName, EndAction action);
    void updateClipVolume(const QUuid &id, const std::optional<QString> &actionName, double volume);
    // Kept within 0 to 120 s; a value that is not finite becomes 0.
    void updateClipEndFadeSeconds(const QUuid &id, const std::optional<QString> &actionName, double seconds);
    void updateClipBookmarks(const QUuid &id, const std::optional<QString> &actionName,
                             const QList<ZezUrurozer> &bookmarks);
    void updateClipRecordingID(const QUuid &id, const std::optional<QString> &actionName,
                               const std::optional<QUuid> &recordingID);
    // The saved pause position (none clears it); never an undo step.
    void updateClipPausePosition(const QUuid &id, const std::optional<double> &seconds);
    // The clip's length as playback found it; never an undo step.
    void updateClipLastKnownDuration(const QUuid &id, double seconds);
    // One undo step for a change already written in small steps without undo (a slider drag).
    void registerClipUndo(const ClipRecord &before, const QString &actionName);
    std::optional<ResolvedClip> clip(const QUuid &id) const;
    std::optional<ResolvedClip> selectedClip() const;

    // --- Playlist edits: the structure of one folder's playlist, undone by restoring a folder snapshot ---
    void addToPlaylist(const QString &folderRelPath, const QString &filename);
    // A second entry for the same file right after the clip, selected.
    void repeatCue(const QUuid &id);
    // Moves the entries at the offsets to the destination, a position in the list before the move.
    void reorderClips(const QString &folderRelPath, const QSet<qsizetype> &sourceOffsets, qsizetype destination);
    // Makes the displayed order the manual order; only an exact reordering of all clips is taken.
    void applyPlaylistOrder(const QList<QUuid> &ids, const QString &folderRelPath);
    // Removes the entry and keeps its file.
    void forgetClip(const QUuid &id, bool registerUndo);
    void registerSnapshotUndo(const LibraryNode &before, const QString &actionName);
    // Puts back the folder's own playlist (sidecar, clips, disk audio, newcomers) from the snapshot;
    // its child folders stay as they are now.
    void restoreSnapshot(const LibraryNode &snapshot, const QString &actionName, bool registerUndo);

    // --- Trash: the entry goes and its file moves to the Trash; undo brings both back ---
    // False when nothing was deleted; what the operator must know is in the banner.
    bool deleteClipFile(const QUuid &id);
    // True when another entry plays the same file (two spellings of one path are one file); such a file
    // is never deleted.
    bool isFileShared(const ResolvedClip &clip) const;
    // The undo of one deletion: the file back from trashedUrl, the folder's playlist from the snapshot.
    void restoreClipFromTrash(const ResolvedClip &clip, const QUrl &trashedUrl, const LibraryNode &snapshot);

    // --- Relinking a missing clip ---
    // Queues a prompt for the clip at the front, unless one for it is already pending.
    void promptRelink(const ResolvedClip &clip);
    void removeFirstPendingRelink();
    // Relinks the front prompt's clip to the candidate.
    void acceptRelinkCandidate(const RelinkCandidate &candidate);
    // Points the entry at the chosen file of the same media root, in its own folder or in the folder
    // that holds the file ("Relink Clip"), dismisses the front prompt and rescans every root.
    void relinkClip(const ClipRecord &clip, const QString &sourceRelPath, const QUrl &fileUrl);

    // --- Copying clips into playlists ---
    // Copies the clip's file into the folder on the file queue; the playlist gains a default entry.
    void copyToPlaylist(const ResolvedClip &clip, const QString &folderRelPath);
    void finishCopyToPlaylist(const CopyClipResult &result, const QString &folderRelPath, const ResolvedClip &clip,
                              const MediaRoot &root);

    // --- Drops and cloud download ---
    // Adds each media folder among the URLs as a media root; anything else sets the banner.
    void dropFolders(const QList<QUrl> &urls);
    // One URL dropped on the playlist folderRelPath: a media folder becomes a root, a supported audio
    // file is copied into the playlist, anything else is refused in the banner. Access to a URL needs
    // no starting on Linux; accessStarted is accepted for callers that track it.
    void handleDroppedURL(const QUrl &url, const QString &folderRelPath,
                          std::optional<bool> accessStarted = std::nullopt);
    // Makes the clip's file local (a cloud placeholder), then rescans every root.
    void hydrateClip(const QUuid &id);

Q_SIGNALS:
    void rootsChanged();
    void selectedFolderRelPathChanged();
    void selectedClipIDChanged();
    void bannerChanged();
    void dirtyFoldersChanged();
    void pendingRelinksChanged();
    void flushTaskChanged();
    // A background scan of the root was queued on the file queue.
    void scanQueued(const QUuid &rootID);
    // A scan result of the root was installed.
    void scanInstalled(const QUuid &rootID);

private:
    qsizetype indexOfRoot(const QUuid &id) const;
    void setRootNode(qsizetype index, LibraryNode tree);
    void cancelFlushTask();
    void sidecarWriteFailed(const QString &relPath);
    void reportUnsavedFolder(const QString &relPath);
    bool isHeldBack(const QString &relPath) const;
    const MediaRoot *owningRoot(const QString &relPath) const;
    // The folder is no longer in its root's tree while edits of its entries wait for it.
    bool hasLeftTheTree(const QString &relPath) const;
    void holdEditsOfVanishedFolder(const QString &relPath);
    // Edits kept for folders the tree no longer has follow their entries, by id, to the folders of
    // the tree that hold them now (a folder renamed or moved by another computer).
    bool followMovedEntries(const QUuid &rootID, const LibraryNode &tree);
    // The save banner names the folders that still cannot be saved; it goes when none is left.
    QString folderLabel(const QString &relPath) const;
    std::optional<QString> saveBannerText() const;
    // Again tells the operator of a new failure, also when the banner already says the same.
    void showSaveBanner(bool again);
    void refreshSaveBanner();
    void recordFolderChange(const LibraryNode *before, const LibraryNode &after);
    QList<FolderWrite> takeFolderWrites(const QSet<QString> &paths, const QList<LibraryNode> &snapshot,
                                        const QHash<QString, SidecarChanges> &changes) const;
    QHash<QUuid, RootCheck> rootChecks() const;
    RootCheck rootCheck(const MediaRoot &root) const;
    QSet<QUuid> knownEntryIDs(const QUuid &rootID) const;
    void finishFlushJob(quint64 job, const SidecarFlushOutcome &outcome);
    void applyFlushOutcome(const SidecarFlushOutcome &outcome, const QHash<QString, SidecarChanges> &taken);
    void keepChanges(const QString &relPath, const SidecarChanges &older);
    void journalHeldEdits(const QUuid &rootID);
    void adoptHeldEdits(const MediaRoot &root);
    void keepDamagedRootListAside();
    // Every root's held edits; one that cannot be read is kept aside and the operator is told.
    QList<HeldEdits> loadHeldEdits();
    void showPendingChanges(LibraryNode &tree) const;
    void rootWentAway(qsizetype index);
    void rootIsForeign(qsizetype index);
    // The root's folder carries our marker: remembered in its bookmark, so that another folder at its
    // path is never taken for it, also at the next start.
    void rememberMarkedFolder(qsizetype index);
    void rememberEntriesOfRoot(qsizetype index);
    void holdLosersOfHeldMoves(QSet<QString> &taken, QSet<QString> &held) const;
    static QString foreignRootText(const MediaRoot &root);
    // A root listed unavailable at start-up (its bookmark did not resolve) waits for its folder.
    static bool isAwaitingFolder(const MediaRoot &root);
    void startReturnChecks();
    void checkAwayRoots();
    void awayRootReturned(const QUuid &id);
    void awaitedRootFound(const QUuid &id, const QString &path);
    void rootIsBack(qsizetype index);
    bool hasHeldEdits(const QUuid &id) const;
    void installScanResult(qsizetype index, ScanResult &result);
    void startWatcher(const MediaRoot &root);
    void stopWatcher(const QUuid &id);
    void replaceRelinkPromptsOfRoot(const QUuid &id, const QList<RelinkPrompt> &prompts);
    // A clip in this state does not play: its relink prompt stays.
    static bool isBroken(CloudState cloud);
    void keepSelectionValid(const LibraryNode &tree);
    void restoreSelection();
    void undoForget(const MediaRoot &root, qsizetype index);
    // Takes out the edits held for the root's folders and removes its journal.
    QHash<QString, SidecarChanges> takeHeldEdits(const QUuid &rootID);
    const LibraryNode *folderHoldingEntry(const QUuid &id) const;
    // Runs copyClip on the file queue after a forced flush; done runs on the GUI thread with the
    // result, or without one and with the error the copy threw.
    using CopyDone = std::function<void(const std::optional<CopyClipResult> &, const QString &)>;
    void queueCopy(const QUrl &source, bool sourceIsLocal, const LibraryNode &folder, const QUrl &rootUrl,
                   CopyDone done);
    void finishDroppedFile(const QUrl &url, const std::optional<CopyClipResult> &result, const QString &error,
                           const QString &folderRelPath, const QUuid &rootID);
    void registerFieldRevert(const QUuid &id, const ClipRecord &from, const ClipRecord &to, const QString &actionName);

    bool m_persistsRoots = true;
    QList<MediaRoot> m_roots;
    QPointer<UndoManager> m_undoManager;
    std::map<QUuid, std::unique_ptr<LibraryWatcher>> m_watchers;
    QHash<QUuid, qint64> m_revisions;
    QSet<QUuid> m_scansInFlight;
    QSet<QUuid> m_scanAgain;
    std::optional<QString> m_selectedFolderRelPath;
    std::optional<QUuid> m_selectedClipID;
    std::optional<QString> m_banner;
    QSet<QString> m_dirtyFolders;
    QList<RelinkPrompt> m_pendingRelinks;
    quint64 m_flushTask = 0;
    QTimer m_flushTimer;
    QSet<QUuid> m_awayRoots;
    QSet<QString> m_unreadFolders;
    // Folders whose last write failed or that cannot be read; the save banner goes when none is left.
    QSet<QString> m_failingFolders;
    // Folders gone from their root's tree with edits of their entries still to write.
    QSet<QString> m_vanishedFolders;
    // The save banner as last shown, to tell it from the other messages.
    std::optional<QString> m_saveBanner;
    // What each dirty folder's edits changed, not yet handed to a write.
    QHash<QString, SidecarChanges> m_pendingChanges;
    // Flushes queued on the file queue and not yet reported back; the flush at quit takes them over.
    struct FlushJob {
        QHash<QString, SidecarChanges> changes;
        std::shared_ptr<std::atomic<bool>> superseded;
    };
    std::map<quint64, FlushJob> m_flushJobs;
    quint64 m_lastFlushJob = 0;
    // The identity each installed root's folder had when it was added or restored.
    QHash<QUuid, FolderIdentity> m_rootIdentities;
    // Roots whose folder is another folder now (another drive at the same path).
    QSet<QUuid> m_foreignRoots;
    // The bytes last written to each root's held edits journal.
    QHash<QUuid, QByteArray> m_journalled;
    // The held edits of forgotten roots, for the undo of the forget.
    QHash<QUuid, QHash<QString, SidecarChanges>> m_forgottenEdits;
    QTimer m_returnTimer;
    bool m_returnCheckPending = false;
    // Bytes of a media-root list that did not decode in full, copied aside before the next save.
    std::optional<QByteArray> m_damagedRootList;
    bool m_rootListUnreadable = false;
    // The ids of the media-root list as this store last read or wrote it.
    QSet<QUuid> m_rootListBaseline;
};
