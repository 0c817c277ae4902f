#pragma once

#include "engine/AudioRenderer.h"
#include "engine/WakeSignal.h"

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class PlaybackSource;

// Keeps the read-ahead rings full and carries the audio thread's reports onwards.
// Thread: its own thread. It is the only producer of every source handed to it, until the source is
// cancelled; it takes segment completions and underrun counts from the renderer and hands them to
// the completion handler (on this thread). add(), sync() and the handlers' setters are called from the
// engine queue; wake() from anywhere, the audio thread included.
class DecodeWorker
{
public:
    using CompletionHandler = std::function<void(const SegmentCompletion &)>;

    DecodeWorker(AudioRenderer &renderer, WakeSignal &wake);
    ~DecodeWorker();
    DecodeWorker(const DecodeWorker &) = delete;
    DecodeWorker &operator=(const DecodeWorker &) = delete;

    void setCompletionHandler(CompletionHandler handler);
    void add(PlaybackSource *source);
    void wake() { m_wake.notify(); }
    // Waits until the worker has passed on every completion reported before this call.
    bool sync(int timeoutMs);
    // Waits until the worker has found every ring full, or every source decoded to its end, in a
    // pass that began after this call (tests and measurements: rendering then cannot run dry).
    bool waitUntilIdle(int timeoutMs);

private:
    void run();
    // Asks the worker for a new pass and waits until `passedTicket` (guarded by m_mutex) reaches it.
    bool waitForPass(int timeoutMs, const quint64 &passedTicket);
    void adoptIncoming();
    void passOnCompletions();
    void reportUnderruns();
    bool fillSources();

    AudioRenderer &m_renderer;
    WakeSignal &m_wake;
    std::mutex m_mutex;
    std::condition_variable m_synced;
    std::vector<PlaybackSource *> m_incoming;
    CompletionHandler m_onCompletion;
    quint64 m_syncRequested = 0;
    quint64 m_syncDone = 0;
    quint64 m_idleDone = 0;
    bool m_quit = false;
    std::vector<PlaybackSource *> m_active; // worker thread only
    qint64 m_underrunFrames = 0;
    std::chrono::steady_clock::time_point m_underrunLoggedAt;
    std::thread m_thread;
};
