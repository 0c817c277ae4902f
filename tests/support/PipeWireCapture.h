#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <memory>
#include <optional>

// Records what a sink plays through PipeWire's own capture of it, as interleaved float stereo at
// 48 kHz, and knows where it missed a cycle of the graph: a recorder woken too late loses that
// quantum, which the recording then lacks (a step there is the recorder's, not the sound's).
// Thread: the owner's; the samples arrive on PipeWire's data thread and are taken from there.
class PipeWireCapture
{
public:
    PipeWireCapture();
    ~PipeWireCapture();
    PipeWireCapture(const PipeWireCapture &) = delete;
    PipeWireCapture &operator=(const PipeWireCapture &) = delete;

    // Starts capturing `sinkName`; false (with the reason in `why`) when the stream does not run.
    bool start(const QString &sinkName, QString *why);
    // The bytes that arrived since the last call.
    QByteArray take();
    // The frames of the recording (counted from its start) before which the recorder missed cycles.
    QVector<qint64> lostAt() const;
    // When the sink played `frame` of the recording (counted from its start), by the graph's own
    // clock (CLOCK_MONOTONIC, ns), however late this recorder's thread was woken: the sink, which
    // drives the graph, takes what its streams gave at the end of a cycle and hands it to its monitor,
    // whose readers get it in the next one. So the frame was played in the cycle before the one that
    // brought it here: from that cycle's start, plus its place in it. None for a frame not recorded
    // yet.
    std::optional<qint64> playedAtNs(qint64 frame) const;
    // How many cycles, so far, the captures of this process saw the graph run late in and the sink play
    // as exact silence right after sound: the machine's lost cycles, as the sink's side saw them.
    static int lateSilentCyclesSeen();
    void stop();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
