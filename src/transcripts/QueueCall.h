#pragma once

#include "platform/SerialQueue.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

// `auto call = QueueCall(queue, home, job); co_await call;` runs job on the serial queue and resumes
// the awaiting coroutine on home's thread with the job's value, rethrowing what the job threw. When
// home is gone before the job ends, the coroutine is never resumed (its owner is gone too). The call
// is kept in a named variable because GCC 12 may destroy temporaries made inside a co_await
// expression twice.
template <typename F> class QueueCall
{
    using R = std::invoke_result_t<F>;
    using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;

    struct State {
        explicit State(F j) : job(std::move(j)) {}
        F job;
        std::optional<Stored> value;
        std::exception_ptr error;
    };

public:
    QueueCall(SerialQueue &queue, QObject *home, F job)
        : m_queue(&queue), m_home(home), m_state(std::make_shared<State>(std::move(job)))
    {
    }

    bool await_ready() const { return false; }

    void await_suspend(std::coroutine_handle<> waiting)
    {
        m_queue->post([state = m_state, home = m_home, waiting] {
            try {
                if constexpr (std::is_void_v<R>) {
                    state->job();
                    state->value = true;
                } else {
                    state->value = state->job();
                }
            } catch (...) {
                state->error = std::current_exception();
            }
            if (home)
                QMetaObject::invokeMethod(
                    home.data(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
        });
    }

    R await_resume()
    {
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        if constexpr (!std::is_void_v<R>)
            return std::move(*m_state->value);
    }

private:
    SerialQueue *m_queue;
    QPointer<QObject> m_home;
    std::shared_ptr<State> m_state;
};
