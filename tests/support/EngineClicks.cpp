#include "support/EngineClicks.h"

#include "engine/AudioEngineController.h"
#include "support/WavWriter.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace
{

constexpr double kCutTone = 330.0;
constexpr double kCutLevel = 0.25;
constexpr double kDragTone = 100.0;
constexpr double kDragLevel = 0.5;
// A 16-bit file rounds each sample: its steps can be that much larger than the ideal sine's.
constexpr double kQuantum = 1.0 / 32768.0;

double sineStep(double frequency, double level)
{
    return 2.0 * level * std::sin(std::numbers::pi * frequency / SinkRecorder::kRate) + 2 * kQuantum;
}

template <typename T> T awaitResult(QFuture<T> future)
{
    future.waitForFinished();
    return future.result();
}

void awaitDone(QFuture<void> future)
{
    future.waitForFinished();
}

QString toneFile(const QString &dir, const QString &name, double frequency, double level)
{
    const QString path = QDir(dir).filePath(name);
    if (!QFile::exists(path) && !writeWav(path, WavSpec{48000, 2, 20.0, frequency, level}))
        return {};
    return path;
}

ScheduleRequest clip(const QString &path, double start = 0)
{
    return ScheduleRequest{QUuid::createUuid(), QUrl::fromLocalFile(path), start, 1.0f, false};
}

// Recorded frames whose steps are judged.
struct Span {
    qint64 from = 0;
    qint64 to = std::numeric_limits<qint64>::max();
};

// Starts recording `sink` once the tone files are written; false, with the reason in `run`, when not.
bool startRecording(ClickRun &run, SinkRecorder &recorder, const QString &sink, const QStringList &tones,
                    int recorderLatencyMs = SinkRecorder::kLatencyMs)
{
    if (std::any_of(tones.begin(), tones.end(), [](const QString &tone) { return tone.isEmpty(); }) ||
        !recorder.start(sink, recorderLatencyMs)) {
        run.failure = QStringLiteral("no tone files or parec did not start");
        return false;
    }
    return true;
}

QString framesList(const QVector<qint64> &frames)
{
    QStringList texts;
    for (const qint64 frame : frames)
        texts.append(QString::number(frame));
    return texts.join(QStringLiteral(", "));
}

// Records `sink`, binds the engine to it and plays `first` until it is heard; false, with the reason in
// `run`, when not.
bool startFirstTone(ClickRun &run, AudioEngineController &engine, SinkRecorder &recorder, const QString &sink,
                    const QString &first, const QString &second, int recorderLatencyMs = SinkRecorder::kLatencyMs)
{
    if (!startRecording(run, recorder, sink, {first, second}, recorderLatencyMs))
        return false;
    awaitDone(engine.bindOutputDevice(sink));
    awaitDone(engine.load(clip(first), true));
    if (recorder.waitForSound(0.3))
        return true;
    run.failure = QStringLiteral("no tone after the first GO");
    recorder.stop();
    return false;
}

// Holes and dropouts count up to `continuousUpTo` (after it, silence may be on purpose), each hole
// judged once against a cut's allowance; steps count in `judged`, from just before the sound begins to
// just after it ends.
void judge(ClickRun &run, const QVector<float> &recorded, const QVector<qint64> &recorderLost, qint64 continuousUpTo,
           Span judged = {})
{
    if (!recorderLost.isEmpty())
        qWarning("the recorder missed cycles of the graph before frames %s", qPrintable(framesList(recorderLost)));
    const auto onset = firstFrameAbove(recorded, 0.01);
    const auto last = lastFrameAbove(recorded, 0.001);
    if (!onset || !last) {
        run.failure = QStringLiteral("nothing recorded");
        return;
    }
    const Step worst =
        largestStep(recorded, std::max(*onset - 480, judged.from), std::min(*last + 480, judged.to), recorderLost);
    run.worstStep = worst.size / run.ownStep;
    run.worstStepAt = worst.at;
    const HoleAccount holes = accountHoles(recorded, *onset, std::min(continuousUpTo, *last), cutHoleRules());
    run.dropouts = holes.dropouts;
    run.longestHoleMs = double(holes.longestHole) * 1000.0 / SinkRecorder::kRate;
}

// Each stretch of sound in the recording (a sample of 0.001 or more, after at least `quietFrames` of
// less): where it begins, how long it lasts and how loud it gets, for a failure to say what was heard.
QString describeSounds(const QVector<float> &stereo, qint64 quietFrames)
{
    QStringList sounds;
    qint64 start = -1, last = -1;
    float peak = 0;
    const auto close = [&] {
        if (start >= 0)
            sounds << QStringLiteral("%1 s for %2 ms (peak %3)")
                          .arg(double(start) / SinkRecorder::kRate, 0, 'f', 3)
                          .arg(double(last - start + 1) * 1000 / SinkRecorder::kRate, 0, 'f', 1)
                          .arg(peak, 0, 'f', 3);
    };
    for (qint64 f = 0; f < stereo.size() / 2; ++f) {
        const float level = std::abs(stereo.at(f * 2));
        if (level < 0.001f)
            continue;
        if (start < 0 || f - last > quietFrames) {
            close();
            start = f;
            peak = 0;
        }
        last = f;
        peak = std::max(peak, level);
    }
    close();
    return sounds.join(QStringLiteral("; "));
}

} // namespace

QString ClickRun::describe() const
{
    if (!failure.isEmpty())
        return failure;
    return QStringLiteral("largest step %1 x the tone's own (%2) at frame %3, longest hole %4 ms, %5")
        .arg(worstStep, 0, 'f', 2)
        .arg(ownStep, 0, 'f', 4)
        .arg(worstStepAt)
        .arg(longestHoleMs, 0, 'f', 1)
        .arg(dropouts.isEmpty() ? QStringLiteral("no dropouts") : describeDropouts(dropouts));
}

Step largestStep(const QVector<float> &stereo, qint64 from, qint64 to, const QVector<qint64> &recorderLostAt)
{
    Step step;
    from = std::max<qint64>(from, 1);
    to = std::min<qint64>(to, stereo.size() / 2);
    for (qint64 f = from; f < to; ++f) {
        if (recorderLostAt.contains(f))
            continue; // the frames before it were not recorded: no step of the sound
        const double size = std::abs(double(stereo.at(f * 2)) - double(stereo.at((f - 1) * 2)));
        if (size > step.size)
            step = Step{size, f};
    }
    return step;
}

ClickRun recordCuts(AudioEngineController &engine, const QString &sink, const QString &dir, int recorderLatencyMs)
{
    ClickRun run;
    run.ownStep = sineStep(kCutTone, kCutLevel);
    const QString first = toneFile(dir, QStringLiteral("cut-a.wav"), kCutTone, kCutLevel);
    const QString second = toneFile(dir, QStringLiteral("cut-b.wav"), kCutTone, kCutLevel);
    SinkRecorder recorder;
    if (!startFirstTone(run, engine, recorder, sink, first, second, recorderLatencyMs))
        return run;
    // Cut points fall at odd times, so the tone's phase differs at each.
    const int waits[] = {237, 191, 263, 173, 211, 229};
    int next = 0;
    awaitDone(engine.load(clip(second, 1.0), true));
    QThread::msleep(waits[next++]);
    awaitDone(engine.seek(5.0, true));
    QThread::msleep(waits[next++]);
    awaitDone(engine.seek(2.5, true));
    QThread::msleep(waits[next++]);
    awaitDone(engine.load(clip(first, 3.0), true));
    QThread::msleep(waits[next++]);
    awaitDone(engine.load(clip(second), true));
    QThread::msleep(waits[next++]);
    // Up to here the sound must go on without a hole; the pause below is silence on purpose.
    const qint64 continuousUpTo = recorder.soFar().size() / 2;
    awaitResult(engine.pauseNow());
    QThread::msleep(150);
    awaitDone(engine.resume());
    QThread::msleep(waits[next++]);
    awaitDone(engine.stop());
    recorder.waitForQuietAfterSound(0.2);
    const QVector<float> recorded = recorder.stop();
    judge(run, recorded, recorder.recorderLostAt(), continuousUpTo);
    return run;
}

ClickRun recordGoOverSound(AudioEngineController &engine, const QString &sink, const QString &dir,
                           const QString &secondName)
{
    ClickRun run;
    run.ownStep = sineStep(kCutTone, kCutLevel);
    const QString first = toneFile(dir, QStringLiteral("cut-a.wav"), kCutTone, kCutLevel);
    const QString second = toneFile(dir, secondName, kCutTone, kCutLevel);
    SinkRecorder recorder;
    if (!startFirstTone(run, engine, recorder, sink, first, second))
        return run;
    awaitDone(engine.load(clip(second, 1.0), true));
    if (!recorder.waitForSound(0.8)) {
        run.failure = QStringLiteral("the second clip was not heard");
        recorder.stop();
        return run;
    }
    const qint64 continuousUpTo = recorder.soFar().size() / 2;
    awaitDone(engine.stop());
    recorder.waitForQuietAfterSound(0.2);
    const QVector<float> recorded = recorder.stop();
    judge(run, recorded, recorder.recorderLostAt(), continuousUpTo);
    return run;
}

ClickRun recordStartsFromSilence(AudioEngineController &engine, const QString &sink, const QString &dir, int starts,
                                 int silenceMs, const std::function<void()> &whileSilent)
{
    ClickRun run;
    run.ownStep = sineStep(kCutTone, kCutLevel);
    const QString tone = toneFile(dir, QStringLiteral("cut-a.wav"), kCutTone, kCutLevel);
    SinkRecorder recorder;
    if (!startRecording(run, recorder, sink, {tone}))
        return run;
    awaitDone(engine.bindOutputDevice(sink));
    // Long enough apart that everything queued is silence again, so each GO starts from silence; each
    // from another point of the tone, and each stop's fade is a cut judged as well.
    // The waits read the recording as it comes, so parec never waits for the test.
    for (int i = 0; i < starts; ++i) {
        if (i > 0 && whileSilent)
            whileSilent();
        awaitDone(engine.load(clip(tone, 0.37 * i), true));
        QTest::qWait(120 + 17 * (i % 5));
        awaitDone(engine.stop());
        QTest::qWait(silenceMs);
    }
    if (!recorder.waitToCatchUp()) {
        run.failure = QStringLiteral("the recording fell behind");
        recorder.stop();
        return run;
    }
    const QVector<float> recorded = recorder.stop();
    if (const int heard = startsAfterSilence(recorded, SinkRecorder::kRate / 10); heard != starts) {
        run.failure = QStringLiteral("%1 starts heard, %2 played: %3")
                          .arg(heard)
                          .arg(starts)
                          .arg(describeSounds(recorded, SinkRecorder::kRate / 10));
        return run;
    }
    judge(run, recorded, recorder.recorderLostAt(), 0);
    return run;
}

ClickRun recordGainDrag(AudioEngineController &engine, const QString &sink, const QString &dir, DraggedGain gain,
                        bool fast)
{
    ClickRun run;
    run.ownStep = sineStep(kDragTone, kDragLevel);
    const QString tone = toneFile(dir, QStringLiteral("drag.wav"), kDragTone, kDragLevel);
    SinkRecorder recorder;
    if (!startRecording(run, recorder, sink, {tone}))
        return run;
    const auto set = [&](float value) {
        awaitDone(gain == DraggedGain::Master ? engine.setMasterVolume(value) : engine.setClipGain(value));
    };
    awaitDone(engine.bindOutputDevice(sink));
    set(1.0f);
    awaitDone(engine.load(clip(tone), true));
    if (!recorder.waitForSound(0.3)) {
        run.failure = QStringLiteral("no tone after GO");
        recorder.stop();
        return run;
    }
    // Only the drag is judged here: the start of the sound and the stop's cut are the cuts' own
    // (recordCuts judges both). What the recorder holds when a change is made was heard before it.
    Span drag{recorder.soFar().size() / 2};
    if (fast) {
        // Large jumps as a quick flick of the slider gives them, and a raise from nothing.
        const std::pair<float, int> jumps[] = {{0.31f, 120}, {1.0f, 90},  {0.0f, 140}, {1.0f, 60},
                                               {0.0f, 300},  {0.8f, 110}, {0.05f, 70}, {1.0f, 150}};
        for (const auto &[value, wait] : jumps) {
            set(value);
            QThread::msleep(wait);
        }
    } else {
        // A slow drag: small steps at the rate a slider reports them.
        for (int i = 0; i <= 40; ++i) {
            set(1.0f - 0.9f * float(i) / 40.0f);
            QThread::msleep(16);
        }
        for (int i = 40; i >= 0; --i) {
            set(1.0f - 0.9f * float(i) / 40.0f);
            QThread::msleep(16);
        }
    }
    QThread::msleep(150);
    // A fast drag passes through nothing, which is silence on purpose: only a slow one is judged for
    // holes and dropouts.
    const qint64 continuousUpTo = fast ? 0 : recorder.soFar().size() / 2;
    drag.to = recorder.soFar().size() / 2;
    awaitDone(engine.stop());
    recorder.waitForQuietAfterSound(0.2);
    set(1.0f);
    const QVector<float> recorded = recorder.stop();
    judge(run, recorded, recorder.recorderLostAt(), continuousUpTo, drag);
    return run;
}
