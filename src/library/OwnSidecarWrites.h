#pragma once

#include "model/LibraryTypes.h"
#include "platform/InotifyWatcher.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <functional>
#include <optional>

class QThread;

// Linux has no "ignore my own changes" for file events, so the library remembers the sidecar writes
// (and the copies and Trash moves) it makes itself: after each one it notes what the sidecar file now is (device,
// inode, size and times) and reads the watchers' queued events at once, tagged with the written folder. A watcher then
// counts a sidecar event as ours only while the file is still the one we wrote, and a temporary-file event only when it
// came with our write; a sidecar that another computer changed through the cloud drive is a different file and still
// triggers a rescan.
class OwnSidecarWrites
{
public:
    static OwnSidecarWrites &instance();

    // writeSidecarFile, remembered as our own write. Throws SidecarWriteError as it does.
    void write(const SidecarFile &sidecar, const QUrl &folder);
    // writeSidecarFileOnto (through `through` when given), remembered as our own write.
    void writeOnto(const std::function<SidecarFile(const std::optional<QByteArray> &)> &compose, const QUrl &folder,
                   const QString &through = QString());

    // Notes a file the application itself has just created, moved in or moved away (a copy into a
    // playlist, a move to the Trash and back): an event on that name is ours while the file is
    // still as it is now. Any thread.
    void noteOwnFileChange(const QString &path);

    // Whether a file event says nothing a scan must see: caused by our own writes and moves, or on
    // a hidden name other than the sidecar, which no scan lists. A file we moved away answers for one
    // event; a file we moved in, for as long as it is as we left it. Each event is judged once.
    bool isOwnEvent(const FsEvent &event);

    void addWatcher(InotifyWatcher *watcher);
    void removeWatcher(InotifyWatcher *watcher);

    struct FileStamp {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 mtimeNs = 0;
        qint64 ctimeNs = 0;
        friend bool operator==(const FileStamp &, const FileStamp &) = default;
    };
    static FileStamp stampOf(const QString &path);

private:
    void noteWritten(const QString &folderPath);

    mutable QMutex m_mutex;
    QHash<QString, FileStamp> m_written;  // sidecar path -> the file as our last write left it
    QHash<QString, FileStamp> m_ownFiles; // audio file path -> the file as our last move left it
    struct WatcherEntry {
        InotifyWatcher *watcher;
        QThread *thread; // kept apart: a watcher of another thread may be going away meanwhile
    };
    QList<WatcherEntry> m_watchers;
};

// The folder path that events and the ledger use for a folder URL.
QString watchedFolderPath(const QUrl &folder);
