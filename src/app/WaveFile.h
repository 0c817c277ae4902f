#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <stdexcept>

// A file operation of the fixture builders that failed; the message names the path and the cause.
struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Appends the four bytes of a chunk identifier ("RIFF", "WAVE", "fmt ", "data").
void appendFourCC(QByteArray &bytes, const char (&fourCC)[5]);

// The bytes of a mono 16-bit PCM WAV file: the 44-byte header followed by the samples, little-endian.
QByteArray waveFileBytes(const QList<qint16> &samples, qint32 sampleRate);

// Writes a mono 16-bit PCM WAV file atomically (a complete temporary file replaces the destination),
// creating its folder first. Throws FileError on a failed write, and on input the format cannot
// hold (a negative sample rate, a data size past 32 bits).
void writeWaveFile(const QString &path, const QList<qint16> &samples, qint32 sampleRate);

// A sine tone at 20 % of full scale, sample i = round(sin(2π·f·i/rate) · 0.2 · 32767).
QList<qint16> toneSamples(double seconds, double frequency, qint32 sampleRate = 44100);
