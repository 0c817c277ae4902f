#pragma once

#include <QVector>

#include <limits>

// One account of the quiet stretches in a recording of a sink's monitor (interleaved float stereo,
// judged on channel 0), shared by every test that judges sound.
//
// A frame the sink played without the stream is exact silence in the recording: the sink's timeline
// goes on, and its mixer fills the cycle with zeros. A frame the recorder lost (the recording client,
// or the server's side of the recording, ran late) is missing from the recording instead: the sound
// jumps ahead and the recording is that much shorter, with no silence to show for it. Recordings of one
// monitor through PipeWire's PulseAudio server and through PipeWire's own capture, made side by side on
// a busy machine, held the same runs of zeros and drifted apart by whole graph cycles between them. So
// exact silence is counted as the sink's; frames the recorder lost never count as a dropout here (a
// check of how long the sound was heard can still meet them). The graph running late can also mix the
// stream into one of the sink's channels and leave the other out of that cycle: one channel then holds
// a cycle of exact silence while the other sounds on, which no stream writing whole frames can do.

// A run of exact silence where the sound should go on: the sink played nothing from the stream.
struct Dropout {
    qint64 start = 0;
    qint64 frames = 0;
};

// The runs of exact silence of at least `minFrames` frames in [from, to).
QVector<Dropout> exactSilenceIn(const QVector<float> &stereo, qint64 from, qint64 to, qint64 minFrames);
// The same in channel 0 alone, where sound is judged: also the runs the graph left in that channel only.
QVector<Dropout> exactSilenceInJudgedChannel(const QVector<float> &stereo, qint64 from, qint64 to, qint64 minFrames);

// Every hole (a run of frames below `quiet`) in [from, to) judged once, against its allowance.
struct HoleAccount {
    QVector<Dropout> dropouts; // exact silence the sound broke off into or leapt out of
    qint64 longestHole = 0;    // the longest other hole, in frames
};

struct HoleRules {
    float quiet = 0.002f;
    // A cut's own hole: no longer than this, and the sound fades into it and out of it.
    qint64 allowedFrames = 0;
    // Exact silence this long (and no shorter) is a dropout.
    qint64 dropoutFrames = 16;
    // A hole this long or longer is silence on purpose, between one sound and the next: not judged.
    qint64 pauseFrames = std::numeric_limits<qint64>::max();
};

// The fade of what was cut and the ramp of what follows overlap: a cut leaves no hole longer than
// the fade (5 ms), and the sound fades into it and out of it.
constexpr double kCutHoleMs = 5.0;
// The rules for recordings of cuts, at 48 kHz.
HoleRules cutHoleRules();

// A hole within the allowance that the sound fades into and out of is a cut's own, exact zeros and
// all. Any other hole holding a run of exact silence in channel 0 (where holes are found) is a dropout
// (the account of that hole); the rest count towards the longest hole.
HoleAccount accountHoles(const QVector<float> &stereo, qint64 from, qint64 to, const HoleRules &rules);
