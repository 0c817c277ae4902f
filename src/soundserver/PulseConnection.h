#pragma once

#include <QString>

#include <functional>

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;

// One connection to the sound server, on libpulse's threaded main loop (its own thread). Never starts
// a server; every wait is bounded, so an absent or hung server gives an error, not a hang.
// Thread: any thread may call it; calls that touch libpulse objects take the main-loop lock (Locker),
// and libpulse's callbacks run on the main-loop thread with the lock held.
class PulseConnection {
public:
    explicit PulseConnection(const char *clientName);
    ~PulseConnection();
    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    class Locker {
    public:
        explicit Locker(PulseConnection &connection);
        ~Locker();
        Locker(const Locker &) = delete;
        Locker &operator=(const Locker &) = delete;

    private:
        pa_threaded_mainloop *m_loop;
    };

    // Connects unless connected (lock NOT held by the caller). False, with the libpulse error code and
    // a description, when no server answers within the timeout.
    bool ensureConnected(int timeoutMs, int *errorCode, QString *error);
    // Starts connecting unless connected or connecting (lock NOT held); does not wait. False when the
    // attempt could not even start.
    bool beginConnect();
    // With the lock held.
    bool isReady() const;
    pa_context *context() const { return m_context; }
    pa_threaded_mainloop *mainloop() const { return m_loop; }
    // With the lock held: waits until `done` holds or the timeout passes; true when it holds.
    bool waitUntil(const std::function<bool()> &done, int timeoutMs);
    // With the lock held: waits for an operation to finish (and releases it).
    bool waitForOperation(pa_operation *operation, int timeoutMs);
    // With the lock held, from any libpulse callback: wakes the waiters.
    void signal();
    // Called on the main-loop thread when the connection fails after it was ready.
    void setFailureHandler(std::function<void()> handler) { m_onFailure = std::move(handler); }
    // Called on the main-loop thread when the context is ready (to subscribe, for example).
    void setReadyHandler(std::function<void()> handler) { m_onReady = std::move(handler); }

private:
    static void contextStateChanged(pa_context *context, void *self);
    void dropContext();

    QString m_clientName;
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    bool m_wasReady = false;
    std::function<void()> m_onFailure;
    std::function<void()> m_onReady;
};
