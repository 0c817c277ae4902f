/*
 * Expresses the largest sample step in a recording as a multiple of the step a clean tone makes by
 * itself.
 */
#include "support/ToneSteps.h"

#include "support/EngineClicks.h"
#include "support/PulseHelpers.h"

#include <cmath>
#include <numbers>

double toneOwnStep(double frequency, double level)
{
    constexpr double kQuantum = 1.0 / 32768.0;
    // For 440 Hz at 0.5 and 48 kHz this is about 0.0288 + 0.00006.
    return 2.0 * level * std::sin(std::numbers::pi * frequency / SinkRecorder::kRate) + 2 * kQuantum;
}

StepRatio worstStepOver(const QVector<float> &stereo, double ownStep, qint64 from, qint64 to,
                        const QVector<qint64> &recorderLostAt)
{
    const Step step = largestStep(stereo, from, to < 0 ? stereo.size() / 2 : to, recorderLostAt);
    return StepRatio{step.size / ownStep, step.at};
}
