#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

// A serial work queue: one thread with its own event loop runs posted jobs one at a time, in order.
// Stands in for a serial dispatch queue; results go back to the GUI thread with postToGui().
class SerialQueue
{
public:
    explicit SerialQueue(const QString &label);
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    QString label() const { return m_label; }
    // The object that lives on the queue's thread; usable as a context for queued calls and timers.
    QObject *context() const { return m_context; }
    QThread *thread() const { return m_thread; }
    bool isCurrent() const { return QThread::currentThread() == m_thread; }

    void post(std::function<void()> job);
    // Runs the job on the queue and waits for it; must not be called from the queue itself.
    void runAndWait(std::function<void()> job);
    // Waits for every job posted before this call; false when the timeout passed first.
    bool drain(int timeoutMs = -1);
    // Lets the job under way finish, however long it takes, drops the rest and ends the thread.
    // For a queue that lives as long as the process: called as the application object goes away, so
    // that no job still runs while the process's static objects are destroyed. A job cut off there
    // would lose the write it was making.
    void finishForExit();

private:
    QString m_label;
    QThread *m_thread = nullptr;
    QObject *m_context = nullptr;
    std::atomic<bool> m_finished{false};
};

// The library's one file queue, created on first use and kept for the life of the process; its
// thread ends when the application object is destroyed.
SerialQueue &ioQueue();

// Queues a job onto the GUI (application) thread.
void postToGui(std::function<void()> job);
// Queues a job onto the thread of the given context object; dropped if the object is gone.
void postTo(QObject *context, std::function<void()> job);
