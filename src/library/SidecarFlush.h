#pragma once

#include "library/RootPresence.h"
#include "model/LibraryTypes.h"
#include "model/SidecarChanges.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <functional>
#include <optional>

// One folder's edits on their way to its sidecar.
struct FolderWrite {
    QString relPath;
    QUrl folder;
    QUuid rootID;
    SidecarChanges changes;
    // The playlist as this computer has it: written with the changes where the disk has no sidecar,
    // or one that does not decode (its bytes go to the backup). None for edits kept from an earlier
    // run, which are only ever put onto a sidecar.
    std::optional<SidecarFile> known;
};

// What one flush did: the folders written, those whose write failed, and those not written because
// their root's folder is away (or is another folder now).
struct SidecarFlushOutcome {
    QStringList written;
    QStringList failed;
    QStringList away;
    bool superseded = false; // the flush at quit took these writes over before this one ran
};

// The one place where the edits of the store reach the sidecars, and the scans' writes too: a writer
// holds it for one sidecar at a time, so the flush at quit, which writes on its own thread, takes over
// between two writes and never waits for more than one.
class SidecarWriteGate
{
public:
    static void run(const std::function<void()> &write);
};

// The entries that the changes add to their playlist, and whether they take any of ids out of it:
// a move's two halves, which are written gaining half first.
QSet<QUuid> addedEntries(const SidecarChanges &changes);
bool removesAnyOf(const SidecarChanges &changes, const QSet<QUuid> &ids);

// Puts one folder's edits onto its sidecar as it is on disk now, through `through` when given (see
// OwnSidecarWrites::writeOnto). Throws as writeSidecarFileOnto does.
void writeFolderChanges(const FolderWrite &write, const QString &through = QString());

// Writes the folders' edits (see writeFolderChanges), root by root after checking that the root's
// folder is still there, and is ours: nothing is written into an empty mount point or another drive.
// A failed write is logged and listed as failed. Unless force is set, pause() runs after every second
// write, so a burst of edits does not flood a syncing cloud drive. Once superseded is set, nothing
// more is written. Runs on the file queue (or, at quit, on the GUI thread).
SidecarFlushOutcome writeDirtySidecars(const QList<FolderWrite> &writes, const QHash<QUuid, RootCheck> &roots,
                                       bool force, const std::function<void()> &pause,
                                       const std::atomic<bool> *superseded = nullptr);
