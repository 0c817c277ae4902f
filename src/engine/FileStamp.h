#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// What identifies one version of a file: a file replaced or rewritten gets a new stamp.
struct FileStamp {
    qint64 size = -1;
    qint64 modifiedNs = 0;
    quint64 inode = 0;
    quint64 device = 0;
    friend bool operator==(const FileStamp &, const FileStamp &) = default;
};

// The stamp of the file as it is now; none when it cannot be looked at.
std::optional<FileStamp> fileStampOf(const QString &path);
