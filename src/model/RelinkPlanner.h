#pragma once

#include "model/LibraryTypes.h"

// What the planner knows about one folder of a media root.
struct RelinkFolderSnapshot {
    QString relPath;
    SidecarFile sidecar;        // its items and ignoredFilenames claim names
    QList<DiskAudio> diskAudio; // listing order

    friend bool operator==(const RelinkFolderSnapshot &, const RelinkFolderSnapshot &) = default;
};

// A file the operator may pick for a missing entry.
struct RelinkCandidate {
    QString relPath;  // folder of the file, in the snapshots' form
    QString filename; // as spelled on disk

    friend bool operator==(const RelinkCandidate &, const RelinkCandidate &) = default;
};

// The decision for one missing entry. Only the fields of its kind are set; the others keep their
// defaults, so two outcomes compare equal exactly when kind and payload are equal.
struct RelinkOutcome {
    enum class Kind { FoundSameFolder, Move, RenameInPlace, Prompt, Drop, LeaveBroken };
    Kind kind = Kind::LeaveBroken;
    QUuid itemID;                      // Move, RenameInPlace, Drop
    QString filename;                  // FoundSameFolder: onDiskName; Move: destFilename; RenameInPlace: newFilename
    QString destRelPath;               // Move
    QList<RelinkCandidate> candidates; // Prompt

    static RelinkOutcome foundSameFolder(const QString &onDiskName);
    static RelinkOutcome move(const QUuid &itemID, const QString &destRelPath, const QString &destFilename);
    static RelinkOutcome renameInPlace(const QUuid &itemID, const QString &newFilename);
    static RelinkOutcome prompt(const QList<RelinkCandidate> &candidates);
    static RelinkOutcome drop(const QUuid &itemID);
    static RelinkOutcome leaveBroken();

    friend bool operator==(const RelinkOutcome &, const RelinkOutcome &) = default;
};

// The snapshots with their name keys and claimed names worked out once. The relink pass plans every
// missing entry of a root against the same unchanging snapshots, so it builds this once per pass.
class RelinkSearchIndex
{
public:
    explicit RelinkSearchIndex(const QList<RelinkFolderSnapshot> &snapshots);

    struct File {
        DiskAudio audio;
        QString key;  // name key of audio.filename
        bool claimed; // an entry or an ignored name of its own folder uses the key
    };
    struct Folder {
        QString relPath;
        QList<File> files; // diskAudio order
    };

    const QList<Folder> &folders() const { return m_folders; }
    // The first folder with exactly this relative path.
    const Folder *folder(const QString &relPath) const;

private:
    QList<Folder> m_folders;
};

// Size equal and duration within 0.05 s (inclusive); absent values and NaN never match.
bool matchesByContent(const ClipRecord &entry, const DiskAudio &file);

// Decides where a missing entry's file went, by name and by content, within one media root.
// Pure: reads only its arguments. Never returns a drop.
RelinkOutcome planRelink(const ClipRecord &entry, const QString &sourceRelPath,
                         const QList<RelinkFolderSnapshot> &snapshots);
RelinkOutcome planRelink(const ClipRecord &entry, const QString &sourceRelPath, const RelinkSearchIndex &index);
