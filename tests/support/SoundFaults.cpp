#include "support/SoundFaults.h"

#include <algorithm>
#include <cmath>

namespace
{

// Where a sound breaks off or starts it ramps over 5 ms, so the 2 ms next to its hole stay below half
// the level before (or after) them. A tone cut off without a ramp reaches well over half within 2 ms
// at any phase, down to 100 Hz.
constexpr qint64 kEdgeFrames = 96;
constexpr qint64 kLevelFrames = 480;
constexpr double kFadedEdge = 0.5;

double peakIn(const QVector<float> &stereo, qint64 from, qint64 to)
{
    double peak = 0;
    from = std::max<qint64>(from, 0);
    to = std::min<qint64>(to, stereo.size() / 2);
    for (qint64 f = from; f < to; ++f)
        peak = std::max(peak, double(std::abs(stereo.at(f * 2))));
    return peak;
}

bool fadesInto(const QVector<float> &stereo, qint64 start)
{
    const double edge = peakIn(stereo, start - kEdgeFrames, start);
    return edge <= kFadedEdge * peakIn(stereo, start - kEdgeFrames - kLevelFrames, start - kEdgeFrames);
}

bool fadesOutOf(const QVector<float> &stereo, qint64 end)
{
    const double edge = peakIn(stereo, end, end + kEdgeFrames);
    return edge <= kFadedEdge * peakIn(stereo, end + kEdgeFrames, end + kEdgeFrames + kLevelFrames);
}

bool isExactSilence(const QVector<float> &stereo, qint64 frame)
{
    return stereo.at(frame * 2) == 0.0f && stereo.at(frame * 2 + 1) == 0.0f;
}

bool isExactSilenceInJudgedChannel(const QVector<float> &stereo, qint64 frame)
{
    return stereo.at(frame * 2) == 0.0f;
}

// The runs of at least `minFrames` frames in [from, to) that `silent` holds for.
template <typename Silent>
QVector<Dropout> runsOfSilence(const QVector<float> &stereo, qint64 from, qint64 to, qint64 minFrames, Silent silent)
{
    QVector<Dropout> found;
    from = std::max<qint64>(from, 0);
    to = std::min<qint64>(to, stereo.size() / 2);
    qint64 runStart = -1;
    for (qint64 f = from; f <= to; ++f) {
        const bool quiet = f < to && silent(stereo, f);
        if (quiet && runStart < 0)
            runStart = f;
        if (!quiet && runStart >= 0) {
            if (f - runStart >= minFrames)
                found.append(Dropout{runStart, f - runStart});
            runStart = -1;
        }
    }
    return found;
}

void judgeHole(HoleAccount &account, const QVector<float> &stereo, qint64 start, qint64 end, const HoleRules &rules)
{
    const qint64 frames = end - start;
    if (frames >= rules.pauseFrames)
        return;
    if (frames <= rules.allowedFrames && fadesInto(stereo, start) && fadesOutOf(stereo, end))
        return;
    // The hole is judged in the channel it was found in: exact silence there is the sink's, also where
    // the other channel sounds on.
    const QVector<Dropout> silence = exactSilenceInJudgedChannel(stereo, start, end, rules.dropoutFrames);
    if (!silence.isEmpty())
        account.dropouts.append(silence);
    else
        account.longestHole = std::max(account.longestHole, frames);
}

} // namespace

QVector<Dropout> exactSilenceIn(const QVector<float> &stereo, qint64 from, qint64 to, qint64 minFrames)
{
    return runsOfSilence(stereo, from, to, minFrames, isExactSilence);
}

QVector<Dropout> exactSilenceInJudgedChannel(const QVector<float> &stereo, qint64 from, qint64 to, qint64 minFrames)
{
    return runsOfSilence(stereo, from, to, minFrames, isExactSilenceInJudgedChannel);
}

HoleRules cutHoleRules()
{
    constexpr int kRate = 48000;
    HoleRules rules;
    rules.allowedFrames = qint64(kCutHoleMs * kRate / 1000.0);
    return rules;
}

HoleAccount accountHoles(const QVector<float> &stereo, qint64 from, qint64 to, const HoleRules &rules)
{
    HoleAccount account;
    from = std::max<qint64>(from, 0);
    to = std::min<qint64>(to, stereo.size() / 2);
    qint64 holeStart = -1;
    for (qint64 f = from; f <= to; ++f) {
        const bool quiet = f < to && std::abs(stereo.at(f * 2)) < rules.quiet;
        if (quiet && holeStart < 0)
            holeStart = f;
        if (!quiet && holeStart >= 0) {
            judgeHole(account, stereo, holeStart, f, rules);
            holeStart = -1;
        }
    }
    return account;
}
