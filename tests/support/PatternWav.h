#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// 16-bit PCM WAV files whose samples a test chooses, for checks to the sample.
// `sample(frame, channel)` gives a value in [-1, 1), stored as round(value * 32768).
bool writePatternWav(const QString &path, int sampleRate, int channels, qint64 frames,
                     const std::function<double(qint64 frame, int channel)> &sample);

// A sawtooth that encodes each frame's index: channel 0 holds indexSample(frame), channel 1
// indexSample(frame + kIndexChannelOffset). Decoded to float it is exact, so a test can read back
// which frame of the file sounded where.
inline constexpr qint64 kIndexPeriod = 16384;
inline constexpr qint64 kIndexChannelOffset = 4000;
double indexSample(qint64 frame);
// The frame index (modulo kIndexPeriod) that a sample of channel 0 encodes.
qint64 indexFromSample(float sample);
bool writeIndexWav(const QString &path, qint64 frames, int sampleRate = 48000);

// A constant level on every channel (a straight line to read gains and envelopes from).
bool writeLevelWav(const QString &path, double seconds, double level, int sampleRate = 48000, int channels = 2);

// A WAV of silence with no allocated data blocks (a sparse file): hours of audio in no disk space.
bool writeSparseSilentWav(const QString &path, double seconds, int sampleRate = 48000, int channels = 2);
