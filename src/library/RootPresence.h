#pragma once

#include "platform/BookmarkData.h"

#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

// Whether a media root's folder is the one the library knows. A drive that travels between computers
// is unplugged, unmounted (leaving an empty mount point at the same path) or replaced by another drive
// of the same name; only a folder that is really ours is scanned and written.
enum class RootPresence {
    Present, // the folder the library knows, readable or not
    Away,    // gone, not a folder, or an empty folder on another device (an unmounted drive's mount point)
    Foreign, // another folder with content: other device and inode, and none of its entries known
};

// Judges the folder at path against the identity remembered for it and the entry ids known of it (the
// ids of its tree, or of its held edits). Without a remembered identity any folder is present.
// Reads at most the root's sidecar and those of its immediate subfolders. Runs on the file queue.
RootPresence rootPresence(const QString &path, const std::optional<FolderIdentity> &remembered,
                          const QSet<QUuid> &knownIDs);

// Where a root's folder is and how it is recognised; taken on the GUI thread for the file queue.
struct RootCheck {
    QString path;
    std::optional<FolderIdentity> identity;
    QSet<QUuid> knownIDs;
};

inline RootPresence rootPresence(const RootCheck &check)
{
    return rootPresence(check.path, check.identity, check.knownIDs);
}
