#pragma once

#include "model/UndoManager.h"

#include <QObject>

// The application's single undo history: owns the undo manager and turns its changes into one
// observable counter, so views showing undo state refresh whenever the history changes.
class EditHistory : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qint64 revision READ revision NOTIFY revisionChanged)
public:
    explicit EditHistory(QObject *parent = nullptr);

    UndoManager *manager() const { return m_manager; }
    qint64 revision() const { return m_revision; }

Q_SIGNALS:
    void revisionChanged(qint64 revision);

private:
    // The rise happens on a later event-loop pass, not inside the undo manager's signal, so a
    // reader in the same turn as an undo still sees the old value.
    void bumpRevisionLater();
    void setRevision(qint64 revision);

    UndoManager *m_manager;
    qint64 m_revision = 0;
};
