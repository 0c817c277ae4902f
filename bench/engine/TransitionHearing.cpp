/*
 * Waits for a sink's recordings to reach a sound or a silence, then measures steps, holes and
 * onsets in them. Every wait goes through waitPromptly, which polls while events run; the judging
 * functions that take samples work on what has already been recorded. Positions are frame numbers
 * from the start of the recording, so a frame count noted before a transition can serve as `from`
 * afterwards. SinkRecorder data is interleaved in pairs and read at f * 2, monitor data holds one
 * value per frame.
 */
#include "TransitionHearing.h"

#include "support/SoundFaults.h"
#include "support/ToneSteps.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numbers>

double msOf(qint64 frames)
{
    return double(frames) * 1000.0 / kRate;
}

qint64 framesOf(SinkRecorder &recorder)
{
    return recorder.soFar().size() / 2;
}

std::optional<qint64> lastAbove(const QVector<float> &heard, float threshold, qint64 from, qint64 to)
{
    // Searches backwards, so the first hit is the last loud frame. Both ends are clamped to the
    // recording; an empty range gives none.
    for (qint64 f = std::min<qint64>(to, heard.size() / 2) - 1; f >= std::max<qint64>(from, 0); --f) {
        if (std::abs(heard.at(f * 2)) > threshold)
            return f;
    }
    return std::nullopt;
}

bool waitPromptly(const std::function<bool()> &done, int timeoutMs)
{
    // Asked once before the loop, so a condition that already holds does not cost a poll interval.
    if (done())
        return true;
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer poll;
    bool met = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        // Asked before the time is checked, so a condition that comes true by the last poll still
        // counts as met.
        met = done();
        if (met || elapsed.elapsed() >= timeoutMs)
            loop.quit();
    });
    // How often `done` is asked, as QTest's waits do; events are taken up as they come meanwhile.
    poll.start(10);
    loop.exec();
    return met;
}

void runEventsFor(int ms)
{
    (void)waitPromptly([] { return false; }, ms);
}

std::optional<qint64> lastAboveInChannel(const std::vector<float> &heard, float threshold, qint64 from, qint64 to)
{
    for (qint64 f = std::min<qint64>(to, qint64(heard.size())) - 1; f >= std::max<qint64>(from, 0); --f) {
        if (std::abs(heard[std::size_t(f)]) > threshold)
            return f;
    }
    return std::nullopt;
}

bool heardFor(SinkRecorder &recorder, qint64 from, double seconds, int timeoutMs)
{
    return waitPromptly(
        [&] {
            const QVector<float> sofar = recorder.soFar();
            const std::optional<qint64> onset = firstFrameAbove(sofar, 0.01, from);
            return onset && sofar.size() / 2 >= *onset + qint64(seconds * kRate);
        },
        timeoutMs);
}

bool quietFor(SinkRecorder &recorder, qint64 from, double seconds, int timeoutMs)
{
    return waitPromptly(
        [&] {
            const QVector<float> sofar = recorder.soFar();
            // With nothing heard the silence counts from `from`; each later sound moves the start
            // of the count on.
            const qint64 last = lastAbove(sofar, kQuiet, from, sofar.size() / 2).value_or(from);
            return sofar.size() / 2 >= std::max(from, last) + qint64(seconds * kRate);
        },
        timeoutMs);
}

bool framesPast(SinkRecorder &recorder, qint64 frame)
{
    // No frame count equals -1, so the first poll counts as growth and starts the 3 s stall timer
    // afresh.
    qint64 seen = -1;
    QElapsedTimer still;
    still.start();
    return waitPromptly(
               [&] {
                   const qint64 frames = framesOf(recorder);
                   if (frames != seen) {
                       seen = frames;
                       still.restart();
                   }
                   return frames >= frame || still.elapsed() > 3000;
               },
               kLong) &&
           seen >= frame;
}

// --- Judging ---

double ownStep()
{
    // Fixed to the tone at kLevel: the same tone played at half gain makes half these steps but is
    // still judged against the full one.
    return toneOwnStep(kTone, kLevel);
}

HeardStep louderOf(const HeardStep &a, const HeardStep &b)
{
    // The fields may come from different places: ratios 3 and 2 with gaps of 0 and 5 ms give 3 and
    // 5 ms.
    return HeardStep{std::max(a.ratio, b.ratio), std::max(a.besideGaps, b.besideGaps),
                     std::max(a.longestGapMs, b.longestGapMs)};
}

HeardStep stepIn(const QVector<float> &heard, const QVector<qint64> &lost, qint64 from, qint64 to)
{
    HeardStep step;
    step.ratio = worstStepOver(heard, ownStep(), from, to, lost).ratio;
    // Starts from the recorder's own losses, so besideGaps leaves out both those and the edges of
    // the gaps found below.
    QVector<qint64> gapEdges = lost;
    const qint64 end = std::min<qint64>(to, heard.size() / 2);
    for (const Dropout &run : exactSilenceInJudgedChannel(heard, from, end, 16)) {
        const bool soundBefore = run.start > from;
        const bool soundAfter = run.start + run.frames < end;
        if (!soundBefore || !soundAfter)
            continue; // silence before the sound began or after it ended: not a gap in it
        gapEdges << run.start << run.start + run.frames;
        step.longestGapMs = std::max(step.longestGapMs, msOf(run.frames));
    }
    step.besideGaps = worstStepOver(heard, ownStep(), from, to, gapEdges).ratio;
    return step;
}

std::optional<HeardStep> endingStep(const QVector<float> &heard, const QVector<qint64> &lost, qint64 from, qint64 to)
{
    const std::optional<qint64> end = lastAbove(heard, 0.0f, from, to);
    if (!end)
        return std::nullopt;
    // The end is exclusive, so + 2 takes in the first silent frame and with it the drop from the
    // last sample to zero. A sound still going at `to` is judged as if it ended there.
    return stepIn(heard, lost, std::max(from, *end - kJudgedFrames), *end + 2);
}

std::optional<HeardStep> startingStep(const QVector<float> &heard, const QVector<qint64> &lost, qint64 from, qint64 to)
{
    const std::optional<qint64> start = firstFrameAbove(heard, 0.0, from);
    // The search for the onset has no upper bound, so one beyond the range is turned away here.
    if (!start || *start >= to)
        return std::nullopt;
    return stepIn(heard, lost, *start - 1, std::min(to, *start + kJudgedFrames));
}

double longestHoleMs(const QVector<float> &heard, qint64 from, qint64 to)
{
    const std::optional<qint64> first = firstFrameAbove(heard, 0.01, from);
    const std::optional<qint64> last = lastAbove(heard, 0.01f, from, to);
    // Also catches a first sound that lies past `to`. A result of 0 can therefore mean that
    // nothing sounded.
    if (!first || !last || *first >= *last)
        return 0;
    qint64 longest = 0;
    qint64 run = 0;
    for (qint64 f = *first; f <= *last; ++f) {
        // A single frame near a zero crossing counts as a run too, so an unbroken tone may give
        // slightly more than 0.
        run = std::abs(heard.at(f * 2)) < kQuiet ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return msOf(longest);
}

std::optional<qint64> newClipHeardAt(const std::vector<float> &heard, qint64 from, qint64 to)
{
    constexpr qint64 kFitFrames = kRate / 10; // 44 whole periods of the tone
    constexpr double kDeparture = 0.05;
    if (from < kFitFrames || from >= qint64(heard.size()))
        return std::nullopt;
    const double step = 2.0 * std::numbers::pi * kTone / kRate;
    double sine = 0;
    double cosine = 0;
    for (qint64 n = from - kFitFrames; n < from; ++n) {
        sine += heard[std::size_t(n)] * std::sin(step * double(n));
        cosine += heard[std::size_t(n)] * std::cos(step * double(n));
    }
    // Over whole periods sine and cosine are orthogonal and their squares each sum to half the
    // frames, so 2 / kFitFrames turns the sums into amplitudes. Any phase fits: a tone at 0.5
    // gives a pair whose squares sum to 0.25.
    sine *= 2.0 / kFitFrames;
    cosine *= 2.0 / kFitFrames;
    const auto departure = [&](qint64 n) {
        return std::abs(heard[std::size_t(n)] -
                        (sine * std::sin(step * double(n)) + cosine * std::cos(step * double(n))));
    };
    // The fit must match its own stretch to within 0.01, or a gap or fade there would make every
    // later departure meaningless. Silence passes as a tone of zero amplitude.
    for (qint64 n = from - kFitFrames; n < from; ++n) {
        if (departure(n) > kDeparture / 5)
            return std::nullopt;
    }
    for (qint64 n = from; n < std::min<qint64>(to, qint64(heard.size())); ++n) {
        if (departure(n) > kDeparture)
            return n;
    }
    return std::nullopt;
}

bool monitorQuiet(const MonitorRecorder &monitor, double seconds)
{
    const qint64 frames = qint64(seconds * kRate);
    return waitPromptly(
        [&] {
            // Taken anew at each poll, so a sound holds up the wait until it has slid out of the
            // window. A recording shorter than the window is not yet quiet.
            const qint64 from = monitor.frames() - frames;
            const std::vector<float> tail = monitor.samples(from);
            return from >= 0 && !lastAboveInChannel(tail, kQuiet, 0, qint64(tail.size()));
        },
        kLong);
}

std::optional<double> heardAfterMs(const MonitorRecorder &monitor, qint64 from, qint64 keyNs)
{
    std::optional<MonitorRecorder::Onset> onset;
    if (!waitPromptly([&] { return (onset = monitor.firstAbove(from, 0.01f)).has_value(); }, 2000))
        return std::nullopt;
    // Uses the onset's arrival time, not the moment the poll noticed it, so the 10 ms polling does
    // not enter the figure. `keyNs` must come from the same clock.
    return double(onset->heardByNs - keyNs) / 1e6;
}
