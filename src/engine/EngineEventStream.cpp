/*
 * Queues events under a mutex and signals after unlocking, so a directly connected slot can call
 * takeAll() without deadlock.
 */
#include "engine/EngineEventStream.h"

EngineEventStream::EngineEventStream(QObject *parent) : QObject(parent) {}

void EngineEventStream::yield(const EngineEvent &event)
{
    {
        QMutexLocker lock(&m_mutex);
        m_pending.append(event);
    }
    Q_EMIT available();
}

QList<EngineEvent> EngineEventStream::takeAll()
{
    QMutexLocker lock(&m_mutex);
    return std::exchange(m_pending, {});
}
