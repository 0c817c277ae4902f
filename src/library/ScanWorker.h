#pragma once

#include "library/FileWorkCancel.h"
#include "library/MediaRoot.h"
#include "library/RootPresence.h"
#include "model/RelinkPass.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// The outcome of one background scan of a media root, handed back to the GUI thread.
struct ScanResult {
    QUuid rootID;
    qint64 generation = 0;
    LibraryNode tree;             // relative paths carry the root id
    QList<RelinkPrompt> prompts;  // source paths carry the root id
    std::optional<QString> error; // set when a sidecar write failed
    QSet<QString> failedFolders;  // (with the root id) the folder whose sidecar write failed
    // The root folder itself could not be listed (gone, unplugged, no permission): the tree and the
    // prompts are empty and mean nothing, and nothing was written.
    bool rootUnavailable = false;
    // ... because another folder with content is at its path (another drive of the same name).
    bool rootForeign = false;
    // The root's folder carries the root marker naming it (written by this scan when missing).
    bool marked = false;
    // Folders (with the root id) whose listing or sidecar could not be read by this scan. What the
    // scan holds for them is not what is on disk, so they are never written.
    QSet<QString> unreadFolders;
    // The work was cancelled before it finished (the application is quitting); nothing else is set.
    bool cancelled = false;
};

inline const QString kSidecarSaveFailedText = QStringLiteral("Could not save playlist (disk or sync error).");

// Scans the root, runs the relink pass, writes the sidecars that differ from the disk and re-bases
// the result under the root id. Only a folder whose listing and sidecar were both read is written;
// the relink pass runs only over a tree read in full. A cancelled ticket stops the work before the
// scan or between two writes. Runs on the file queue; never fails.
// The root is away when check says so (see rootPresence); without a check, when its folder cannot
// be listed.
ScanResult scanRootInBackground(const MediaRoot &root, qint64 generation,
                                FileWorkCancel::Ticket ticket = FileWorkCancel::ticket(),
                                const std::optional<RootCheck> &check = std::nullopt);

// Whether the folder can be opened for listing now.
bool folderIsListable(const QUrl &folder);

// The order in which a scan writes the folders of its write set: every folder that gains an entry
// it did not have on disk first, then the others, each group in tree order. An entry that the relink
// pass moved is thus on the receiving folder's disk before it leaves the losing one; a failed write
// stops the scan before the losing folder is written.
QStringList sidecarWriteOrder(const QList<LibraryNode> &flattened, const QSet<QString> &writeSet,
                              const QHash<QString, SidecarFile> &onDisk);

// "<root id>" for the root folder, "<root id>/<path>" below it.
QString rebasedRelPath(const QString &rootRelPath, const QUuid &rootID);
