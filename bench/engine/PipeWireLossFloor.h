#pragma once

#include <QString>

#include <memory>

// The least a PipeWire client can do when the sink it plays on goes away: a sine on that sink, a
// stream standing by on another one (linked, run once and paused, as the engine's output keeps one),
// and at the server's first sign that the sink went (the playing stream paused or ended by the
// server, or the sink's node removed) the sine goes on on the stream standing by. Real-time process
// callbacks that only write the sine, the same quantum as the engine's output. How long the sound
// stops then is the server's doing.
class PipeWireLossFloor
{
public:
    explicit PipeWireLossFloor(int quantumFrames);
    ~PipeWireLossFloor();
    PipeWireLossFloor(const PipeWireLossFloor &) = delete;
    PipeWireLossFloor &operator=(const PipeWireLossFloor &) = delete;

    // Starts the sine on `sink` with a stream standing by on `standby` (node names); false when
    // either did not get linked.
    bool play(const QString &sink, const QString &standby);

private:
    struct State;
    std::unique_ptr<State> m_state;
};
