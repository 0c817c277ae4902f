#pragma once

#include <QVector>

// Judging a tone heard on a sink's monitor at a transition: a click is a step between neighbouring
// samples that the tone itself never makes.

// The largest step a sine of this frequency and level makes between two samples at 48 kHz, with room
// for a 16-bit file's rounding.
double toneOwnStep(double frequency, double level);

// The largest step in the frames [from, to) of a stereo recording, over the tone's own step; and where.
// Frames in `recorderLostAt` follow frames the recorder missed: the step into them is not counted.
struct StepRatio {
    double ratio = 0;
    qint64 at = 0;
};
StepRatio worstStepOver(const QVector<float> &stereo, double ownStep, qint64 from = 0, qint64 to = -1,
                        const QVector<qint64> &recorderLostAt = {});
