#pragma once

#include "support/SoundFaults.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QTest>
#include <QVector>

#include <memory>
#include <optional>

// Helpers for tests against the sound server that scripts/with-services starts (tools: pactl, parec).

// True when a sound server answers `pactl info`; on a loaded machine it is given several tries.
bool pulseServerReachable();
// True when the programs of a sound server (PulseAudio, or PipeWire with its PulseAudio server) and pactl
// are installed here, so scripts/with-services can start one.
bool soundServerInstalled();

// Tests that play through the sound server: only a machine with no sound server installed skips; one
// that is installed but does not answer is a fault and fails.
#define BELLWICK_REQUIRE_SOUND_SERVER()                                                                                \
    do {                                                                                                               \
        if (!pulseServerReachable()) {                                                                                 \
            if (!soundServerInstalled())                                                                               \
                QSKIP("no sound server is installed on this machine (neither PulseAudio nor PipeWire)");               \
            QFAIL("no sound server answers: run the tests inside scripts/with-services");                              \
        }                                                                                                              \
    } while (false)

// Whether the stream playing on `sinkName` is corked (paused by its client), as the server lists it;
// nothing when no stream plays on that sink.
std::optional<bool> streamOnSinkCorked(const QString &sinkName);
// The server's number of the client whose stream plays on `sinkName`; nothing when none plays there.
std::optional<QString> clientOfStreamOnSink(const QString &sinkName);
// The server's number of the stream that plays on `sinkName`; nothing when none plays there.
std::optional<QString> numberOfStreamOnSink(const QString &sinkName);

// What `pactl` with these arguments prints, trimmed; nothing when it fails.
std::optional<QString> pactl(const QStringList &arguments);
// The same of `pw-link`, PipeWire's patchbay at the command line.
std::optional<QString> pwLink(const QStringList &arguments);

// A null sink made for one test and removed with it, so parallel tests never hear each other.
class TestSink
{
public:
    explicit TestSink(const QString &label);
    ~TestSink();
    TestSink(const TestSink &) = delete;
    TestSink &operator=(const TestSink &) = delete;

    bool isValid() const { return m_module >= 0; }
    QString name() const { return m_name; }
    QString description() const { return m_description; }
    // Removes the sink now (as a device unplugged in the middle of a show).
    bool unload();

private:
    QString m_name;
    QString m_description;
    int m_module = -1;
};

class PipeWireCapture;

// Records what a sink plays, through its monitor, as interleaved float stereo at 48 kHz: through
// PipeWire's own capture on the tests' private PipeWire (which says where the recorder itself missed
// a cycle), else through parec.
class SinkRecorder
{
public:
    SinkRecorder();
    ~SinkRecorder();
    // parec asks the server for `latencyMs`: a sink that is not a device renders that far ahead of
    // what its monitor is heard at.
    bool start(const QString &sinkName, int latencyMs = kLatencyMs);
    // What has arrived so far (the recording goes on).
    QVector<float> soFar();
    // Waits until the recording holds `seconds` of time from its first frame above `threshold` on: the
    // sound has begun and been heard that long, however late it began.
    bool waitForSound(double seconds, double threshold = 0.01, int timeoutMs = 10000);
    // Waits until the recording holds sound followed by `seconds` of silence (the recorder can lag
    // behind the sink on a loaded machine, so a fixed wait may cut its last part off).
    bool waitForQuietAfterSound(double seconds, int timeoutMs = 10000);
    // Waits until the recording holds all the time gone by since it started, less `slackSeconds`: on a
    // busy machine it lags behind the sink. False when it does not catch up.
    bool waitToCatchUp(double slackSeconds = 0.2, int timeoutMs = 20000);
    // Stops and returns everything recorded.
    QVector<float> stop();
    // The frames of the recording before which the recorder itself missed some of what the sink
    // played (known on PipeWire only): a step there is the recorder's, not the sound's. While it
    // records, those found so far.
    QVector<qint64> recorderLostAt() const;
    static constexpr int kRate = 48000;
    static constexpr int kLatencyMs = 5;

private:
    bool startParec(const QString &sinkName, int latencyMs);
    bool startCapture(const QString &sinkName);
    void takeOutput();
    // The capture's losses, counted from the recording's first frame.
    QVector<qint64> captureLostAt() const;
    bool recording() const;
    void waitForMore(int ms);
    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<PipeWireCapture> m_capture;
    QByteArray m_bytes;
    QVector<qint64> m_lostAt;
    qsizetype m_warmUpFrames = 0; // delivered before the recording began (losses count from the first)
    QElapsedTimer m_since;
};

// Analysis of recorded stereo frames (channel 0).
double rmsOf(const QVector<float> &stereo, qint64 fromFrame, qint64 frames);
double peakOf(const QVector<float> &stereo, qint64 fromFrame, qint64 frames);
// The first frame whose |sample| exceeds the threshold, from `fromFrame`; none when there is none.
std::optional<qint64> firstFrameAbove(const QVector<float> &stereo, double threshold, qint64 fromFrame = 0);
// The last frame whose |sample| exceeds the threshold; none when there is none.
std::optional<qint64> lastFrameAbove(const QVector<float> &stereo, double threshold);

// Where the server played nothing because a stream ran dry (an underrun on a loaded machine): runs of
// at least `minFrames` frames of exact silence between the first and last frame above `audible`, in
// channel 0, where the recording is judged (the graph can leave a lost cycle in one channel of the
// monitor only, the other channel's a cycle apart; the engine writes whole frames). Tones and levels
// never hold exact zero that long, nor does a fade before its end. Where a cut's own hole may hold
// exact silence, accountHoles() judges each hole once instead.
QVector<Dropout> dropoutsIn(const QVector<float> &stereo, double audible = 0.01, qint64 minFrames = 16);
// The graph's cycles of `quantumFrames` that those stretches span, a part of one counting whole: a
// cycle the graph ran without a stream can take that quantum of the stream's audio with it.
qint64 cyclesSpannedBy(const QVector<Dropout> &dropouts, qint64 quantumFrames);
// The recording with those stretches cut out: what the stream delivered, on its own timeline.
QVector<float> withoutDropouts(const QVector<float> &stereo, const QVector<Dropout> &dropouts);
// Whether every gap in a recording fails a test on this server. The tests' private PipeWire runs its
// graph in real time, but this machine (a virtual one) wakes real-time threads up to tens of
// milliseconds late a few times a minute, longer than the few-millisecond quantum a low-latency stream
// plays in: the graph then runs a cycle without the stream, for a bare real-time client as for the
// engine. The engine benchmark prints both figures side by side.
bool gapsFailOnThisServer();

// Counts, from construction on, the engine's reports that the sound server played without its audio
// ("audio underrun: the sound server ran out of audio to play"); every message still reaches the
// handler installed before. One at a time. Also counts, from construction on, the cycles that the
// recorder on the private PipeWire saw the graph run late in and play silent, and those the private
// PipeWire itself logged as run without a client that was too slow to finish its part: those the
// stream cannot always see or report (woken late, it reads the next cycle's clock and looks on time).
class ServerUnderrunLog
{
public:
    ServerUnderrunLog();
    ~ServerUnderrunLog();
    ServerUnderrunLog(const ServerUnderrunLog &) = delete;
    ServerUnderrunLog &operator=(const ServerUnderrunLog &) = delete;
    // The times reported so far.
    int count() const;
    // The same, once the engine has had time to report the last moments played.
    int settledCount();
    // Waits until the engine has reported at least `times` (it reports a few times a second, and at the
    // latest as it goes); false when it has not within the bound.
    bool waitForCount(int times, int timeoutMs = 10000) const;
    // The cycles the recorder saw the graph run late in and play silent right after sound.
    int lateSilentCycles() const;
    // The cycles the private PipeWire ran on without a client that had not finished its part.
    int unfinishedCycles() const;
    // Both of those: the cycles the graph ran without a stream that the recorder or the server saw.
    int cyclesSeenLost() const;
    // What the private PipeWire daemon logged since (empty on PulseAudio).
    QString serverLogSince() const;

private:
    int m_lateSilentCyclesBefore = 0;
    qint64 m_serverLogOffset = 0;
};

// Whether `faults` gaps or clicks heard on this server are the machine's doing, and so logged rather
// than failed: only on the private PipeWire, and only where the engine reported, the recorder saw or
// the server logged at least as many cycles that the graph played without the stream while they were
// recorded. Any other fault fails. Waits for those reports, not for a time.
bool machineLostAudio(ServerUnderrunLog &log, qsizetype faults = 1);
// How many times the sound starts after at least `quietFrames` of silence (the first sound counts
// when the recording begins quiet).
int startsAfterSilence(const QVector<float> &stereo, qint64 quietFrames);
// "2 dropout(s) (35 ms in all: 20 ms at 0.512 s, 15 ms at 1.024 s)", for messages.
QString describeDropouts(const QVector<Dropout> &dropouts);
