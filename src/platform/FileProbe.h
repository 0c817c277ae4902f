#pragma once

#include <QString>

// What stat and access tell about one path. Linux has no cloud-placeholder flags; a placeholder
// shows as a 0-byte file or as a file with a size but no allocated blocks.
struct FileProbe {
    bool exists = false;
    qint64 size = 0;
    qint64 allocatedBlocks = 0;
    bool readable = false;
};

// Examines the file the path leads to: a symbolic link is followed to its target, and one that
// leads nowhere (gone, or a loop) does not exist.
FileProbe probeFile(const QString &path);
