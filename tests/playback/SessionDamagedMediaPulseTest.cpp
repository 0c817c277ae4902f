#include "library/StoreTestSupport.h"

#include "engine/AudioEngineController.h"
#include "platform/Notifications.h"
#include "playback/PlaybackSession.h"
#include "soundserver/OutputDevices.h"
#include "support/DamagedMedia.h"
#include "support/PulseHelpers.h"

#include <QElapsedTimer>
#include <QFile>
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
};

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
    connect(&notifications, &Notifications::posted, &session, [&](const QString &posted, const QVariant &payload) {
        if (posted == PlaybackSession::kEndedNaturallyNotification)
            session.handleEndedNaturally(payload.value<QUuid>(), store);
    });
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

QTEST_GUILESS_MAIN(SessionDamagedMediaPulseTest)
#include "SessionDamagedMediaPulseTest.moc"
