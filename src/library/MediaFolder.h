#pragma once

#include <QUrl>

// A URL that can become a media root: a local file URL of an existing folder. Linux has no
// application packages (folders that count as one file), so every folder qualifies.
bool isMediaFolder(const QUrl &url);
