#pragma once

#include "model/SidecarChanges.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

// The edits that wait for a media root's folder (away, or failing to write), kept on this computer so
// that they outlive the process: one file per root, "<root id>.json" in "Held Edits" of the private
// folder, written through a complete temporary file that is flushed to disk before it replaces the old.
struct HeldEdits {
    QUuid rootID;
    QString rootPath; // the folder of the root when the edits were kept
    // By folder relative path (beginning with the root id), the changes of that folder.
    QHash<QString, SidecarChanges> folders;
};

// Writes the root's held edits, or removes its file when there are none. False with the reason in
// error when the file could not be written.
bool saveHeldEdits(const HeldEdits &edits, QString *error = nullptr);

struct LoadedHeldEdits {
    QList<HeldEdits> edits;
    // Files that could not be read or decoded (cut short, too big, not UTF-8), renamed aside so that
    // nothing replaces or removes them: their new paths.
    QStringList keptAside;
};

// Every root's held edits found in the private folder; a file that cannot be read or decoded is kept
// aside under another name and logged.
LoadedHeldEdits loadAllHeldEdits();

// Removes the root's file of held edits, if any.
void removeHeldEdits(const QUuid &rootID);

// Writes (or, without edits, removes) the root's file on the journal's own queue: the interface
// thread never waits for a write and its flush to disk, nor for a long scan on the file queue. Writes
// land in the order they were queued.
void queueHeldEditsSave(const HeldEdits &edits);
// Waits for every journal write queued so far (at quit, before the last one).
void waitForHeldEditsSaves();
