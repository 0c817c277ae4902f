#pragma once

#include "platform/SerialQueue.h"

#include <QString>

#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

// Runs the engine's file work (opening a clip, measuring it, seeking, decoding the first blocks
// before a start) on a thread under normal scheduling (at a raised nice level where allowed), for a
// caller that waits for the result.
// The engine queue and the output run in real time under a CPU allowance that a long read or decode
// must never run into (past it the thread loses its priority, or the process is killed); while it
// waits here, the engine queue is blocked and takes no CPU time of its own.
// Thread: run() from any thread but this queue's own; the work runs on the queue, one job at a time.
class FileWorkQueue
{
public:
    explicit FileWorkQueue(const QString &label);

    // Runs `work` on the queue and hands back its result, or throws what it threw.
    template <typename Work> std::invoke_result_t<Work> run(Work &&work);
    // Starts `work` on the queue for a caller with something else to wait for meanwhile: the result
    // (or what it threw) is in the future handed back.
    template <typename Work> std::future<std::invoke_result_t<Work>> start(Work &&work);

private:
    void runAndWait(const std::function<void()> &job);
    void post(std::function<void()> job);

    SerialQueue m_queue;
};

template <typename Work> std::invoke_result_t<Work> FileWorkQueue::run(Work &&work)
{
    std::packaged_task<std::invoke_result_t<Work>()> task(std::forward<Work>(work));
    std::future<std::invoke_result_t<Work>> result = task.get_future();
    runAndWait([&task] { task(); });
    return result.get();
}

template <typename Work> std::future<std::invoke_result_t<Work>> FileWorkQueue::start(Work &&work)
{
    auto task = std::make_shared<std::packaged_task<std::invoke_result_t<Work>()>>(std::forward<Work>(work));
    std::future<std::invoke_result_t<Work>> result = task->get_future();
    post([task] { (*task)(); });
    return result;
}
