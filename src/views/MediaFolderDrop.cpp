/*
 * Turns the "text/uri-list" data of a drop into queued calls on the library store. Both accept
 * functions hand a pair of callbacks to loadDroppedURLs, which decides at once whether the drop is
 * taken and posts one call per file entry, in list order. Those calls run after the drop handler
 * has returned, so the callbacks hold the store through a QPointer. The two functions at the end
 * answer directly from parsed URLs and queue nothing.
 */
#include "views/MediaFolderDrop.h"

#include "library/LibraryStore.h"
#include "model/LibraryTypes.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMimeData>
#include <QPointer>

namespace
{
// The entries of the drop's URI list, each as it was written (RFC 2483: comment lines start with "#").
QList<QByteArray> uriListEntries(const QMimeData *mime)
{
    QList<QByteArray> entries;
    if (!mime || !mime->hasFormat(QStringLiteral("text/uri-list")))
        return entries;
    const QList<QByteArray> lines = mime->data(QStringLiteral("text/uri-list")).split('\n');
    for (QByteArray line : lines) {
        // The list's lines end in CR LF; splitting at LF leaves a CR behind, which would otherwise
        // become part of the file name.
        line = line.trimmed();
        if (!line.isEmpty() && !line.startsWith('#'))
            entries.append(line);
    }
    return entries;
}

bool isFileEntry(const QByteArray &entry)
{
    return entry.left(5).toLower() == "file:";
}

// A usable local file URL, or an empty one.
QUrl urlOfEntry(const QByteArray &entry)
{
    const QUrl url = QUrl::fromEncoded(entry, QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile() || url.toLocalFile().isEmpty())
        return {};
    return url;
}

void onGuiThread(std::function<void()> work)
{
    // Queued even when the caller is already on the GUI thread, so the work never runs inside the
    // drop handler itself.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}
} // namespace

bool loadDroppedURLs(const QMimeData *mime, const DroppedUrlAction &onURL, const DropFailureAction &onFailure)
{
    QList<QByteArray> files;
    for (const QByteArray &entry : uriListEntries(mime)) {
        if (isFileEntry(entry))
            files.append(entry);
    }
    // Counted before the URLs are parsed: a web link plus one malformed file entry still takes the
    // drop and reports one failure.
    if (files.isEmpty())
        return false;
    for (const QByteArray &entry : files) {
        const QUrl url = urlOfEntry(entry);
        if (url.isEmpty()) {
            onGuiThread([onFailure] { onFailure(); });
            continue;
        }
        // Linux grants no per-file access: there is nothing to start, so nothing for the receiver to end.
        onGuiThread([onURL, url] { onURL(url, false); });
    }
    return true;
}

bool acceptFolderDrop(const QMimeData *mime, LibraryStore &library)
{
    QPointer<LibraryStore> store(&library);
    return loadDroppedURLs(
        mime,
        [store](const QUrl &url, bool) {
            if (store)
                store->dropFolders({url});
        },
        [store] {
            if (store)
                store->setBanner(QStringLiteral("Could not read the dropped folder. Try Add Media Folder instead."));
        });
}

bool acceptItemDrop(const QMimeData *mime, LibraryStore &library, const std::optional<QString> &folderRelPath)
{
    QPointer<LibraryStore> store(&library);
    // No folder and an empty folder path both reach the store as an empty string.
    const QString target = folderRelPath.value_or(QString());
    return loadDroppedURLs(
        mime,
        [store, target](const QUrl &url, bool accessStarted) {
            if (store)
                store->handleDroppedURL(url, target, accessStarted);
        },
        [store] {
            if (store)
                store->setBanner(QStringLiteral("Could not read the dropped item."));
        });
}

QList<QUrl> fileURLs(const QMimeData *mime)
{
    QList<QUrl> urls;
    if (!mime || !mime->hasUrls())
        return urls;
    for (const QUrl &url : mime->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            urls.append(url);
    }
    return urls;
}

bool classifyDroppedURLs(const QList<QUrl> &urls)
{
    for (const QUrl &url : urls) {
        if (isMediaFolder(url) || isSupportedAudioName(url.fileName()))
            return true;
    }
    return false;
}
