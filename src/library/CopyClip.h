#pragma once

#include "library/FileWorkCancel.h"
#include "model/LibraryTypes.h"

#include <QString>
#include <QUrl>
#include <QUuid>

// The outcome of copying an audio file into a playlist folder.
struct CopyClipResult {
    enum class Kind { Copied, Failed, SkippedExists, RefusedNotLocal, RefusedOutsideRoot };
    Kind kind = Kind::Failed;
    QUuid newItemID;     // Copied only
    QString failureText; // Failed only

    static CopyClipResult copied(const QUuid &id) { return {Kind::Copied, id, {}}; }
    static CopyClipResult failed(const QString &text) { return {Kind::Failed, {}, text}; }
    static CopyClipResult skippedExists() { return {Kind::SkippedExists, {}, {}}; }
    static CopyClipResult refusedNotLocal() { return {Kind::RefusedNotLocal, {}, {}}; }
    static CopyClipResult refusedOutsideRoot() { return {Kind::RefusedOutsideRoot, {}, {}}; }

    friend bool operator==(const CopyClipResult &, const CopyClipResult &) = default;
};

// Thrown by copyClip when the coordination or the copy itself failed.
struct CopyClipError {
    QString description;
};

// Copies the source file into the destination folder under its own name. Runs on the file queue and
// touches only the values it is given. The copy is written under a hidden temporary name in the
// destination folder and renamed into place when complete, so the target name never shows a partial
// file. The sidecar only names newItemID (its entry for that file name, else a new id). A copy whose
// ticket is cancelled stops between two chunks, removes its temporary file and throws.
CopyClipResult copyClip(const QUrl &source, bool sourceIsLocal, const QUrl &destinationFolder,
                        const SidecarFile &destinationSidecar, const QUrl &rootFolder,
                        FileWorkCancel::Ticket ticket = FileWorkCancel::ticket());
