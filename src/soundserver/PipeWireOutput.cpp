#include "soundserver/PipeWireOutput.h"

#include "platform/LogCategories.h"
#include "platform/RealtimeScheduling.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

namespace
{

constexpr int kServerReplyTimeoutMs = 2000;
constexpr int kDefaultRate = 48000;
constexpr const char *kClientName = "Bellwick";
constexpr const char *kStreamName = "Bellwick playback";

QString describe(int code)
{
    return QString::fromUtf8(strerror(code));
}

OutputError serverUnavailable(int code)
{
    return OutputError{OutputError::Kind::ServerUnavailable, code,
                       QStringLiteral("PipeWire did not answer (%1).").arg(describe(code))};
}

OutputError deviceFailed(int code, const QString &reason)
{
    return OutputError{OutputError::Kind::DeviceFailed, code,
                       QStringLiteral("The audio device is not available (%1).").arg(reason)};
}

int rateOf(const char *text)
{
    const int rate = text ? std::atoi(text) : 0;
    return rate > 0 ? rate : 0;
}

} // namespace

// One stream and what its callbacks need. Until it is live, and once it no longer is, it plays
// silence (after what was held for it, if anything) and touches nothing of the output's: a stream
// opened beside the one that plays, one not yet taken up, or one leaving after a switch.
struct PipeWireOutput::Stream {
    PipeWireOutput *owner = nullptr;
    pw_stream *stream = nullptr;
    spa_hook hook{};
    QByteArray device; // the sink's node name; empty for the default
    uint32_t sink = 0; // the node of the named device; 0 for the default
    OutputFormat format;
    std::atomic<bool> live{false};
    int state = 0; // under the loop's lock, as the rest below
    QByteArray error;
    bool gone = false;  // its sink went away
    bool woken = false; // standing by: woken because the playing stream lost its sink
    uint64_t serial = 0;
    // Frames rendered ahead for it to play once it is no longer live (the end of its sound, played out
    // while the stream beside it takes over), and how many of them it has played. Sized under the
    // loop's lock; filled and played on the data thread.
    std::vector<float> held;
    qint64 heldPlayed = 0;
    std::atomic<bool> holding{false};
    bool playedOutReported = false; // data thread
};

// PipeWire's callback tables and the hooks that tie them to one output.
struct PipeWireOutput::Hooks {
    spa_hook core{};
    spa_hook registry{};

    static PipeWireOutput *of(void *data) { return static_cast<PipeWireOutput *>(data); }

    static const pw_core_events coreEvents;
    static const pw_registry_events registryEvents;
    static const pw_stream_events streamEvents;

    static pw_core_events makeCoreEvents()
    {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.done = [](void *data, uint32_t id, int seq) { of(data)->coreDone(id, seq); };
        events.error = [](void *data, uint32_t id, int, int res, const char *message) {
            of(data)->coreFailed(id, res, message);
        };
        return events;
    }
    static pw_registry_events makeRegistryEvents()
    {
        pw_registry_events events{};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global = [](void *data, uint32_t id, uint32_t, const char *type, uint32_t, const spa_dict *props) {
            of(data)->globalAdded(id, type, props);
        };
        events.global_remove = [](void *data, uint32_t id) { of(data)->globalRemoved(id); };
        return events;
    }
    static pw_stream_events makeStreamEvents()
    {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = [](void *data, pw_stream_state, pw_stream_state state, const char *error) {
            auto *stream = static_cast<Stream *>(data);
            stream->owner->streamStateChanged(*stream, int(state), error);
        };
        events.process = [](void *data) {
            auto *stream = static_cast<Stream *>(data);
            if (stream->live.load(std::memory_order_acquire))
                stream->owner->processQuantum(stream->stream);
            else
                stream->owner->playHeld(*stream);
        };
        return events;
    }
};

const pw_core_events PipeWireOutput::Hooks::coreEvents = PipeWireOutput::Hooks::makeCoreEvents();
const pw_registry_events PipeWireOutput::Hooks::registryEvents = PipeWireOutput::Hooks::makeRegistryEvents();
const pw_stream_events PipeWireOutput::Hooks::streamEvents = PipeWireOutput::Hooks::makeStreamEvents();

namespace
{

// Holds the thread loop's lock for one scope.
class LoopLock
{
public:
    explicit LoopLock(pw_thread_loop *loop) : m_loop(loop)
    {
        if (m_loop)
            pw_thread_loop_lock(m_loop);
    }
    ~LoopLock()
    {
        if (m_loop)
            pw_thread_loop_unlock(m_loop);
    }
    LoopLock(const LoopLock &) = delete;
    LoopLock &operator=(const LoopLock &) = delete;

private:
    pw_thread_loop *m_loop;
};

} // namespace

PipeWireOutput::PipeWireOutput() : m_hooks(new Hooks)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
    m_loop = pw_thread_loop_new("bellwick-pipewire", nullptr);
    if (m_loop && pw_thread_loop_start(m_loop) < 0) {
        pw_thread_loop_destroy(m_loop);
        m_loop = nullptr;
    }
}

PipeWireOutput::~PipeWireOutput()
{
    if (m_loop) {
        {
            LoopLock lock(m_loop);
            disconnectLocked();
        }
        pw_thread_loop_stop(m_loop);
        pw_thread_loop_destroy(m_loop);
    }
    delete m_hooks;
}

void PipeWireOutput::setLostHandler(std::function<void()> handler)
{
    LoopLock lock(m_loop);
    m_onLost = std::move(handler);
}

std::optional<OutputError> PipeWireOutput::open(const QString &device, AudioRenderCallback *callback)
{
    if (!m_loop)
        return serverUnavailable(ENOMEM);
    LoopLock lock(m_loop);
    dropBesideLocked();
    if (takeUpStandbyLocked(device.toUtf8(), callback))
        return std::nullopt;
    dropLeftoverLocked();
    closeLocked();
    // A connection that went bad since the last open is made again once.
    if (m_core && (m_coreFailed || !syncLocked()))
        disconnectLocked();
    if (auto error = connectLocked())
        return error;
    std::unique_ptr<Stream> stream;
    if (auto error = connectStreamLocked(device.toUtf8(), &stream))
        return error;
    takeUpLocked(std::move(stream), callback);
    raiseDataThreadOnce();
    return std::nullopt;
}

bool PipeWireOutput::openBeside(const QString &device)
{
    if (!m_loop)
        return false;
    LoopLock lock(m_loop);
    dropBesideLocked();
    if (!m_main || !isRunning() || m_coreFailed)
        return false;
    if (auto error = connectStreamLocked(device.toUtf8(), &m_beside)) {
        qCDebug(lcAudio) << "no PipeWire stream beside the playing one on" << device << error->message;
        return false;
    }
    return true;
}

bool PipeWireOutput::holdAhead(qint64 frames)
{
    if (!m_loop || frames <= 0)
        return false;
    LoopLock lock(m_loop);
    pw_data_loop *dataLoop = m_context ? pw_context_get_data_loop(m_context) : nullptr;
    if (!dataLoop || !m_main || !isRunning() || m_inactive || !m_callback || !m_main->live.load())
        return false;
    m_main->held.assign(std::size_t(frames) * std::size_t(m_format.channels), 0.0f);
    struct Job {
        PipeWireOutput *output;
        Stream *stream;
        qint64 frames;
    };
    const Job job{this, m_main.get(), frames};
    // On the data thread, between two of its quanta: the stream's next quantum starts where these end.
    pw_data_loop_invoke(
        dataLoop,
        [](spa_loop *, bool, uint32_t, const void *data, size_t, void *) {
            const auto *job = static_cast<const Job *>(data);
            job->output->renderHeld(*job->stream, job->frames);
            return 0;
        },
        0, &job, sizeof job, true, nullptr);
    return m_main->holding.load(std::memory_order_acquire);
}

void PipeWireOutput::renderHeld(Stream &stream, qint64 frames) noexcept
{
    // Only what is decoded: a fade rendered over frames the decoder does not have yet would break off.
    if (!stream.live.load(std::memory_order_acquire) || m_callback->readyFrames() < frames)
        return;
    // Heard after what the graph holds now, as the next quantum would have been.
    m_callback->render(stream.held.data(), int(frames), m_lastQueued);
    stream.heldPlayed = 0;
    stream.playedOutReported = false;
    stream.live.store(false, std::memory_order_release);
    stream.holding.store(true, std::memory_order_release);
}

void PipeWireOutput::playHeld(Stream &stream) noexcept
{
    // A stream that is not live touches nothing of the output's: it plays what was rendered ahead for
    // it, if anything, and then silence.
    pw_buffer *buffer = pw_stream_dequeue_buffer(stream.stream);
    if (!buffer)
        return;
    spa_data &data = buffer->buffer->datas[0];
    const int channels = stream.format.channels;
    const uint32_t stride = uint32_t(sizeof(float)) * uint32_t(channels);
    uint64_t frames = data.maxsize / stride;
    if (buffer->requested > 0)
        frames = std::min<uint64_t>(frames, buffer->requested);
    const bool holding = stream.holding.load(std::memory_order_acquire);
    const qint64 heldFrames = holding ? qint64(stream.held.size()) / channels : 0;
    const qint64 copied = std::min<qint64>(qint64(frames), heldFrames - stream.heldPlayed);
    if (data.data) {
        auto *out = static_cast<float *>(data.data);
        const float *from = stream.held.data() + stream.heldPlayed * channels;
        std::copy(from, from + copied * channels, out);
        std::fill(out + copied * channels, out + qint64(frames) * channels, 0.0f);
    }
    data.chunk->offset = 0;
    data.chunk->stride = int32_t(stride);
    data.chunk->size = data.data ? uint32_t(frames * stride) : 0;
    pw_stream_queue_buffer(stream.stream, buffer);
    // One quantum after the last of it went to the sink (which took that quantum in its own cycle), the
    // stream is let go.
    const bool playedOut = stream.heldPlayed >= heldFrames;
    stream.heldPlayed += copied;
    if (holding && playedOut && !stream.playedOutReported)
        letGoOncePlayedOut(stream);
}

void PipeWireOutput::letGoOncePlayedOut(Stream &stream) noexcept
{
    // On the loop's own thread, which may destroy a stream; the serial tells whether the stream leaving
    // then is still this one.
    stream.playedOutReported = true;
    struct Done {
        PipeWireOutput *output;
        uint64_t serial;
    };
    const Done done{this, stream.serial};
    pw_loop_invoke(
        pw_thread_loop_get_loop(m_loop),
        [](spa_loop *, bool, uint32_t, const void *data, size_t, void *) {
            const auto *done = static_cast<const Done *>(data);
            if (done->output->m_leaving && done->output->m_leaving->serial == done->serial)
                done->output->dropLeavingLocked();
            return 0;
        },
        0, &done, sizeof done, false, nullptr);
}

void PipeWireOutput::switchToBeside(AudioRenderCallback *callback)
{
    if (!m_loop)
        return;
    LoopLock lock(m_loop);
    std::unique_ptr<Stream> beside = std::move(m_beside);
    if (m_main && m_main->holding.load(std::memory_order_acquire))
        leaveLocked();
    else
        closeLocked();
    if (!beside)
        return;
    if (beside->gone || beside->state != PW_STREAM_STATE_STREAMING) {
        // It failed while the other one faded out: a later open reports why.
        destroyStream(std::move(beside));
        return;
    }
    takeUpLocked(std::move(beside), callback);
}

void PipeWireOutput::standBy(const QString &device)
{
    if (!m_loop)
        return;
    LoopLock lock(m_loop);
    dropLeftoverLocked();
    m_standbyDevice = device.toUtf8();
    refreshStandbyLocked();
}

void PipeWireOutput::dropLeftoverLocked()
{
    if (m_leftover)
        destroyStream(std::move(m_leftover));
}

void PipeWireOutput::refreshStandbyLocked()
{
    // Only while a stream plays on another device. It is linked there and, once the graph has run it
    // for a moment, paused: the graph no longer runs it, so it wakes nothing and costs the machine
    // nothing until it takes over.
    const bool wanted =
        !m_standbyDevice.isEmpty() && m_main && isRunning() && !m_coreFailed && m_main->device != m_standbyDevice;
    if (m_standby && (!wanted || m_standby->device != m_standbyDevice || m_standby->gone ||
                      m_standby->state == PW_STREAM_STATE_ERROR))
        destroyStream(std::move(m_standby));
    if (!wanted || m_standby)
        return;
    // Not waited for: the playing stream must not wait on the server setting this one up.
    if (auto error = connectStreamLocked(m_standbyDevice, &m_standby, Connect::StandingBy))
        qCDebug(lcAudio) << "no PipeWire stream ready on" << m_standbyDevice << error->message;
}

bool PipeWireOutput::takeUpStandbyLocked(const QByteArray &device, AudioRenderCallback *callback)
{
    // Only where nothing renders any more (the playing stream's sink went away, or none plays): the
    // stream that stood by then takes over before anything else is done. Its being linked says that
    // the connection works.
    if (!m_standby || m_standby->device != device || m_coreFailed || (m_main && m_main->live.load()))
        return false;
    std::unique_ptr<Stream> standby = std::move(m_standby);
    // Linked, its format and buffers agreed, and run once: paused since, or not yet.
    if (standby->gone || (standby->state != PW_STREAM_STATE_PAUSED && standby->state != PW_STREAM_STATE_STREAMING)) {
        // Not linked yet, or its own sink went too: a stream is set up afresh.
        destroyStream(std::move(standby));
        return false;
    }
    // Destroying a stream waits on the server: the one before goes at the next call, once the sound
    // is under way again.
    dropLeftoverLocked();
    m_leftover = std::move(m_main);
    takeUpLocked(std::move(standby), callback);
    pw_stream_set_active(m_main->stream, true);
    return true;
}

void PipeWireOutput::takeUpLocked(std::unique_ptr<Stream> stream, AudioRenderCallback *callback)
{
    // The stream plays silence until it goes live, and nothing else renders (the one before it is
    // gone): what the data thread keeps may be set here.
    m_format = stream->format;
    callback->configure(m_format);
    m_callback = callback;
    m_lastTicks = 0;
    m_lastFrames = 0;
    m_inactive = false;
    m_silentFrames = 0;
    m_lostReported = false;
    m_main = std::move(stream);
    m_main->live.store(true, std::memory_order_release);
    m_running.store(true, std::memory_order_release);
    qCDebug(lcAudio) << "PipeWire output open on"
                     << (m_main->device.isEmpty() ? QByteArrayLiteral("the default") : m_main->device)
                     << m_format.sampleRate << "Hz, quantum" << kQuantumFrames;
    refreshStandbyLocked();
}

void PipeWireOutput::dropBesideLocked()
{
    if (m_beside)
        destroyStream(std::move(m_beside));
}

void PipeWireOutput::destroyStream(std::unique_ptr<Stream> stream)
{
    spa_hook_remove(&stream->hook);
    // Waits until the data thread is out of the process callback.
    pw_stream_destroy(stream->stream);
}

QString PipeWireOutput::currentDevice()
{
    if (!m_loop)
        return {};
    LoopLock lock(m_loop);
    return m_main && isRunning() ? QString::fromUtf8(m_main->device) : QString();
}

std::optional<OutputError> PipeWireOutput::connectLocked()
{
    if (m_core)
        return std::nullopt;
    m_context = pw_context_new(pw_thread_loop_get_loop(m_loop), nullptr, 0);
    if (!m_context)
        return serverUnavailable(errno ? errno : ENOMEM);
    m_core = pw_context_connect(m_context, pw_properties_new(PW_KEY_APP_NAME, kClientName, nullptr), 0);
    if (!m_core) {
        const int code = errno ? errno : ECONNREFUSED;
        pw_context_destroy(m_context);
        m_context = nullptr;
        return serverUnavailable(code);
    }
    m_coreFailed = false;
    m_coreError = 0;
    // A new connection numbers its syncs afresh: an answer the last one got must not pass for one of its own.
    m_doneSync = -1;
    pw_core_add_listener(m_core, &m_hooks->core, &Hooks::coreEvents, this);
    m_registry = pw_core_get_registry(m_core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(m_registry, &m_hooks->registry, &Hooks::registryEvents, this);
    // The registry lists every sink before the server answers the sync.
    if (!syncLocked()) {
        const int code = m_coreError ? m_coreError : ETIMEDOUT;
        disconnectLocked();
        return serverUnavailable(code);
    }
    return std::nullopt;
}

void PipeWireOutput::disconnectLocked()
{
    dropEveryStreamLocked();
    if (m_registry) {
        spa_hook_remove(&m_hooks->registry);
        pw_proxy_destroy(reinterpret_cast<pw_proxy *>(m_registry));
        m_registry = nullptr;
    }
    if (m_core) {
        spa_hook_remove(&m_hooks->core);
        pw_core_disconnect(m_core);
        m_core = nullptr;
    }
    if (m_context) {
        pw_context_destroy(m_context);
        m_context = nullptr;
    }
    m_sinks.clear();
    m_dataThreadRaised = false;
}

bool PipeWireOutput::syncLocked()
{
    m_pendingSync = pw_core_sync(m_core, PW_ID_CORE, m_pendingSync);
    const int awaited = m_pendingSync;
    return waitLocked([this, awaited] { return m_coreFailed || m_doneSync == awaited; }, kServerReplyTimeoutMs) &&
           !m_coreFailed;
}

bool PipeWireOutput::waitLocked(const std::function<bool()> &done, int timeoutMs)
{
    timespec deadline{};
    pw_thread_loop_get_time(m_loop, &deadline, int64_t(timeoutMs) * SPA_NSEC_PER_MSEC);
    while (!done()) {
        if (pw_thread_loop_timed_wait_full(m_loop, &deadline) != 0)
            return done();
    }
    return true;
}

const PipeWireOutput::Sink *PipeWireOutput::sinkNamed(const QByteArray &name) const
{
    const auto found =
        std::find_if(m_sinks.begin(), m_sinks.end(), [&](const Sink &sink) { return sink.name == name; });
    return found == m_sinks.end() ? nullptr : &*found;
}

std::optional<OutputError> PipeWireOutput::connectStreamLocked(const QByteArray &device,
                                                               std::unique_ptr<Stream> *connected, Connect connect)
{
    const Sink *sink = nullptr;
    if (!device.isEmpty()) {
        sink = sinkNamed(device);
        if (!sink) {
            return OutputError{OutputError::Kind::DeviceMissing, ENOENT,
                               QStringLiteral("The audio device is not available (No such entity).")};
        }
    }
    auto stream = std::make_unique<Stream>();
    stream->owner = this;
    stream->serial = ++m_streamsMade;
    stream->device = device;
    stream->sink = sink ? sink->id : 0;
    stream->format = OutputFormat{sink && sink->rate > 0 ? sink->rate : kDefaultRate, 2};

    pw_properties *props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                             PW_KEY_MEDIA_NAME, kStreamName, PW_KEY_APP_NAME, kClientName, nullptr);
    // The graph runs in quanta no longer than this while the stream plays.
    pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%d/%d", kQuantumFrames, stream->format.sampleRate);
    if (!device.isEmpty()) {
        pw_properties_set(props, PW_KEY_TARGET_OBJECT, device.constData());
        // When the device goes away the session manager must not link the stream to another one: the
        // quantum it still holds would go on there mid-wave, with a click. The engine opens the next
        // stream itself and brings the sound in there from silence.
        pw_properties_set(props, PW_KEY_NODE_DONT_RECONNECT, "true");
    }
    stream->stream = pw_stream_new(m_core, kStreamName, props);
    if (!stream->stream)
        return deviceFailed(errno, describe(errno));
    pw_stream_add_listener(stream->stream, &stream->hook, &Hooks::streamEvents, stream.get());

    uint8_t podBuffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = uint32_t(stream->format.sampleRate);
    info.channels = uint32_t(stream->format.channels);
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod *params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    // The process callback renders on the data thread itself: no hop through the thread loop, whose
    // lock the engine queue may hold.
    auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (const int res = pw_stream_connect(stream->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1); res < 0) {
        destroyStream(std::move(stream));
        return deviceFailed(-res, describe(-res));
    }

    if (connect == Connect::StandingBy) {
        *connected = std::move(stream);
        return std::nullopt;
    }
    Stream *waited = stream.get();
    waitLocked(
        [this, waited] {
            return m_coreFailed || waited->state == PW_STREAM_STATE_STREAMING || waited->state == PW_STREAM_STATE_ERROR;
        },
        kServerReplyTimeoutMs);
    std::optional<OutputError> error;
    if (m_coreFailed)
        error = serverUnavailable(m_coreError ? m_coreError : EPIPE);
    else if (stream->state == PW_STREAM_STATE_ERROR)
        error = deviceFailed(EIO, QString::fromUtf8(stream->error));
    else if (stream->state != PW_STREAM_STATE_STREAMING)
        error = deviceFailed(ETIMEDOUT, QStringLiteral("it did not start playing"));
    if (error) {
        destroyStream(std::move(stream));
        return error;
    }
    *connected = std::move(stream);
    return std::nullopt;
}

void PipeWireOutput::close()
{
    LoopLock lock(m_loop);
    dropEveryStreamLocked();
}

void PipeWireOutput::dropEveryStreamLocked()
{
    dropBesideLocked();
    dropLeftoverLocked();
    dropLeavingLocked();
    if (m_standby)
        destroyStream(std::move(m_standby));
    closeLocked();
}

void PipeWireOutput::closeLocked()
{
    m_running.store(false, std::memory_order_release);
    if (m_main)
        destroyStream(std::move(m_main));
}

void PipeWireOutput::leaveLocked()
{
    // It plays out what it holds and is let go once it has (or with the next one, should that close
    // first); an open elsewhere meanwhile does not cut it short.
    m_running.store(false, std::memory_order_release);
    dropLeavingLocked();
    m_leaving = std::move(m_main);
}

void PipeWireOutput::dropLeavingLocked()
{
    if (m_leaving)
        destroyStream(std::move(m_leaving));
}

void PipeWireOutput::raiseDataThreadOnce()
{
    if (m_dataThreadRaised)
        return;
    pw_data_loop *dataLoop = pw_context_get_data_loop(m_context);
    // Only once the data thread runs: before, the call would raise the caller's own thread.
    if (!dataLoop || !pw_data_loop_get_thread(dataLoop))
        return;
    m_dataThreadRaised = true;
    pw_data_loop_invoke(
        dataLoop,
        [](spa_loop *, bool, uint32_t, const void *, size_t, void *) {
            qCInfo(lcAudio).noquote() << "PipeWire data thread runs at" << raiseCurrentThreadPriority(3);
            return 0;
        },
        0, nullptr, 0, false, nullptr);
}

void PipeWireOutput::processQuantum(pw_stream *stream) noexcept
{
    pw_buffer *buffer = pw_stream_dequeue_buffer(stream);
    if (!buffer)
        return;
    spa_data &data = buffer->buffer->datas[0];
    auto *out = static_cast<float *>(data.data);
    const uint32_t stride = uint32_t(sizeof(float)) * uint32_t(m_format.channels);
    if (!out || !m_callback) {
        pw_stream_queue_buffer(stream, buffer);
        return;
    }
    uint64_t frames = data.maxsize / stride;
    if (buffer->requested > 0)
        frames = std::min<uint64_t>(frames, buffer->requested);
    // What reaches the device before this quantum: the graph's delay and what still sits in the stream.
    qint64 queued = 0;
    pw_time time{};
    const bool timed = pw_stream_get_time_n(stream, &time, sizeof time) == 0 && time.rate.denom > 0;
    // A cycle the graph ran without the stream lies between two pieces of the stream's own audio,
    // which goes on unbroken: the sound is not brought in again after it (that would only widen the
    // gap).
    if (timed) {
        const qint64 delay = qint64(time.delay) * qint64(time.rate.num) * m_format.sampleRate / qint64(time.rate.denom);
        queued = std::max<qint64>(0, delay) + qint64(time.queued / stride) + qint64(time.buffered);
        m_lastQueued = queued;
        if (graphRanWithoutUs(time, frames))
            m_callback->noteUnderflow(false);
    }
    // The graph plays this quantum now, whatever it holds: where the decoded audio does not reach its
    // end, the listener hears a gap.
    if (m_callback->readyFrames() < qint64(frames))
        m_callback->noteUnderflow(false);
    m_callback->render(out, int(frames), queued);
    data.chunk->offset = 0;
    data.chunk->stride = int32_t(stride);
    data.chunk->size = uint32_t(frames * stride);
    pw_stream_queue_buffer(stream, buffer);
    if (timed && finishedAfterTheCycle(time, frames))
        m_callback->noteUnderflow(false);
    deactivateOnceSilent(queued + qint64(frames), frames);
}

void PipeWireOutput::deactivateOnceSilent(qint64 queuedFrames, uint64_t frames) noexcept
{
    // Only after a while of silence: a pause, a stop or a cut is often followed at once by the next
    // sound, which a sleeping stream would start later.
    if (!m_idleWanted.load(std::memory_order_acquire) || !m_callback->recentIsSilent(queuedFrames)) {
        m_silentFrames = 0;
        return;
    }
    m_silentFrames += qint64(frames);
    if (m_silentFrames < qint64(m_format.sampleRate) * kSecondsBeforeSleep ||
        m_deactivating.load(std::memory_order_relaxed))
        return;
    m_deactivating.store(true, std::memory_order_relaxed);
    // The stream may be switched off only from the loop's own thread, not from inside its process call.
    pw_loop_invoke(
        pw_thread_loop_get_loop(m_loop),
        [](spa_loop *, bool, uint32_t, const void *, size_t, void *self) {
            auto *output = static_cast<PipeWireOutput *>(self);
            if (output->m_main && output->m_idleWanted.load(std::memory_order_acquire) && !output->m_inactive) {
                output->m_inactive = true;
                pw_stream_set_active(output->m_main->stream, false);
            }
            output->m_deactivating.store(false, std::memory_order_relaxed);
            return 0;
        },
        0, nullptr, 0, false, this);
}

void PipeWireOutput::setActive(bool active)
{
    pw_thread_loop_lock(m_loop);
    m_idleWanted.store(!active, std::memory_order_release);
    if (active && m_main && m_inactive) {
        m_inactive = false;
        // The clock moved on while the stream slept: that is no cycle it missed.
        m_lastTicks = 0;
        m_silentFrames = 0;
        pw_stream_set_active(m_main->stream, true);
    }
    pw_thread_loop_unlock(m_loop);
}

bool PipeWireOutput::finishedAfterTheCycle(const pw_time &time, uint64_t frames) noexcept
{
    // The sink takes what the stream gave by the end of the cycle that asked for it. Done later (this
    // thread was woken or run too late), the sink played that quantum without it.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t nowNs = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    const int64_t cycleNs = int64_t(frames) * 1000000000 / m_format.sampleRate;
    return time.now > 0 && nowNs - time.now > cycleNs;
}

bool PipeWireOutput::graphRanWithoutUs(const pw_time &time, uint64_t frames) noexcept
{
    // The graph's clock moves on by one quantum per cycle. When it moved on by more since this stream
    // was last asked, the graph ran a cycle without it: this thread was woken too late, and the sink
    // played that quantum without the stream's audio (PipeWire counts it as the stream's xrun).
    const int64_t ticksPerSecond = int64_t(time.rate.denom) / std::max<int64_t>(1, time.rate.num);
    const int64_t quantumTicks = int64_t(m_lastFrames) * ticksPerSecond / m_format.sampleRate;
    const bool skipped =
        m_lastTicks != 0 && quantumTicks > 0 && int64_t(time.ticks - m_lastTicks) > quantumTicks * 3 / 2;
    m_lastTicks = time.ticks;
    m_lastFrames = frames;
    return skipped;
}

void PipeWireOutput::streamStateChanged(Stream &stream, int state, const char *error)
{
    const bool wasStreaming = stream.state == PW_STREAM_STATE_STREAMING;
    stream.state = state;
    if (error)
        stream.error = QByteArray(error);
    // A stream standing by runs once, until the graph has taken it up (its buffers set up, the graph
    // run with it), and then waits paused: taking over is then as quick as a slept stream's waking,
    // not a first start's.
    if (&stream == m_standby.get() && state == PW_STREAM_STATE_STREAMING && !stream.woken)
        pw_stream_set_active(stream.stream, false);
    // The playing stream paused with nothing here asking: the server took its links away, as it does
    // first when the sink goes. The stream standing by wakes at once; should the playing one come back
    // (it was moved, not left), it sleeps again.
    if (&stream == m_main.get() && isRunning() && !m_inactive) {
        if (wasStreaming && state == PW_STREAM_STATE_PAUSED)
            wakeStandbyLocked();
        else if (state == PW_STREAM_STATE_STREAMING)
            sleepStandbyLocked();
    }
    if (&stream == m_main.get() && (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) &&
        isRunning()) {
        qCWarning(lcAudio) << "PipeWire ended the output stream" << (error ? error : "");
        reportLost(true);
    }
    pw_thread_loop_signal(m_loop, false);
}

void PipeWireOutput::coreDone(uint32_t id, int seq)
{
    if (id != PW_ID_CORE)
        return;
    m_doneSync = seq;
    pw_thread_loop_signal(m_loop, false);
}

void PipeWireOutput::coreFailed(uint32_t id, int res, const char *message)
{
    qCWarning(lcAudio) << "PipeWire error on object" << id << describe(-res) << (message ? message : "");
    // Only a broken pipe means the connection is gone (the server stopped or dropped this client). The
    // server also answers on the connection's own object what it could not do, for instance with
    // "unknown resource" to what was still sent about a stream whose sink went away; the connection
    // goes on working after those.
    if (id == PW_ID_CORE && res == -EPIPE) {
        m_coreFailed = true;
        m_coreError = -res;
        if (isRunning())
            reportLost(true);
    }
    pw_thread_loop_signal(m_loop, false);
}

void PipeWireOutput::globalAdded(uint32_t id, const char *type, const spa_dict *props)
{
    if (!props || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0)
        return;
    const char *mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    const char *name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
    // The nodes that PipeWire's PulseAudio server lists as sinks.
    if (!mediaClass || !name ||
        (std::strcmp(mediaClass, "Audio/Sink") != 0 && std::strcmp(mediaClass, "Audio/Duplex") != 0))
        return;
    m_sinks.push_back(Sink{id, QByteArray(name), rateOf(spa_dict_lookup(props, "audio.rate"))});
}

void PipeWireOutput::globalRemoved(uint32_t id)
{
    std::erase_if(m_sinks, [id](const Sink &sink) { return sink.id == id; });
    if (m_beside && m_beside->sink == id)
        m_beside->gone = true;
    if (m_standby && m_standby->sink == id)
        m_standby->gone = true;
    if (!m_main || m_main->sink != id || id == 0)
        return;
    m_main->sink = 0;
    wakeStandbyLocked();
    // Nothing links the stream anywhere else: from here on it plays silence, so that nothing more is
    // taken from the renderer than was heard, and the engine goes on elsewhere.
    qCWarning(lcAudio) << "the output's PipeWire sink went away";
    m_main->live.store(false, std::memory_order_release);
    if (isRunning())
        reportLost(true);
}

void PipeWireOutput::wakeStandbyLocked()
{
    // Here on the loop's thread, as the server's word arrives: the graph takes the stream up while the
    // engine gets ready to render into it, instead of only once the engine has taken it over. Until
    // then it plays silence.
    if (!m_standby || m_standby->woken || m_standby->gone ||
        (m_standby->state != PW_STREAM_STATE_PAUSED && m_standby->state != PW_STREAM_STATE_STREAMING))
        return;
    m_standby->woken = true;
    pw_stream_set_active(m_standby->stream, true);
}

void PipeWireOutput::sleepStandbyLocked()
{
    if (!m_standby || !m_standby->woken)
        return;
    m_standby->woken = false;
    pw_stream_set_active(m_standby->stream, false);
}

void PipeWireOutput::reportLost(bool streamDead)
{
    if (streamDead)
        m_running.store(false, std::memory_order_release);
    if (m_lostReported)
        return;
    m_lostReported = true;
    if (m_onLost)
        m_onLost();
}
