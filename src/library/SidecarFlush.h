#pragma once

#include "model/LibraryTypes.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// What one flush did: the folders written and those whose write failed.
struct SidecarFlushOutcome {
    QStringList written;
    QStringList failed;
};

// Writes the sidecars of the dirty folders from a snapshot of the trees taken at flush time. Runs on
// the file queue. A path no longer in the snapshot is skipped without a word. A failed write is
// logged and listed as failed. Unless force is set, pause() runs after every second write, so a
// burst of edits does not flood a syncing cloud drive.
SidecarFlushOutcome writeDirtySidecars(const QSet<QString> &dirtyPaths, const QList<LibraryNode> &snapshot, bool force,
                                       const std::function<void()> &pause);
