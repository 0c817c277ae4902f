#pragma once

#include "library/MediaFolder.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class LibraryStore;
class QMimeData;

// Readers of what a drag from the file manager carries: they turn a drop's URI list into file URLs
// and hand each one to the library. They own nothing; a drop lives until its last URL was delivered.

using DroppedUrlAction = std::function<void(const QUrl &url, bool accessStarted)>;
using DropFailureAction = std::function<void()>;

// Takes a drop when at least one of its entries is a file URL (false at once otherwise, and neither
// action runs). Each file entry is delivered on a later pass of the GUI thread's event loop, one
// delivery per entry: onURL with the URL, or onFailure when the entry does not form a usable URL.
bool loadDroppedURLs(const QMimeData *mime, const DroppedUrlAction &onURL, const DropFailureAction &onFailure);

// The window's drop of media folders: each URL goes to the store's dropFolders as a one-element list;
// an unreadable entry sets the banner "Could not read the dropped folder. Try Add Media Folder instead.".
bool acceptFolderDrop(const QMimeData *mime, LibraryStore &library);
// A drop of folders or audio files on a playlist folder (or on none): each URL goes to the store's
// handleDroppedURL with that folder; an unreadable entry sets the banner "Could not read the dropped item.".
bool acceptItemDrop(const QMimeData *mime, LibraryStore &library, const std::optional<QString> &folderRelPath);

// The file URLs a drag carries; empty when it carries none.
QList<QUrl> fileURLs(const QMimeData *mime);
// True when one of the URLs is a media folder or names a supported audio file (extension compared in
// lower case); false for an empty list.
bool classifyDroppedURLs(const QList<QUrl> &urls);
