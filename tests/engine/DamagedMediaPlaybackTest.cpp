#include "engine/AudioRenderer.h"
#include "engine/FfmpegDecoder.h"
#include "engine/PlaybackSource.h"
#include "engine/WakeSignal.h"
#include "platform/AudioProbe.h"
#include "support/DamagedMedia.h"

#include <QDir>
#include <QtTest>

#include <cmath>
#include <vector>

namespace
{

constexpr OutputFormat kDevice{48000, 2};

// What came out of one file played from start to end as the engine plays it: the decoder into a
// read-ahead source at the device's rate, rendered at full gain.
struct Played {
    bool opened = false;
    QString openError;
    double statedSeconds = 0;
    double heardSeconds = 0;
    std::optional<PlaybackSource::EarlyEnd> earlyEnd;
    qint64 nonFinite = 0;
    float peak = 0;
};

Played playToTheEnd(const QString &path)
{
    Played played;
    const std::optional<AudioFileInfo> info = probeAudioFile(path);
    std::unique_ptr<AudioDecoder> decoder = FfmpegDecoder::open(path, kDevice.channels, &played.openError);
    played.opened = info && decoder;
    if (!played.opened)
        return played;
    played.statedSeconds = info->durationSeconds;
    SteadyClock clock;
    WakeSignal wake;
    AudioRenderer renderer(clock, wake);
    renderer.configure(kDevice);
    const int rate = decoder->sampleRate();
    PlaybackSource source(1, std::move(decoder), rate, kDevice, false, 1.0);
    // As the engine counts it: the stated length in the decoder's frames.
    const quint32 serial = source.appendSegment(0, std::llround(info->durationSeconds * rate));
    renderer.publishSource(&source);
    renderer.setPlaying(true);
    std::vector<float> out(std::size_t(1024 * kDevice.channels));
    qint64 heardFrames = 0;
    // A file may claim 100 hours: it must end where its audio does, long before that.
    const qint64 limit = qint64(600) * kDevice.sampleRate;
    for (bool ended = false; !ended && heardFrames < limit;) {
        source.fill(8);
        renderer.render(out.data(), 1024, 0);
        for (float sample : out) {
            played.nonFinite += !std::isfinite(sample);
            played.peak = std::max(played.peak, std::abs(sample));
        }
        SegmentCompletion completion;
        ended = renderer.takeCompletion(completion);
        heardFrames += ended ? completion.playerFramesAtEnd - heardFrames : 1024;
    }
    played.heardSeconds = double(heardFrames) / kDevice.sampleRate;
    played.earlyEnd = source.earlyEnd(serial);
    renderer.publishSource(nullptr);
    renderer.render(out.data(), 1024, 0);
    return played;
}

} // namespace

// Every damaged file of the corpus played through the decoder as the engine plays it: a file plays to
// its real end (however long its headers say it is), or is refused with a message; nothing that is
// not a number, and nothing beyond full scale, comes out.
class DamagedMediaPlaybackTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachFilePlaysToItsRealEndOrIsRefused_data();
    void eachFilePlaysToItsRealEndOrIsRefused();
    void theCorpusHoldsNoUntestedFile();
    void probeAndDecoderAgreeOnEveryFile();

private:
    static QStringList testedFiles();
};

void DamagedMediaPlaybackTest::eachFilePlaysToItsRealEndOrIsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plays");
    QTest::addColumn<double>("realSeconds"); // where the sound must end (0 for a refused file)
    QTest::newRow("stereo then mono mp3") << "stereo-then-mono.mp3" << true << 4.1;
    QTest::newRow("stereo then mono ADTS") << "stereo-then-mono.aac" << true << 4.2;
    QTest::newRow("16 kHz then 8 kHz mp3") << "rate-change.mp3" << true << 4.1;
    // A header's length is not believed where the file cannot hold it: the length stated is the
    // audio's.
    QTest::newRow("mp3 claiming 100 hours") << "lying-xing.mp3" << true << 4.0;
    QTest::newRow("mp3 cut in half") << "truncated-half.mp3" << true << 1.95;
    QTest::newRow("faststart m4a cut in half") << "truncated-half-faststart.m4a" << true << 1.66;
    QTest::newRow("wav cut in half") << "truncated-half.wav" << true << 0.5;
    QTest::newRow("float wav with NaN, infinities and 1e30") << "non-finite-float.wav" << true << 1.6;
    QTest::newRow("text named .mp3") << "not-audio.mp3" << false << 0.0;
    QTest::newRow("intact mp3 tone") << "tone-intact.mp3" << true << 2.0;
    QTest::newRow("mp3 tone with 300 bytes overwritten") << "tone-damaged.mp3" << true << 2.0;
    QTest::newRow("WAV named .mp3") << "wav-named.mp3" << true << 2.0;
    QTest::newRow("Ogg named .mp3") << "ogg-named.mp3" << true << 2.0;
    QTest::newRow("Matroska named .m4a") << "matroska-named.m4a" << true << 2.0;
    QTest::newRow("AIFF cut in half") << "truncated-half.aiff" << true << 2.0;
    QTest::newRow("24-bit stereo AIFF with a tag after its sound, cut") << "truncated-24bit-stereo.aiff" << true << 1.2;
    QTest::newRow("Wave64 named .wav, cut in half") << "truncated-half-w64-named.wav" << true << 1.0;
    // Its sample tables were at the end: nothing says where its packets are.
    QTest::newRow("m4a with its tables last, cut in half") << "truncated-half.m4a" << false << 0.0;
}

void DamagedMediaPlaybackTest::eachFilePlaysToItsRealEndOrIsRefused()
{
    QFETCH(QString, name);
    QFETCH(bool, plays);
    QFETCH(double, realSeconds);
    const Played played = playToTheEnd(damagedMediaFile(name));
    if (!plays) {
        QVERIFY(!played.opened);
        QVERIFY2(!played.openError.isEmpty(), "a refused file needs a reason");
        return;
    }
    QVERIFY2(played.opened, qPrintable(played.openError));
    qInfo() << name << "states" << played.statedSeconds << "s, sounded" << played.heardSeconds << "s";
    // Within a codec frame or two of the real end (encoders pad, cuts land inside a frame).
    QVERIFY2(std::abs(played.heardSeconds - realSeconds) < 0.25, qPrintable(QString::number(played.heardSeconds)));
    // The length the list shows is the one that sounds, within what tells two files apart.
    QVERIFY2(std::abs(played.statedSeconds - played.heardSeconds) <= 0.05,
             qPrintable(QStringLiteral("states %1 s").arg(played.statedSeconds)));
    if (played.earlyEnd)
        QVERIFY2(played.earlyEnd->failure.isEmpty(), qPrintable(played.earlyEnd->failure));
    QCOMPARE(played.nonFinite, qint64(0));
    QVERIFY2(played.peak <= 1.0f, qPrintable(QString::number(played.peak)));
}

QStringList DamagedMediaPlaybackTest::testedFiles()
{
    return {"stereo-then-mono.mp3",
            "stereo-then-mono.aac",
            "rate-change.mp3",
            "lying-xing.mp3",
            "truncated-half.mp3",
            "truncated-half-faststart.m4a",
            "truncated-half.wav",
            "non-finite-float.wav",
            "not-audio.mp3",
            "tone-intact.mp3",
            "tone-damaged.mp3",
            "wav-named.mp3",
            "ogg-named.mp3",
            "matroska-named.m4a",
            "truncated-half.aiff",
            "truncated-24bit-stereo.aiff",
            "truncated-half-w64-named.wav",
            "truncated-half.m4a"};
}

void DamagedMediaPlaybackTest::theCorpusHoldsNoUntestedFile()
{
    // A file added to the corpus gets its expected outcome here.
    const QStringList media =
        QDir(damagedMediaDir()).entryList({"*.mp3", "*.aac", "*.m4a", "*.wav", "*.aiff"}, QDir::Files);
    QVERIFY(!media.isEmpty());
    for (const QString &name : media)
        QVERIFY2(testedFiles().contains(name), qPrintable(name));
}

// What the list shows with a length is what the player opens, and the other way round.
void DamagedMediaPlaybackTest::probeAndDecoderAgreeOnEveryFile()
{
    const QStringList media =
        QDir(damagedMediaDir()).entryList({"*.mp3", "*.aac", "*.m4a", "*.wav", "*.aiff"}, QDir::Files);
    QVERIFY(media.size() >= testedFiles().size());
    for (const QString &name : media) {
        const std::optional<AudioFileInfo> info = probeAudioFile(damagedMediaFile(name));
        QString error;
        const bool opens = FfmpegDecoder::open(damagedMediaFile(name), 2, &error) != nullptr;
        QVERIFY2(info.has_value() == opens,
                 qPrintable(QStringLiteral("%1: the probe %2, the decoder %3 %4")
                                .arg(name,
                                     info ? QStringLiteral("measures %1 s").arg(info->durationSeconds)
                                          : QStringLiteral("refuses it"),
                                     opens ? QStringLiteral("opens it") : QStringLiteral("refuses it:"), error)));
        if (info)
            QVERIFY2(info->durationSeconds > 0, qPrintable(name));
    }
}

QTEST_GUILESS_MAIN(DamagedMediaPlaybackTest)
#include "DamagedMediaPlaybackTest.moc"
