#pragma once

#include "model/LibraryTypes.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>

// Writes the sidecars of the dirty folders from a snapshot of the trees taken at flush time. Runs on
// the file queue. A path no longer in the snapshot is skipped without a word. A failed write is
// logged and reported through onFailure. Unless force is set, pause() runs after every second
// write, so a burst of edits does not flood a syncing cloud drive.
void writeDirtySidecars(const QSet<QString> &dirtyPaths, const QList<LibraryNode> &snapshot, bool force,
                        const std::function<void(const QString &relPath)> &onFailure,
                        const std::function<void()> &pause);
