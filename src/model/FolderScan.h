#pragma once

#include "model/LibraryTypes.h"

#include <functional>

struct FolderEntries {
    QStringList audioNames;  // listing order
    QStringList folderNames; // listing order
};

// One folder's audio files and subfolders, without descending; hidden and conflict copies skipped.
FolderEntries listFolderEntries(const QUrl &folder);

// Probes one listed audio file: size and duration only when it is local and opens as audio.
DiskAudio probeDiskAudio(const QUrl &folder, const QString &filename);

// The folder's sidecar as saved, decoded; nullopt when it is absent or cannot be read or parsed.
// Decoded sidecars are kept in memory keyed by the file's metadata, so a sidecar that has not
// changed since it was last read is not read and parsed again.
std::optional<SidecarFile> readSavedSidecar(const QUrl &folder);

// Scans a folder and its subfolders into a node tree. Reads only; never fails.
LibraryNode scanFolderNode(const QUrl &folder, const QString &relPath, const QString &name);

// Runs the work once per folder of the tree (the node and every folder below it), folders in
// parallel on the scan's own threads, and returns when all are done. The work may change only the
// folder it is given, never the children lists.
void forEachFolderInParallel(LibraryNode &node, const std::function<void(LibraryNode &)> &work);

// Prefixes every relative path of the tree with the root id.
LibraryNode rebasedNode(const LibraryNode &node, const QUuid &rootID);
