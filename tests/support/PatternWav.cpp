/*
 * Builds 16-bit PCM WAV files from a sample function: a header, then interleaved little-endian
 * samples, gathered in memory and written at once. The index and level writers only supply that
 * function; the sparse writer writes a header alone and stretches the file.
 */
#include "support/PatternWav.h"

#include "support/WavWriter.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace
{

void appendLe16(QByteArray &bytes, quint16 value)
{
    char raw[2];
    qToLittleEndian(value, raw);
    bytes.append(raw, 2);
}

} // namespace

bool writePatternWav(const QString &path, int sampleRate, int channels, qint64 frames,
                     const std::function<double(qint64, int)> &sample)
{
    QByteArray bytes = makeWavHeader(sampleRate, channels, frames);
    bytes.reserve(int(44 + frames * channels * 2));
    for (qint64 f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            // The top is one step below 1, because 1.0 would become 32768, which a qint16 cannot
            // hold.
            const double value = std::clamp(sample(f, c), -1.0, 32767.0 / 32768.0);
            appendLe16(bytes, quint16(qint16(std::lround(value * 32768.0))));
        }
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

double indexSample(qint64 frame)
{
    // Each value is a whole 16-bit step: frame 0 gives -8192 / 32768 = -0.25, which
    // indexFromSample turns back into 0.
    return double((frame % kIndexPeriod) - kIndexPeriod / 2) / 32768.0;
}

qint64 indexFromSample(float sample)
{
    return std::lround(double(sample) * 32768.0) + kIndexPeriod / 2;
}

bool writeIndexWav(const QString &path, qint64 frames, int sampleRate)
{
    return writePatternWav(path, sampleRate, 2, frames, [](qint64 frame, int channel) {
        return indexSample(channel == 0 ? frame : frame + kIndexChannelOffset);
    });
}

bool writeLevelWav(const QString &path, double seconds, double level, int sampleRate, int channels)
{
    return writePatternWav(path, sampleRate, channels, qint64(std::llround(seconds * sampleRate)),
                           [level](qint64, int) { return level; });
}

bool writeSparseSilentWav(const QString &path, double seconds, int sampleRate, int channels)
{
    const qint64 frames = qint64(std::llround(seconds * sampleRate));
    const QByteArray header = makeWavHeader(sampleRate, channels, frames);
    QFile file(path);
    // The bytes added past the header read as zeros, which is silence in 16-bit PCM.
    return file.open(QIODevice::WriteOnly) && file.write(header) == header.size() &&
           file.resize(header.size() + frames * channels * 2);
}
