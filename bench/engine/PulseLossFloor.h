#pragma once

#include <QString>

#include <memory>

// The least a client of PulseAudio's protocol can do when the sink it plays on goes away, as the
// engine's output does it: a sine on that sink in a stream the server may not move, a stream standing
// by corked on another sink with nothing written to it, and when the server ends the playing stream
// the stream standing by is uncorked and the sine written to it at once, on the client's own main-loop
// thread. The same buffer as the engine's output. How long the sound stops then is the server's doing.
class PulseLossFloor
{
public:
    PulseLossFloor();
    ~PulseLossFloor();
    PulseLossFloor(const PulseLossFloor &) = delete;
    PulseLossFloor &operator=(const PulseLossFloor &) = delete;

    // Starts the sine on `sink` with a stream standing by on `standby` (sink names); false when
    // either did not get ready.
    bool play(const QString &sink, const QString &standby);

private:
    struct State;
    std::unique_ptr<State> m_state;
};
