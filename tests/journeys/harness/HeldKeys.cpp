/*
 * Holds a key down through xdotool and judges the sound that followed from a recording of
 * interleaved stereo floats. Frames louder than a threshold are gathered into stretches with a
 * start and an exclusive end; a dropout is told from a real pause by how the wave ended, or by the
 * silence the application logged. The combined check presses the key, waits for quiet, stops the
 * recorder and compares lengths, so the recorder has to be running before it is called.
 */
#include "harness/HeldKeys.h"

#include "support/PulseHelpers.h"

#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace
{

constexpr double kQuiet = 0.005;

// The lower bound is clamped because callers subtract a window from an end that may lie near frame
// 0; `to` is not, so it must stay within the recording.
double peakBetween(const QVector<float> &stereo, qint64 from, qint64 to)
{
    double peak = 0;
    for (qint64 frame = std::max<qint64>(0, from); frame < to; ++frame)
        peak = std::max(peak, double(std::abs(stereo[2 * frame])));
    return peak;
}

bool brokeOffAbruptly(const QVector<float> &stereo, qint64 end)
{
    // The last 24 frames of a cut wave keep at least half its height (a sixth of the tones' period
    // or more); the last quarter of the 96-frame de-click ramp stays under a quarter of it.
    const double height = peakBetween(stereo, end - 480, end);
    // The factor lies midway between the two cases: with a height of 0.4 the limit is 0.15, while
    // a ramp's last quarter stays below 0.1 and a cut wave reaches 0.2.
    return height > 0 && peakBetween(stereo, end - 24, end) >= 0.375 * height;
}

} // namespace

void holdKey(OperatorSession &session, const QString &key, int milliseconds)
{
    session.desktop().run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), key});
    QTest::qWait(milliseconds);
    session.desktop().run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), key});
}

QList<Sound> soundsIn(const QVector<float> &stereo)
{
    const qint64 minGap = SinkRecorder::kRate / 100;
    QList<Sound> sounds;
    const qint64 frames = stereo.size() / 2;
    for (qint64 frame = 0; frame < frames; ++frame) {
        if (std::abs(stereo[2 * frame]) <= kQuiet)
            continue;
        // The shape of the ending is examined only once the gap has reached minGap, so the zero
        // crossings inside a tone never get that far.
        if (!sounds.isEmpty() && (frame - sounds.last().end < minGap || brokeOffAbruptly(stereo, sounds.last().end)))
            sounds.last().end = frame + 1;
        else
            sounds << Sound{frame, frame + 1};
    }
    return sounds;
}

qint64 reportedSilence(const QString &log)
{
    static const QRegularExpression underrun(QStringLiteral("audio underrun: (\\d+) frames of silence"));
    qint64 frames = 0;
    for (auto match = underrun.globalMatch(log); match.hasNext();)
        frames += match.next().captured(1).toLongLong();
    return frames;
}

QList<Sound> joinReportedSilence(const QList<Sound> &sounds, qint64 silentFrames)
{
    const qint64 slack = SinkRecorder::kRate / 20;
    QList<Sound> joined;
    for (const Sound &sound : sounds) {
        const qint64 gap = joined.isEmpty() ? 0 : sound.start - joined.last().end;
        // With 8640 silent frames reported, a gap of 9000 is closed and leaves nothing, so the
        // next gap stays open even if it is short.
        if (!joined.isEmpty() && silentFrames > 0 && gap <= silentFrames + slack) {
            silentFrames = std::max<qint64>(0, silentFrames - gap);
            joined.last().end = sound.end;
        } else {
            joined << sound;
        }
    }
    return joined;
}

QString describeSounds(const QList<Sound> &sounds, qint64 frames)
{
    if (sounds.isEmpty())
        return QStringLiteral("no sound in %1 s").arg(double(frames) / SinkRecorder::kRate, 0, 'f', 2);
    QStringList parts;
    for (const Sound &sound : sounds)
        parts << QStringLiteral("%1-%2 s")
                     .arg(double(sound.start) / SinkRecorder::kRate, 0, 'f', 2)
                     .arg(double(sound.end) / SinkRecorder::kRate, 0, 'f', 2);
    return QStringLiteral("sound at %1 of %2 s")
        .arg(parts.join(QStringLiteral(", ")))
        .arg(double(frames) / SinkRecorder::kRate, 0, 'f', 2);
}

bool listenOn(SinkRecorder &recorder, const QElapsedTimer &started, double seconds, int timeoutMs)
{
    // The target is fixed once, on entry: 2000 ms gone by and 1.5 s asked for make 3500 ms of
    // frames.
    const qint64 frames = (started.elapsed() + qint64(seconds * 1000)) * SinkRecorder::kRate / 1000;
    return waitUntil([&] { return recorder.soFar().size() / 2 >= frames; }, timeoutMs, 20);
}

bool endsQuiet(const QVector<float> &stereo, double seconds)
{
    const qint64 frames = stereo.size() / 2;
    const qint64 span = qint64(seconds * SinkRecorder::kRate);
    // A recording shorter than the span counts as not quiet, since it cannot show that much
    // silence.
    return frames >= span && peakBetween(stereo, frames - span, frames) <= kQuiet;
}

bool holdKeyHearsOneSound(OperatorSession &session, SinkRecorder &recorder, const QString &key, int holdMs,
                          double expectedSeconds, QString &heard)
{
    holdKey(session, key, holdMs);
    const bool ended = recorder.waitForQuietAfterSound(0.8, 20000);
    const QVector<float> stereo = recorder.stop();
    const QList<Sound> sounds = soundsIn(stereo);
    heard = describeSounds(sounds, stereo.size() / 2);
    if (!ended || sounds.isEmpty())
        return false;
    // Measured from the first start to the last end, so a 3 s clip restarted after 1 s spans about
    // 4 s and fails.
    const double seconds = double(sounds.last().end - sounds.first().start) / SinkRecorder::kRate;
    return std::abs(seconds - expectedSeconds) < 0.35;
}
