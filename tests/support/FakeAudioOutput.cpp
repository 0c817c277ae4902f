/*
 * Stands in for a sound card by rendering only when the test calls advance(), while the engine
 * side opens, flushes and closes the output. The two sides meet in m_queued, the number of frames
 * rendered but not yet heard: open() clears it, advance() raises it up to the latency, flush()
 * discards it and rerenderQueued() rewrites it. The mutex is taken per chunk, so engine calls can
 * land between two chunks of one advance().
 */
#include "support/FakeAudioOutput.h"

#include <algorithm>

FakeAudioOutput::FakeAudioOutput(ManualClock &clock, OutputFormat format, qint64 latencyFrames)
    : m_clock(clock), m_format(format), m_latencyFrames(latencyFrames)
{
}

// The device name is recorded even when the open fails. A failing open leaves the previous
// callback and running state as they were.
std::optional<OutputError> FakeAudioOutput::open(const QString &device, AudioRenderCallback *callback)
{
    QMutexLocker lock(&m_mutex);
    m_opened.append(device);
    // The exchange clears the stored error, so one failNextOpen() fails one open.
    if (m_failNext)
        return std::exchange(m_failNext, std::nullopt);
    // The callback learns the format before advance() can see it through m_callback.
    callback->configure(m_format);
    m_callback = callback;
    m_queued = 0;
    m_running = true;
    return std::nullopt;
}

void FakeAudioOutput::close()
{
    QMutexLocker lock(&m_mutex);
    m_running = false;
    m_callback = nullptr;
}

void FakeAudioOutput::flush()
{
    // The wait happens before the mutex is taken, so advance() can keep rendering meanwhile;
    // frames it queues during the wait are discarded after the release too.
    if (m_holdFlush.load()) {
        // Waiting before no longer armed, and isFlushHeldOrArmed() reads them the other way round:
        // it never finds neither while a flush is held.
        m_flushWaiting = true;
        m_holdFlush = false;
        m_flushGate.acquire();
        m_flushWaiting = false;
    }
    QMutexLocker lock(&m_mutex);
    ++m_flushes;
    if (m_callback && m_queued > 0)
        m_callback->discardQueued(m_queued);
    m_queued = 0;
}

void FakeAudioOutput::setLostHandler(std::function<void()> handler)
{
    QMutexLocker lock(&m_mutex);
    m_onLost = std::move(handler);
}

// Asking for 1000 frames in chunks of 480 renders 480, 480 and 40. chunkFrames must be above zero,
// or the loop would never end.
void FakeAudioOutput::advance(qint64 frames, int chunkFrames)
{
    std::vector<float> chunk(std::size_t(chunkFrames) * m_format.channels);
    while (frames > 0) {
        const int count = int(std::min<qint64>(frames, chunkFrames));
        // The hook runs without the mutex, so it may wait for a thread that is itself opening,
        // flushing or closing this output.
        if (m_beforeRender)
            m_beforeRender();
        {
            QMutexLocker lock(&m_mutex);
            if (m_callback && m_running) {
                // m_queued still excludes this chunk here: it tells the callback how many unheard
                // frames lie ahead of it.
                m_callback->render(chunk.data(), count, m_queued);
                if (m_capturing)
                    m_captured.append(
                        QVector<float>(chunk.begin(), chunk.begin() + qsizetype(count) * m_format.channels));
                m_capturedFrames += count;
                // The device hears what exceeds the latency it keeps queued.
                m_queued = std::min<qint64>(m_latencyFrames, m_queued + count);
            }
        }
        // The clock moves after the render, and also when nothing is open. 480 frames at 48000 Hz
        // add 10000000 ns.
        m_clock.advanceNs(qint64(count) * 1000000000LL / m_format.sampleRate);
        frames -= count;
    }
}

bool FakeAudioOutput::rerenderQueued(RewriteLead)
{
    QMutexLocker lock(&m_mutex);
    if (!m_callback || !m_running || m_queued <= 0)
        return false;
    // What was rendered and not yet heard is written again, over the newest captured frames.
    std::vector<float> frames(std::size_t(m_queued * m_format.channels));
    const qint64 count = m_callback->rerenderRecent(frames.data(), m_queued);
    if (count <= 0)
        return false;
    if (!m_capturing)
        return true;
    // The unheard frames are the newest captured ones, so the rewrite starts `count` frames before
    // the end: 960 stereo frames are 1920 samples back.
    const qsizetype from = m_captured.size() - qsizetype(count) * m_format.channels;
    std::copy(frames.begin(), frames.begin() + qsizetype(count) * m_format.channels, m_captured.begin() + from);
    return true;
}

void FakeAudioOutput::advanceSeconds(double seconds, int chunkFrames)
{
    advance(qint64(seconds * m_format.sampleRate + 0.5), chunkFrames);
}

QVector<float> FakeAudioOutput::captured() const
{
    QMutexLocker lock(&m_mutex);
    return m_captured;
}

qint64 FakeAudioOutput::capturedFrames() const
{
    QMutexLocker lock(&m_mutex);
    return m_capturing ? m_captured.size() / m_format.channels : m_capturedFrames;
}

void FakeAudioOutput::setBeforeRender(std::function<void()> hook)
{
    m_beforeRender = std::move(hook);
}

void FakeAudioOutput::setCapturing(bool capturing)
{
    QMutexLocker lock(&m_mutex);
    m_capturing = capturing;
}

void FakeAudioOutput::holdNextFlush()
{
    m_holdFlush = true;
}

void FakeAudioOutput::releaseFlush()
{
    // The semaphore keeps the permit, so releasing before the flush arrives lets that flush pass
    // without waiting.
    m_flushGate.release();
}

void FakeAudioOutput::clearCaptured()
{
    QMutexLocker lock(&m_mutex);
    m_captured.clear();
    m_capturedFrames = 0;
}

QVector<float> FakeAudioOutput::channel(int channel, qint64 from, qint64 count) const
{
    QMutexLocker lock(&m_mutex);
    QVector<float> samples;
    const qint64 total = m_captured.size() / m_format.channels;
    // A range reaching outside the capture is cut, not padded: from -10 with count 30 yields
    // frames 0 to 19.
    for (qint64 f = std::max<qint64>(0, from); f < std::min(total, from + count); ++f)
        samples.append(m_captured.at(f * m_format.channels + channel));
    return samples;
}

void FakeAudioOutput::loseDevice()
{
    std::function<void()> handler;
    {
        QMutexLocker lock(&m_mutex);
        m_running = false;
        handler = m_onLost;
    }
    // Called on a copy with the mutex released, because a handler that calls open() or close()
    // would otherwise deadlock.
    if (handler)
        handler();
}

void FakeAudioOutput::failNextOpen(const OutputError &error)
{
    QMutexLocker lock(&m_mutex);
    m_failNext = error;
}

QStringList FakeAudioOutput::openedDevices() const
{
    QMutexLocker lock(&m_mutex);
    return m_opened;
}

int FakeAudioOutput::flushCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_flushes;
}

QList<OutputDeviceInfo> FakeOutputDevices::outputDevices()
{
    QMutexLocker lock(&m_mutex);
    return m_devices;
}

std::optional<QString> FakeOutputDevices::defaultOutputUID()
{
    QMutexLocker lock(&m_mutex);
    return m_default;
}

void FakeOutputDevices::set(const QList<OutputDeviceInfo> &devices, const std::optional<QString> &defaultUID)
{
    QMutexLocker lock(&m_mutex);
    m_devices = devices;
    m_default = defaultUID;
}
