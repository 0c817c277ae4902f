/*
 * Checks that probeAudioFile reports the right playing time for a table of encoded tones, refuses
 * files that are not audio, does not read through playlists and gives the same answers when called
 * in parallel. Before the tests run, initTestCase makes the sample files on several threads and
 * stores each with its reference length. The measuring test then picks a sample and its prepared
 * file by the same index. The remaining tests build temporary trees of their own. The ffmpeg tool
 * must be installed, since decodedSeconds starts it to get some of the references.
 */
#include "platform/AudioProbe.h"

#include "support/TempMediaTree.h"
#include "support/WavWriter.h"

#include <QProcess>
#include <QtConcurrent>
#include <QtTest>
#include <numeric>

namespace
{

// How long the ffmpeg tool's decoder plays the file, in seconds at the given rate.
double decodedSeconds(const QString &path, int sampleRate)
{
    QProcess p;
    // Writes raw mono 16-bit samples to standard output, so the amount of output alone gives the
    // playing time.
    p.start(QStringLiteral("ffmpeg"),
            {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
             path, QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-ac"), QStringLiteral("1"),
             QStringLiteral("-ar"), QString::number(sampleRate), QStringLiteral("-")});
    p.waitForFinished(60000);
    // Two bytes make one sample: 240000 bytes at 48000 Hz are 120000 samples, or 2.5 s. If ffmpeg
    // cannot start, the output is empty and the result is 0, which then fails the comparison in
    // measuresPlayingTime.
    return double(p.readAllStandardOutput().size() / 2) / sampleRate;
}

struct Sample {
    const char *row;
    // The ending decides how the file is made: prepare copies the source for .wav and encodes it
    // otherwise.
    const char *fileName;
    QStringList ffmpegArgs;
    // Rate of the source tone and also the rate expected from the probe, so a row that resamples
    // through its arguments has to state the resulting rate here.
    int sampleRate;
    double seconds;
    // Formats whose file states no length carry whole coded frames, priming included: what a
    // decoder plays is then the reference, and it stays within the relink tolerance.
    bool wholeFrames;
};

const QList<Sample> &samples()
{
    static const QStringList none;
    // Leaves out the Xing header, so the MP3 does not state its own length.
    static const QStringList noHeader{QStringLiteral("-write_xing"), QStringLiteral("0")};
    // Encodes for a quality level instead of a fixed bitrate, so frame sizes vary and the length
    // cannot be worked out from one bitrate.
    static const QStringList vbr{QStringLiteral("-q:a"), QStringLiteral("4")};
    static const QList<Sample> list{
        {"wav 2.5 s", "a.wav", none, 48000, 2.5, false},
        {"wav 7.3 s 44.1 kHz", "a.wav", none, 44100, 7.3, false},
        {"aiff 2.5 s", "a.aiff", none, 48000, 2.5, false},
        {"aif 7.3 s 44.1 kHz", "a.aif", {"-f", "aiff"}, 44100, 7.3, false},
        {"mp3 cbr 2.5 s", "a.mp3", none, 48000, 2.5, false},
        {"mp3 cbr 7.3 s 44.1 kHz", "a.mp3", none, 44100, 7.3, false},
        {"mp3 vbr 7.3 s", "a.mp3", vbr, 48000, 7.3, false},
        {"mp3 mono 22.05 kHz", "a.mp3", {"-ac", "1", "-ar", "22050"}, 22050, 2.5, false},
        {"mp3 cbr without header 2.5 s", "a.mp3", noHeader, 48000, 2.5, true},
        {"mp3 cbr without header 7.3 s", "a.mp3", noHeader, 44100, 7.3, true},
        {"mp3 vbr without header 2.5 s", "a.mp3", vbr + noHeader, 48000, 2.5, true},
        {"mp3 vbr without header 7.3 s", "a.mp3", vbr + noHeader, 44100, 7.3, true},
        {"m4a 2.5 s", "a.m4a", none, 48000, 2.5, false},
        {"m4a 7.3 s 44.1 kHz", "a.m4a", none, 44100, 7.3, false},
        // 120000 samples after 1024 of priming, stated only by the iTunes gapless tag.
        {"m4a gapless tag, no edit list",
         "a.m4a",
         {"-use_editlist", "0", "-movflags", "use_metadata_tags", "-metadata",
          "iTunSMPB= 00000000 00000400 00000340 000000000001D4C0 00000000 00000000"},
         48000,
         2.5,
         false},
        {"aac 2.5 s", "a.aac", none, 48000, 2.5, true},
        {"aac 7.3 s 44.1 kHz", "a.aac", none, 44100, 7.3, true},
    };
    return list;
}

// A default-made value, with its empty path, means the sample could not be made.
struct Prepared {
    QString path;
    // No file has a negative length, so an entry that was never filled in cannot match by chance.
    double reference = -1;
};

// Encodes every sample once, in parallel (each ffmpeg start costs a few tenths of a second).
Prepared prepare(const TempMediaTree &tree, qsizetype index)
{
    const Sample &s = samples()[index];
    // Many rows share a name such as a.mp3 and are made at the same time, so each gets its own
    // folder by index.
    const QString folder = QStringLiteral("s%1/").arg(index);
    const QString source = tree.path(folder + QStringLiteral("source.wav"));
    // Runs on a worker thread, so a failure is handed back as an empty path and reported later by
    // the test of that row.
    if (!tree.mkdir(folder) || !writeTone(source, s.seconds, 440.0, s.sampleRate))
        return {};
    const QString target = tree.path(folder + QLatin1String(s.fileName));
    const bool ok = QLatin1String(s.fileName).endsWith(QLatin1String(".wav"))
                        ? QFile::copy(source, target)
                        : encodeWithFfmpeg(source, target, s.ffmpegArgs);
    if (!ok)
        return {};
    // Files that state no length are measured against what the decoder plays, the others against
    // the length that was asked for.
    return {target, s.wholeFrames ? decodedSeconds(target, s.sampleRate) : s.seconds};
}

} // namespace

class AudioProbeTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_tree.isValid());
        QList<qsizetype> indexes(samples().size());
        std::iota(indexes.begin(), indexes.end(), 0);
        // Results come back in the order of the indexes, so entry i of m_prepared belongs to entry
        // i of samples(). The call blocks until all are done, which keeps the captured this valid.
        m_prepared = QtConcurrent::blockingMapped(indexes, [this](qsizetype i) { return prepare(m_tree, i); });
    }

    void measuresPlayingTime_data()
    {
        // Passing only the index lets the test reach both the sample and its prepared file.
        QTest::addColumn<qsizetype>("index");
        for (qsizetype i = 0; i < samples().size(); ++i)
            QTest::newRow(samples()[i].row) << i;
    }
    void measuresPlayingTime()
    {
        QFETCH(qsizetype, index);
        const Sample &sample = samples()[index];
        const Prepared &prepared = m_prepared[index];
        QVERIFY2(!prepared.path.isEmpty(), "could not make the sample file");

        const std::optional<AudioFileInfo> info = probeAudioFile(prepared.path);
        QVERIFY(info.has_value());
        QCOMPARE(info->sampleRate, sample.sampleRate);
        QVERIFY(info->channels > 0);
        QCOMPARE(info->durationSeconds, double(info->frames) / info->sampleRate);
        QVERIFY2(qAbs(info->durationSeconds - prepared.reference) < 0.02,
                 qPrintable(QStringLiteral("%1 s, expected %2 s").arg(info->durationSeconds).arg(prepared.reference)));
        // Matters for the wholeFrames rows, whose reference is the decoded length and not the
        // requested one. The limit is wider because whole frames add some length: one AAC frame of
        // 1024 samples at 48000 Hz already lasts about 0.021 s.
        QVERIFY(qAbs(info->durationSeconds - sample.seconds) < 0.05);
        // For 7.3 s at 44100 Hz this expects 321930 frames. Rounding is needed because 7.3 has no
        // exact binary form.
        if (!sample.wholeFrames) // the file states its length: exact to the frame
            QCOMPARE(info->frames, qRound64(sample.seconds * sample.sampleRate));
    }

    void refusesWhatIsNotAudio_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("text named .wav") << "notes.wav" << QByteArray("Rehearsal notes: bring the cue sheet.\n");
        QTest::newRow("empty file") << "empty.wav" << QByteArray();
        // The length is given explicitly because the bytes contain zeros, at which a plain string
        // conversion would stop.
        QTest::newRow("riff header only") << "short.wav" << QByteArray("RIFF\x04\x00\x00\x00WAVE", 12);
        QTest::newRow("zeros named .mp3") << "zeros.mp3" << QByteArray(64 * 1024, '\0');
    }
    void refusesWhatIsNotAudio()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, bytes);
        TempMediaTree tree;
        QVERIFY(tree.addFile(fileName, bytes));
        QVERIFY(!probeAudioFile(tree.path(fileName)).has_value());
        // A path that does not exist gives an empty result as well.
        QVERIFY(!probeAudioFile(tree.path(QStringLiteral("absent.wav"))).has_value());
    }

    // A synced file could be a playlist naming other files (FFmpeg follows relative names by default);
    // the probe must not read through it.
    void neverFollowsPlaylistsToOtherFiles_data()
    {
        // The playlist carries an audio ending itself, while its text names the real file relative
        // to its own folder.
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("contents");
        QTest::newRow("hls") << "list.m4a"
                             << "elsewhere/real.aac"
                             << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:3.0,\nelsewhere/real.aac\n#EXT-X-ENDLIST\n";
        QTest::newRow("ffconcat") << "list.wav"
                                  << "elsewhere/real.wav"
                                  << "ffconcat version 1.0\nfile 'elsewhere/real.wav'\n";
    }
    void neverFollowsPlaylistsToOtherFiles()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, target);
        QFETCH(QString, contents);
        TempMediaTree tree;
        QVERIFY(target.endsWith(QLatin1String(".wav")) ? tree.addTone(target, 3.0) : tree.addEncoded(target, 3.0));
        // Shows that the named file can be probed directly, so the refusal below is due to the
        // playlist and not to a bad target.
        QVERIFY(probeAudioFile(tree.path(target)).has_value());
        QVERIFY(tree.addFile(fileName, contents.toUtf8()));
        QVERIFY(!probeAudioFile(tree.path(fileName)).has_value());
    }

    void isSafeToCallFromManyThreads()
    {
        TempMediaTree tree;
        QStringList paths;
        for (int i = 0; i < 6; ++i) {
            const QString rel = QStringLiteral("t%1.wav").arg(i);
            // The lengths run from 0.5 to 1.75 s in steps of 0.25, so results swapped between
            // these files would show.
            QVERIFY(tree.addTone(rel, 0.5 + i * 0.25));
            paths << tree.path(rel);
        }
        QVERIFY(tree.addEncoded(QStringLiteral("t.mp3"), 1.5, {QStringLiteral("-write_xing"), QStringLiteral("0")}));
        QVERIFY(tree.addEncoded(QStringLiteral("t.m4a"), 1.5));
        paths << tree.path(QStringLiteral("t.mp3")) << tree.path(QStringLiteral("t.m4a"));

        // Lengths probed one after another serve as the baseline for the parallel run.
        QList<double> expected;
        for (const QString &p : std::as_const(paths))
            expected << probeAudioFile(p).value_or(AudioFileInfo{}).durationSeconds;
        QStringList many;
        // Twenty rounds over 8 files give 160 probes, enough for calls to overlap on the same
        // file.
        for (int round = 0; round < 20; ++round)
            many += paths;
        const QList<double> got = QtConcurrent::blockingMapped(
            many, [](const QString &p) { return probeAudioFile(p).value_or(AudioFileInfo{}).durationSeconds; });
        // The list repeats the paths in order and the results keep that order, so result 11
        // belongs to path 11 % 8 = 3.
        for (qsizetype i = 0; i < got.size(); ++i)
            QCOMPARE(got[i], expected[i % paths.size()]);
        // Failed probes fall back to the same default value and would compare equal, so the first
        // file must also show a real length.
        QVERIFY(expected.first() > 0);
    }

private:
    // Holds the encoded samples for the life of the test object, since every row reads its file
    // from here.
    TempMediaTree m_tree;
    // Filled once in initTestCase and only read afterwards, with the same indexes as samples().
    QList<Prepared> m_prepared;
};

QTEST_GUILESS_MAIN(AudioProbeTest)
#include "AudioProbeTest.moc"
