#pragma once

#include "model/LibraryTypes.h"

#include <QSet>

#include <functional>

struct FolderEntries {
    QStringList audioNames;  // listing order
    QStringList folderNames; // listing order
};

// One folder's audio files and subfolders, without descending; hidden and conflict copies skipped.
// A folder that cannot be listed in full gives two empty lists.
FolderEntries listFolderEntries(const QUrl &folder);

// As listFolderEntries, with the errno of a listing that failed (0 when it was read in full).
struct FolderListing {
    FolderEntries entries;
    int error = 0;
};
FolderListing readFolderListing(const QUrl &folder);

// Probes one listed audio file: size and duration only when it is local and opens as audio.
DiskAudio probeDiskAudio(const QUrl &folder, const QString &filename);

// The folder's sidecar as saved, decoded; nullopt when it is absent or cannot be read or parsed.
// Decoded sidecars are kept in memory keyed by the file's metadata, so a sidecar that has not
// changed since it was last read is not read and parsed again.
std::optional<SidecarFile> readSavedSidecar(const QUrl &folder);

// Scans a folder and its subfolders into a node tree. Reads only; never fails.
LibraryNode scanFolderNode(const QUrl &folder, const QString &relPath, const QString &name);

// A scan with what it could not read. A folder whose listing failed keeps its saved sidecar as it
// stands (order, child folders, ignored names): an empty listing would forget them all. Its child
// folders that are still folders are scanned as usual.
struct FolderTreeScan {
    LibraryNode tree;
    // Folders (relative paths, as in the tree) whose listing or sidecar could not be read.
    QSet<QString> unreadFolders;
    // The errno of the scanned folder's own listing; 0 when it was listed.
    int listingError = 0;
    // isCancelled answered true: the scan stopped between two folders or files and the tree means
    // nothing.
    bool cancelled = false;
};
FolderTreeScan scanFolderTree(const QUrl &folder, const QString &relPath, const QString &name,
                              const std::function<bool()> &isCancelled = {});

// Runs the work once per folder of the tree (the node and every folder below it), folders in
// parallel on the scan's own threads, and returns when all are done. The work may change only the
// folder it is given, never the children lists.
void forEachFolderInParallel(LibraryNode &node, const std::function<void(LibraryNode &)> &work);

// Prefixes every relative path of the tree with the root id.
LibraryNode rebasedNode(const LibraryNode &node, const QUuid &rootID);
