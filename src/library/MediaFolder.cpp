/*
 * Accepts local URLs of existing directories, following symbolic links to their targets.
 */
#include "library/MediaFolder.h"

#include <QFileInfo>

bool isMediaFolder(const QUrl &url)
{
    if (!url.isLocalFile())
        return false;
    const QFileInfo info(url.toLocalFile());
    return info.exists() && info.isDir();
}
