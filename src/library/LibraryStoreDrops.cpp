// Files from outside: dropped folders become media roots, dropped audio files are copied into the
// playlist they landed on, and cloud placeholders are downloaded on request.
#include "library/LibraryStore.h"

#include "library/Hydrator.h"
#include "library/MediaFolder.h"
#include "model/OrderMerge.h"

#include <QFileInfo>

namespace
{

const QString kNotAFolderText =
    QStringLiteral("Drop a media folder here. Individual files and app packages are not media folders.");
const QString kNoPlaylistText = QStringLiteral("Open a playlist before dropping audio files.");
const QString kAlreadyThereText = QStringLiteral("Already in this playlist — skipped.");
const QString kDownloadFailedText = QStringLiteral("Could not download this file.");

QString droppedName(const QUrl &url)
{
    // A URL ending in a slash has no last component, so this gives an empty string for it.
    return url.fileName();
}

} // namespace

// Each URL is judged alone, so a mixed drop still adds its folders while the other items leave a
// message.
void LibraryStore::dropFolders(const QList<QUrl> &urls)
{
    // Clearing has to come before the loop; done later it would wipe out a refusal set for one of
    // these URLs.
    if (m_banner)
        setBanner(std::nullopt);
    for (const QUrl &url : urls) {
        if (isMediaFolder(url))
            addRoot(url, m_persistsRoots);
        else
            setBanner(kNotAFolderText);
    }
}

void LibraryStore::handleDroppedURL(const QUrl &url, const QString &folderRelPath, std::optional<bool> accessStarted)
{
    // Security-scoped access has no Linux counterpart: the flag is accepted and nothing is started.
    Q_UNUSED(accessStarted);
    // Tested before the playlist is looked up: a media folder becomes a root even when it lands on
    // a playlist, and folderRelPath is then ignored.
    if (isMediaFolder(url)) {
        dropFolders({url});
        return;
    }
    const QString name = droppedName(url);
    if (!url.isLocalFile() || !isSupportedAudioName(name)) {
        setBanner(QStringLiteral("“") + name + QStringLiteral("” is not a supported audio file."));
        return;
    }
    const auto owner = root(folderRelPath);
    const auto folder = owner ? node(folderRelPath) : std::nullopt;
    if (!owner || !folder) {
        setBanner(kNoPlaylistText);
        return;
    }
    const QUuid rootID = owner->id;
    // The callback may hold a bare this because queueCopy calls it on the GUI thread, and only
    // while its QPointer to the store is still set.
    queueCopy(url, true, *folder, owner->url,
              [this, url, folderRelPath, rootID](const std::optional<CopyClipResult> &result, const QString &error) {
                  finishDroppedFile(url, result, error, folderRelPath, rootID);
              });
}

void LibraryStore::finishDroppedFile(const QUrl &url, const std::optional<CopyClipResult> &result, const QString &error,
                                     const QString &folderRelPath, const QUuid &rootID)
{
    const QString name = droppedName(url);
    // No result means copyClip threw, and error then holds its description; refusals arrive as a
    // result with a kind.
    if (!result) {
        setBanner(QStringLiteral("Could not copy “") + name + QStringLiteral("”: ") + error);
        return;
    }
    switch (result->kind) {
    case CopyClipResult::Kind::Failed:
    case CopyClipResult::Kind::RefusedOutsideRoot:
        setBanner(QStringLiteral("Could not copy “") + name + QStringLiteral("” into this playlist."));
        return;
    case CopyClipResult::Kind::RefusedNotLocal:
        setBanner(QStringLiteral("Download it first."));
        return;
    case CopyClipResult::Kind::Copied:
    case CopyClipResult::Kind::SkippedExists:
        // An existing file goes on as well, since it can lie in the folder without having an entry
        // in the playlist.
        break;
    }
    // A drop is not an undo step: the entry stays, with the defaults appendEntry gives it.
    if (auto folder = node(folderRelPath)) {
        // The folder was looked up afresh after the copy, so edits made meanwhile are kept.
        const SidecarFile appended = appendEntry(folder->sidecar, name);
        if (appended != folder->sidecar) {
            // Counted before the sidecar is replaced: going from 4 items to 5 shows that the last
            // one is new and needs a clip, while an unchanged count adds none.
            const qsizetype before = folder->sidecar.items.size();
            folder->sidecar = appended;
            if (appended.items.size() > before) {
                const ClipRecord &added = appended.items.last();
                const QUrl fileUrl = fileUrlInFolder(folder->url, added.filename);
                folder->clips.append(ResolvedClip{added, fileUrl, cloudState(fileUrl), folderRelPath});
            }
            commitSidecarEdit(*folder);
        } else if (result->kind == CopyClipResult::Kind::SkippedExists) {
            // Reached only when neither the file nor the sidecar changed.
            setBanner(kAlreadyThereText);
        }
    }
    rescan(rootID);
}

void LibraryStore::hydrateClip(const QUuid &id)
{
    const auto found = clip(id);
    if (!found)
        return;
    // The store may be gone when the download ends, hence the guarded pointer.
    Hydrator::hydrate(found->url, [store = QPointer<LibraryStore>(this)](bool local) {
        if (!store)
            return;
        if (!local) {
            store->setBanner(kDownloadFailedText);
            return;
        }
        // The clip's own root is not tracked here, so every root is rescanned, over a local copy
        // of the list.
        const QList<MediaRoot> roots = store->roots();
        for (const MediaRoot &root : roots)
            store->rescan(root.id);
    });
}
