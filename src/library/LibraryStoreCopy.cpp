// Copying a clip into another playlist ("Copy to Playlist"): the file is copied on the file queue, the
// target playlist gains a default entry for it on the GUI thread, as one undoable step.
#include "library/LibraryStore.h"

#include "model/OrderMerge.h"
#include "platform/SerialQueue.h"

namespace
{

const QString kCopyActionName = QStringLiteral("Copy to Playlist");

} // namespace

void LibraryStore::copyToPlaylist(const ResolvedClip &clip, const QString &folderRelPath)
{
    const auto owner = root(folderRelPath);
    const auto folder = node(folderRelPath);
    if (!owner || !folder)
        return;
    const MediaRoot target = *owner;
    queueCopy(clip.url, clip.cloud == CloudState::Local, *folder, owner->url,
              [this, folderRelPath, clip, target](const std::optional<CopyClipResult> &result, const QString &error) {
                  if (result)
                      finishCopyToPlaylist(*result, folderRelPath, clip, target);
                  else
                      setBanner(QStringLiteral("Copy failed: ") + error);
              });
}

void LibraryStore::queueCopy(const QUrl &source, bool sourceIsLocal, const LibraryNode &folder, const QUrl &rootUrl,
                             CopyDone done)
{
    // The forced flush is queued ahead of the copy, so pending sidecar edits reach the disk first.
    cancelFlushTask();
    flushDirtyFolders(true);
    const FileWorkCancel::Ticket ticket = FileWorkCancel::ticket();
    ioQueue().post([source, sourceIsLocal, folderUrl = folder.url, sidecar = folder.sidecar, rootUrl, ticket,
                    done = std::move(done), store = QPointer<LibraryStore>(this)] {
        std::optional<CopyClipResult> result;
        QString error;
        try {
            result = copyClip(source, sourceIsLocal, folderUrl, sidecar, rootUrl, ticket);
        } catch (const CopyClipError &e) {
            error = e.description;
        }
        postToGui([store, done, result, error] {
            if (store)
                done(result, error);
        });
    });
}

void LibraryStore::finishCopyToPlaylist(const CopyClipResult &result, const QString &folderRelPath,
                                        const ResolvedClip &clip, const MediaRoot &root)
{
    switch (result.kind) {
    case CopyClipResult::Kind::SkippedExists:
        setBanner(QStringLiteral("Already in this playlist — skipped."));
        return;
    case CopyClipResult::Kind::RefusedNotLocal:
        setBanner(QStringLiteral("Download it first."));
        return;
    case CopyClipResult::Kind::Failed:
    case CopyClipResult::Kind::RefusedOutsideRoot:
        setBanner(QStringLiteral("Could not copy this clip."));
        return;
    case CopyClipResult::Kind::Copied:
        break;
    }
    const auto before = node(folderRelPath);
    if (!before)
        return;
    const QString filename = clip.record.filename;
    LibraryNode working = *before;
    working.sidecar = appendEntry(before->sidecar, filename);
    if (working.sidecar.items.size() > before->sidecar.items.size()) {
        const ClipRecord &added = working.sidecar.items.last();
        working.clips.append(
            ResolvedClip{added, fileUrlInFolder(working.url, added.filename), CloudState::Local, folderRelPath});
    }
    // Undo keeps the copied file in the folder; listing it as ignored keeps the next scan from adding it.
    LibraryNode snapshot = *before;
    snapshot.sidecar.ignoredFilenames.append(filename);
    registerSnapshotUndo(snapshot, kCopyActionName);
    commitSidecarEdit(working);
    rescan(root.id);
}
