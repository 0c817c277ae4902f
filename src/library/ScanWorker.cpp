#include "library/ScanWorker.h"

#include "library/OwnSidecarWrites.h"
#include "model/FolderScan.h"
#include "model/SidecarCodec.h"
#include "model/SidecarWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace
{

QSet<QUuid> itemIDs(const SidecarFile &sidecar)
{
    QSet<QUuid> ids;
    for (const ClipRecord &item : sidecar.items)
        ids.insert(item.id);
    return ids;
}

QString rootFolderName(const QUrl &url)
{
    return QFileInfo(watchedFolderPath(url)).fileName();
}

} // namespace

QString rebasedRelPath(const QString &rootRelPath, const QUuid &rootID)
{
    const QString id = uuidString(rootID);
    return rootRelPath.isEmpty() ? id : id + QLatin1Char('/') + rootRelPath;
}

QStringList sidecarWriteOrder(const QList<LibraryNode> &flattened, const QSet<QString> &writeSet,
                              const QHash<QString, SidecarFile> &onDisk)
{
    QStringList gaining;
    QStringList others;
    for (const LibraryNode &folder : flattened) {
        if (!writeSet.contains(folder.relPath))
            continue;
        const auto disk = onDisk.constFind(folder.relPath);
        const QSet<QUuid> before = disk == onDisk.constEnd() ? QSet<QUuid>() : itemIDs(disk.value());
        const bool gains = std::any_of(folder.sidecar.items.begin(), folder.sidecar.items.end(),
                                       [&before](const ClipRecord &item) { return !before.contains(item.id); });
        (gains ? gaining : others).append(folder.relPath);
    }
    return gaining + others;
}

ScanResult scanRootInBackground(const MediaRoot &root, qint64 generation)
{
    ScanResult result;
    result.rootID = root.id;
    result.generation = generation;

    LibraryNode tree = scanFolderNode(root.url, QString(), rootFolderName(root.url));
    RelinkPassResult relink = relinkMissingClips(tree);

    // Which sidecars differ from the disk; folders the relink pass changed are written regardless.
    const QList<LibraryNode> flattened = tree.flattened();
    QSet<QString> writeSet = relink.changedFolders;
    QHash<QString, SidecarFile> onDisk;
    for (const LibraryNode &folder : flattened) {
        if (!folder.hadPersistedSidecar) {
            writeSet.insert(folder.relPath);
            continue;
        }
        // Read back through the scan's cache: a sidecar unchanged since the scan read it is not parsed again.
        const auto disk = readSavedSidecar(folder.url);
        if (disk)
            onDisk.insert(folder.relPath, *disk);
        if (!disk || !(*disk == folder.sidecar))
            writeSet.insert(folder.relPath);
    }

    const QStringList order = sidecarWriteOrder(flattened, writeSet, onDisk);
    QHash<QString, const LibraryNode *> byPath;
    for (const LibraryNode &folder : flattened)
        byPath.insert(folder.relPath, &folder);
    for (qsizetype i = 0; i < order.size(); ++i) {
        const LibraryNode *folder = byPath.value(order[i]);
        try {
            OwnSidecarWrites::instance().write(folder->sidecar, folder->url);
        } catch (const std::exception &) {
            result.error = kSidecarSaveFailedText;
            for (qsizetype j = i; j < order.size(); ++j)
                result.unwrittenFolders.append(rebasedRelPath(order[j], root.id));
            break;
        }
    }

    result.tree = rebasedNode(tree, root.id);
    result.prompts = std::move(relink.prompts);
    for (RelinkPrompt &prompt : result.prompts)
        prompt.sourceRelPath = rebasedRelPath(prompt.sourceRelPath, root.id);
    return result;
}
