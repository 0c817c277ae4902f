/*
 * Plays a sine on one PipeWire stream and carries it on in a second, paused one when the first
 * loses its sink. play() connects both under the loop's lock and waits until the first streams and
 * the second has run once and been paused. After that the loop thread watches the playing stream's
 * state and the registry, and the first sign of a loss flips `moved` and activates the second
 * stream. The data thread reads that flag to decide which stream gets the sine and which silence;
 * both share one phase, so the sine goes on where it stopped.
 */
#include "PipeWireLossFloor.h"

#include "PipeWireSine.h"

#include <pipewire/pipewire.h>

#include <atomic>
#include <cstring>

namespace
{

// The values are also the indexes into State::streams.
enum Role { Playing, StandingBy };

} // namespace

// The loop's callbacks run with its lock held, so play() may read what they set while it holds the
// lock. The data thread does not take that lock, which is why `moved` is atomic.
struct PipeWireLossFloor::State {
    struct Stream {
        State *owner = nullptr;
        Role role = Playing;
        pw_stream *stream = nullptr;
        spa_hook listener{};
        pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;
        // Stays true after the first time, which tells a stream that stopped from one that has not
        // started yet.
        bool streamed = false;
    };

    int quantumFrames = 0;
    pw_thread_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    pw_registry *registry = nullptr;
    spa_hook registryListener{};
    QByteArray sinkName;
    // A removal is announced by id alone, so the id has to be learnt while the sink is still
    // there.
    uint32_t sinkId = SPA_ID_INVALID;
    Stream streams[2];
    std::atomic<bool> moved{false};
    double phase = 0; // the data thread's alone
    bool raised = false;

    // On the loop's thread: the sine goes on on the stream standing by, once.
    void moveToStandby()
    {
        // One loss can show both in the stream's state and in the registry; the exchange lets only
        // the first sign through.
        if (moved.exchange(true))
            return;
        pw_stream_set_active(streams[StandingBy].stream, true);
    }

    static void process(void *data)
    {
        auto *stream = static_cast<Stream *>(data);
        State *self = stream->owner;
        raiseDataThreadOnce(self->raised);
        // Sounds when both sides agree: the playing stream before the move (false and false), the
        // one standing by after it (true and true). Otherwise the buffer gets silence and the
        // phase stands still.
        queueSine(stream->stream, self->phase,
                  (stream->role == StandingBy) == self->moved.load(std::memory_order_acquire));
    }

    static void stateChanged(void *data, pw_stream_state, pw_stream_state state, const char *)
    {
        auto *stream = static_cast<Stream *>(data);
        State *self = stream->owner;
        stream->state = state;
        if (state == PW_STREAM_STATE_STREAMING && !stream->streamed) {
            // The stream standing by is paused after its first run, which leads to the PAUSED
            // state play() waits for. After a move it must stay active, as it then carries the
            // sine.
            stream->streamed = true;
            if (stream->role == StandingBy && !self->moved.load())
                pw_stream_set_active(stream->stream, false);
        } else if (stream->role == Playing && stream->streamed && state != PW_STREAM_STATE_STREAMING) {
            // Nothing here pauses it: the server took it off its sink.
            self->moveToStandby();
        }
        // Wakes play(), which checks its conditions again after each change.
        pw_thread_loop_signal(self->loop, false);
    }

    static void globalAdded(void *data, uint32_t id, uint32_t, const char *type, uint32_t, const spa_dict *props)
    {
        auto *self = static_cast<State *>(data);
        const char *name = props ? spa_dict_lookup(props, PW_KEY_NODE_NAME) : nullptr;
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 && name && self->sinkName == name)
            self->sinkId = id;
    }

    static void globalRemoved(void *data, uint32_t id)
    {
        auto *self = static_cast<State *>(data);
        if (id == self->sinkId && self->streams[Playing].streamed)
            self->moveToStandby();
    }

    bool connect(Role role, const QByteArray &target)
    {
        static const pw_stream_events events = [] {
            pw_stream_events table{};
            table.version = PW_VERSION_STREAM_EVENTS;
            table.state_changed = &State::stateChanged;
            table.process = &State::process;
            return table;
        }();
        Stream &stream = streams[role];
        stream.owner = this;
        stream.role = role;
        // Without the don't-reconnect property the stream could be linked to another sink when its
        // own goes, and the sine would go on there instead of on the stream standing by.
        pw_properties *props =
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_TARGET_OBJECT,
                              target.constData(), PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
        pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%d/%d", quantumFrames, kSineRate);
        stream.stream = pw_stream_new(core, "bench loss floor", props);
        if (!stream.stream)
            return false;
        pw_stream_add_listener(stream.stream, &stream.listener, &events, &stream);
        uint8_t podBuffer[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
        const spa_pod *params[] = {sineFormat(builder)};
        return pw_stream_connect(
                   stream.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                   pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS),
                   params, 1) == 0;
    }
};

PipeWireLossFloor::PipeWireLossFloor(int quantumFrames) : m_state(std::make_unique<State>())
{
    pw_init(nullptr, nullptr);
    m_state->quantumFrames = quantumFrames;
    m_state->loop = pw_thread_loop_new("bench-loss-floor", nullptr);
    m_state->context = pw_context_new(pw_thread_loop_get_loop(m_state->loop), nullptr, 0);
    pw_thread_loop_start(m_state->loop);
}

PipeWireLossFloor::~PipeWireLossFloor()
{
    pw_thread_loop_lock(m_state->loop);
    for (State::Stream &stream : m_state->streams) {
        // play() may not have run or may have stopped half way, so each object is tested. Streams
        // and registry go before the core whose connection they use.
        if (stream.stream)
            pw_stream_destroy(stream.stream);
    }
    if (m_state->registry)
        pw_proxy_destroy(reinterpret_cast<pw_proxy *>(m_state->registry));
    if (m_state->core)
        pw_core_disconnect(m_state->core);
    // Stopping joins the loop's thread, which may need the lock to finish, so it must be released
    // first.
    pw_thread_loop_unlock(m_state->loop);
    pw_thread_loop_stop(m_state->loop);
    if (m_state->context)
        pw_context_destroy(m_state->context);
    pw_thread_loop_destroy(m_state->loop);
}

bool PipeWireLossFloor::play(const QString &sink, const QString &standby)
{
    static const pw_registry_events registryEvents = [] {
        pw_registry_events table{};
        table.version = PW_VERSION_REGISTRY_EVENTS;
        table.global = &State::globalAdded;
        table.global_remove = &State::globalRemoved;
        return table;
    }();
    State &state = *m_state;
    if (!state.context)
        return false;
    // The loop's thread has been running since the constructor, so its objects may only be touched
    // under the lock.
    pw_thread_loop_lock(state.loop);
    state.sinkName = sink.toUtf8();
    state.core = pw_context_connect(state.context, nullptr, 0);
    bool linked = false;
    if (state.core) {
        state.registry = pw_core_get_registry(state.core, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(state.registry, &state.registryListener, &registryEvents, &state);
        if (state.connect(Playing, state.sinkName) && state.connect(StandingBy, standby.toUtf8())) {
            timespec deadline{};
            // A fixed point in time, so that wake-ups in between do not stretch the 5 s.
            pw_thread_loop_get_time(state.loop, &deadline, 5 * SPA_NSEC_PER_SEC);
            const auto ready = [&] {
                return state.streams[Playing].streamed && state.streams[StandingBy].streamed &&
                       state.streams[StandingBy].state == PW_STREAM_STATE_PAUSED && state.sinkId != SPA_ID_INVALID;
            };
            // The wait gives up the lock while it sleeps, which lets the callbacks run, and
            // returns non-zero at the deadline.
            while (!ready() && pw_thread_loop_timed_wait_full(state.loop, &deadline) == 0) {
            }
            linked = ready();
        }
    }
    pw_thread_loop_unlock(state.loop);
    return linked;
}
