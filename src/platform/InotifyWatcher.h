#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QSocketNotifier;

// One file-system change seen below a watched tree.
struct FsEvent {
    QString folderPath; // the watched folder the event happened in; empty for a queue overflow
    QString name;       // the entry's name; empty for an event on the folder itself
    quint32 mask = 0;   // inotify event bits
    // Set by readNow(): what the caller was doing when the event was read.
    QString context;

    bool isOverflow() const;
    bool isDirectory() const;
};

// Watches every folder of a tree with inotify (folders created or moved in later included; hidden
// folders are skipped, as the scan skips them) and hands the events over in batches, each batch
// `latencyMs` after its first event. Confined to the thread that creates it: the notifier, the
// timer and the callback all run there.
class InotifyWatcher : public QObject
{
    Q_OBJECT
public:
    using BatchHandler = std::function<void(const QList<FsEvent> &)>;

    InotifyWatcher(const QString &rootPath, int latencyMs, BatchHandler onBatch, QObject *parent = nullptr);
    ~InotifyWatcher() override;

    // Opens the inotify instance and watches the tree. False when inotify is unavailable (logged);
    // running out of watches is logged and the folders watched so far stay watched.
    bool start();
    void stop();
    bool isRunning() const { return m_fd >= 0; }

    // Reads the events queued so far right away, tagging them with context. A writer calls it
    // right after its own write so that the events of that write carry its mark.
    void readNow(const QString &context);

    QString rootPath() const { return m_rootPath; }
    int watchCount() const { return int(m_paths.size()); }
    bool watchLimitReached() const { return m_limitReached; }
    // Caps the number of watches below the kernel's limit, so the out-of-watches path can be
    // exercised without changing the system's settings.
    void setWatchBudget(int maxWatches) { m_budget = maxWatches; }

private:
    void readEvents(const QString &context);
    void handleEvent(int wd, quint32 mask, const QString &name, const QString &context);
    void watchTree(const QString &path);
    bool watchFolder(const QString &path);
    void unwatchTree(const QString &path);
    void deliverBatch();

    QString m_rootPath;
    int m_latencyMs;
    BatchHandler m_onBatch;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QHash<int, QString> m_paths; // watch descriptor -> folder path
    QList<FsEvent> m_pending;
    QTimer m_batchTimer;
    int m_budget = -1;
    bool m_limitReached = false;
};
