/*
 * Supplies the sine the bare PipeWire clients play: the format they offer, the filling of one
 * buffer per process call, and the raising of the data thread's priority. The phase and the raised
 * flag belong to the caller, so nothing is kept here between calls.
 */
#include "PipeWireSine.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{

constexpr int kChannels = 2;
constexpr double kFrequency = 440.0;
constexpr float kLevel = 0.25f;
// The priority the server's own data thread runs at here.
constexpr int kRealtimePriority = 88;

} // namespace

void raiseDataThreadOnce(bool &raised)
{
    if (raised)
        return;
    // Set before the attempt, whose result is not looked at, so a refusal is not tried again each
    // cycle.
    raised = true;
    const sched_param param{kRealtimePriority};
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

void queueSine(pw_stream *stream, double &phase, bool sounding)
{
    pw_buffer *buffer = pw_stream_dequeue_buffer(stream);
    if (!buffer)
        return;
    spa_data &out = buffer->buffer->datas[0];
    auto *samples = static_cast<float *>(out.data);
    if (!samples) {
        // A dequeued buffer has to go back to the stream even when there is no memory to write to.
        pw_stream_queue_buffer(stream, buffer);
        return;
    }
    constexpr uint32_t stride = sizeof(float) * kChannels;
    // 8192 bytes at 8 per frame hold 1024 frames; a request for 256 cuts that to 256.
    uint64_t frames = out.maxsize / stride;
    if (buffer->requested > 0)
        frames = std::min<uint64_t>(frames, buffer->requested);
    const double step = 2 * std::numbers::pi * kFrequency / kSineRate;
    for (uint64_t f = 0; f < frames; ++f) {
        float value = 0;
        if (sounding) {
            value = kLevel * float(std::sin(phase));
            // Wrapped so the phase stays small and precise. It does not advance in silence, so the
            // tone resumes where it left off.
            phase = std::fmod(phase + step, 2 * std::numbers::pi);
        }
        samples[f * kChannels] = value;
        samples[f * kChannels + 1] = value;
    }
    out.chunk->offset = 0;
    out.chunk->stride = stride;
    out.chunk->size = uint32_t(frames * stride);
    pw_stream_queue_buffer(stream, buffer);
}

const spa_pod *sineFormat(spa_pod_builder &builder)
{
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = kSineRate;
    info.channels = kChannels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    // The pod lies in the builder's buffer, which must outlive its use.
    return spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
}
