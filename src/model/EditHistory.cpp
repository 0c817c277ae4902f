#include "model/EditHistory.h"

EditHistory::EditHistory(QObject *parent) : QObject(parent), m_manager(new UndoManager(this))
{
    connect(m_manager, &UndoManager::didCloseUndoGroup, this, &EditHistory::bumpRevisionLater);
    connect(m_manager, &UndoManager::didUndoChange, this, &EditHistory::bumpRevisionLater);
    connect(m_manager, &UndoManager::didRedoChange, this, &EditHistory::bumpRevisionLater);
}

void EditHistory::bumpRevisionLater()
{
    // Bound to this object, so a rise still queued when the history is destroyed is dropped.
    QMetaObject::invokeMethod(
        this, [this] { setRevision(m_revision + 1); }, Qt::QueuedConnection);
}

void EditHistory::setRevision(qint64 revision)
{
    if (revision == m_revision)
        return;
    m_revision = revision;
    Q_EMIT revisionChanged(m_revision);
}
