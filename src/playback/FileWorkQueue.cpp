/*
 * Hands each job to m_queue, built with the given label, and returns when that call does.
 */
#include "playback/FileWorkQueue.h"

FileWorkQueue::FileWorkQueue(const QString &label) : m_queue(label)
{
}

void FileWorkQueue::runAndWait(const std::function<void()> &job)
{
    m_queue.runAndWait(job);
}
