/*
 * Plays a sine on one sink through a single PipeWire stream that can be switched to silence
 * without being stopped. The constructor starts the loop's thread; play() connects the stream and
 * waits for the state callback to report that it streams. From then on the data thread fills each
 * buffer, and setSounding() reaches it through an atomic flag alone.
 */
#include "PipeWireTone.h"

#include "PipeWireSine.h"

#include <pipewire/pipewire.h>

#include <atomic>

struct PipeWireTone::State {
    int quantumFrames = 0;
    pw_thread_loop *loop = nullptr;
    pw_stream *stream = nullptr;
    spa_hook listener{};
    double phase = 0;
    pw_stream_state streamState = PW_STREAM_STATE_UNCONNECTED;
    bool raised = false;
    std::atomic<bool> sounding{true};

    static void process(void *data)
    {
        auto *self = static_cast<State *>(data);
        raiseDataThreadOnce(self->raised);
        // In silence the buffers are still filled and queued, so the stream keeps running in the
        // graph.
        queueSine(self->stream, self->phase, self->sounding.load(std::memory_order_acquire));
    }

    static void stateChanged(void *data, pw_stream_state, pw_stream_state state, const char *)
    {
        auto *self = static_cast<State *>(data);
        self->streamState = state;
        // Wakes play(), which waits for streamState to change.
        pw_thread_loop_signal(self->loop, false);
    }
};

PipeWireTone::PipeWireTone(int quantumFrames) : m_state(std::make_unique<State>())
{
    pw_init(nullptr, nullptr);
    m_state->quantumFrames = quantumFrames;
    m_state->loop = pw_thread_loop_new("bench-tone", nullptr);
    pw_thread_loop_start(m_state->loop);
}

PipeWireTone::~PipeWireTone()
{
    // Keeps the loop's thread out of its callbacks while the stream is destroyed.
    pw_thread_loop_lock(m_state->loop);
    if (m_state->stream)
        pw_stream_destroy(m_state->stream);
    // Released before the stop, which joins the loop's thread and would deadlock if that thread
    // needed the lock.
    pw_thread_loop_unlock(m_state->loop);
    pw_thread_loop_stop(m_state->loop);
    pw_thread_loop_destroy(m_state->loop);
}

bool PipeWireTone::play(const QString &sink)
{
    static const pw_stream_events events = [] {
        pw_stream_events table{};
        table.version = PW_VERSION_STREAM_EVENTS;
        table.state_changed = &State::stateChanged;
        table.process = &State::process;
        return table;
    }();
    pw_thread_loop_lock(m_state->loop);
    pw_properties *props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                             PW_KEY_TARGET_OBJECT, sink.toUtf8().constData(), nullptr);
    // A quantum of 256 asks for "256/48000".
    pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%d/%d", m_state->quantumFrames, kSineRate);
    m_state->stream =
        pw_stream_new_simple(pw_thread_loop_get_loop(m_state->loop), "bench tone", props, &events, m_state.get());
    uint8_t podBuffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
    const spa_pod *params[] = {sineFormat(builder)};
    bool playing = false;
    if (m_state->stream && pw_stream_connect(m_state->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                             pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                             PW_STREAM_FLAG_RT_PROCESS),
                                             params, 1) == 0) {
        timespec deadline{};
        // An absolute deadline, so the states passed through on the way do not prolong the 5 s.
        pw_thread_loop_get_time(m_state->loop, &deadline, 5 * SPA_NSEC_PER_SEC);
        // An error ends the wait early; the check afterwards tells it from success. The lock is
        // given up during each wait so that stateChanged() can run.
        while (m_state->streamState != PW_STREAM_STATE_STREAMING && m_state->streamState != PW_STREAM_STATE_ERROR &&
               pw_thread_loop_timed_wait_full(m_state->loop, &deadline) == 0) {
        }
        playing = m_state->streamState == PW_STREAM_STATE_STREAMING;
    }
    pw_thread_loop_unlock(m_state->loop);
    return playing;
}

void PipeWireTone::setSounding(bool sounding)
{
    // Pairs with the acquire load in process(); callable from any thread without the loop's lock.
    m_state->sounding.store(sounding, std::memory_order_release);
}
