// The WAV writer and the two libraries that automated interface runs start on.

#include "AppTestSupport.h"

#include "app/TestRunFixtures.h"
#include "app/WaveFile.h"
#include "model/SidecarCodec.h"
#include "platform/AudioProbe.h"

#include <QDirIterator>
#include <QtEndian>

namespace
{

// Reads through a raw pointer with no bounds check: the caller must know that four bytes exist
// from the offset on.
quint32 u32At(const QByteArray &bytes, int offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

quint16 u16At(const QByteArray &bytes, int offset)
{
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}

// Every file below the folder with its size, paths relative to it, sorted.
QStringList treeListing(const QString &folder)
{
    QStringList listing;
    // Hidden files are listed as well, so an unexpected dot file shows up in a comparison. Empty
    // folders do not.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // A two-second tone at the top gives "walk-on.wav 176444", which is 44 header bytes plus 2
        // × 88200.
        listing << QDir(folder).relativeFilePath(info.filePath()) + QLatin1Char(' ') + QString::number(info.size());
    }
    // The iterator promises no order, so two listings of the same tree compare equal only once
    // sorted.
    listing.sort();
    return listing;
}

} // namespace

// Covers the chain from the bottom up: header bytes and samples first, then the trees built from
// them, then a LibraryStore scanning one of those trees. Each test works in its own temporary
// folder, which is removed when the test returns.
class TestRunFixturesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { prepareAppTests(); }
    void init() { resetPrivateState(); }

    void waveHeader_data();
    void waveHeader();
    void toneSamplesFollowTheSine();
    void writerRefusesWhatTheFormatCannotHold();
    void sampleLibrary_data();
    void sampleLibrary();
    void sampleLibraryRebuildsTheSameTree();
    void relinkFixtureSidecar();
    void relinkFixtureRaisesAPromptWithBothCopies();
    void failedBuildThrowsTheFileError();
};

void TestRunFixturesTest::waveHeader_data()
{
    QTest::addColumn<QList<qint16>>("samples");
    QTest::addColumn<qint32>("rate");
    QTest::newRow("no samples") << QList<qint16>() << 44100;
    // Includes a negative sample and the largest 16-bit value, to catch mistakes in sign or byte
    // order.
    QTest::newRow("three samples") << QList<qint16>{1, -2, 32767} << 48000;
}

// Checks the header field by field. Three samples at 48000 Hz make 6 data bytes, a 50-byte file, a
// RIFF size of 42 and 96000 bytes per second.
void TestRunFixturesTest::waveHeader()
{
    QFETCH(QList<qint16>, samples);
    QFETCH(qint32, rate);
    QTemporaryDir dir;
    // Neither folder exists yet, so the writer has to create the parents itself.
    const QString path = dir.filePath(QStringLiteral("deep/folder/tone.wav"));
    writeWaveFile(path, samples, rate);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const quint32 data = 2 * quint32(samples.size());
    // Must come before the reads at fixed offsets: a failure returns here, so they never run past
    // the end of a short file.
    QCOMPARE(bytes.size(), qsizetype(44 + data));
    QCOMPARE(bytes.left(4), QByteArray("RIFF"));
    // The RIFF size leaves out its own tag and length field, 8 of the 44 header bytes.
    QCOMPARE(u32At(bytes, 4), 36 + data);
    QCOMPARE(bytes.mid(8, 8), QByteArray("WAVEfmt "));
    QCOMPARE(u32At(bytes, 16), 16u);
    // Format 1 is plain PCM; the field after it is the channel count, here mono.
    QCOMPARE(u16At(bytes, 20), quint16(1));
    QCOMPARE(u16At(bytes, 22), quint16(1));
    QCOMPARE(u32At(bytes, 24), quint32(rate));
    QCOMPARE(u32At(bytes, 28), quint32(rate) * 2);
    QCOMPARE(u16At(bytes, 32), quint16(2));
    QCOMPARE(u16At(bytes, 34), quint16(16));
    QCOMPARE(bytes.mid(36, 4), QByteArray("data"));
    QCOMPARE(u32At(bytes, 40), data);
    // Read as signed, so -2 comes back as -2 and not as 65534.
    for (qsizetype i = 0; i < samples.size(); ++i)
        QCOMPARE(qFromLittleEndian<qint16>(bytes.constData() + 44 + 2 * i), samples[i]);
}

void TestRunFixturesTest::toneSamplesFollowTheSine()
{
    const QList<qint16> tone = toneSamples(1.0, 441, 44100);
    QCOMPARE(tone.size(), 44100);
    QCOMPARE(tone[0], qint16(0));
    // A quarter period of 441 Hz at 44100 Hz is 25 samples: the peak, 0.2 × 32767 rounded.
    QCOMPARE(tone[25], qint16(6553));
    // Three quarters of the 100-sample period, where the sine reaches its lowest point.
    QCOMPARE(tone[75], qint16(-6553));
    QCOMPARE(*std::max_element(tone.begin(), tone.end()), qint16(6553));
}

void TestRunFixturesTest::writerRefusesWhatTheFormatCannotHold()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.wav"));
    QVERIFY_THROWS_EXCEPTION(FileError, writeWaveFile(path, {1, 2}, -1));
    // The refusal must leave nothing behind, not even an empty file.
    QVERIFY(!QFile::exists(path));
}

void TestRunFixturesTest::sampleLibrary_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<double>("seconds");
    QTest::newRow("intro") << "Event/Session 1/intro.wav" << 3.0;
    QTest::newRow("bed") << "Event/Session 1/bed.wav" << 8.0;
    QTest::newRow("sting") << "Event/Session 2/sting.wav" << 1.5;
    QTest::newRow("fourth") << "Event/Session 2/outro.wav" << 2.5;
    QTest::newRow("walk-on") << "walk-on.wav" << 2.0;
}

void TestRunFixturesTest::sampleLibrary()
{
    QFETCH(QString, file);
    QFETCH(double, seconds);
    QTemporaryDir base;
    const QString root = buildSampleLibraryFixture(base.path());
    QCOMPARE(root, QDir(base.path()).filePath(QStringLiteral("BellwickSample")));
    const QString path = QDir(root).filePath(file);
    // Three seconds are 132300 samples, so intro.wav must have 264644 bytes.
    QCOMPARE(QFileInfo(path).size(), qint64(44 + 2 * qRound(seconds * 44100)));
    // Reads the duration back through the audio probe, a check that doesn't rest on the size
    // arithmetic above.
    const std::optional<AudioFileInfo> info = probeAudioFile(path);
    QVERIFY(info);
    QVERIFY(qAbs(info->durationSeconds - seconds) < 0.001);
}

// A rebuild over an existing library must return the same root and clear out whatever else was
// there. The listings compare names and sizes, not contents.
void TestRunFixturesTest::sampleLibraryRebuildsTheSameTree()
{
    QTemporaryDir base;
    const QString root = buildSampleLibraryFixture(base.path());
    const QStringList first = treeListing(root);
    QCOMPARE(first.size(), 5); // five tones, no sidecar
    // The temporary QFile closes at the end of this statement, so the stray file is on disk and no
    // longer held open when the rebuild starts.
    QVERIFY(QFile(QDir(root).filePath(QStringLiteral("stray.txt"))).open(QIODevice::WriteOnly));
    QCOMPARE(buildSampleLibraryFixture(base.path()), root);
    QCOMPARE(treeListing(root), first);
}

// SessionA holds only a sidecar naming sting.wav, while SessionB and SessionC hold byte-identical
// copies of it. That leaves the clip missing with two equal matches.
void TestRunFixturesTest::relinkFixtureSidecar()
{
    QTemporaryDir base;
    const QString root = buildRelinkPromptFixture(base.path());
    const QDir dir(root);
    QFile b(dir.filePath(QStringLiteral("SessionB/sting.wav")));
    QFile c(dir.filePath(QStringLiteral("SessionC/sting.wav")));
    QVERIFY(b.open(QIODevice::ReadOnly) && c.open(QIODevice::ReadOnly));
    const QByteArray copy = b.readAll();
    // Half a second at 44100 Hz is 22050 samples, 44144 bytes with the header.
    QCOMPARE(copy.size(), 44 + 2 * 22050);
    QCOMPARE(c.readAll(), copy);
    QCOMPARE(QDir(dir.filePath(QStringLiteral("SessionA"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{kSidecarFileName});

    QFile sidecarFile(dir.filePath(QStringLiteral("SessionA/") + kSidecarFileName));
    QVERIFY(sidecarFile.open(QIODevice::ReadOnly));
    const SidecarFile sidecar = parseSidecarData(sidecarFile.readAll());
    QCOMPARE(sidecar.schemaVersion, 1);
    QCOMPARE(sidecar.items.size(), 1);
    ClipRecord expected;
    expected.id = QUuid(QStringLiteral("FEEDFEED-FEED-FEED-FEED-FEEDFEEDFEED"));
    expected.filename = QStringLiteral("sting.wav");
    expected.lastKnownDuration = 0.5;
    // The recorded size equals that of both copies, so size can't decide between them.
    expected.lastKnownFileSize = copy.size();
    QCOMPARE(sidecar.items.first(), expected);
}

void TestRunFixturesTest::relinkFixtureRaisesAPromptWithBothCopies()
{
    QTemporaryDir base;
    LibraryStore store;
    // The spy is attached before the root is added, so the signal can't be missed.
    QSignalSpy installed(&store, &LibraryStore::scanInstalled);
    store.addRoot(QUrl::fromLocalFile(buildRelinkPromptFixture(base.path())), false);
    QVERIFY(installed.wait(10000));
    // Polls for the prompt, because it need not be there yet when the scan signal arrives.
    QTRY_COMPARE_WITH_TIMEOUT(store.pendingRelinks().size(), 1, 10000);
    const RelinkPrompt prompt = store.pendingRelinks().first();
    QCOMPARE(prompt.clip.filename, QStringLiteral("sting.wav"));
    QVERIFY(prompt.sourceRelPath.endsWith(QLatin1String("/SessionA")));
    QCOMPARE(prompt.candidates.size(), 2);
    QStringList folders;
    // Keeps just the last folder of each candidate's path, so the check doesn't depend on what
    // precedes it.
    for (const RelinkCandidate &candidate : prompt.candidates)
        folders << candidate.relPath.section(QLatin1Char('/'), -1) + QLatin1Char('/') + candidate.filename;
    // The order of the candidates is not part of what is checked.
    folders.sort();
    QCOMPARE(folders, (QStringList{QStringLiteral("SessionB/sting.wav"), QStringLiteral("SessionC/sting.wav")}));
}

void TestRunFixturesTest::failedBuildThrowsTheFileError()
{
    QTemporaryDir base;
    // The base "folder" is a file: nothing can be created below it.
    const QString blocked = QDir(base.path()).filePath(QStringLiteral("file"));
    QVERIFY(QFile(blocked).open(QIODevice::WriteOnly));
    QVERIFY_THROWS_EXCEPTION(FileError, buildSampleLibraryFixture(blocked));
    // The second builder has to report the same blocked base with the same exception type.
    QVERIFY_THROWS_EXCEPTION(FileError, buildRelinkPromptFixture(blocked));
}

QTEST_MAIN(TestRunFixturesTest)
#include "TestRunFixturesTest.moc"
