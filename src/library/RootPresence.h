#pragma once

#include "platform/BookmarkData.h"
#include "platform/HeldFolder.h"

#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

// Whether a media root's folder is the one the library knows. A drive that travels between computers
// is unplugged, unmounted (leaving an empty mount point at the same path), mounted again under another
// device number, or replaced by another drive of the same name, which the system may give the very
// device number and inode of ours. So a folder is known by what it holds: the root marker this
// application writes into a root's folder, or the ids of the playlist entries below it. Only a folder
// that is really ours is scanned and written.
enum class RootPresence {
    Present, // the folder the library knows, readable or not
    Away,    // gone, not a folder, or an empty folder (an unmounted drive's mount point)
    Foreign, // another folder with content: it carries neither our marker nor any entry we know
};

// The file in a root's folder that names the media roots (of every library that added the folder)
// that it is. A drive shared by two computers carries the root id of each.
inline const QString kRootMarkerFileName = QStringLiteral(".quillrun-root.json");

// Where a root's folder is and how it is recognised; taken on the GUI thread for the file queue.
struct RootCheck {
    QString path;
    // The folder as it was when the root was added or last remembered: for a root whose folder does
    // not carry our marker yet, only the very folder (same device and inode) holding no known entry is
    // taken for ours.
    std::optional<FolderIdentity> identity;
    // The ids of the root's entries we know (its tree's, or its held edits').
    QSet<QUuid> knownIDs;
    QUuid rootID;
    // The folder has carried our marker: one without it is not ours, whatever its device and inode.
    bool marked = false;
};

// Judges the folder at check.path. Reads the root marker, and, when that does not name the root, the
// sidecars below the folder (breadth first, at any depth, up to a bound) until one holds a known
// entry. Runs on the file queue.
RootPresence rootPresence(const RootCheck &check);

// The check, made of the folder at `path`: one that reaches the root's folder through a held
// descriptor (see HeldFolder) rather than whatever is at the root's path then.
RootCheck checkAt(const RootCheck &check, const QString &path);

// Whether the root marker in the folder names the root.
bool rootMarkerNames(const QString &folder, const QUuid &rootID);

// Adds the root to the folder's root marker (creating it), keeping every other root it names. True
// when the marker names the root afterwards. Written into the held folder: the one judged ours, even
// when its drive was unmounted or replaced at its path since.
bool markRootFolder(const HeldFolder &folder, const QUuid &rootID);
