#pragma once

#include "engine/EngineTypes.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QString>

#include <coroutine>
#include <exception>
#include <optional>

// What a command task holds after awaiting one engine call: the value (or, for a call without one,
// that it completed), or the failure's description. A call that was cancelled and skipped has neither.
template <typename T> struct EngineResult {
    std::optional<T> value;
    std::optional<QString> error;
    bool ok() const { return value.has_value(); }
};

template <> struct EngineResult<void> {
    bool completed = false;
    std::optional<QString> error;
    bool ok() const { return completed; }
};

// `EngineCall call(engine.pause(f)); co_await call;` suspends a command task until the engine's queue has
// run the job, and resumes it on the GUI thread, never throwing: engine failures become EngineResult::error.
// Awaited objects are named locals, never awaited inside a conditional: g++ 12 mis-destroys co_await temporaries.
template <typename T> class EngineCall
{
public:
    explicit EngineCall(QFuture<T> future) : m_future(std::move(future)) {}

    bool await_ready() const { return m_future.isFinished(); }

    void await_suspend(std::coroutine_handle<> waiting)
    {
        // Created on the GUI thread, so the watcher's signal (and the resumption) arrive there.
        auto *watcher = new QFutureWatcher<T>();
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, waiting] {
            watcher->deleteLater();
            waiting.resume();
        });
        watcher->setFuture(m_future);
    }

    EngineResult<T> await_resume()
    {
        EngineResult<T> result;
        try {
            if constexpr (std::is_void_v<T>) {
                m_future.waitForFinished(); // rethrows the engine's failure
                result.completed = !m_future.isCanceled();
            } else if (m_future.resultCount() > 0) {
                result.value = m_future.result();
            } else {
                m_future.waitForFinished();
            }
        } catch (const AudioEngineError &error) {
            result.error = error.description();
        } catch (const std::exception &error) {
            result.error = QString::fromUtf8(error.what());
        } catch (...) {
            result.error = QStringLiteral("Unknown error");
        }
        return result;
    }

private:
    QFuture<T> m_future;
};
