/*
 * Keeps a libpulse context on a threaded main loop and lets other threads wait for it with a time
 * limit. beginConnect and ensureConnected both replace a failed context, and ensureConnected also
 * waits for the new one. State changes arrive in contextStateChanged, which runs the ready or
 * failure handler and then signals, so a thread in waitUntil checks its condition again. The
 * context and m_wasReady are shared with the main-loop thread under the loop's lock.
 */
#include "soundserver/PulseConnection.h"

#include "platform/LogCategories.h"

#include <pulse/pulseaudio.h>

#include <chrono>

namespace {

struct WakeAt {
    pa_threaded_mainloop *loop;
};

void wakeOnTimer(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata)
{
    pa_threaded_mainloop_signal(static_cast<WakeAt *>(userdata)->loop, 0);
}

} // namespace

PulseConnection::PulseConnection(const char *clientName) : m_clientName(QString::fromUtf8(clientName))
{
    m_loop = pa_threaded_mainloop_new();
    if (m_loop) {
        pa_threaded_mainloop_set_name(m_loop, "bellwick-pulse");
        // A null m_loop records that the client could not start; beginConnect and ensureConnected
        // then fail at once.
        if (pa_threaded_mainloop_start(m_loop) < 0) {
            pa_threaded_mainloop_free(m_loop);
            m_loop = nullptr;
        }
    }
}

PulseConnection::~PulseConnection()
{
    if (!m_loop)
        return;
    {
        // The lock must be released before the stop below, which waits for the main-loop thread to
        // end, and that thread needs the lock to get there.
        Locker lock(*this);
        dropContext();
    }
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

PulseConnection::Locker::Locker(PulseConnection &connection) : m_loop(connection.m_loop)
{
    // libpulse forbids taking this lock on its main-loop thread, so the ready and failure
    // handlers, which already run with it held, must not create a Locker.
    if (m_loop)
        pa_threaded_mainloop_lock(m_loop);
}

PulseConnection::Locker::~Locker()
{
    if (m_loop)
        pa_threaded_mainloop_unlock(m_loop);
}

void PulseConnection::dropContext()
{
    if (!m_context)
        return;
    // Disconnecting changes the state, and with the callback still set that would be reported as a
    // lost connection.
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
    m_wasReady = false;
}

bool PulseConnection::isReady() const
{
    return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

void PulseConnection::signal()
{
    pa_threaded_mainloop_signal(m_loop, 0);
}

void PulseConnection::contextStateChanged(pa_context *context, void *self)
{
    auto *connection = static_cast<PulseConnection *>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    // m_wasReady makes the ready handler run once per context, and keeps a connect that never got
    // ready from calling the failure handler.
    if (state == PA_CONTEXT_READY && !connection->m_wasReady) {
        connection->m_wasReady = true;
        if (connection->m_onReady)
            connection->m_onReady();
    } else if (!PA_CONTEXT_IS_GOOD(state) && connection->m_wasReady) {
        connection->m_wasReady = false;
        qCWarning(lcAudio) << "sound server connection lost" << pa_strerror(pa_context_errno(context));
        if (connection->m_onFailure)
            connection->m_onFailure();
    }
    // Comes after the handlers, so requests made by the ready handler are already issued when
    // ensureConnected returns.
    connection->signal();
}

bool PulseConnection::beginConnect()
{
    if (!m_loop)
        return false;
    Locker lock(*this);
    if (m_context && PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
        return true;
    // A failed context cannot be connected again, so a new one is made.
    dropContext();
    const QByteArray name = m_clientName.toUtf8();
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), name.constData());
    if (!m_context)
        return false;
    pa_context_set_state_callback(m_context, &PulseConnection::contextStateChanged, this);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        dropContext();
        return false;
    }
    return true;
}

bool PulseConnection::ensureConnected(int timeoutMs, int *errorCode, QString *error)
{
    auto failWith = [&](int code, const QString &text) {
        if (errorCode)
            *errorCode = code;
        if (error)
            *error = text;
        return false;
    };
    if (!m_loop)
        return failWith(PA_ERR_INTERNAL, QStringLiteral("The sound server's client could not start."));
    Locker lock(*this);
    if (isReady())
        return true;
    if (m_context && !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
        dropContext();
    if (!m_context) {
        const QByteArray name = m_clientName.toUtf8();
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), name.constData());
        if (!m_context)
            return failWith(PA_ERR_INTERNAL, QStringLiteral("The sound server's client could not start."));
        pa_context_set_state_callback(m_context, &PulseConnection::contextStateChanged, this);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            const int code = pa_context_errno(m_context);
            dropContext();
            return failWith(code, QStringLiteral("No sound server is running (%1).").arg(QString::fromUtf8(pa_strerror(code))));
        }
    }
    waitUntil([this] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)) || isReady(); }, timeoutMs);
    if (isReady())
        return true;
    // A state that is still good means time ran out; otherwise the context holds its own error,
    // which must be read before it is dropped.
    const int code = PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)) ? PA_ERR_TIMEOUT : pa_context_errno(m_context);
    dropContext();
    return failWith(code, QStringLiteral("No sound server is running (%1).").arg(QString::fromUtf8(pa_strerror(code))));
}

bool PulseConnection::waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    // Fixed once, so early wake-ups do not extend the wait: with 1000 ms, a signal after 300 ms
    // leaves 700.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
    WakeAt wake{m_loop};
    while (!done()) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return false;
        // A timer on the loop bounds the wait; any callback's signal ends it sooner.
        timeval when{};
        pa_timeval_add(pa_gettimeofday(&when),
                       pa_usec_t(std::chrono::duration_cast<std::chrono::microseconds>(left).count()));
        pa_time_event *timer = api->time_new(api, &when, &wakeOnTimer, &wake);
        // Gives up the lock while waiting, so callbacks can run, and holds it again on return.
        pa_threaded_mainloop_wait(m_loop);
        api->time_free(timer);
    }
    return true;
}

bool PulseConnection::waitForOperation(pa_operation *operation, int timeoutMs)
{
    if (!operation)
        return false;
    pa_operation_set_state_callback(
        operation, [](pa_operation *, void *loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0); },
        m_loop);
    // A cancelled operation counts as finished too, so true does not prove that a reply came.
    const bool finished =
        waitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, timeoutMs);
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    // Keeps a late reply from writing to the caller's data after this returns, such as the query
    // on pulseServerIsPipeWire's stack.
    if (!finished)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return finished;
}
