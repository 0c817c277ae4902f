#pragma once

#include "model/LibraryTypes.h"

struct RelinkFolderSnapshot {
    QString relPath;
    SidecarFile sidecar;
    QList<DiskAudio> diskAudio;

    friend bool operator==(const RelinkFolderSnapshot &, const RelinkFolderSnapshot &) = default;
};

struct RelinkCandidate {
    QString relPath;
    QString filename;

    friend bool operator==(const RelinkCandidate &, const RelinkCandidate &) = default;
};

struct RelinkOutcome {
    enum class Kind { FoundSameFolder, Move, RenameInPlace, Prompt, Drop, LeaveBroken };
    Kind kind = Kind::LeaveBroken;
    QUuid itemID;           // Move, RenameInPlace, Drop
    QString filename;       // FoundSameFolder: onDiskName; Move: destFilename; RenameInPlace: newFilename
    QString destRelPath;    // Move
    QList<RelinkCandidate> candidates; // Prompt

    static RelinkOutcome foundSameFolder(const QString &onDiskName);
    static RelinkOutcome move(const QUuid &itemID, const QString &destRelPath, const QString &destFilename);
    static RelinkOutcome renameInPlace(const QUuid &itemID, const QString &newFilename);
    static RelinkOutcome prompt(const QList<RelinkCandidate> &candidates);
    static RelinkOutcome drop(const QUuid &itemID);
    static RelinkOutcome leaveBroken();

    friend bool operator==(const RelinkOutcome &, const RelinkOutcome &) = default;
};

// Decides where a missing entry's file went, by name and by content (size and duration within
// 0.05 s), within one media root. Pure.
RelinkOutcome planRelink(const ClipRecord &entry, const QString &sourceRelPath,
                         const QList<RelinkFolderSnapshot> &snapshots);
