#pragma once

#include "support/OutputDeviceWait.h"
#include "support/PulseHelpers.h"

#include <QString>

#include <QVector>
#include <functional>

class AudioEngineController;

// Cuts and gain changes played by the real engine on a null sink and judged on the sink's monitor:
// a click is a step from one sample to the next that the tone itself never makes, a hole a stretch of
// silence inside what should sound on. Shared by the engine tests and the engine benchmark.

// What one recorded run showed. Steps are in units of the tone's own largest step.
struct ClickRun {
    QString failure;           // why nothing could be judged; empty when the run was recorded
    double ownStep = 0;        // the tone's largest step between samples (full scale)
    double worstStep = 0;      // the largest step heard, over ownStep
    qint64 worstStepAt = 0;    // frame of the recording
    double longestHoleMs = 0;  // the longest near-silence inside the stretch that should sound on, other
                               // than a cut's own hole and the dropouts
    QVector<Dropout> dropouts; // exact silence outside a cut's own hole: the sink played nothing
    QString describe() const;
};

// A sounding tone cut again and again: GO of another clip over it, seeks while it plays, GO of the
// first again, then an instant pause, a resume and a stop. `dir` holds the tone files.
ClickRun recordCuts(AudioEngineController &engine, const QString &sink, const QString &dir,
                    int recorderLatencyMs = SinkRecorder::kLatencyMs);

// GO over a sounding tone onto another tone file named `secondName` in `dir` (the engine under test
// may be made to open that one slowly, as a drive spinning up or a network share does).
ClickRun recordGoOverSound(AudioEngineController &engine, const QString &sink, const QString &dir,
                           const QString &secondName);

// A tone started again and again after the output has played nothing but silence for a while (GO from
// silence, as at the top of a show), each start followed by a stop.
// `silenceMs` apart; `whileSilent` is called in each silence but the first, before the next GO.
ClickRun recordStartsFromSilence(AudioEngineController &engine, const QString &sink, const QString &dir, int starts,
                                 int silenceMs = 350, const std::function<void()> &whileSilent = {});

enum class DraggedGain { Master, Clip };
// A low tone while one gain is dragged: slowly down and up in small steps, or fast in large jumps
// (full to nothing and back, and up from nothing after a while at zero).
ClickRun recordGainDrag(AudioEngineController &engine, const QString &sink, const QString &dir, DraggedGain gain,
                        bool fast);

// The largest step between neighbouring samples of channel 0 in the frames [from, to), and where.
struct Step {
    double size = 0;
    qint64 at = 0;
};
// Frames in `recorderLostAt` follow frames the recorder missed: the step into them is not the sound's.
Step largestStep(const QVector<float> &stereo, qint64 from, qint64 to, const QVector<qint64> &recorderLostAt = {});
