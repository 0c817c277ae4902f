/*
 * Generates sine tones and stores them as WAV files. toneSamples makes the samples, waveFileBytes
 * puts the header in front of them in memory, and writeWaveFile checks the limits, then replaces
 * the destination in one step.
 */
#include "app/WaveFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <cmath>
#include <numbers>

namespace
{

// The template type sets the field's width in the file, so callers name it explicitly.
template <typename T> void appendLittleEndian(QByteArray &bytes, T value)
{
    char buffer[sizeof(T)];
    qToLittleEndian(value, buffer);
    bytes.append(buffer, sizeof(T));
}

} // namespace

// The array length of 5 counts the literal's closing null, which is not written. A literal of
// another length does not compile.
void appendFourCC(QByteArray &bytes, const char (&fourCC)[5])
{
    bytes.append(fourCC, 4);
}

QByteArray waveFileBytes(const QList<qint16> &samples, qint32 sampleRate)
{
    const quint64 dataBytes = 2 * quint64(samples.size());
    QByteArray bytes;
    bytes.reserve(qsizetype(44 + dataBytes));
    appendFourCC(bytes, "RIFF");
    // The RIFF size leaves out the first 8 bytes, the identifier and this field itself: 44 - 8 =
    // 36.
    appendLittleEndian<quint32>(bytes, quint32(36 + dataBytes));
    appendFourCC(bytes, "WAVE");
    appendFourCC(bytes, "fmt ");
    appendLittleEndian<quint32>(bytes, 16);
    appendLittleEndian<quint16>(bytes, 1);
    appendLittleEndian<quint16>(bytes, 1);
    appendLittleEndian<quint32>(bytes, quint32(sampleRate));
    // Bytes per second: one channel of two bytes each, so 44100 Hz gives 88200. The next field is
    // the two bytes per sample frame.
    appendLittleEndian<quint32>(bytes, quint32(sampleRate) * 2);
    appendLittleEndian<quint16>(bytes, 2);
    appendLittleEndian<quint16>(bytes, 16);
    appendFourCC(bytes, "data");
    appendLittleEndian<quint32>(bytes, quint32(dataBytes));
    for (qint16 sample : samples)
        appendLittleEndian<qint16>(bytes, sample);
    return bytes;
}

void writeWaveFile(const QString &path, const QList<qint16> &samples, qint32 sampleRate)
{
    // The header's sizes are 32-bit: a longer file would be written with wrapped, lying sizes.
    if (sampleRate < 0 || 36 + 2 * quint64(samples.size()) > 0xFFFFFFFFull)
        throw FileError(QStringLiteral("%1: the WAV format cannot hold these samples").arg(path).toStdString());
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw FileError(QStringLiteral("%1: could not create the folder").arg(folder).toStdString());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileError(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
    // The result needs no check here: QSaveFile remembers a write error, and commit() then fails
    // and leaves the old destination in place.
    file.write(waveFileBytes(samples, sampleRate));
    if (!file.commit())
        throw FileError(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
}

QList<qint16> toneSamples(double seconds, double frequency, qint32 sampleRate)
{
    // Rounded to whole samples: 1.5 seconds at 44100 Hz gives 66150.
    const qsizetype count = qsizetype(std::llround(seconds * sampleRate));
    QList<qint16> samples(count);
    for (qsizetype i = 0; i < count; ++i) {
        // The peak is 0.2 · 32767 = 6553.4, well within 16 bits.
        const double value = std::sin(2 * std::numbers::pi * frequency * double(i) / sampleRate) * 0.2 * 32767;
        samples[i] = qint16(std::lround(value));
    }
    return samples;
}
