#pragma once

#include <QCoroTask>
#include <QTest>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

// Runs a task to its end under the test's event loop and keeps its value or the exception it threw.
template <typename T> struct TaskOutcome {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool finished = false;

    // The thrown exception as E, or nullptr.
    template <typename E> const E *errorAs() const
    {
        if (!error)
            return nullptr;
        try {
            std::rethrow_exception(error);
        } catch (const E &e) {
            static thread_local std::optional<E> kept;
            kept.reset();
            kept.emplace(e);
            return &*kept;
        } catch (...) {
        }
        return nullptr;
    }
};

namespace fake_transcription_detail
{
template <typename T> QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value = true;
        } else {
            outcome->value = co_await std::move(task);
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finished = true;
}
} // namespace fake_transcription_detail

// Starts the task and returns its outcome, filled in when the task ends.
template <typename T> std::shared_ptr<TaskOutcome<T>> startTask(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<TaskOutcome<T>>();
    fake_transcription_detail::drive(std::move(task), outcome);
    return outcome;
}

// Runs the task to its end (or the timeout) and returns its outcome.
template <typename T> TaskOutcome<T> awaitTask(QCoro::Task<T> task, int timeoutMs = 60000)
{
    const auto outcome = startTask(std::move(task));
    (void)QTest::qWaitFor([&] { return outcome->finished; }, timeoutMs);
    return *outcome;
}
