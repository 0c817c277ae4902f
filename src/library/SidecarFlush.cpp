#include "library/SidecarFlush.h"

#include "library/OwnSidecarWrites.h"
#include "platform/LogCategories.h"

#include <QHash>

void writeDirtySidecars(const QSet<QString> &dirtyPaths, const QList<LibraryNode> &snapshot, bool force,
                        const std::function<void(const QString &relPath)> &onFailure,
                        const std::function<void()> &pause)
{
    if (dirtyPaths.isEmpty())
        return;
    QHash<QString, const LibraryNode *> byPath;
    for (const LibraryNode &node : snapshot) {
        if (!byPath.contains(node.relPath))
            byPath.insert(node.relPath, &node);
    }
    int count = 0;
    for (const QString &path : dirtyPaths) {
        const LibraryNode *node = byPath.value(path);
        if (!node)
            continue;
        try {
            OwnSidecarWrites::instance().write(node->sidecar, node->url);
        } catch (const std::exception &error) {
            qCCritical(lcLibrary, "sidecar write failed %s", error.what());
            onFailure(path);
        }
        if (!force && ++count == 2) {
            pause();
            count = 0;
        }
    }
}
