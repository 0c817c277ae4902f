#include "engine/DecodeWorker.h"

#include "engine/PlaybackSource.h"
#include "platform/LogCategories.h"
#include "platform/RealtimeScheduling.h"

#include <pthread.h>

#include <algorithm>

namespace
{
// With every ring full the worker sleeps until the renderer, the engine or a new source wakes it;
// the timeout only keeps the log of demotions and underruns moving.
constexpr int kIdleWaitMs = 1000;
constexpr int kBlocksPerTurn = 8; // per source, so completions and cancellations are seen often
} // namespace

DecodeWorker::DecodeWorker(AudioRenderer &renderer, WakeSignal &wake) : m_renderer(renderer), m_wake(wake)
{
    m_thread = std::thread([this] { run(); });
    pthread_setname_np(m_thread.native_handle(), "bellwick-decode");
}

DecodeWorker::~DecodeWorker()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify();
    m_thread.join();
    for (PlaybackSource *source : m_active)
        source->workerDone.store(true, std::memory_order_release);
}

void DecodeWorker::setCompletionHandler(CompletionHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_onCompletion = std::move(handler);
}

void DecodeWorker::add(PlaybackSource *source)
{
    source->handedToWorker.store(true, std::memory_order_release);
    {
        std::lock_guard lock(m_mutex);
        m_incoming.push_back(source);
    }
    m_wake.notify();
}

bool DecodeWorker::sync(int timeoutMs)
{
    return waitForPass(timeoutMs, m_syncDone);
}

bool DecodeWorker::waitUntilIdle(int timeoutMs)
{
    return waitForPass(timeoutMs, m_idleDone);
}

bool DecodeWorker::waitForPass(int timeoutMs, const quint64 &passedTicket)
{
    std::unique_lock lock(m_mutex);
    const quint64 ticket = ++m_syncRequested;
    lock.unlock();
    m_wake.notify();
    lock.lock();
    return m_synced.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return passedTicket >= ticket; });
}

void DecodeWorker::run()
{
    // Never real time: decoding reads files, and a slow read or a long decode must never run into
    // the real-time CPU limit. But raised above the machine's ordinary work: a fresh schedule (a GO,
    // a seek, the sound going on on another device) starts with only a few blocks decoded, and a
    // busy machine must not keep this thread waiting longer than they last.
    qCInfo(lcAudio).noquote() << "decode thread runs at" << raiseCurrentThreadNice();
    for (;;) {
        quint64 syncTicket = 0;
        {
            std::lock_guard lock(m_mutex);
            if (m_quit)
                return;
            syncTicket = m_syncRequested;
        }
        adoptIncoming();
        passOnCompletions();
        reportUnderruns();
        const bool busy = fillSources();
        passOnCompletions();
        {
            std::lock_guard lock(m_mutex);
            m_syncDone = syncTicket;
            if (!busy)
                m_idleDone = syncTicket;
        }
        m_synced.notify_all();
        if (!busy)
            m_wake.wait(kIdleWaitMs);
    }
}

void DecodeWorker::adoptIncoming()
{
    std::lock_guard lock(m_mutex);
    m_active.insert(m_active.end(), m_incoming.begin(), m_incoming.end());
    m_incoming.clear();
}

void DecodeWorker::passOnCompletions()
{
    CompletionHandler handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_onCompletion;
    }
    SegmentCompletion completion;
    while (m_renderer.takeCompletion(completion)) {
        if (handler)
            handler(completion);
    }
}

void DecodeWorker::reportUnderruns()
{
    if (const int demoted = takeRealtimeDemotions(); demoted > 0)
        qCWarning(lcAudio) << demoted
                           << "real-time audio thread(s) ran past the CPU allowance without a break and now "
                              "run at normal priority";
    // Summed and logged at most once a second: a stalled disk would otherwise flood the log.
    m_underrunFrames += m_renderer.takeUnderrunFrames();
    const auto now = std::chrono::steady_clock::now();
    if (m_underrunFrames > 0 && now - m_underrunLoggedAt >= std::chrono::seconds(1)) {
        qCWarning(lcAudio, "audio underrun: %lld frames of silence", static_cast<long long>(m_underrunFrames));
        m_underrunFrames = 0;
        m_underrunLoggedAt = now;
    }
}

bool DecodeWorker::fillSources()
{
    bool busy = false;
    for (auto it = m_active.begin(); it != m_active.end();) {
        PlaybackSource *source = *it;
        if (source->isCancelled()) {
            source->workerDone.store(true, std::memory_order_release);
            it = m_active.erase(it);
            continue;
        }
        if (source->wantsFill()) {
            source->fill(kBlocksPerTurn);
            busy = busy || source->wantsFill();
        }
        ++it;
    }
    return busy;
}
