#pragma once

#include <QList>
#include <QUrl>

#include <functional>

class QMimeData;

// Readers of what a drag from the file manager carries: they turn a drop's URI list into file URLs
// and hand each one to the library. They own nothing; a drop lives until its last URL was delivered.

using DroppedUrlAction = std::function<void(const QUrl &url, bool accessStarted)>;
using DropFailureAction = std::function<void()>;

// Takes a drop when at least one of its entries is a file URL (false at once otherwise, and neither
// action runs). Each file entry is delivered on a later pass of the GUI thread's event loop, one
// delivery per entry: onURL with the URL, or onFailure when the entry does not form a usable URL.
bool loadDroppedURLs(const QMimeData *mime, const DroppedUrlAction &onURL, const DropFailureAction &onFailure);

// The file URLs a drag carries; empty when it carries none.
QList<QUrl> fileURLs(const QMimeData *mime);
// A local folder (Linux has no packages, so every directory counts); false when it cannot be read.
bool isMediaFolder(const QUrl &url);
// True when one of the URLs is a media folder or names a supported audio file (extension compared in
// lower case); false for an empty list.
bool classifyDroppedURLs(const QList<QUrl> &urls);
