#include "engine/FfmpegDecoder.h"
#include "engine/SeekIndex.h"
#include "platform/AudioProbe.h"
#include "support/DamagedMedia.h"
#include "support/PatternWav.h"
#include "support/WavWriter.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <vector>

namespace
{

std::vector<float> decodeAll(AudioDecoder &decoder)
{
    std::vector<float> all;
    std::vector<float> chunk(4096 * 2);
    for (;;) {
        const int got = decoder.read(chunk.data(), 4096);
        if (got == 0)
            break;
        all.insert(all.end(), chunk.begin(), chunk.begin() + got * 2);
    }
    return all;
}

double maxDifference(const std::vector<float> &a, qint64 aFrom, const std::vector<float> &b, qint64 frames)
{
    double worst = 0;
    for (qint64 i = 0; i < frames * 2; ++i)
        worst = std::max(worst, double(std::abs(a.at(std::size_t(aFrom * 2 + i)) - b.at(std::size_t(i)))));
    return worst;
}

// How often channel `channel` crosses zero per second, over `frames` frames from `from` (a tone's
// pitch, whatever its level).
double crossingsPerSecond(const std::vector<float> &all, qint64 from, qint64 frames, int channel, int rate)
{
    int crossings = 0;
    for (qint64 f = from + 1; f < from + frames; ++f) {
        const float before = all.at(std::size_t((f - 1) * 2 + channel));
        const float now = all.at(std::size_t(f * 2 + channel));
        crossings += (before < 0.0f) != (now < 0.0f);
    }
    return crossings * double(rate) / double(frames);
}

} // namespace

// Decoding with FFmpeg: the whole file as long as the library measures it, and seeks that land on
// the exact frame, for every format the library accepts.
class FfmpegDecoderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void decodesAsManyFramesAsTheLibraryMeasures_data();
    void decodesAsManyFramesAsTheLibraryMeasures();
    void seeksLandOnTheExactFrame_data();
    void seeksLandOnTheExactFrame();
    void wavSeeksAreSampleExact();
    void seekPointsKeepSeeksExact_data();
    void seekPointsKeepSeeksExact();
    void seekPointsOfAnEarlierVersionAreNotUsed();
    void monoSoundsOnBothChannelsAtFullLevel();
    void followsLayoutAndRateChangesMidStream_data();
    void followsLayoutAndRateChangesMidStream();
    void nonFiniteSamplesBecomeSilence();
    void refusesFilesThatAreNotAudio();

private:
    QString makeFile(const QString &extension);
    QString makeVariableRateFile(const QString &name, double frequency, const QStringList &encoderArgs);
    QTemporaryDir m_dir;
    QString m_source;
};

void FfmpegDecoderTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_source = m_dir.filePath("source.wav");
    QVERIFY(writeTone(m_source, 3.0, 523.25, 44100));
}

QString FfmpegDecoderTest::makeFile(const QString &extension)
{
    if (extension == QLatin1String("wav"))
        return m_source;
    const QString target = m_dir.filePath("source." + extension);
    if (!QFile::exists(target) && !encodeWithFfmpeg(m_source, target))
        return {};
    return target;
}

void FfmpegDecoderTest::decodesAsManyFramesAsTheLibraryMeasures_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<qint64>("tolerance");
    for (const char *ext : {"wav", "aiff"})
        QTest::newRow(ext) << QString::fromLatin1(ext) << qint64(0);
    // Lossy files may end on a partial codec frame; the engine pads or trims to the measured length.
    for (const char *ext : {"mp3", "m4a", "aac"})
        QTest::newRow(ext) << QString::fromLatin1(ext) << qint64(2048);
}

void FfmpegDecoderTest::decodesAsManyFramesAsTheLibraryMeasures()
{
    QFETCH(QString, extension);
    QFETCH(qint64, tolerance);
    const QString path = makeFile(extension);
    QVERIFY(!path.isEmpty());
    const std::optional<AudioFileInfo> info = probeAudioFile(path);
    QVERIFY(info);
    QString error;
    auto decoder = FfmpegDecoder::open(path, 2, &error);
    QVERIFY2(decoder, qPrintable(error));
    QCOMPARE(decoder->sampleRate(), info->sampleRate);
    const qint64 frames = qint64(decodeAll(*decoder).size() / 2);
    QVERIFY2(std::abs(frames - info->frames) <= tolerance,
             qPrintable(QStringLiteral("decoded %1, measured %2").arg(frames).arg(info->frames)));
}

void FfmpegDecoderTest::seeksLandOnTheExactFrame_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<double>("tolerance");
    // Lossless formats decode identically after a seek. Lossy decoders carry a little state that a
    // seek resets (up to 0.002 on this tone, mostly far less); a seek one frame off would differ by
    // about 0.037 here (amplitude 0.5 times 2 pi 523.25 / 44100).
    QTest::newRow("wav") << QStringLiteral("wav") << 0.0;
    QTest::newRow("aiff") << QStringLiteral("aiff") << 0.0;
    QTest::newRow("mp3") << QStringLiteral("mp3") << 0.005;
    QTest::newRow("m4a") << QStringLiteral("m4a") << 0.005;
    QTest::newRow("aac") << QStringLiteral("aac") << 0.005;
}

void FfmpegDecoderTest::seeksLandOnTheExactFrame()
{
    QFETCH(QString, extension);
    QFETCH(double, tolerance);
    const QString path = makeFile(extension);
    QVERIFY(!path.isEmpty());
    auto sequential = FfmpegDecoder::open(path, 2, nullptr);
    QVERIFY(sequential);
    const std::vector<float> all = decodeAll(*sequential);
    const qint64 total = qint64(all.size() / 2);

    auto decoder = FfmpegDecoder::open(path, 2, nullptr);
    QVERIFY(decoder);
    std::vector<float> piece(2 * 2000);
    // Forwards, backwards, near the start (inside the seek's look-back) and back to the very start.
    for (qint64 target : {qint64(44100), qint64(12345), qint64(1000), total - 3000, qint64(0), qint64(77777)}) {
        // A short read and a seek back to the same frame, as a load's decode check does before playing.
        for (const int frames : {100, 2000}) {
            QVERIFY(decoder->seekToFrame(target));
            const int got = decoder->read(piece.data(), frames);
            QCOMPARE(got, frames);
            const double difference = maxDifference(all, target, piece, got);
            QVERIFY2(difference <= tolerance, qPrintable(QStringLiteral("frame %1 after reading %2: differs by %3")
                                                             .arg(target)
                                                             .arg(frames)
                                                             .arg(difference)));
        }
    }
}

void FfmpegDecoderTest::wavSeeksAreSampleExact()
{
    // Each frame carries its own index, so a seek that is off by one frame shows as a wrong index.
    const QString path = m_dir.filePath("index.wav");
    QVERIFY(writeIndexWav(path, 100000));
    auto decoder = FfmpegDecoder::open(path, 2, nullptr);
    QVERIFY(decoder);
    std::vector<float> piece(2 * 10);
    for (qint64 target : {qint64(99990), qint64(1), qint64(54321), qint64(0)}) {
        QVERIFY(decoder->seekToFrame(target));
        QCOMPARE(decoder->read(piece.data(), 10), 10);
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(indexFromSample(piece[std::size_t(i * 2)]), (target + i) % kIndexPeriod);
            QCOMPARE(indexFromSample(piece[std::size_t(i * 2 + 1)]), (target + i + kIndexChannelOffset) % kIndexPeriod);
        }
    }
}

// A tone broken by silences, so that a variable-rate encoder's packets differ widely in size and a seek
// estimated from the bit rate would land far from its target.
QString FfmpegDecoderTest::makeVariableRateFile(const QString &name, double frequency, const QStringList &encoderArgs)
{
    const QString wav = m_dir.filePath(name + QStringLiteral(".wav"));
    const qint64 frames = 44100 * 40;
    const bool written = writePatternWav(wav, 44100, 2, frames, [frequency](qint64 frame, int) {
        const bool sounding = (frame / 44100) % 3 != 1;
        return sounding ? 0.5 * std::sin(2 * M_PI * frequency * double(frame) / 44100) : 0.0;
    });
    const QString target = m_dir.filePath(name);
    if (!written || !encodeWithFfmpeg(wav, target, encoderArgs))
        return {};
    return target;
}

void FfmpegDecoderTest::seekPointsKeepSeeksExact_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("encoderArgs");
    QTest::newRow("mp3 at a variable rate, no header frame")
        << QStringLiteral("vbr.mp3")
        << QStringList{QStringLiteral("-q:a"), QStringLiteral("6"), QStringLiteral("-write_xing"), QStringLiteral("0")};
    QTest::newRow("mp3 with a header frame")
        << QStringLiteral("xing.mp3") << QStringList{QStringLiteral("-q:a"), QStringLiteral("6")};
    QTest::newRow("raw AAC") << QStringLiteral("raw.aac") << QStringList{};
}

void FfmpegDecoderTest::seekPointsKeepSeeksExact()
{
    QFETCH(QString, name);
    QFETCH(QStringList, encoderArgs);
    const QString path = makeVariableRateFile(name, 523.25, encoderArgs);
    QVERIFY(!path.isEmpty());
    auto sequential = FfmpegDecoder::open(path, 2, nullptr);
    QVERIFY(sequential);
    const std::vector<float> all = decodeAll(*sequential);
    const qint64 total = qint64(all.size() / 2);

    // Opening the file asked for its seek points; a decoder opened once they are known seeks with them.
    SeekIndexCache &cache = SeekIndexCache::shared();
    QVERIFY(cache.waitUntilPrepared(20000));
    const std::shared_ptr<const SeekPoints> points = cache.find(path, fileStampOf(path).value());
    QVERIFY(points);
    QVERIFY2(points->size() >= 150, qPrintable(QString::number(points->size()))); // 40 s, a point each 0.2 s
    QVERIFY(std::is_sorted(points->begin(), points->end(),
                           [](const SeekPoint &a, const SeekPoint &b) { return a.timestamp < b.timestamp; }));

    auto decoder = FfmpegDecoder::open(path, 2, nullptr);
    QVERIFY(decoder);
    std::vector<float> piece(2 * 2000);
    for (qint64 target : {total / 2, qint64(44100 * 30 + 17), qint64(5000), total - 2500, qint64(44100 * 3 + 1)}) {
        QVERIFY(decoder->seekToFrame(target));
        const int got = decoder->read(piece.data(), 2000);
        QCOMPARE(got, 2000);
        const double difference = maxDifference(all, target, piece, got);
        QVERIFY2(difference <= 0.005,
                 qPrintable(QStringLiteral("frame %1: differs by %2").arg(target).arg(difference)));
    }
}

void FfmpegDecoderTest::seekPointsOfAnEarlierVersionAreNotUsed()
{
    // The file is replaced by another encoding under the same name: its packets lie elsewhere, and the
    // old points would land a seek in the wrong place.
    const QStringList args{QStringLiteral("-q:a"), QStringLiteral("6"), QStringLiteral("-write_xing"),
                           QStringLiteral("0")};
    const QString path = makeVariableRateFile(QStringLiteral("replaced.mp3"), 523.25, args);
    QVERIFY(!path.isEmpty());
    SeekIndexCache &cache = SeekIndexCache::shared();
    cache.prepare(path);
    QVERIFY(cache.waitUntilPrepared(20000));
    QVERIFY(cache.find(path, fileStampOf(path).value()));

    const QString other = makeVariableRateFile(
        QStringLiteral("other.mp3"), 880.0,
        {QStringLiteral("-q:a"), QStringLiteral("2"), QStringLiteral("-write_xing"), QStringLiteral("0")});
    QVERIFY(!other.isEmpty());
    QVERIFY(QFile::remove(path));
    QVERIFY(QFile::rename(other, path));
    auto sequential = FfmpegDecoder::open(path, 2, nullptr);
    QVERIFY(sequential);
    const std::vector<float> all = decodeAll(*sequential);
    auto decoder = FfmpegDecoder::open(path, 2, nullptr);
    QVERIFY(decoder);
    const qint64 target = 44100 * 20 + 333;
    std::vector<float> piece(2 * 2000);
    QVERIFY(decoder->seekToFrame(target));
    QCOMPARE(decoder->read(piece.data(), 2000), 2000);
    QVERIFY(maxDifference(all, target, piece, 2000) <= 0.005);
}

void FfmpegDecoderTest::monoSoundsOnBothChannelsAtFullLevel()
{
    const QString path = m_dir.filePath("mono.wav");
    QVERIFY(writePatternWav(path, 48000, 1, 100, [](qint64, int) { return 0.25; }));
    auto decoder = FfmpegDecoder::open(path, 2, nullptr);
    QVERIFY(decoder);
    std::vector<float> frames(2 * 100);
    QCOMPARE(decoder->read(frames.data(), 100), 100);
    QCOMPARE(frames[0], 0.25f);
    QCOMPARE(frames[1], 0.25f);
    QCOMPARE(frames[199], 0.25f);
}

void FfmpegDecoderTest::followsLayoutAndRateChangesMidStream_data()
{
    // Two files joined end to end: 2 s of a 440 Hz stereo tone at 16 kHz, then 2 s of a 660 Hz mono
    // tone (at 16 kHz, or at 8 kHz for the rate change).
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("seekSlack");
    QTest::newRow("mp3, stereo then mono") << QStringLiteral("stereo-then-mono.mp3") << qint64(0);
    QTest::newRow("ADTS AAC, stereo then mono") << QStringLiteral("stereo-then-mono.aac") << qint64(0);
    // FFmpeg times the frames of the second rate inconsistently between reading on and jumping: a
    // seek there may land one codec frame (576 samples) away, and the first frame decoded after a
    // jump back to the start may carry the other rate.
    QTest::newRow("mp3, 16 kHz then 8 kHz") << QStringLiteral("rate-change.mp3") << qint64(1152);
}

void FfmpegDecoderTest::followsLayoutAndRateChangesMidStream()
{
    QFETCH(QString, name);
    QFETCH(qint64, seekSlack);
    const QString path = damagedMediaFile(name);
    QString error;
    auto sequential = FfmpegDecoder::open(path, 2, &error);
    QVERIFY2(sequential, qPrintable(error));
    constexpr int kRate = 16000;
    QCOMPARE(sequential->sampleRate(), kRate);
    const std::vector<float> all = decodeAll(*sequential);
    QVERIFY2(sequential->errorString().isEmpty(), qPrintable(sequential->errorString()));
    // Both parts, at the rate of the first: encoder delay and padding add a little to each part.
    const qint64 total = qint64(all.size() / 2);
    QVERIFY2(total >= 4 * kRate && total <= 4 * kRate + kRate / 4, qPrintable(QString::number(total)));
    // The first part's stereo tone, then the second part's mono tone on both channels, at its pitch.
    QVERIFY(std::abs(crossingsPerSecond(all, kRate, kRate / 2, 0, kRate) - 880) < 20);
    const qint64 second = 3 * kRate;
    for (int channel : {0, 1}) {
        const double rate = crossingsPerSecond(all, second, kRate / 2, channel, kRate);
        QVERIFY2(std::abs(rate - 1320) < 20, qPrintable(QStringLiteral("channel %1: %2").arg(channel).arg(rate)));
    }
    QCOMPARE(all.at(std::size_t(second * 2)), all.at(std::size_t(second * 2 + 1)));

    // Seeks into either part land on the frame the sequential decode has there. (Without its seek
    // points FFmpeg can only estimate where the second part's frames lie.)
    QVERIFY(SeekIndexCache::shared().waitUntilPrepared(20000));
    auto decoder = FfmpegDecoder::open(path, 2, nullptr);
    QVERIFY(decoder);
    std::vector<float> piece(2 * 1600);
    std::vector<qint64> targets{second + 123, qint64(kRate / 2 + 7), total - 4000, second - 800};
    if (seekSlack == 0)
        targets.push_back(0);
    for (qint64 target : targets) {
        QVERIFY(decoder->seekToFrame(target));
        QCOMPARE(decoder->read(piece.data(), 1600), 1600);
        double difference = 1.0;
        for (qint64 from = std::max<qint64>(0, target - seekSlack); from <= std::min(target + seekSlack, total - 1600);
             ++from)
            difference = std::min(difference, maxDifference(all, from, piece, 1600));
        QVERIFY2(difference <= 0.01, qPrintable(QStringLiteral("frame %1: differs by %2").arg(target).arg(difference)));
    }
}

void FfmpegDecoderTest::nonFiniteSamplesBecomeSilence()
{
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("damaged")));
    // A float WAV: half a second of tone, then NaN, infinities and 1e30s, then a level of 0.25.
    auto decoder = FfmpegDecoder::open(damagedMediaFile(QStringLiteral("non-finite-float.wav")), 2, nullptr);
    QVERIFY(decoder);
    const std::vector<float> all = decodeAll(*decoder);
    QCOMPARE(qint64(all.size() / 2), qint64(8000 / 2 + 5 * 1600 + 800));
    for (std::size_t i = 0; i < all.size(); ++i)
        QVERIFY2(std::isfinite(all[i]), qPrintable(QStringLiteral("sample %1 is %2").arg(i).arg(all[i])));
    QCOMPARE(all.at(std::size_t(4000 * 2)), 0.0f);                  // NaN
    QCOMPARE(all.at(std::size_t(4001 * 2 + 1)), 0.0f);              // +infinity
    QCOMPARE(all.at(std::size_t(4003 * 2)), 0.0f);                  // far beyond full scale: damage, silenced
    QCOMPARE(all.at(std::size_t((all.size() / 2 - 1) * 2)), 0.25f); // the sound after it is untouched
}

void FfmpegDecoderTest::refusesFilesThatAreNotAudio()
{
    const QString text = m_dir.filePath("notes.mp3");
    QFile file(text);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    QString error;
    QVERIFY(!FfmpegDecoder::open(text, 2, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!FfmpegDecoder::open(m_dir.filePath("absent.wav"), 2, &error));
}

QTEST_GUILESS_MAIN(FfmpegDecoderTest)
#include "FfmpegDecoderTest.moc"
