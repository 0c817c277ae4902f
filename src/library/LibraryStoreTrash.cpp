// Deleting a clip's file: the file moves to the Trash and the entry leaves the playlist together; the
// undo moves the file back, puts the playlist back and registers the redo, which deletes again.
#include "library/LibraryStore.h"

#include "library/SelectionKeys.h"
#include "platform/Trash.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace
{

const QString kDeleteFileActionName = QStringLiteral("Delete File");
const QString kSharedFileText =
    QStringLiteral("This file is used by another cue. Use Forget to remove this entry and keep the shared audio.");
const QString kFolderGoneText = QStringLiteral("Add the media folder again before restoring this clip from Trash.");
const QString kInvalidFileNameText = QStringLiteral("The file name is not valid for a file in this playlist's folder.");
const QString kUnsupportedItemText = QStringLiteral("Only files and symbolic links can be moved to the Trash.");

// An empty URL (a name that is not a plain file name) standardizes to nothing and matches nothing.
QString standardizedPath(const QUrl &url)
{
    const QString path = url.toLocalFile();
    return path.isEmpty() ? QString() : QDir::cleanPath(path);
}

// Paths are compared as cleaned text, so "/m/a/../x.wav" and "/m/x.wav" count as one file, while a
// symbolic link and its target count as two. Entries with the clip's own id are skipped, or each
// clip would match itself.
bool usedByAnotherClip(const QList<LibraryNode> &nodes, const ResolvedClip &clip)
{
    const QString path = standardizedPath(clip.url);
    if (path.isEmpty())
        return false;
    for (const LibraryNode &node : nodes) {
        for (const ResolvedClip &other : node.clips) {
            if (other.record.id != clip.record.id && standardizedPath(other.url) == path)
                return true;
        }
    }
    return false;
}

// The checks before the file is trashed, in order; the first failure's description, none when the
// item may go.
std::optional<QString> trashRefusal(const ResolvedClip &clip, const LibraryNode &folder)
{
    // The file must sit directly in the folder: "sub/a.wav" has "sub" as its parent and is
    // refused.
    const QString path = standardizedPath(clip.url);
    if (path.isEmpty() || QFileInfo(path).absolutePath() != standardizedPath(folder.url))
        return kInvalidFileNameText;
    // Cleaning can hide a name that is not plain: "./a.wav" passes the parent check but differs
    // from "a.wav" here.
    if (clip.record.filename != QFileInfo(path).fileName())
        return kInvalidFileNameText;
    struct stat st;
    // lstat looks at the link itself, so a link whose target is gone can still be trashed.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return kUnsupportedItemText;
    return std::nullopt;
}

// The descriptions are embedded in a sentence that goes on after them.
QString asSentence(const QString &description)
{
    // "Permission denied" gains a full stop; text that already ends in one is left alone.
    return description.endsWith(QLatin1Char('.')) ? description : description + QLatin1Char('.');
}

} // namespace

bool LibraryStore::isFileShared(const ResolvedClip &clip) const
{
    return usedByAnotherClip(allNodes(), clip);
}

bool LibraryStore::deleteClipFile(const QUuid &id)
{
    const auto clip = this->clip(id);
    if (!clip)
        return false;
    // Taken before the entry is forgotten, so the undo has the folder with the clip still in it.
    const auto snapshot = node(clip->folderRelPath);
    if (!snapshot)
        return false;
    if (usedByAnotherClip(allNodes(), *clip)) {
        setBanner(kSharedFileText);
        return false;
    }
    const auto failed = [this, &clip](const QString &description) {
        setBanner(QStringLiteral("Could not move “") + clip->record.filename + QStringLiteral("” to Trash: ") +
                  asSentence(description) + QStringLiteral(" The clip is still in the playlist."));
        return false;
    };
    if (const auto refusal = trashRefusal(*clip, *snapshot))
        return failed(*refusal);
    // The file goes first: if the move fails, the playlist has not been touched and the banner's
    // promise holds.
    const TrashResult trashed = moveToTrash(standardizedPath(clip->url));
    if (!trashed.ok)
        return failed(trashed.error);

    forgetClip(id, false);
    // Write the playlist now, not after the debounce, so the entry leaves the disk close to when
    // the file does.
    cancelFlushTask();
    flushDirtyFolders(true);
    // Without a path in the Trash there is nothing to move back, so no undo is offered, yet the
    // deletion still counts as done.
    if (!trashed.trashedPath.isEmpty() && m_undoManager) {
        const QUrl trashedUrl = QUrl::fromLocalFile(trashed.trashedPath);
        m_undoManager->registerUndo(this, [this, clip = *clip, trashedUrl, snapshot = *snapshot] {
            restoreClipFromTrash(clip, trashedUrl, snapshot);
        });
        setLocalizedActionName(kDeleteFileActionName);
    }
    return true;
}

void LibraryStore::restoreClipFromTrash(const ResolvedClip &clip, const QUrl &trashedUrl, const LibraryNode &snapshot)
{
    // Checked before the file moves, or it would come back to a folder with no playlist to hold
    // its entry.
    if (!node(snapshot.relPath)) {
        setBanner(kFolderGoneText);
        return;
    }
    QString error;
    // On failure the playlist stays as it is and no redo is registered.
    if (!restoreFromTrash(trashedUrl.toLocalFile(), standardizedPath(clip.url), &error)) {
        setBanner(QStringLiteral("Could not restore “") + clip.record.filename + QStringLiteral("” from Trash: ") +
                  error);
        return;
    }
    restoreSnapshot(snapshot, kDeleteFileActionName, false);
    setSelectedClipID(clip.record.id);
    if (m_persistsRoots)
        QSettings().setValue(kLastSelectedClipKey, uuidString(clip.record.id));
    cancelFlushTask();
    flushDirtyFolders(true);
    if (m_undoManager) {
        // The redo keeps only the id: deleteClipFile looks the clip up again and repeats its
        // checks, so a file that another cue has come to use meanwhile is refused.
        const QUuid id = clip.record.id;
        m_undoManager->registerUndo(this, [this, id] { deleteClipFile(id); });
        setLocalizedActionName(kDeleteFileActionName);
    }
}
