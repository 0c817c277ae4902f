#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class InotifyWatcher;

// Watches one media root for changes made by others and calls onChange once per batch of events
// (0.5 s after the batch's first event), on the file queue. Our own sidecar writes are recognised
// and ignored (OwnSidecarWrites). Owned by the store on the GUI thread; the inotify watcher itself
// lives on the file queue, where the events are read and judged in order with our writes.
class LibraryWatcher
{
public:
    static constexpr int kLatencyMs = 500;

    LibraryWatcher(const QUrl &root, std::function<void()> onChange);
    ~LibraryWatcher();
    LibraryWatcher(const LibraryWatcher &) = delete;
    LibraryWatcher &operator=(const LibraryWatcher &) = delete;

    // Starts (or restarts) watching; a failure to watch is logged and the root works without
    // automatic rescans.
    void start();
    void stop();
    bool isStarted() const { return m_started; }
    QUrl root() const { return m_root; }

    // Caps the watches of the next start() (see InotifyWatcher::setWatchBudget).
    void setWatchBudget(int maxWatches) { m_budget = maxWatches; }

private:
    struct Slot;
    QUrl m_root;
    std::function<void()> m_onChange;
    std::shared_ptr<Slot> m_slot;
    bool m_started = false;
    int m_budget = -1;
};
