#pragma once

#include <QString>

#include <memory>

// The least a PipeWire client can do: a pw_stream on the named sink whose real-time process callback
// only writes the next quantum of a sine (nothing to decode, nothing to lock), asking the graph for
// the same quantum as the engine's output. What it loses is the server's and the machine's doing.
class PipeWireTone
{
public:
    explicit PipeWireTone(int quantumFrames);
    ~PipeWireTone();
    PipeWireTone(const PipeWireTone &) = delete;
    PipeWireTone &operator=(const PipeWireTone &) = delete;

    // Starts the tone on `sink` (a node name); false when the stream did not reach the playing state.
    bool play(const QString &sink);
    // Whether the stream writes the tone or silence from its next quantum on (the tone at first).
    void setSounding(bool sounding);

private:
    struct State;
    std::unique_ptr<State> m_state;
};
