/*
 * Runs an inotify watcher for one folder and reports batches holding at least one event that is
 * not our own write. Starting and stopping only post jobs to the file queue, which create or
 * delete the watcher in a shared slot. The jobs hold the slot, not this object, so they can
 * outlive it.
 */
#include "library/LibraryWatcher.h"

#include "library/OwnSidecarWrites.h"
#include "platform/InotifyWatcher.h"
#include "platform/SerialQueue.h"

#include <algorithm>

// Touched only by jobs on the file queue.
struct LibraryWatcher::Slot {
    InotifyWatcher *watcher = nullptr;

    void drop()
    {
        if (!watcher)
            return;
        // Unregistered before deletion, so the ledger keeps no dangling pointer.
        OwnSidecarWrites::instance().removeWatcher(watcher);
        delete watcher;
        watcher = nullptr;
    }
};

LibraryWatcher::LibraryWatcher(const QUrl &root, std::function<void()> onChange)
    : m_root(root), m_onChange(std::move(onChange)), m_slot(std::make_shared<Slot>())
{
}

LibraryWatcher::~LibraryWatcher()
{
    stop();
}

void LibraryWatcher::start()
{
    stop();
    m_started = true;
    const QString path = watchedFolderPath(m_root);
    ioQueue().post([slot = m_slot, path, onChange = m_onChange, budget = m_budget] {
        slot->drop();
        const auto judge = [onChange](const QList<FsEvent> &batch) {
            // Every event is judged, also after a foreign one: judging uses up what the ledger knows.
            OwnSidecarWrites &ledger = OwnSidecarWrites::instance();
            bool foreign = false;
            for (const FsEvent &event : batch)
                foreign = !ledger.isOwnEvent(event) || foreign;
            if (foreign)
                onChange();
        };
        slot->watcher = new InotifyWatcher(path, kLatencyMs, judge);
        // A negative budget leaves the watcher's own limit.
        if (budget >= 0)
            slot->watcher->setWatchBudget(budget);
        OwnSidecarWrites::instance().addWatcher(slot->watcher);
        // A failed start empties the slot; m_started stays true regardless.
        if (!slot->watcher->start())
            slot->drop();
    });
}

void LibraryWatcher::stop()
{
    if (!m_started)
        return;
    m_started = false;
    ioQueue().post([slot = m_slot] { slot->drop(); });
}
