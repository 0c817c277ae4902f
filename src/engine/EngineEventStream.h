#pragma once

#include "engine/EngineTypes.h"

#include <QList>
#include <QMutex>
#include <QObject>

// The engine's unbounded event stream. The engine queue yields; the reader takes events in order,
// and events yielded before anyone reads are kept. `available` fires (from the yielding thread) after
// each yield; connect it queued, or automatically from a QObject on the reader's thread.
// The stream is never finished.
class EngineEventStream : public QObject {
    Q_OBJECT
public:
    explicit EngineEventStream(QObject *parent = nullptr);

    void yield(const EngineEvent &event);
    QList<EngineEvent> takeAll();

Q_SIGNALS:
    void available();

private:
    QMutex m_mutex;
    QList<EngineEvent> m_pending;
};
