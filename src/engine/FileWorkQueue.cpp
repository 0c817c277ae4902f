#include "engine/FileWorkQueue.h"

#include "platform/LogCategories.h"
#include "platform/RealtimeScheduling.h"

FileWorkQueue::FileWorkQueue(const QString &label) : m_queue(label)
{
    // A GO waits for this thread: a busy machine must not delay it, yet it stays out of real time.
    m_queue.post([label] { qCInfo(lcAudio).noquote() << label << "runs at" << raiseCurrentThreadNice(); });
}

void FileWorkQueue::runAndWait(const std::function<void()> &job)
{
    m_queue.runAndWait(job);
}

void FileWorkQueue::post(std::function<void()> job)
{
    m_queue.post(std::move(job));
}
