/*
 * Keeps one inotify watch per folder of a tree and turns the kernel's queue into batches of
 * events. The socket notifier or readNow() drains the queue through readEvents(); handleEvent()
 * maps each watch descriptor back to its folder through m_paths, adjusts the watches when folders
 * come or go, and queues the event. The first queued event starts the timer, and deliverBatch()
 * hands over what has gathered by then. Nothing is watched before start(), and stop() discards
 * undelivered events.
 */
#include "platform/InotifyWatcher.h"

#include "platform/LogCategories.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace
{

// IN_ONLYDIR makes adding a watch fail when the path is not a folder; IN_EXCL_UNLINK ends events
// for files that are already unlinked but still open.
constexpr quint32 kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

bool isHiddenName(const QString &name)
{
    return name.startsWith(QLatin1Char('.'));
}

QString childPath(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace

bool FsEvent::isOverflow() const
{
    return mask & IN_Q_OVERFLOW;
}

bool FsEvent::isDirectory() const
{
    return mask & IN_ISDIR;
}

InotifyWatcher::InotifyWatcher(const QString &rootPath, int latencyMs, BatchHandler onBatch, QObject *parent)
    : QObject(parent), m_rootPath(QDir::cleanPath(rootPath)), m_latencyMs(latencyMs), m_onBatch(std::move(onBatch))
{
    m_batchTimer.setSingleShot(true);
    connect(&m_batchTimer, &QTimer::timeout, this, &InotifyWatcher::deliverBatch);
}

InotifyWatcher::~InotifyWatcher()
{
    stop();
}

bool InotifyWatcher::start()
{
    stop();
    // Non-blocking, because readEvents() reads until the queue is empty and would otherwise hang
    // on its last read.
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        qCWarning(lcLibrary, "inotify unavailable for %s: %s", qUtf8Printable(m_rootPath), std::strerror(errno));
        return false;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readEvents(QString()); });
    watchTree(m_rootPath);
    return true;
}

void InotifyWatcher::stop()
{
    m_batchTimer.stop();
    m_pending.clear();
    // The notifier goes before its descriptor is closed, so it never monitors a closed or reused
    // number.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_fd >= 0)
        ::close(m_fd); // closing the instance drops all of its watches
    m_fd = -1;
    m_paths.clear();
    m_limitReached = false;
}

void InotifyWatcher::readNow(const QString &context)
{
    if (m_fd >= 0)
        readEvents(context);
}

void InotifyWatcher::readEvents(const QString &context)
{
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + offset);
            const QString name = event->len ? QFile::decodeName(event->name) : QString();
            handleEvent(event->wd, event->mask, name, context);
            // Records vary in length: len counts the name with its padding, and is 0 for an event
            // on the watched folder itself.
            offset += ssize_t(sizeof(struct inotify_event) + event->len);
        }
    }
}

void InotifyWatcher::handleEvent(int wd, quint32 mask, const QString &name, const QString &context)
{
    if (mask & IN_IGNORED) {
        m_paths.remove(wd);
        return;
    }
    FsEvent event{QString(), name, mask, context};
    // An overflow belongs to no watch, so it skips the lookup and is passed on with an empty
    // folder path.
    if (!(mask & IN_Q_OVERFLOW)) {
        const auto it = m_paths.constFind(wd);
        if (it == m_paths.constEnd())
            return; // a watch dropped while its events were still queued
        event.folderPath = it.value();
    }
    // A rename inside the tree arrives as moved-from, then moved-to: the old paths are dropped
    // first, then the folder is watched again under its new path.
    if ((mask & IN_ISDIR) && !name.isEmpty() && !isHiddenName(name)) {
        const QString path = childPath(event.folderPath, name);
        if (mask & (IN_CREATE | IN_MOVED_TO))
            watchTree(path);
        else if (mask & IN_MOVED_FROM)
            unwatchTree(path);
    }
    m_pending.append(event);
    // A running timer is not restarted, so a steady stream of events cannot postpone delivery.
    if (!m_batchTimer.isActive())
        m_batchTimer.start(m_latencyMs);
}

void InotifyWatcher::watchTree(const QString &path)
{
    // Watch first, list second: a subfolder created in between is either listed or reported as an
    // event, while the other order could miss it.
    if (!watchFolder(path))
        return;
    const QStringList names =
        QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted);
    for (const QString &name : names) {
        if (m_limitReached)
            return;
        if (!isHiddenName(name))
            watchTree(childPath(path, name));
    }
}

bool InotifyWatcher::watchFolder(const QString &path)
{
    if (m_limitReached)
        return false;
    int wd = -1;
    // Preset so that a used-up budget takes the same branch below as the kernel's own refusal.
    int err = ENOSPC;
    if (m_budget < 0 || m_paths.size() < m_budget) {
        // The root may be reached through a symbolic link; below it, as the scan does, links are not followed.
        const quint32 follow = path == m_rootPath ? 0 : IN_DONT_FOLLOW;
        wd = ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), kWatchMask | follow);
        err = errno;
    }
    if (wd >= 0) {
        m_paths.insert(wd, path);
        return true;
    }
    if (err == ENOSPC) {
        m_limitReached = true;
        qCWarning(lcLibrary, "inotify watch limit reached at %s; changes below it are seen only on Refresh",
                  qUtf8Printable(path));
    }
    return false;
}

void InotifyWatcher::unwatchTree(const QString &path)
{
    // A folder moved out of the tree keeps its watches; drop them so its events stop.
    const QString prefix = path + QLatin1Char('/');
    // The prefix ends in a slash, so unwatching "/a/b" also drops "/a/b/c" but leaves "/a/bc"
    // alone.
    for (auto it = m_paths.begin(); it != m_paths.end();) {
        if (it.value() == path || it.value().startsWith(prefix)) {
            ::inotify_rm_watch(m_fd, it.key());
            it = m_paths.erase(it);
        } else {
            ++it;
        }
    }
}

void InotifyWatcher::deliverBatch()
{
    if (m_pending.isEmpty())
        return;
    // The queue is emptied before the callback runs, so events read during the callback start a
    // new batch.
    const QList<FsEvent> batch = std::exchange(m_pending, {});
    m_onBatch(batch);
}
