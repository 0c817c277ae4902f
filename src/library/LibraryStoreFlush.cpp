// Dirty tracking and the sidecar flush: edits mark their folder dirty at once and reach the disk
// 0.5 s after the last edit of a burst, or at once when some file operation forces the flush.
#include "library/LibraryStore.h"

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

void LibraryStore::flushDirtyFolders(bool force)
{
    const QList<LibraryNode> snapshot = allNodes();
    const QSet<QString> taken = m_dirtyFolders;
    setDirtyFolders({});
    ioQueue().post([taken, snapshot, force, store = QPointer<LibraryStore>(this)] {
        const auto onFailure = [store](const QString &relPath) {
            postToGui([store, relPath] {
                if (store)
                    store->sidecarWriteFailed(relPath);
            });
        };
        const auto pause = [] { QThread::msleep(kFlushPauseMs); };
        writeDirtySidecars(taken, snapshot, force, onFailure, pause);
    });
}

void LibraryStore::sidecarWriteFailed(const QString &relPath)
{
    setBanner(kSidecarSaveFailedText);
    if (node(relPath)) {
        QSet<QString> dirty = m_dirtyFolders;
        dirty.insert(relPath);
        setDirtyFolders(dirty);
    }
}

bool LibraryStore::flushNow()
{
    cancelFlushTask();
    flushDirtyFolders(true);
    if (ioQueue().drain(m_flushNowTimeoutMs))
        return true;
    qCCritical(lcLibrary, "flush at quit gave up after %d ms: the file queue is busy", m_flushNowTimeoutMs);
    return false;
}
