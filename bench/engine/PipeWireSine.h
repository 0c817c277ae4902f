#pragma once

#include <spa/pod/builder.h>

struct pw_stream;

// What the benchmark's bare PipeWire clients share: a 440 Hz sine in stereo float at 48 kHz, written
// from a real-time process callback with nothing to decode and nothing to lock.
constexpr int kSineRate = 48000;

// Raises the calling thread (the client's data thread) to the priority the server's own data thread
// runs at here, as a desktop's PipeWire client runs it (the realtime module there gets it from
// RealtimeKit; in this process it does not take hold, as the engine's stream shows). Once per thread.
void raiseDataThreadOnce(bool &raised);

// Fills the stream's next buffer with the sine's next frames from phase on (silence when not
// sounding) and queues it.
void queueSine(pw_stream *stream, double &phase, bool sounding);

// The one format the bare clients offer.
const spa_pod *sineFormat(spa_pod_builder &builder);
