#pragma once

#include <QString>

#include <sys/stat.h>

// What stat and access tell about one path. Linux has no cloud-placeholder flags; a placeholder
// shows as a 0-byte file or as a file with a size but no allocated blocks.
struct FileProbe {
    bool exists = false;
    qint64 size = 0;
    qint64 allocatedBlocks = 0;
    bool readable = false;
    // The path's name is the escaped form of a name that is not valid UTF-8 (see fileNameFromBytes):
    // the file is there, but it cannot be opened through its path here.
    bool undecodableName = false;
};

// Examines the file the path leads to: a symbolic link is followed to its target, and one that
// leads nowhere (gone, or a loop) does not exist.
FileProbe probeFile(const QString &path);

// stat of the file the path leads to, as probeFile examines it (0, or -1 with errno); a last path
// component in the escaped form of a name that is not valid UTF-8 finds the file of that name.
int statFile(const QString &path, struct stat *st, bool *undecodableName = nullptr);
