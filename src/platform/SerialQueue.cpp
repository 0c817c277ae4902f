#include "platform/SerialQueue.h"

#include "platform/LogCategories.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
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
    if (m_finished.load())
        return; // the process is ending: the thread and its context are gone
    QMetaObject::invokeMethod(m_context, std::move(job), Qt::QueuedConnection);
}

void SerialQueue::runAndWait(std::function<void()> job)
{
    Q_ASSERT(!isCurrent());
    if (m_finished.load())
        return;
    QMetaObject::invokeMethod(m_context, std::move(job), Qt::BlockingQueuedConnection);
}

bool SerialQueue::drain(int timeoutMs)
{
    if (m_finished.load())
        return false;
    auto done = std::make_shared<QSemaphore>(0);
    post([done] { done->release(); });
    return done->tryAcquire(1, timeoutMs < 0 ? -1 : timeoutMs);
}

void SerialQueue::finishForExit()
{
    m_finished.store(true);
    m_thread->quit();
    // A scan of a large root or a cloud download may well run for longer than any allowance; the
    // process waits, saying in the log what it waits for.
    constexpr int kExitNoticeMs = 5000;
    while (!m_thread->wait(QDeadlineTimer(kExitNoticeMs)))
        qCWarning(lcLibrary) << "Still waiting at exit for the job under way on" << m_label;
}

SerialQueue &ioQueue()
{
    // Deliberately leaked: the queue lives for the whole process, and a static destructor would
    // run after QCoreApplication is gone. Its thread ends with the application object.
    static SerialQueue *queue = [] {
        auto *created = new SerialQueue(QStringLiteral("ai.pindrove.bellwick.io"));
        // A job still running while the statics it uses are destroyed corrupts memory: the thread
        // ends with the application object, while everything still exists.
        qAddPostRoutine([] { ioQueue().finishForExit(); });
        return created;
    }();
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
