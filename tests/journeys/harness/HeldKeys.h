#pragma once

#include "harness/OperatorSession.h"
#include "support/PulseHelpers.h"

#include <QElapsedTimer>
#include <QList>
#include <QVector>

// Keys held the way an operator's hand holds them, and the sound they made on a journey's own sink.

// Holds a key down with X's own auto-repeat for that long (xdotool keydown, wait, keyup).
void holdKey(OperatorSession &session, const QString &key, int milliseconds);

// A stretch of sound in a recording (channel 0), in frames at SinkRecorder::kRate.
struct Sound {
    qint64 start = 0;
    qint64 end = 0;
};

// The stretches of sound in a recording, split where it falls quiet for 10 ms or more after the player
// broke the sound off. The player ends its sound with a short de-click ramp (a pause, a stop); where the
// sound server ran dry on a loaded machine the wave stops abruptly instead, and such a dropout does not
// split a stretch.
QList<Sound> soundsIn(const QVector<float> &stereo);
// The frames of silence the application says it played in place of its audio on a busy machine, summed
// from the lines of its log ("audio underrun: 8640 frames of silence").
qint64 reportedSilence(const QString &log);
// The sounds with each gap that such silence accounts for closed (up to 50 ms longer, each frame counted
// once, none without a report): the application's own account tells a dropout from a second pause and
// resume, whose gap it never reports.
QList<Sound> joinReportedSilence(const QList<Sound> &sounds, qint64 silentFrames);
// "sound at 0.31-3.30 s of 4.10 s" (or "no sound in 4.10 s"), for messages.
QString describeSounds(const QList<Sound> &sounds, qint64 frames);
// Keeps a recording going until it holds `seconds` more than the time gone by since `started` (which
// began as the recorder did): on a busy machine the recorder delivers late, and a wait by the clock would
// end before it has heard that far. False when it does not get there within timeoutMs.
bool listenOn(SinkRecorder &recorder, const QElapsedTimer &started, double seconds, int timeoutMs = 20000);
// Whether the recording's last `seconds` are quiet.
bool endsQuiet(const QVector<float> &stereo, double seconds);

// Holds the key on a recording already started, waits for the sound it caused to end, and says whether
// that was one sound of about `expectedSeconds` (a clip played once from its start). `heard` describes
// what was heard, for messages.
bool holdKeyHearsOneSound(OperatorSession &session, SinkRecorder &recorder, const QString &key, int holdMs,
                          double expectedSeconds, QString &heard);
