#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

// Bookmark data of our own, standing in for security-scoped bookmarks: Linux needs no access grant,
// so a bookmark is a small JSON blob with the folder's absolute path and its device and inode, which
// tell a folder that was replaced at the same path. Starting and stopping access are no-ops here.

// The error text of a bookmark that no longer resolves.
inline const QString kFolderUnavailableText = QStringLiteral("Folder unavailable. Add it again to restore access.");

// Creates bookmark data for an existing folder; none with the system's error text otherwise.
std::optional<QByteArray> createBookmarkData(const QString &folderPath, QString *error = nullptr);

// Which folder a path names: its device and inode.
struct FolderIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    friend bool operator==(const FolderIdentity &, const FolderIdentity &) = default;
};

// The identity of the folder at path now; none when it is not there or not a folder.
std::optional<FolderIdentity> folderIdentity(const QString &path);

// The identity the bookmark remembers; none for data of another form.
std::optional<FolderIdentity> bookmarkIdentity(const QByteArray &data);

// The folder path the bookmark names, whatever is there now; none for data of another form.
std::optional<QString> bookmarkPath(const QByteArray &data);

// Whether the folder was known to carry the library's root marker when the bookmark was made, and the
// same data saying so. A folder that carried it is recognised by it alone.
bool bookmarkFolderIsMarked(const QByteArray &data);
QByteArray markedBookmarkData(const QByteArray &data);

// A few ids of entries that the folder's playlists held when it was last read, and the same data
// remembering them: a drive that lost its marker is still recognised by them at start-up, before
// anything else of it is known.
QSet<QUuid> bookmarkEntryIDs(const QByteArray &data);
QByteArray bookmarkDataWithEntries(const QByteArray &data, const QList<QUuid> &ids);

struct ResolvedBookmark {
    QString path;
    // The folder at the path is not the one bookmarked (another device or inode); it is used anyway.
    bool stale = false;
};

// Resolves bookmark data to its folder; none with kFolderUnavailableText when the data does not
// decode or the folder is gone.
std::optional<ResolvedBookmark> resolveBookmarkData(const QByteArray &data, QString *error = nullptr);
