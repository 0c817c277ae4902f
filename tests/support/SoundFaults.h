#pragma once

#include <QVector>

#include <limits>

// One account of the quiet stretches in a recording of a sink's monitor (interleaved float stereo,
// judged on channel 0), shared by every test that judges sound.
//
// A frame the sink played without the stream is exact silence in the recording: the sink's timeline
// goes on, and the mixer fills the cycle with zeros. A frame the recorder lost (its client or the
// sound server's recording side ran late) is not in the recording at all: the recording is that much
// shorter and the sound jumps ahead, but no silence appears. Recording through PipeWire's PulseAudio
// server shows the same: stopping that server for 200 ms at a time while a tone played added no run of
// zeros to its recording that a native PipeWire recording of the same monitor lacked. So exact
// silence is the sink's, and only the sink's silence is ever counted here.

// A run of exact silence where the sound should go on: the sink played nothing from the stream.
struct Dropout {
    qint64 start = 0;
    qint64 frames = 0;
};

// The runs of exact silence of at least `minFrames` frames in [from, to).
QVector<Dropout> exactSilenceIn(const QVector<float> &stereo, qint64 from, qint64 to, qint64 minFrames);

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
// all. Any other hole holding a run of exact silence is a dropout (the account of that hole); the rest
// count towards the longest hole.
HoleAccount accountHoles(const QVector<float> &stereo, qint64 from, qint64 to, const HoleRules &rules);
