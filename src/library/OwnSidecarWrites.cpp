#include "library/OwnSidecarWrites.h"

#include "model/SidecarCodec.h"
#include "model/SidecarWriter.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <sys/stat.h>

namespace
{

constexpr qsizetype kMaxOwnFiles = 4096;

QString sidecarPath(const QString &folderPath)
{
    return folderPath + QLatin1Char('/') + kSidecarFileName;
}

} // namespace

QString watchedFolderPath(const QUrl &folder)
{
    return QDir::cleanPath(folder.toLocalFile());
}

OwnSidecarWrites &OwnSidecarWrites::instance()
{
    static OwnSidecarWrites ledger;
    return ledger;
}

OwnSidecarWrites::FileStamp OwnSidecarWrites::stampOf(const QString &path)
{
    struct stat st {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return FileStamp{true,
                     quint64(st.st_dev),
                     quint64(st.st_ino),
                     qint64(st.st_size),
                     qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                     qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

void OwnSidecarWrites::write(const SidecarFile &sidecar, const QUrl &folder)
{
    const QString folderPath = watchedFolderPath(folder);
    try {
        writeSidecarFile(sidecar, folder);
    } catch (...) {
        // A failed write may still have created and removed its temporary file.
        noteWritten(folderPath);
        throw;
    }
    noteWritten(folderPath);
}

void OwnSidecarWrites::writeOnto(const std::function<SidecarFile(const std::optional<QByteArray> &)> &compose,
                                 const QUrl &folder, const QString &through)
{
    const QString folderPath = watchedFolderPath(folder);
    try {
        writeSidecarFileOnto(compose, folder, through);
    } catch (...) {
        noteWritten(folderPath);
        throw;
    }
    noteWritten(folderPath);
}

void OwnSidecarWrites::noteWritten(const QString &folderPath)
{
    const FileStamp stamp = stampOf(sidecarPath(folderPath));
    QList<InotifyWatcher *> ours;
    {
        QMutexLocker lock(&m_mutex);
        m_written.insert(sidecarPath(folderPath), stamp);
        for (const WatcherEntry &entry : std::as_const(m_watchers)) {
            if (entry.thread == QThread::currentThread())
                ours.append(entry.watcher);
        }
    }
    // The kernel queued the write's events before the write returned; read them now so that they
    // carry the folder's mark. Only watchers of this thread can be read from here, and none of
    // them can go away while this thread is busy here.
    for (InotifyWatcher *watcher : ours)
        watcher->readNow(folderPath);
}

void OwnSidecarWrites::noteOwnFileChange(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    const FileStamp stamp = stampOf(clean);
    QMutexLocker lock(&m_mutex);
    if (m_ownFiles.size() >= kMaxOwnFiles && !m_ownFiles.contains(clean))
        m_ownFiles.clear(); // old entries only ever answer for files nobody touched since
    m_ownFiles.insert(clean, stamp);
}

bool OwnSidecarWrites::isOwnEvent(const FsEvent &event)
{
    if (event.isOverflow() || event.name.isEmpty())
        return false;
    if (event.name == kSidecarFileName) {
        const QString path = sidecarPath(event.folderPath);
        QMutexLocker lock(&m_mutex);
        const auto it = m_written.constFind(path);
        return it != m_written.constEnd() && it.value() == stampOf(path);
    }
    // The scan skips hidden names: the writer's and a copy's temporary files, hidden folders, other
    // programs' temporary files. A temporary sidecar's rename into place is judged above.
    if (event.name.startsWith(QLatin1Char('.')))
        return true;
    const QString path = event.folderPath + QLatin1Char('/') + event.name;
    QMutexLocker lock(&m_mutex);
    const auto it = m_ownFiles.find(path);
    if (it == m_ownFiles.end())
        return false;
    // Someone else changed the file since our move: nothing at that name is ours any more.
    if (it.value() != stampOf(path)) {
        m_ownFiles.erase(it);
        return false;
    }
    // An absence answers for the one event our move away caused. Another program can bring a file of
    // that name back and delete it again, which leaves the same absence behind.
    if (!it.value().exists)
        m_ownFiles.erase(it);
    return true;
}

void OwnSidecarWrites::addWatcher(InotifyWatcher *watcher)
{
    QMutexLocker lock(&m_mutex);
    m_watchers.append(WatcherEntry{watcher, watcher->thread()});
}

void OwnSidecarWrites::removeWatcher(InotifyWatcher *watcher)
{
    QMutexLocker lock(&m_mutex);
    m_watchers.removeIf([watcher](const WatcherEntry &entry) { return entry.watcher == watcher; });
}
