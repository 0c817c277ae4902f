#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QSemaphore>

#include <memory>

SerialQueue::SerialQueue(const QString &label) : m_label(label)
{
    m_thread = new QThread;
    m_thread->setObjectName(label);
    m_context = new QObject;
    m_context->moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread->start();
}

SerialQueue::~SerialQueue()
{
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

void SerialQueue::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(m_context, std::move(job), Qt::QueuedConnection);
}

void SerialQueue::runAndWait(std::function<void()> job)
{
    Q_ASSERT(!isCurrent());
    QMetaObject::invokeMethod(m_context, std::move(job), Qt::BlockingQueuedConnection);
}

bool SerialQueue::drain(int timeoutMs)
{
    auto done = std::make_shared<QSemaphore>(0);
    post([done] { done->release(); });
    return done->tryAcquire(1, timeoutMs < 0 ? -1 : timeoutMs);
}

SerialQueue &ioQueue()
{
    // Deliberately leaked: the queue lives for the whole process, and a static destructor would
    // run after QCoreApplication is gone.
    static SerialQueue *queue = new SerialQueue(QStringLiteral("ai.pindrove.bellwick.io"));
    return *queue;
}

void postToGui(std::function<void()> job)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(job), Qt::QueuedConnection);
}

void postTo(QObject *context, std::function<void()> job)
{
    QMetaObject::invokeMethod(context, std::move(job), Qt::QueuedConnection);
}
