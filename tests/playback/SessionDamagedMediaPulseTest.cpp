#include "SessionEnds.h"

#include "library/StoreTestSupport.h"

#include "engine/AudioEngineController.h"
#include "library/LibraryWatcher.h"
#include "platform/Notifications.h"
#include "playback/PlaybackSession.h"
#include "soundserver/OutputDevices.h"
#include "support/DamagedMedia.h"
#include "support/PulseHelpers.h"
#include "support/WavWriter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSignalSpy>
#include <QtTest>

// The session with the real engine and library store on a null sink of the private sound server:
// a damaged clip with the end action "next" plays to where its audio really ends, shows its real
// length, and the next clip starts then, not after the length its headers claim.
class SessionDamagedMediaPulseTest : public QObject
{
    Q_OBJECT

    static constexpr int kLong = 15000;

private Q_SLOTS:
    void initTestCase()
    {
        prepareStoreTests();
        QVERIFY2(pulseServerReachable(), "no sound server: run the tests inside scripts/with-services");
    }
    void nextClipStartsWhereTheDamagedOneEnds_data();
    void nextClipStartsWhereTheDamagedOneEnds();
    void lengthPlayedReplacesTheStoredOne_data();
    void lengthPlayedReplacesTheStoredOne();
};

namespace
{

// A tone of `seconds` followed by a padding chunk that makes the file `size` bytes long, as an editor
// that keeps a file's size when it trims it writes it.
QByteArray toneOfSize(double seconds, qint64 size)
{
    QByteArray bytes = makeWavBytes(WavSpec{48000, 2, seconds, 440.0, 0.5});
    const qint64 pad = size - bytes.size() - 8;
    if (pad < 0)
        return {};
    bytes += QByteArray("junk", 4);
    const quint32 padSize = quint32(pad);
    bytes += QByteArray(reinterpret_cast<const char *>(&padSize), 4); // little-endian, as the host
    bytes += QByteArray(pad, '\0');
    const quint32 riffSize = quint32(bytes.size() - 8);
    bytes.replace(4, 4, QByteArray(reinterpret_cast<const char *>(&riffSize), 4));
    return bytes;
}

std::optional<double> storedLength(const QString &folderPath, const QUuid &id)
{
    const std::optional<SidecarFile> sidecar = readSidecar(folderPath);
    for (const ClipRecord &item : sidecar ? sidecar->items : QList<ClipRecord>{}) {
        if (item.id == id)
            return item.lastKnownDuration;
    }
    return std::nullopt;
}

} // namespace

void SessionDamagedMediaPulseTest::nextClipStartsWhereTheDamagedOneEnds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("realSeconds");
    QTest::newRow("stereo then mono mp3") << "stereo-then-mono.mp3" << 4.14;
    QTest::newRow("stereo then mono ADTS") << "stereo-then-mono.aac" << 4.22;
    QTest::newRow("mp3 claiming 100 hours") << "lying-xing.mp3" << 4.04;
    QTest::newRow("mp3 cut in half") << "truncated-half.mp3" << 1.95;
    QTest::newRow("faststart m4a cut in half") << "truncated-half-faststart.m4a" << 1.66;
}

void SessionDamagedMediaPulseTest::nextClipStartsWhereTheDamagedOneEnds()
{
    QFETCH(QString, name);
    QFETCH(double, realSeconds);
    resetPrivateState();
    TestSink sink(QStringLiteral("damaged"));
    QVERIFY(sink.isValid());
    QVERIFY(QTest::qWaitFor([&] { return deviceID(sink.name()).has_value(); }, kLong));

    // An intact clip as long as the damaged one's real audio goes before it: the time it takes to
    // hand over to the next clip (the sound server's latency included) is what "on time" means. A
    // short lead clip takes the first start's extra time (the stream starting).
    TempMediaTree disk;
    QFile source(damagedMediaFile(name));
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QString clipName = QStringLiteral("3-") + name;
    QVERIFY(disk.addTone(QStringLiteral("1-lead.wav"), 0.5, 330.0));
    QVERIFY(disk.addTone(QStringLiteral("2-intact.wav"), realSeconds, 440.0));
    QVERIFY(disk.addFile(clipName, source.readAll()));
    QVERIFY(disk.addTone(QStringLiteral("4-next.wav"), 2.0, 660.0));
    LibraryStore store;
    QSignalSpy scanned(&store, &LibraryStore::scanInstalled);
    store.addRoot(disk.rootUrl(), false);
    QVERIFY(scanned.count() > 0 || scanned.wait(kLong));
    const QString folder = uuidString(store.roots().first().id);
    const QList<ResolvedClip> clips = store.node(folder).value_or(LibraryNode{}).clips;
    QCOMPARE(clips.size(), 4);
    const QUuid lead = clips.at(0).record.id;
    const QUuid intact = clips.at(1).record.id;
    const QUuid damaged = clips.at(2).record.id;
    const QUuid next = clips.at(3).record.id;
    QCOMPARE(clips.at(2).record.filename, clipName);
    store.updateClipEndAction(lead, std::nullopt, EndAction::Next);
    store.updateClipEndAction(intact, std::nullopt, EndAction::Next);
    store.updateClipEndAction(damaged, std::nullopt, EndAction::Next);

    AudioEngineController engine;
    Notifications notifications;
    PlaybackSession session(engine, notifications);
    returnClipEndsToSession(notifications, session, store);
    session.selectOutputDevice(sink.name(), nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(session.isOutputAvailable(), kLong);

    // When each clip became current, and the length shown for the damaged one.
    QElapsedTimer clock;
    QHash<QUuid, double> becameCurrent;
    double shownLength = 0;
    connect(&session, &PlaybackSession::currentClipIDChanged, this, [&] {
        if (const std::optional<QUuid> id = session.currentClipID())
            becameCurrent.insert(*id, clock.elapsed() / 1000.0);
    });
    connect(&session, &PlaybackSession::durationChanged, this, [&] {
        if (session.currentClipID() == std::optional(damaged))
            shownLength = session.duration();
    });
    clock.start();
    store.setSelectedFolderRelPath(folder);
    store.setSelectedClipID(lead);
    session.playSelectedFromStart(store);
    QTRY_VERIFY_WITH_TIMEOUT(becameCurrent.contains(next), qint64(realSeconds * 2000) + 2 * kLong);
    const double intactTook = becameCurrent.value(damaged) - becameCurrent.value(intact);
    const double damagedTook = becameCurrent.value(next) - becameCurrent.value(damaged);
    qInfo() << name << "handed over after" << damagedTook << "s, the intact clip after" << intactTook
            << "s; shown length" << shownLength;
    QCOMPARE(session.state(), TransportState::Playing);
    QCOMPARE(session.playError(), std::nullopt);
    QVERIFY2(std::abs(damagedTook - intactTook) < 0.5, qPrintable(QString::number(damagedTook)));
    QVERIFY2(std::abs(shownLength - realSeconds) < 0.1, qPrintable(QString::number(shownLength)));
}

// A clip rewritten on disk where no watch sees it (a share changed from another computer): the length
// the engine finds, at the load or when the sound ends, replaces the stored one in the list, the
// transport and the sidecar, so the cue sheet is right afterwards; a longer take plays to its end.
void SessionDamagedMediaPulseTest::lengthPlayedReplacesTheStoredOne_data()
{
    QTest::addColumn<double>("scannedSeconds");
    QTest::addColumn<double>("realSeconds");
    QTest::addColumn<bool>("sameSize");
    QTest::newRow("rewritten shorter") << 3.0 << 1.0 << false;
    QTest::newRow("rewritten longer") << 1.0 << 2.5 << false;
    QTest::newRow("trimmed, padded to the same size") << 3.0 << 1.0 << true;
}

void SessionDamagedMediaPulseTest::lengthPlayedReplacesTheStoredOne()
{
    QFETCH(double, scannedSeconds);
    QFETCH(double, realSeconds);
    QFETCH(bool, sameSize);
    resetPrivateState();
    TestSink sink(QStringLiteral("rewritten"));
    QVERIFY(sink.isValid());
    QVERIFY(QTest::qWaitFor([&] { return deviceID(sink.name()).has_value(); }, kLong));

    TempMediaTree disk;
    QVERIFY(disk.addTone(QStringLiteral("1-cue.wav"), scannedSeconds));
    QVERIFY(disk.addTone(QStringLiteral("2-next.wav"), 1.0, 660.0));
    LibraryStore store;
    QSignalSpy scanned(&store, &LibraryStore::scanInstalled);
    store.addRoot(disk.rootUrl(), false);
    QVERIFY(scanned.count() > 0 || scanned.wait(kLong));
    const QUuid rootID = store.roots().first().id;
    const QString folder = uuidString(rootID);
    const QList<ResolvedClip> clips = store.node(folder).value_or(LibraryNode{}).clips;
    QCOMPARE(clips.size(), 2);
    const QUuid cue = clips.at(0).record.id;
    const QUuid next = clips.at(1).record.id;
    QCOMPARE(clips.at(0).record.lastKnownDuration, std::optional(scannedSeconds));
    store.updateClipEndAction(cue, std::nullopt, EndAction::Next);
    QTRY_COMPARE_WITH_TIMEOUT(storedLength(disk.root(), cue), std::optional(scannedSeconds), kLong);

    QVERIFY(store.watcher(rootID));
    store.watcher(rootID)->stop();
    const QString path = disk.path(QStringLiteral("1-cue.wav"));
    const QByteArray rewritten = sameSize ? toneOfSize(realSeconds, QFileInfo(path).size())
                                          : makeWavBytes(WavSpec{48000, 2, realSeconds, 440.0, 0.5});
    QVERIFY(!rewritten.isEmpty());
    QVERIFY(QFile::remove(path));
    QVERIFY(disk.addFile(QStringLiteral("1-cue.wav"), rewritten));
    QCOMPARE(QFileInfo(path).size() == clips.at(0).record.lastKnownFileSize, sameSize);

    AudioEngineController engine;
    Notifications notifications;
    PlaybackSession session(engine, notifications);
    returnClipEndsToSession(notifications, session, store);
    session.selectOutputDevice(sink.name(), nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(session.isOutputAvailable(), kLong);

    // How far the clip got and the length the transport showed for it last.
    double furthest = 0;
    double shownLength = 0;
    connect(&session, &PlaybackSession::playheadChanged, this, [&] {
        if (session.currentClipID() == std::optional(cue))
            furthest = std::max(furthest, session.playhead());
    });
    connect(&session, &PlaybackSession::durationChanged, this, [&] {
        if (session.currentClipID() == std::optional(cue))
            shownLength = session.duration();
    });
    store.setSelectedFolderRelPath(folder);
    store.setSelectedClipID(cue);
    session.playSelectedFromStart(store);
    QTRY_VERIFY_WITH_TIMEOUT(session.currentClipID() == std::optional(next), qint64(realSeconds * 2000) + 2 * kLong);
    QCOMPARE(session.playError(), std::nullopt);

    qInfo() << "stored" << scannedSeconds << "s, real" << realSeconds << "s; shown" << shownLength << "s, played to"
            << furthest << "s";
    QVERIFY2(std::abs(shownLength - realSeconds) < 0.01, qPrintable(QString::number(shownLength)));
    // Played to its end, not cut where the old take ended (the playhead is read every 0.1 s; a busy
    // machine may let a reading or two slip).
    QVERIFY2(furthest > realSeconds - 0.5, qPrintable(QString::number(furthest)));
    const std::optional<ResolvedClip> listed = store.clip(cue);
    QVERIFY(listed.has_value());
    QVERIFY(listed->record.lastKnownDuration.has_value());
    QVERIFY2(std::abs(*listed->record.lastKnownDuration - realSeconds) < 0.01,
             qPrintable(QString::number(*listed->record.lastKnownDuration)));
    QTRY_VERIFY_WITH_TIMEOUT(storedLength(disk.root(), cue).has_value() &&
                                 std::abs(*storedLength(disk.root(), cue) - realSeconds) < 0.01,
                             kLong);
}

QTEST_GUILESS_MAIN(SessionDamagedMediaPulseTest)
#include "SessionDamagedMediaPulseTest.moc"
