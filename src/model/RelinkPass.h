#pragma once

#include "model/RelinkPlanner.h"

#include <QSet>

// A missing entry offered to the operator; identified by clip.id.
struct RelinkPrompt {
    ClipRecord clip;
    QString sourceRelPath;
    QList<RelinkCandidate> candidates;

    friend bool operator==(const RelinkPrompt &, const RelinkPrompt &) = default;
};

struct RelinkPassResult {
    QList<RelinkPrompt> prompts;
    QSet<QString> changedFolders;
};

// Relinks the missing entries of a freshly scanned (not yet re-based) tree in place. Lists no folder:
// the folders' audio files stand as the scan listed them; the changed folders resolve their clips again.
RelinkPassResult relinkMissingClips(LibraryNode &root);

// Carries one entry from one folder's sidecar to another's, pointing it at filename.
void moveEntry(LibraryNode &root, const QUuid &id, const QString &from, const QString &to, const QString &filename);

// One entry id lives in one playlist. An interrupted move (the receiving folder written, the leaving
// one not) leaves the entry in two folders: the copy whose file is there is kept (the first in tree
// order when none or several are), a copy whose file is gone goes, and another copy whose file is
// there stays as an entry of its own under a new id. Returns the folders changed.
QSet<QString> repairDuplicateEntries(LibraryNode &root);

// Rebuilds clips and disk audio of the node and its existing children from their sidecars and disk.
void listAllAudioFiles(LibraryNode &node);
