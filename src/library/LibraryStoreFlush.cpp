// Dirty tracking and the sidecar flush: edits mark their folder dirty at once and reach the disk
// 0.5 s after the last edit of a burst, or at once when some file operation forces the flush.
#include "library/LibraryStore.h"

#include "library/FileWorkCancel.h"
#include "library/ScanWorker.h"
#include "library/SidecarFlush.h"
#include "platform/LogCategories.h"
#include "platform/SerialQueue.h"

#include <QThread>

void LibraryStore::commitSidecarEdit(const LibraryNode &node)
{
    const qsizetype index = [&] {
        for (qsizetype i = 0; i < m_roots.size(); ++i) {
            if (owns(m_roots[i].id, node.relPath))
                return i;
        }
        return qsizetype(-1);
    }();
    if (index < 0)
        return;
    const QUuid id = m_roots[index].id;
    if (m_roots[index].node) {
        m_roots[index].node->replaceNode(node.relPath, node);
        Q_EMIT rootsChanged();
    }
    m_revisions[id] = m_revisions.value(id, 0) + 1;
    markFolderDirty(node.relPath);
}

void LibraryStore::markFolderDirty(const QString &relPath)
{
    // What the tree holds for a folder that could not be read is not what is on disk: writing it
    // would replace the operator's playlist with a guess.
    if (m_unreadFolders.contains(relPath)) {
        reportUnsavedFolder(relPath);
        return;
    }
    QSet<QString> dirty = m_dirtyFolders;
    dirty.insert(relPath);
    setDirtyFolders(dirty);
    // A new debounce task replaces the pending one: one flush, 0.5 s after the last edit.
    m_flushTimer.start(kFlushDebounceMs);
    ++m_flushTask;
    Q_EMIT flushTaskChanged();
}

void LibraryStore::cancelFlushTask()
{
    m_flushTimer.stop();
}

bool LibraryStore::isHeldBack(const QString &relPath) const
{
    for (const QUuid &id : m_awayRoots) {
        if (owns(id, relPath))
            return true;
    }
    return false;
}

void LibraryStore::flushDirtyFolders(bool force)
{
    // Folders of an unavailable root wait, dirty, for their folder to come back.
    QSet<QString> taken;
    QSet<QString> held;
    for (const QString &path : std::as_const(m_dirtyFolders)) {
        if (m_unreadFolders.contains(path))
            continue;
        (isHeldBack(path) ? held : taken).insert(path);
    }
    const QList<LibraryNode> snapshot = taken.isEmpty() ? QList<LibraryNode>() : allNodes();
    setDirtyFolders(held);
    ioQueue().post([taken, snapshot, force, store = QPointer<LibraryStore>(this)] {
        const auto pause = [] { QThread::msleep(kFlushPauseMs); };
        const SidecarFlushOutcome outcome = writeDirtySidecars(taken, snapshot, force, pause);
        if (outcome.written.isEmpty() && outcome.failed.isEmpty())
            return;
        postToGui([store, outcome] {
            if (!store)
                return;
            for (const QString &path : outcome.written)
                store->m_failingFolders.remove(path);
            for (const QString &path : outcome.failed)
                store->sidecarWriteFailed(path);
        });
    });
}

void LibraryStore::reportUnsavedFolder(const QString &relPath)
{
    if (m_failingFolders.contains(relPath))
        return;
    m_failingFolders.insert(relPath);
    setBanner(kSidecarSaveFailedText);
}

void LibraryStore::sidecarWriteFailed(const QString &relPath)
{
    reportUnsavedFolder(relPath);
    if (node(relPath)) {
        QSet<QString> dirty = m_dirtyFolders;
        dirty.insert(relPath);
        setDirtyFolders(dirty);
    }
}

bool LibraryStore::flushNow()
{
    FileWorkCancel::cancelAll();
    cancelFlushTask();
    flushDirtyFolders(true);
    ioQueue().drain();
    for (const QString &path : std::as_const(m_dirtyFolders))
        qCCritical(lcLibrary, "sidecar not written at quit: its media folder is unavailable (%s)",
                   qUtf8Printable(path));
    return true;
}
