#include "library/SidecarFlush.h"

#include "library/OwnSidecarWrites.h"
#include "platform/LogCategories.h"

#include <QHash>

SidecarFlushOutcome writeDirtySidecars(const QSet<QString> &dirtyPaths, const QList<LibraryNode> &snapshot, bool force,
                                       const std::function<void()> &pause)
{
    SidecarFlushOutcome outcome;
    if (dirtyPaths.isEmpty())
        return outcome;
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
            outcome.written.append(path);
        } catch (const std::exception &error) {
            qCCritical(lcLibrary, "sidecar write failed %s", error.what());
            outcome.failed.append(path);
        }
        if (!force && ++count == 2) {
            pause();
            count = 0;
        }
    }
    return outcome;
}
