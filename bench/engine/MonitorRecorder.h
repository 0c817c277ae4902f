#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class PipeWireCapture;

// Records a sink's monitor from outside the engine and says when each frame was heard. On PipeWire
// through its own capture, which stamps each cycle with the graph's clock: a frame was heard in the
// cycle the sink played it (see PipeWireCapture::playedAtNs), however late the recorder's threads
// ran on a busy machine. Elsewhere with parec (through whatever server PULSE_SERVER names),
// noting when each piece arrived, so that a frame's arrival time says when it was heard at the
// latest. Channel 0 only, as float; 48 kHz.
class MonitorRecorder
{
public:
    MonitorRecorder();
    ~MonitorRecorder();
    bool start(const QString &sink);
    void stop();

    static constexpr int kRate = 48000;
    // Frames received so far.
    qint64 frames() const;
    // The first frame at or after `from` whose level exceeds `threshold`, and when it had surely
    // been heard (steady clock, ns); none when there is none yet.
    struct Onset {
        qint64 frame = 0;
        qint64 heardByNs = 0;
    };
    std::optional<Onset> firstAbove(qint64 from, float threshold) const;
    // When the frame had surely been heard (steady clock, ns); none when it has not arrived yet.
    std::optional<qint64> heardByNs(qint64 frame) const;
    // How many of the recording's first frames had been heard by `ns` (steady clock): those that had
    // arrived from parec by then; on PipeWire those played by then, once the capture has handed them
    // over (waited for briefly: it hands them on every few milliseconds).
    qint64 framesHeardBy(qint64 ns) const;
    // Channel 0 from `from` on (a copy).
    std::vector<float> samples(qint64 from = 0) const;

private:
    bool startParec(const QString &sink);
    bool startCapture(const QString &sink);
    void readLoop();
    void takeLoop();
    std::optional<qint64> heardByNsLocked(qint64 frame) const;

    int m_fd = -1;
    int m_pid = -1;
    std::unique_ptr<PipeWireCapture> m_capture;
    std::atomic<bool> m_taking{false};
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::vector<float> m_samples;
    struct Arrival {
        qint64 endFrame;
        qint64 atNs;
    };
    std::vector<Arrival> m_arrivals;
};
