#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Writes 16-bit PCM WAV files for tests: tones and silence of an exact length.
struct WavSpec {
    int sampleRate = 48000;
    int channels = 2;
    double seconds = 1.0;
    double frequency = 440.0; // 0 gives silence
    double amplitude = 0.5;   // of full scale
};

// The 44-byte header of a 16-bit PCM WAV file holding `frames` frames.
QByteArray makeWavHeader(int sampleRate, int channels, qint64 frames);
QByteArray makeWavBytes(const WavSpec &spec);
bool writeWav(const QString &path, const WavSpec &spec);
inline bool writeTone(const QString &path, double seconds, double frequency = 440.0, int sampleRate = 48000)
{
    return writeWav(path, WavSpec{sampleRate, 2, seconds, frequency, 0.5});
}
inline bool writeSilence(const QString &path, double seconds, int sampleRate = 48000)
{
    return writeWav(path, WavSpec{sampleRate, 2, seconds, 0.0, 0.0});
}

// Encodes a WAV file into another format (by the target's extension: mp3, m4a, aac, aiff) with the
// ffmpeg command-line tool. extraArgs go before the output path (e.g. "-write_xing", "0").
bool encodeWithFfmpeg(const QString &wavPath, const QString &targetPath, const QStringList &extraArgs = {});
