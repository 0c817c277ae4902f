/*
 * Builds a whole WAV file in memory, header first and then interleaved 16-bit samples, and writes
 * it in one go. makeWavBytes() settles the frame count before asking for the header, since the
 * header states the data size. A separate helper hands a finished file to ffmpeg and waits for it.
 */
#include "support/WavWriter.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QtEndian>

#include <cmath>

namespace {

void appendLE32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void appendLE16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

} // namespace

QByteArray makeWavHeader(int sampleRate, int channels, qint64 frames)
{
    const quint32 dataBytes = quint32(frames * channels * 2);
    QByteArray out;
    out.append("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36. One second of 48 kHz stereo has
    // 192000 data bytes, so 192036 is stored.
    appendLE32(out, 36 + dataBytes);
    out.append("WAVEfmt ");
    appendLE32(out, 16);
    // Format tag 1 means uncompressed PCM.
    appendLE16(out, 1);
    appendLE16(out, quint16(channels));
    appendLE32(out, quint32(sampleRate));
    appendLE32(out, quint32(sampleRate * channels * 2));
    appendLE16(out, quint16(channels * 2));
    appendLE16(out, 16);
    out.append("data");
    appendLE32(out, dataBytes);
    return out;
}

QByteArray makeWavBytes(const WavSpec &spec)
{
    const qint64 frames = std::llround(spec.seconds * spec.sampleRate);
    QByteArray out = makeWavHeader(spec.sampleRate, spec.channels, frames);
    out.reserve(44 + frames * spec.channels * 2);
    const double twoPi = 2.0 * M_PI;
    for (qint64 i = 0; i < frames; ++i) {
        // The phase comes from the frame index rather than a running sum, so rounding errors don't
        // build up over a long tone.
        const double v = spec.frequency > 0 ? spec.amplitude * std::sin(twoPi * spec.frequency * double(i) / spec.sampleRate)
                                            : 0.0;
        // Scaling by 32767 keeps an amplitude of 1.0 inside the 16-bit range.
        const qint16 s = qint16(std::lround(v * 32767.0));
        for (int c = 0; c < spec.channels; ++c)
            appendLE16(out, quint16(s));
    }
    return out;
}

bool writeWav(const QString &path, const WavSpec &spec)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = makeWavBytes(spec);
    return f.write(bytes) == bytes.size();
}

bool encodeWithFfmpeg(const QString &wavPath, const QString &targetPath, const QStringList &extraArgs)
{
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y"), QStringLiteral("-i"), wavPath};
    args += extraArgs;
    args << targetPath;
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), args);
    // Also false when ffmpeg could not be started, so a machine without it fails here at once.
    if (!p.waitForFinished(60000))
        return false;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
