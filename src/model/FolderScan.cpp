#include "model/FolderScan.h"

#include "model/KnownSidecars.h"
#include "model/OrderMerge.h"
#include "model/SidecarCodec.h"
#include "platform/AudioProbe.h"
#include "platform/FileProbe.h"
#include "platform/LogCategories.h"
#include "platform/NameKey.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <exception>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Linux has no dataless (cloud placeholder) files that a read would download, so the scan needs no
// I/O-policy guard; the placeholder rules that do apply here live in cloudState().

namespace
{

bool isConflictCopyName(const QString &name)
{
    return name.contains(QLatin1String("conflicted copy"), Qt::CaseInsensitive) ||
           name.contains(QLatin1String("(Conflict)"), Qt::CaseInsensitive);
}

// The entry's own type, as the listing reports it; a symbolic link is not a folder.
bool entryIsDirectory(int dirFd, const dirent *entry)
{
    if (entry->d_type != DT_UNKNOWN)
        return entry->d_type == DT_DIR;
    struct stat st = {};
    return ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// What a scan learns about one file: its cloud state and, for a local file that opens as audio,
// its duration and size.
struct FileFacts {
    CloudState cloud = CloudState::Missing;
    std::optional<double> duration;
    qint64 size = 0;
};

// The file's metadata (stat: a link's target), the key of its cached audio probe. Whatever the probe's
// result depends on changes at least one of these fields: content and size, allocated blocks (a
// cloud drive evicting or fetching the data), mode, and ctime, which every change of owner,
// permission or extended attribute moves.
struct FileStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 blocks = 0;
    quint32 mode = 0;
    qint64 mtimeNs = 0;
    qint64 ctimeNs = 0;

    friend bool operator==(const FileStamp &, const FileStamp &) = default;
};

FileStamp stampOf(const struct stat &st)
{
    return FileStamp{quint64(st.st_dev),
                     quint64(st.st_ino),
                     qint64(st.st_size),
                     qint64(st.st_blocks),
                     quint32(st.st_mode),
                     qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                     qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

FileFacts factsOf(CloudState cloud, const std::optional<AudioFileInfo> &info, qint64 size)
{
    FileFacts facts{cloud, std::nullopt, 0};
    if (cloud == CloudState::Local && info) {
        facts.duration = info->durationSeconds;
        facts.size = size;
    }
    return facts;
}

// Audio probe results of the files seen by earlier probes, kept in memory across scans. The cloud
// state is never cached: every probe examines the file again (stat, access) and applies the
// availability rules to what it finds now. Only a file that is local and whose metadata is
// unchanged reuses its audio probe, so a rescan, and the relink pass's second probe of a file in
// the same scan, open only files that changed. Shared by all threads.
class AudioProbeCache
{
public:
    FileFacts probe(const QUrl &url)
    {
        const QString path = url.toLocalFile();
        const QByteArray native = QFile::encodeName(path);
        struct stat st = {};
        bool undecodableName = false;
        // A link is judged, and its probe kept, by its target (see probeFile).
        if (statFile(path, &st, &undecodableName) != 0)
            return FileFacts{};
        const FileProbe seen{true, qint64(st.st_size), qint64(st.st_blocks),
                             !undecodableName && ::access(native.constData(), R_OK) == 0, undecodableName};
        const CloudState cloud = cloudStateOf(seen);
        if (cloud != CloudState::Local)
            return FileFacts{cloud, std::nullopt, 0};
        const FileStamp stamp = stampOf(st);
        Shard &shard = m_shards[qHash(path) % kShards];
        {
            QMutexLocker lock(&shard.mutex);
            const auto it = shard.entries.find(path);
            if (it != shard.entries.end() && it->stamp == stamp) {
                it->lastUse = ++m_clock;
                return factsOf(cloud, it->info, stamp.size);
            }
        }
        const std::optional<AudioFileInfo> info = probeAudioFile(path);
        QMutexLocker lock(&shard.mutex);
        shard.entries.insert(path, Entry{stamp, info, ++m_clock});
        if (shard.entries.size() > kMaxEntriesPerShard)
            evictOldestHalf(shard);
        return factsOf(cloud, info, stamp.size);
    }

private:
    struct Entry {
        FileStamp stamp;
        std::optional<AudioFileInfo> info;
        quint64 lastUse = 0;
    };

    // Probing threads of a scan look files up at once; shards keep them from queueing on one lock.
    struct Shard {
        QMutex mutex;
        QHash<QString, Entry> entries;
    };
    static constexpr size_t kShards = 16;
    // Bounds the memory of a long session in which many files come and go.
    static constexpr qsizetype kMaxEntriesPerShard = 200000 / kShards;

    static void evictOldestHalf(Shard &shard)
    {
        std::vector<quint64> uses;
        uses.reserve(size_t(shard.entries.size()));
        for (const Entry &e : std::as_const(shard.entries))
            uses.push_back(e.lastUse);
        auto middle = uses.begin() + qsizetype(uses.size() / 2);
        std::nth_element(uses.begin(), middle, uses.end());
        const quint64 cutoff = *middle;
        shard.entries.removeIf([cutoff](const auto &it) { return it.value().lastUse < cutoff; });
    }

    std::array<Shard, kShards> m_shards;
    std::atomic<quint64> m_clock{0};
};

FileFacts probeFileFacts(const QUrl &url)
{
    static AudioProbeCache cache;
    return cache.probe(url);
}

DiskAudio diskAudioOf(const QString &filename, const FileFacts &facts)
{
    DiskAudio audio{filename, std::nullopt, std::nullopt};
    if (facts.duration) {
        audio.fileSize = facts.size;
        audio.duration = facts.duration;
    }
    return audio;
}

// Birth time where the file system records it (statx), else the modification time.
std::optional<double> creationSeconds(const QString &path)
{
    const QFileInfo info(path);
    QDateTime created = info.birthTime();
    if (!created.isValid())
        created = info.lastModified();
    if (!created.isValid())
        return std::nullopt;
    return double(created.toMSecsSinceEpoch()) / 1000.0;
}

// What a scan found at a folder's sidecar path: a decoded sidecar, nothing (absent, or bytes that do
// not decode and are replaced after they are backed up), or something that cannot be read at all.
struct SidecarRead {
    std::optional<SidecarFile> sidecar;
    bool unreadable = false;
};

// Decoded sidecars by path, with the metadata of the file they were read from. A sidecar is
// replaced whole on every save (new inode), and any edit in place moves its size, mtime or ctime.
class SidecarCache
{
public:
    SidecarRead read(const QUrl &folder)
    {
        const QString path = folder.toLocalFile() + QLatin1Char('/') + kSidecarFileName;
        const QByteArray native = QFile::encodeName(path);
        struct stat st = {};
        // Followed like the open below: a linked sidecar is keyed by the file it reads.
        if (::stat(native.constData(), &st) != 0) {
            const int err = errno;
            struct stat link = {};
            // Absent is fine; a dangling link, or a path that cannot be examined, is not.
            const bool absent = err == ENOENT && ::lstat(native.constData(), &link) != 0;
            return SidecarRead{std::nullopt, !absent};
        }
        const FileStamp stamp = stampOf(st);
        {
            QMutexLocker lock(&m_mutex);
            const auto it = m_entries.constFind(path);
            if (it != m_entries.constEnd() && it->stamp == stamp)
                return it->read;
        }
        // Something that is no regular file, or a giant, is refused for what its metadata says, so the
        // refusal is kept like a decoded sidecar: logged once, not on every scan until it changes.
        const bool refusedByKind = !S_ISREG(st.st_mode) || st.st_size > kMaxSidecarBytes;
        const SidecarRead read = readAndParse(path);
        if (!read.sidecar && !refusedByKind)
            return read;
        // Keyed by the metadata seen before the read: a file changed meanwhile misses next time.
        QMutexLocker lock(&m_mutex);
        if (m_entries.size() >= kMaxEntries && !m_entries.contains(path))
            m_entries.clear(); // bounds a long session; the next scan reads them again
        m_entries.insert(path, Entry{stamp, read});
        return read;
    }

private:
    struct Entry {
        FileStamp stamp;
        SidecarRead read;
    };
    static constexpr qsizetype kMaxEntries = 20000;
    static SidecarRead readAndParse(const QString &path)
    {
        QString error;
        const std::optional<QByteArray> bytes = readSidecarBytes(path, &error);
        if (!bytes) {
            qCWarning(lcLibrary, "sidecar read failed %s: %s", qUtf8Printable(path), qUtf8Printable(error));
            return SidecarRead{std::nullopt, true};
        }
        try {
            return SidecarRead{decodeSidecarAt(path, *bytes), false};
        } catch (const std::exception &) {
            return SidecarRead{}; // counts as absent; the writer keeps its bytes in a backup
        }
    }

    QMutex m_mutex;
    QHash<QString, Entry> m_entries;
};

SidecarRead readSidecar(const QUrl &folder)
{
    static SidecarCache cache;
    return cache.read(folder);
}

bool isFolderNow(const QUrl &folder)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(folder.toLocalFile()).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QUrl childFolderUrl(const QUrl &folder, const QString &name)
{
    QString dir = folder.toLocalFile();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return QUrl::fromLocalFile(dir + name);
}

QString childRelPath(const QString &relPath, const QString &name)
{
    return relPath.isEmpty() ? name : relPath + QLatin1Char('/') + name;
}

// Probing runs on a pool of its own so that a scan never waits on work queued by others.
QThreadPool *scanPool()
{
    static QThreadPool *pool = [] {
        auto *made = new QThreadPool; // lives for the process, like the file queue
        made->setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
        return made;
    }();
    return pool;
}

// One file of one folder whose state the scan needs, probed once even when both a playlist entry
// and the listing name it.
struct FileWork {
    QUrl url;
    bool wantsCreationDate = false;
    FileFacts facts;
    std::optional<double> created;
};

// One folder of a scan: what is read from the folder itself, and the files it needs probed.
struct FolderWork {
    QUrl url;
    QString relPath;
    QString name;
    FolderEntries entries;
    OrderMergeResult merge;
    bool hadPersistedSidecar = false;
    int listingError = 0;
    bool unread = false;             // its listing or its sidecar could not be read
    std::vector<size_t> children;    // indexes of the scanned child folders, in playlist order
    std::vector<FileWork> files;     // one per distinct file name of the playlist and the listing
    QHash<QString, size_t> fileJobs; // file name → index into files
};

void addFileJob(FolderWork &folder, const QString &filename, bool wantsCreationDate)
{
    const auto it = folder.fileJobs.constFind(filename);
    if (it != folder.fileJobs.constEnd()) {
        folder.files[*it].wantsCreationDate |= wantsCreationDate;
        return;
    }
    // A saved name that is not a plain file name gets no URL: it is never probed and stays missing.
    const QUrl url = fileUrlInFolder(folder.url, filename);
    if (url.isEmpty())
        return;
    folder.fileJobs.insert(filename, folder.files.size());
    folder.files.push_back(FileWork{url, wantsCreationDate, {}, std::nullopt});
}

// A folder that could not be listed keeps its saved playlist as it stands: merged with an empty
// listing it would lose its child folders and ignored names. Its child folders are looked up one by
// one (a stat, not a listing), so those still there are scanned.
void keepSavedPlaylist(FolderWork &work, const std::optional<SidecarFile> &saved)
{
    work.merge = OrderMergeResult{};
    work.merge.sidecar = saved ? *saved : makeNewcomerRecords({}, {});
    QStringList &children = work.merge.sidecar.childFolders;
    children.removeIf([&work](const QString &child) { return !isFolderNow(childFolderUrl(work.url, child)); });
    for (const ClipRecord &item : std::as_const(work.merge.sidecar.items))
        addFileJob(work, item.filename, !item.addedAt.has_value());
}

void readFolder(FolderWork &work)
{
    const FolderListing listing = readFolderListing(work.url);
    const SidecarRead saved = readSidecar(work.url);
    work.entries = listing.entries;
    work.listingError = listing.error;
    work.hadPersistedSidecar = saved.sidecar.has_value();
    work.unread = listing.error != 0 || saved.unreadable;
    if (listing.error != 0) {
        keepSavedPlaylist(work, saved.sidecar);
        return;
    }
    const SidecarFile base =
        saved.sidecar ? *saved.sidecar : makeNewcomerRecords(work.entries.audioNames, work.entries.folderNames);
    work.merge = mergeSidecarOrder(base, work.entries.audioNames, work.entries.folderNames);
    for (const ClipRecord &item : std::as_const(work.merge.sidecar.items))
        addFileJob(work, item.filename, !item.addedAt.has_value());
    for (const QString &name : std::as_const(work.entries.audioNames))
        addFileJob(work, name, false);
}

// Lists and merges the tree level by level, each level's folders in parallel. Once cancelled, no
// further folder is read and nothing is returned.
std::optional<std::vector<FolderWork>> readTree(const QUrl &folder, const QString &relPath, const QString &name,
                                                const std::function<bool()> &isCancelled)
{
    std::vector<FolderWork> folders;
    folders.push_back(FolderWork{folder, relPath, name, {}, {}, false, 0, false, {}, {}, {}});
    std::atomic<bool> cancelled{false};
    const auto read = [&](FolderWork &work) {
        if (cancelled.load() || (isCancelled && isCancelled())) {
            cancelled = true;
            return;
        }
        readFolder(work);
    };
    size_t levelBegin = 0;
    while (levelBegin < folders.size()) {
        const size_t levelEnd = folders.size();
        QtConcurrent::blockingMap(scanPool(), folders.begin() + qsizetype(levelBegin), folders.end(), read);
        if (cancelled)
            return std::nullopt;
        for (size_t i = levelBegin; i < levelEnd; ++i) {
            // A copy: appending to the vector moves the folder being read.
            const QStringList names = folders[i].merge.sidecar.childFolders;
            for (const QString &child : names) {
                const QUrl url = childFolderUrl(folders[i].url, child);
                const QString path = childRelPath(folders[i].relPath, child);
                folders[i].children.push_back(folders.size());
                folders.push_back(FolderWork{url, path, child, {}, {}, false, 0, false, {}, {}, {}});
            }
        }
        levelBegin = levelEnd;
    }
    return folders;
}

void probeFile(FileWork &file)
{
    file.facts = probeFileFacts(file.url);
    if (file.wantsCreationDate && file.facts.cloud != CloudState::Missing)
        file.created = creationSeconds(file.url.toLocalFile());
}

const FileWork *fileJob(const FolderWork &folder, const QString &filename)
{
    const auto it = folder.fileJobs.constFind(filename);
    return it == folder.fileJobs.constEnd() ? nullptr : &folder.files[*it];
}

ResolvedClip resolveClip(const FolderWork &folder, ClipRecord record)
{
    const FileWork *file = fileJob(folder, record.filename);
    if (!file)
        return ResolvedClip{record, QUrl(), CloudState::Missing, folder.relPath};
    if (!record.addedAt && file->created)
        record.addedAt = file->created;
    if (file->facts.duration) { // local and opens as audio; otherwise the last known values stay
        record.lastKnownDuration = file->facts.duration;
        record.lastKnownFileSize = file->facts.size;
    }
    return ResolvedClip{record, file->url, file->facts.cloud, folder.relPath};
}

// The folder's own part of its node, children aside. Folders are independent, so they are built in
// parallel and joined into the tree afterwards.
void assembleFolder(FolderWork &folder, LibraryNode &node)
{
    node.url = folder.url;
    node.relPath = folder.relPath;
    node.name = folder.name;
    node.hadPersistedSidecar = folder.hadPersistedSidecar;
    node.newcomerFilenames = folder.merge.newcomerFilenames;
    node.sidecar = std::move(folder.merge.sidecar);

    node.clips.reserve(node.sidecar.items.size());
    for (ClipRecord &item : node.sidecar.items) {
        node.clips.append(resolveClip(folder, item));
        item = node.clips.last().record;
    }
    node.sidecar.renumberItemSlots();

    node.diskAudioFiles.reserve(folder.entries.audioNames.size());
    for (const QString &name : std::as_const(folder.entries.audioNames)) {
        const FileWork *file = fileJob(folder, name);
        node.diskAudioFiles.append(diskAudioOf(name, file ? file->facts : FileFacts{}));
    }
}

LibraryNode joinTree(const std::vector<FolderWork> &folders, std::vector<LibraryNode> &nodes, size_t index)
{
    LibraryNode node = std::move(nodes[index]);
    for (size_t child : folders[index].children)
        node.children.append(joinTree(folders, nodes, child));
    return node;
}

LibraryNode assembleTree(std::vector<FolderWork> &folders)
{
    std::vector<LibraryNode> nodes(folders.size());
    std::vector<size_t> indexes(folders.size());
    for (size_t i = 0; i < indexes.size(); ++i)
        indexes[i] = i;
    QtConcurrent::blockingMap(scanPool(), indexes, [&](size_t i) { assembleFolder(folders[i], nodes[i]); });
    return joinTree(folders, nodes, 0);
}

LibraryNode rebased(const LibraryNode &node, const QString &root)
{
    const auto prefixed = [&root](const QString &path) {
        return path.isEmpty() ? root : root + QLatin1Char('/') + path;
    };
    LibraryNode out = node;
    out.relPath = prefixed(node.relPath);
    for (ResolvedClip &clip : out.clips) // most share the folder's path: share the prefixed one too
        clip.folderRelPath = clip.folderRelPath == node.relPath ? out.relPath : prefixed(clip.folderRelPath);
    for (LibraryNode &child : out.children)
        child = rebased(child, root);
    return out;
}

// Said once per name and run: the folder is listed on every scan.
void logUndecodableName(const QUrl &folder, const QString &name, bool isFolder)
{
    static QMutex mutex;
    static QSet<QString> logged;
    const QString path = folder.toLocalFile() + QLatin1Char('/') + name;
    {
        QMutexLocker lock(&mutex);
        if (logged.contains(path))
            return;
        logged.insert(path);
    }
    if (isFolder)
        qCWarning(lcLibrary, "folder name is not valid UTF-8, left out: %s", qUtf8Printable(path));
    else
        qCWarning(lcLibrary, "file name is not valid UTF-8, listed as unreadable: %s", qUtf8Printable(path));
}

} // namespace

FolderEntries listFolderEntries(const QUrl &folder)
{
    return readFolderListing(folder).entries;
}

FolderListing readFolderListing(const QUrl &folder)
{
    FolderListing listing;
    if (!folder.isLocalFile()) {
        listing.error = EINVAL;
        return listing;
    }
    DIR *dir = ::opendir(QFile::encodeName(folder.toLocalFile()).constData());
    if (!dir) {
        listing.error = errno != 0 ? errno : EIO;
        return listing;
    }
    FolderEntries &entries = listing.entries;
    const int fd = ::dirfd(dir);
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry)
            break;
        bool undecodable = false;
        const QString name = fileNameFromBytes(QByteArray(entry->d_name), &undecodable);
        if (name.startsWith(QLatin1Char('.')) || isConflictCopyName(name))
            continue;
        const bool isFolder = entryIsDirectory(fd, entry);
        if (undecodable && (isFolder || isSupportedAudioName(name)))
            logUndecodableName(folder, name, isFolder);
        if (isFolder) {
            if (!undecodable) // nothing below it could be opened
                entries.folderNames.append(name);
        } else if (isSupportedAudioName(name)) {
            entries.audioNames.append(name);
        }
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        return FolderListing{{}, error};
    return listing;
}

std::optional<SidecarFile> readSavedSidecar(const QUrl &folder)
{
    return readSidecar(folder).sidecar;
}

DiskAudio probeDiskAudio(const QUrl &folder, const QString &filename)
{
    const QUrl url = fileUrlInFolder(folder, filename);
    return diskAudioOf(filename, url.isEmpty() ? FileFacts{} : probeFileFacts(url));
}

LibraryNode scanFolderNode(const QUrl &folder, const QString &relPath, const QString &name)
{
    return scanFolderTree(folder, relPath, name).tree;
}

FolderTreeScan scanFolderTree(const QUrl &folder, const QString &relPath, const QString &name,
                              const std::function<bool()> &isCancelled)
{
    FolderTreeScan scan;
    std::optional<std::vector<FolderWork>> folders = readTree(folder, relPath, name, isCancelled);
    if (!folders) {
        scan.cancelled = true;
        return scan;
    }
    std::vector<FileWork *> files;
    for (FolderWork &work : *folders) {
        if (work.unread)
            scan.unreadFolders.insert(work.relPath);
        for (FileWork &file : work.files)
            files.push_back(&file);
    }
    scan.listingError = folders->front().listingError;
    std::atomic<bool> cancelled{false};
    QtConcurrent::blockingMap(scanPool(), files, [&](FileWork *file) {
        if (cancelled.load() || (isCancelled && isCancelled())) {
            cancelled = true;
            return;
        }
        probeFile(*file);
    });
    if (cancelled) {
        scan.cancelled = true;
        return scan;
    }
    scan.tree = assembleTree(*folders);
    return scan;
}

void forEachFolderInParallel(LibraryNode &node, const std::function<void(LibraryNode &)> &work)
{
    std::vector<LibraryNode *> folders;
    const std::function<void(LibraryNode &)> collect = [&](LibraryNode &folder) {
        folders.push_back(&folder);
        for (LibraryNode &child : folder.children) // detaches here, before any thread starts
            collect(child);
    };
    collect(node);
    QtConcurrent::blockingMap(scanPool(), folders, [&work](LibraryNode *folder) { work(*folder); });
}

LibraryNode rebasedNode(const LibraryNode &node, const QUuid &rootID)
{
    return rebased(node, uuidString(rootID));
}
