#pragma once

#include "MonitorRecorder.h"
#include "support/PulseHelpers.h"

#include <QVector>

#include <functional>
#include <optional>
#include <vector>

// Hearing a tone on a sink's monitor at the operator's transitions: waiting for the recordings to
// reach a sound or a silence, and judging the steps and the holes in them. The tone is the one the
// tests' media tree writes (440 Hz at half of full scale).

inline constexpr double kTone = 440.0;
inline constexpr double kLevel = 0.5;   // of the tones the media tree writes
inline constexpr float kQuiet = 0.002f; // below hearing, as the cut hole rules count it
inline constexpr qint64 kRate = SinkRecorder::kRate;
inline constexpr qint64 kJudgedFrames = kRate / 20; // judged on either side of where a sound starts or ends
inline constexpr int kLong = 15000;

// Frames at the recorders' rate as milliseconds.
double msOf(qint64 frames);

// Waits as the application's own event loop does, until `done` holds or `timeoutMs` has gone by:
// what another thread posts meanwhile (an engine call's reply) is taken up at once. QTest's waits
// sleep 10 ms between rounds of events, and a GO that waits on such a reply would wait that out too.
bool waitPromptly(const std::function<bool()> &done, int timeoutMs);

// Lets events run for `ms` as the application's event loop would.
void runEventsFor(int ms);

// Frames recorded so far.
qint64 framesOf(SinkRecorder &recorder);

// The last frame of channel 0 in [from, to) whose level exceeds `threshold`.
std::optional<qint64> lastAbove(const QVector<float> &heard, float threshold, qint64 from, qint64 to);

// The same in one channel, as the monitor recorder keeps it.
std::optional<qint64> lastAboveInChannel(const std::vector<float> &heard, float threshold, qint64 from, qint64 to);

// Waits until the recording holds `seconds` of time from its first sound at or after `from` on.
bool heardFor(SinkRecorder &recorder, qint64 from, double seconds, int timeoutMs = kLong);

// Waits until the recording has been below hearing for `seconds` after `from` and after whatever
// sounded then.
bool quietFor(SinkRecorder &recorder, qint64 from, double seconds, int timeoutMs = kLong);

// Waits until the recording reaches `frame`; false when it stopped growing on the way (the recorder
// went away).
bool framesPast(SinkRecorder &recorder, qint64 frame);

// The largest step the tone makes between two samples on its own.
double ownStep();

// The largest step heard in a stretch of a recording, over the tone's own; and the same with the
// edges of its gaps set aside. A gap is a run of exact silence in the judged channel with sound on
// both sides: the sink played a cycle or more without the stream, and the sound broke off into it
// and came back out of it as hard as it was. Whether a gap was the machine's is for the one who
// knows the machine's own gaps in the same run to say.
struct HeardStep {
    double ratio = 0;
    double besideGaps = 0;
    double longestGapMs = 0;
};

// Fieldwise the larger of two, for a transition heard in two places.
HeardStep louderOf(const HeardStep &a, const HeardStep &b);

// The largest step in [from, to).
HeardStep stepIn(const QVector<float> &heard, const QVector<qint64> &lost, qint64 from, qint64 to);

// The step where the sound ends in [from, to): from a little before its end to just after it. None
// when nothing sounded there.
std::optional<HeardStep> endingStep(const QVector<float> &heard, const QVector<qint64> &lost, qint64 from, qint64 to);

// The step where the sound begins in [from, to): from just before it to a little after.
std::optional<HeardStep> startingStep(const QVector<float> &heard, const QVector<qint64> &lost, qint64 from, qint64 to);

// The longest run of frames below hearing between the first and the last sound in [from, to).
double longestHoleMs(const QVector<float> &heard, qint64 from, qint64 to);

// Where a GO over the sounding tone is heard in [from, to) of a monitor's recording: the first frame
// that departs from the old tone. Fitted over the whole periods just before `from`, the tone foretells
// every later frame to the rounding of its samples; the old sound begins to fade out as the new clip
// comes in, so the departure is the new clip heard. None when the tone before was not clean.
std::optional<qint64> newClipHeardAt(const std::vector<float> &heard, qint64 from, qint64 to);

// Waits until the monitor's recording ends in `seconds` below hearing: on a busy machine it can lag
// behind the other recorder, and a start measured from its frame count would meet the sound before.
bool monitorQuiet(const MonitorRecorder &monitor, double seconds);

// From the key press at `keyNs` until the first sound after frame `from` of the monitor was heard.
std::optional<double> heardAfterMs(const MonitorRecorder &monitor, qint64 from, qint64 keyNs);

// Records one sink both ways: sample by sample for the steps (knowing where the recorder itself
// missed a cycle) and with arrival times for when each frame was heard.
struct Ears {
    SinkRecorder samples;
    MonitorRecorder timed;
    // False when either recorder does not deliver (on a loaded machine parec can give up connecting).
    bool start(const QString &sink)
    {
        return samples.start(sink) && timed.start(sink) && framesPast(samples, framesOf(samples) + kRate / 50);
    }
    QVector<float> stop()
    {
        samples.waitToCatchUp();
        timed.stop();
        return samples.stop();
    }
};
