#include "support/PipeWireCapture.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace
{
constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kFrameBytes = int(sizeof(float)) * kChannels;

// Cycles, in this process so far, that the graph played silent right after sound and ran late in.
std::atomic<int> lateSilentCycles{0};

int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool allSilent(const float *samples, qint64 frames)
{
    return std::all_of(samples, samples + frames * kChannels, [](float sample) { return sample == 0.0f; });
}
} // namespace

struct PipeWireCapture::State {
    pw_thread_loop *loop = nullptr;
    pw_stream *stream = nullptr;
    bool streaming = false;
    QString error;

    // The data thread only copies into this ring (nothing there may wait or allocate, or the graph
    // itself runs late); a plain thread drains it into `pending`.
    static constexpr qint64 kRingFrames = 2 * kRate;
    std::unique_ptr<float[]> ring{new float[std::size_t(kRingFrames * kChannels)]};
    std::atomic<qint64> written{0}; // frames, ever
    std::atomic<qint64> drained{0}; // frames, ever
    std::thread drainer;
    std::atomic<bool> draining{false};

    // Data thread only.
    bool raised = false;
    uint64_t lastTicks = 0;
    qint64 lastFrames = 0;
    bool lastCycleSounded = false;
    static constexpr int kMaxLosses = 4096;
    std::array<qint64, kMaxLosses> losses{};
    std::atomic<int> lossCount{0};

    // Where each cycle's frames begin in the recording and when the graph began that cycle. Written
    // by the process call alone; read up to `stampCount`.
    struct Stamp {
        qint64 firstFrame = 0;
        qint64 frames = 0;
        int64_t cycleNs = 0;
    };
    static constexpr int kMaxStamps = 1 << 16; // over five minutes of 256-frame cycles
    std::unique_ptr<Stamp[]> stamps{new Stamp[kMaxStamps]};
    std::atomic<int> stampCount{0};

    mutable QMutex mutex; // guards `pending`
    QByteArray pending;

    static void process(void *data);
    static void stateChanged(void *data, pw_stream_state, pw_stream_state state, const char *error);
    void noteCycle(const pw_time &time, qint64 frames);
    void noteSilenceOfALateGraph(const pw_time &time, int64_t reachedNs, const float *samples, qint64 frames);
    void noteLoss(qint64 atFrame);
    void noteStamp(qint64 firstFrame, qint64 frames, int64_t cycleNs);
    void drain();
};

void PipeWireCapture::State::noteLoss(qint64 atFrame)
{
    const int count = lossCount.load(std::memory_order_relaxed);
    if (count < kMaxLosses) {
        losses[std::size_t(count)] = atFrame;
        lossCount.store(count + 1, std::memory_order_release);
    }
}

void PipeWireCapture::State::noteStamp(qint64 firstFrame, qint64 frames, int64_t cycleNs)
{
    const int count = stampCount.load(std::memory_order_relaxed);
    if (count < kMaxStamps) {
        stamps[std::size_t(count)] = Stamp{firstFrame, frames, cycleNs};
        stampCount.store(count + 1, std::memory_order_release);
    }
}

void PipeWireCapture::State::noteCycle(const pw_time &time, qint64 frames)
{
    // The graph's clock moves on by one quantum per cycle; when it moved on by more since the
    // recorder was last run, the cycles between were not recorded.
    const int64_t ticksPerSecond = int64_t(time.rate.denom) / std::max<int64_t>(1, time.rate.num);
    const int64_t quantumTicks = lastFrames * ticksPerSecond / kRate;
    const bool skipped = lastTicks != 0 && quantumTicks > 0 && int64_t(time.ticks - lastTicks) > quantumTicks * 3 / 2;
    lastTicks = time.ticks;
    lastFrames = frames;
    if (skipped)
        noteLoss(written.load(std::memory_order_relaxed));
}

void PipeWireCapture::State::noteSilenceOfALateGraph(const pw_time &time, int64_t reachedNs, const float *samples,
                                                     qint64 frames)
{
    // The recorder runs once the sink has mixed the cycle. Reached past half the cycle, the graph ran
    // late before it, and a sink that played exact silence right after sound then played that cycle
    // without the stream: the machine's lost cycle, which the stream itself never sees. (A recorder that
    // is late on its own, held up in this very call, still records the sound whole.)
    const bool silent = allSilent(samples, frames);
    const int64_t cycleNs = frames * 1000000000 / kRate;
    const bool reachedLate = time.now > 0 && reachedNs - time.now > cycleNs / 2;
    if (reachedLate && silent && lastCycleSounded)
        lateSilentCycles.fetch_add(1, std::memory_order_relaxed);
    lastCycleSounded = !silent;
}

void PipeWireCapture::State::process(void *data)
{
    const int64_t reachedNs = monotonicNs();
    auto *state = static_cast<State *>(data);
    if (!state->raised) {
        // A recorder that runs late makes the whole graph late, the stream it records included: it
        // runs in real time as the engine's own output does.
        state->raised = true;
        sched_param param{};
        param.sched_priority = 3;
        pthread_setschedparam(pthread_self(), SCHED_RR, &param);
    }
    pw_buffer *buffer = pw_stream_dequeue_buffer(state->stream);
    if (!buffer)
        return;
    const spa_data &block = buffer->buffer->datas[0];
    if (block.data && block.chunk) {
        const uint32_t offset = std::min(block.chunk->offset, block.maxsize);
        const uint32_t size = std::min(block.chunk->size, block.maxsize - offset);
        const qint64 frames = size / kFrameBytes;
        const auto *samples =
            static_cast<const float *>(static_cast<const void *>(static_cast<const char *>(block.data) + offset));
        pw_time time{};
        const bool timed = pw_stream_get_time_n(state->stream, &time, sizeof time) == 0 && time.rate.denom > 0;
        if (timed) {
            state->noteCycle(time, frames);
            state->noteSilenceOfALateGraph(time, reachedNs, samples, frames);
        }
        const qint64 at = state->written.load(std::memory_order_relaxed);
        if (at + frames - state->drained.load(std::memory_order_acquire) > kRingFrames) {
            state->noteLoss(at); // the drainer fell behind: these frames are the recorder's loss too
        } else {
            for (qint64 f = 0; f < frames; ++f) {
                float *slot = state->ring.get() + ((at + f) % kRingFrames) * kChannels;
                slot[0] = samples[f * kChannels];
                slot[1] = samples[f * kChannels + 1];
            }
            if (timed && time.now > 0)
                state->noteStamp(at, frames, time.now);
            state->written.store(at + frames, std::memory_order_release);
        }
    }
    pw_stream_queue_buffer(state->stream, buffer);
}

void PipeWireCapture::State::drain()
{
    const qint64 until = written.load(std::memory_order_acquire);
    qint64 from = drained.load(std::memory_order_relaxed);
    if (until == from)
        return;
    QByteArray bytes;
    bytes.reserve((until - from) * kFrameBytes);
    for (; from < until; ++from)
        bytes.append(reinterpret_cast<const char *>(ring.get() + (from % kRingFrames) * kChannels), kFrameBytes);
    drained.store(until, std::memory_order_release);
    const QMutexLocker lock(&mutex);
    pending += bytes;
}

void PipeWireCapture::State::stateChanged(void *data, pw_stream_state, pw_stream_state now, const char *error)
{
    auto *state = static_cast<State *>(data);
    state->streaming = now == PW_STREAM_STATE_STREAMING;
    if (now == PW_STREAM_STATE_ERROR)
        state->error = QString::fromUtf8(error ? error : "stream error");
    pw_thread_loop_signal(state->loop, false);
}

PipeWireCapture::PipeWireCapture() : m_state(std::make_unique<State>())
{
    pw_init(nullptr, nullptr);
}

PipeWireCapture::~PipeWireCapture()
{
    stop();
}

bool PipeWireCapture::start(const QString &sinkName, QString *why)
{
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = &State::process;
        e.state_changed = &State::stateChanged;
        return e;
    }();
    State &state = *m_state;
    state.draining = true;
    state.drainer = std::thread([&state] {
        while (state.draining.load()) {
            state.drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        state.drain();
    });
    state.loop = pw_thread_loop_new("bellwick-test-capture", nullptr);
    if (!state.loop || pw_thread_loop_start(state.loop) < 0) {
        *why = QStringLiteral("no PipeWire thread loop");
        return false;
    }
    pw_thread_loop_lock(state.loop);
    pw_properties *props =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Production",
                          PW_KEY_STREAM_CAPTURE_SINK, "true", PW_KEY_NODE_LATENCY, "256/48000", nullptr);
    pw_properties_set(props, PW_KEY_TARGET_OBJECT, sinkName.toUtf8().constData());
    state.stream =
        pw_stream_new_simple(pw_thread_loop_get_loop(state.loop), "Bellwick test capture", props, &events, &state);
    if (!state.stream) {
        pw_thread_loop_unlock(state.loop);
        *why = QStringLiteral("no capture stream");
        return false;
    }
    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32_LE;
    info.rate = kRate;
    info.channels = kChannels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod *params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags =
        pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (const int res = pw_stream_connect(state.stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1); res < 0) {
        pw_thread_loop_unlock(state.loop);
        *why = QStringLiteral("the capture stream did not connect (%1)").arg(QString::fromUtf8(strerror(-res)));
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    while (!state.streaming && state.error.isEmpty() && waited.elapsed() < 5000)
        pw_thread_loop_timed_wait(state.loop, 1);
    const bool streaming = state.streaming;
    pw_thread_loop_unlock(state.loop);
    if (!streaming)
        *why = state.error.isEmpty() ? QStringLiteral("the capture stream never ran") : state.error;
    return streaming;
}

QByteArray PipeWireCapture::take()
{
    const QMutexLocker lock(&m_state->mutex);
    return std::exchange(m_state->pending, QByteArray());
}

int PipeWireCapture::lateSilentCyclesSeen()
{
    return lateSilentCycles.load(std::memory_order_relaxed);
}

QVector<qint64> PipeWireCapture::lostAt() const
{
    QVector<qint64> at;
    const int count = m_state->lossCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        at.append(m_state->losses[std::size_t(i)]);
    return at;
}

std::optional<qint64> PipeWireCapture::playedAtNs(qint64 frame) const
{
    const State &state = *m_state;
    const int count = state.stampCount.load(std::memory_order_acquire);
    if (frame < 0 || count == 0 || frame >= state.written.load(std::memory_order_acquire))
        return std::nullopt;
    const State::Stamp *first = state.stamps.get();
    const State::Stamp *after = std::upper_bound(first, first + count, frame, [](qint64 f, const State::Stamp &stamp) {
        return f < stamp.firstFrame;
    });
    if (after == first)
        return std::nullopt;
    const State::Stamp &cycle = *(after - 1);
    if (frame >= cycle.firstFrame + cycle.frames)
        return std::nullopt; // recorded after the stamps ran out
    const qint64 playedFromNs = cycle.cycleNs - cycle.frames * 1000000000LL / kRate;
    return playedFromNs + (frame - cycle.firstFrame) * 1000000000LL / kRate;
}

void PipeWireCapture::stop()
{
    State &state = *m_state;
    if (state.loop)
        pw_thread_loop_stop(state.loop);
    if (state.stream) {
        pw_stream_destroy(state.stream);
        state.stream = nullptr;
    }
    if (state.loop) {
        pw_thread_loop_destroy(state.loop);
        state.loop = nullptr;
    }
    if (state.drainer.joinable()) {
        state.draining = false;
        state.drainer.join();
    }
}
