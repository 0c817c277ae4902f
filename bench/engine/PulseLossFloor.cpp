/*
 * Plays a sine on one PulseAudio stream and carries it on in a second, corked one when the server
 * ends the first. play() connects the context, then both streams, and waits for each to become
 * ready. After that everything happens in callbacks on the main loop's thread: write requests are
 * answered for whichever stream has its turn, and the end of the playing stream uncorks the other
 * and writes to it at once. Both draw on the same phase, so the sine continues from the last frame
 * written.
 */
#include "PulseLossFloor.h"

#include "TransitionHearing.h"
#include "soundserver/PulseAudioOutput.h"

#include <pulse/pulseaudio.h>

#include <cmath>
#include <numbers>
#include <vector>

struct PulseLossFloor::State {
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    pa_stream *playing = nullptr;
    pa_stream *standing = nullptr;
    // Goes from false to true once and never back.
    bool moved = false; // the loop's thread alone, as everything below
    double phase = 0;
    std::vector<float> scratch;

    // The sine's next frames, as many as fit in `bytes`, written to `stream`.
    void writeSine(pa_stream *stream, size_t bytes)
    {
        // A frame is two floats, 8 bytes: of 4100 bytes 512 frames are written and 4 bytes left. A
        // request under one frame writes nothing.
        const size_t frames = bytes / (2 * sizeof(float));
        if (frames == 0)
            return;
        scratch.resize(frames * 2);
        const double step = 2.0 * std::numbers::pi * kTone / kRate;
        for (size_t f = 0; f < frames; ++f) {
            const auto sample = float(kLevel * std::sin(phase));
            scratch[f * 2] = sample;
            scratch[f * 2 + 1] = sample;
            phase = std::fmod(phase + step, 2.0 * std::numbers::pi);
        }
        // With no free callback the library copies the data, so scratch can be used again for the
        // next write.
        pa_stream_write(stream, scratch.data(), frames * 2 * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
    }

    static void wantsData(pa_stream *stream, size_t bytes, void *data)
    {
        // Both sides of the test below agree for the playing stream before the move and for the
        // one standing by after it; a request from the other stream goes unanswered.
        auto *self = static_cast<State *>(data);
        // The stream standing by is written to only once it takes over, as the engine's is.
        if ((stream == self->standing) == self->moved)
            self->writeSine(stream, bytes);
    }

    static void stateChanged(pa_stream *stream, void *data)
    {
        auto *self = static_cast<State *>(data);
        // Signalled before the early return, since play() waits for the changes of both streams,
        // the good ones included.
        pa_threaded_mainloop_signal(self->loop, 0);
        // Only the playing stream's first failure or end goes further. Creating and ready count as
        // good.
        if (stream != self->playing || self->moved || PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            return;
        // The server ended it: its sink went.
        self->moved = true;
        // A cork value of 0 uncorks. Dropping the reference does not cancel the operation, it only
        // says that nobody here follows it.
        if (pa_operation *operation = pa_stream_cork(self->standing, 0, nullptr, nullptr))
            pa_operation_unref(operation);
        // Filled right here instead of at the next write request, so the gap does not grow by that
        // wait. The value size_t(-1) is the library's error mark, not a size.
        const size_t writable = pa_stream_writable_size(self->standing);
        if (writable != size_t(-1))
            self->writeSine(self->standing, writable);
    }

    static void contextChanged(pa_context *, void *data)
    {
        pa_threaded_mainloop_signal(static_cast<State *>(data)->loop, 0);
    }

    pa_stream *connect(const QByteArray &sink, bool corked)
    {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(kRate), 2};
        pa_stream *stream = pa_stream_new(context, "bench loss floor", &spec, nullptr);
        if (!stream)
            return nullptr;
        pa_stream_set_state_callback(stream, &State::stateChanged, this);
        pa_stream_set_write_callback(stream, &State::wantsData, this);
        pa_buffer_attr attr;
        // The value uint32_t(-1) leaves the choice to the server.
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(pa_usec_to_bytes(PulseAudioOutput::kBufferMs * PA_USEC_PER_MSEC, &spec));
        attr.minreq = uint32_t(pa_usec_to_bytes(PulseAudioOutput::kRequestMs * PA_USEC_PER_MSEC, &spec));
        // Playback starts once a single request's worth is buffered, not the whole target length,
        // which keeps the start after uncorking short.
        attr.prebuf = attr.minreq;
        attr.fragsize = uint32_t(-1);
        // With DONT_MOVE the server may not put the stream on another sink, so losing the sink
        // ends the stream, and that end is what stateChanged() acts on.
        const auto flags =
            pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_START_UNMUTED |
                              PA_STREAM_DONT_MOVE | (corked ? PA_STREAM_START_CORKED : 0));
        if (pa_stream_connect_playback(stream, sink.constData(), &attr, flags, nullptr, nullptr) < 0) {
            pa_stream_unref(stream);
            return nullptr;
        }
        return stream;
    }

    static void release(pa_stream *stream)
    {
        if (!stream)
            return;
        // The callbacks go first: the disconnect changes the stream's state, and stateChanged()
        // could take that for a lost sink and start the stream standing by.
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
};

PulseLossFloor::PulseLossFloor() : m_state(std::make_unique<State>())
{
    m_state->loop = pa_threaded_mainloop_new();
    // The context stays null then, which makes play() return false.
    if (!m_state->loop)
        return;
    m_state->context = pa_context_new(pa_threaded_mainloop_get_api(m_state->loop), "bench loss floor");
    if (m_state->context)
        pa_context_set_state_callback(m_state->context, &State::contextChanged, m_state.get());
    pa_threaded_mainloop_start(m_state->loop);
}

PulseLossFloor::~PulseLossFloor()
{
    if (!m_state->loop)
        return;
    pa_threaded_mainloop_lock(m_state->loop);
    State::release(m_state->playing);
    State::release(m_state->standing);
    if (m_state->context) {
        pa_context_disconnect(m_state->context);
        pa_context_unref(m_state->context);
    }
    // Stopping waits for the loop's thread, so it must not be done with the lock held.
    pa_threaded_mainloop_unlock(m_state->loop);
    pa_threaded_mainloop_stop(m_state->loop);
    pa_threaded_mainloop_free(m_state->loop);
}

bool PulseLossFloor::play(const QString &sink, const QString &standby)
{
    State &state = *m_state;
    if (!state.context)
        return false;
    pa_threaded_mainloop_lock(state.loop);
    // Each round sleeps until a state callback signals, with the lock given up meanwhile, and then
    // asks again.
    const auto waitFor = [&](const auto &done) {
        for (int i = 0; i < 500 && !done(); ++i)
            pa_threaded_mainloop_wait(state.loop);
        return done();
    };
    // A failed context ends the wait as well, so the state is checked once more for ready.
    bool ready = pa_context_connect(state.context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0 && waitFor([&] {
                     const pa_context_state_t s = pa_context_get_state(state.context);
                     return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
                 }) &&
                 pa_context_get_state(state.context) == PA_CONTEXT_READY;
    if (ready) {
        state.playing = state.connect(sink.toUtf8(), false);
        state.standing = state.connect(standby.toUtf8(), true);
        // A stream leaves the creating state for ready or for a failure, so this also stops
        // waiting for one that failed.
        const auto settled = [](pa_stream *stream) {
            return !stream || pa_stream_get_state(stream) != PA_STREAM_CREATING;
        };
        ready = state.playing && state.standing &&
                waitFor([&] { return settled(state.playing) && settled(state.standing); }) &&
                pa_stream_get_state(state.playing) == PA_STREAM_READY &&
                pa_stream_get_state(state.standing) == PA_STREAM_READY;
    }
    // Streams that did not get ready are kept in the state, and the destructor releases them.
    pa_threaded_mainloop_unlock(state.loop);
    return ready;
}
