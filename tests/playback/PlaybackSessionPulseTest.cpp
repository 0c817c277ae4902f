#include "SessionEnds.h"

#include "library/StoreTestSupport.h"

#include "engine/AudioEngineController.h"
#include "platform/Notifications.h"
#include "playback/PlaybackSession.h"
#include "soundserver/OutputDevices.h"
#include "support/PulseHelpers.h"

#include <QSignalSpy>
#include <QtTest>

#include <cmath>

// The session with the real engine, the real library store and a scanned media folder, on a null sink
// of the sound server that scripts/with-services starts, heard through the sink's monitor.
class PlaybackSessionPulseTest : public QObject
{
    Q_OBJECT

    static constexpr int kLong = 15000; // generous: the machine may be busy

    static bool waitForDevice(const QString &uid)
    {
        return QTest::qWaitFor([&uid] { return deviceID(uid).has_value(); }, kLong);
    }

    static QUuid clipNamed(const LibraryStore &store, const QString &relPath, const QString &filename)
    {
        for (const ResolvedClip &clip : store.node(relPath).value_or(LibraryNode{}).clips) {
            if (clip.record.filename == filename)
                return clip.record.id;
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        prepareStoreTests();
        BELLWICK_REQUIRE_SOUND_SERVER();
    }

    void playPauseResumeNextAndLoseTheDevice()
    {
        resetPrivateState();
        TestSink sink(QStringLiteral("session"));
        QVERIFY(sink.isValid());
        QVERIFY(waitForDevice(sink.name()));

        // a.wav goes on to the next local clip; b.wav is a cloud placeholder; c.wav stops at its end.
        TempMediaTree disk;
        QVERIFY(disk.addTone(QStringLiteral("a.wav"), 3.0, 440.0));
        QVERIFY(disk.addPlaceholder(QStringLiteral("b.wav"), 200000));
        QVERIFY(disk.addTone(QStringLiteral("c.wav"), 4.0, 660.0));
        LibraryStore store;
        QSignalSpy scanned(&store, &LibraryStore::scanInstalled);
        store.addRoot(disk.rootUrl(), false);
        QVERIFY(!store.roots().isEmpty());
        QVERIFY(scanned.count() > 0 || scanned.wait(kLong));
        const QString folder = uuidString(store.roots().first().id);
        const QUuid a = clipNamed(store, folder, QStringLiteral("a.wav"));
        const QUuid b = clipNamed(store, folder, QStringLiteral("b.wav"));
        const QUuid c = clipNamed(store, folder, QStringLiteral("c.wav"));
        QVERIFY(!a.isNull() && !b.isNull() && !c.isNull());
        QCOMPARE(store.clip(b)->cloud, CloudState::Remote);
        store.updateClipEndAction(a, std::nullopt, EndAction::Next);
        store.updateClipEndFadeSeconds(a, std::nullopt, 0.5);

        ServerUnderrunLog underruns;
        AudioEngineController engine;
        Notifications notifications;
        PlaybackSession session(engine, notifications);
        returnClipEndsToSession(notifications, session, store);
        session.selectOutputDevice(sink.name(), nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(session.isOutputAvailable(), kLong);
        // Where each clip started: the first playhead the session shows for it, whenever the test
        // thread gets to look.
        QList<QPair<QUuid, double>> starts;
        connect(&session, &PlaybackSession::playheadChanged, this, [&] {
            const std::optional<QUuid> id = session.currentClipID();
            if (id && (starts.isEmpty() || starts.last().first != *id))
                starts.append({*id, session.playhead()});
        });

        // Play, then pause with the clip's half-second fade.
        SinkRecorder recorder;
        QVERIFY(recorder.start(sink.name())); // returns once the recording delivers
        store.setSelectedFolderRelPath(folder);
        store.setSelectedClipID(a);
        session.togglePlayPause(store);
        QTRY_COMPARE_WITH_TIMEOUT(session.state(), TransportState::Playing, kLong);
        QTRY_VERIFY_WITH_TIMEOUT(session.playhead() > 0.8, kLong);
        session.togglePlayPause(store);
        QTRY_COMPARE_WITH_TIMEOUT(session.state(), TransportState::Paused, kLong);
        const std::optional<double> saved = store.clip(a)->record.pausePositionSeconds;
        QVERIFY(saved.has_value());
        QCOMPARE(*saved, session.playhead());
        QVERIFY2(*saved > 0.8 && *saved < 2.5, qPrintable(QString::number(*saved)));
        QTRY_VERIFY_WITH_TIMEOUT(!session.isFading(), kLong);
        QVERIFY2(recorder.waitForQuietAfterSound(0.3, kLong), "the tone went on after the pause");
        const QVector<float> raw = recorder.stop();
        // The stream never runs dry: a stretch where the server played nothing is a fault.
        const QVector<Dropout> dropouts = dropoutsIn(raw);
        if (!dropouts.isEmpty() && machineLostAudio(underruns, dropouts.size()))
            qWarning("the graph played without the stream on the private PipeWire: %s",
                     qPrintable(describeDropouts(dropouts)));
        else
            QVERIFY2(dropouts.isEmpty(),
                     qPrintable(QStringLiteral("the stream ran dry: ") + describeDropouts(dropouts)));
        const QVector<float> &paused = raw;

        const auto onset = firstFrameAbove(paused, 0.05);
        const auto last = lastFrameAbove(paused, 0.01);
        QVERIFY(onset && last);
        const double heard = double(*last - *onset) / SinkRecorder::kRate;
        qInfo() << "heard" << heard << "s, paused at" << *saved;
        // Loose: a busy machine may drop or delay a few blocks of the recording.
        QVERIFY2(std::abs(heard - *saved) < 0.4, qPrintable(QString::number(heard)));
        const double full = rmsOf(paused, *onset + SinkRecorder::kRate / 10, SinkRecorder::kRate / 5);
        const double tail = rmsOf(paused, *last - SinkRecorder::kRate / 10, SinkRecorder::kRate / 10);
        QVERIFY2(tail < 0.5 * full, qPrintable(QStringLiteral("%1 vs %2").arg(tail).arg(full))); // it faded
        QVERIFY(paused.size() / 2 - *last > SinkRecorder::kRate / 5); // silent after the pause

        // Another clip, then back to a: it starts from its saved position and, ending naturally, goes
        // on to c past the placeholder.
        store.setSelectedClipID(c);
        session.togglePlayPause(store);
        QTRY_COMPARE_WITH_TIMEOUT(session.currentClipID(), std::optional(c), kLong);
        QTRY_COMPARE_WITH_TIMEOUT(session.state(), TransportState::Playing, kLong);
        store.setSelectedClipID(a);
        session.togglePlayPause(store);
        QTRY_COMPARE_WITH_TIMEOUT(session.currentClipID(), std::optional(a), kLong);
        QCOMPARE(starts.last().first, a);
        QVERIFY2(std::abs(starts.last().second - *saved) < 0.5, qPrintable(QString::number(starts.last().second)));
        QVERIFY(store.clip(c)->record.pausePositionSeconds.has_value()); // c kept where it was left
        QTRY_VERIFY_WITH_TIMEOUT(session.playhead() > *saved + 0.2, kLong);

        QTRY_COMPARE_WITH_TIMEOUT(session.currentClipID(), std::optional(c), kLong);
        QCOMPARE(session.state(), TransportState::Playing);
        QCOMPARE(store.clip(a)->record.pausePositionSeconds, std::nullopt); // it played to its end
        QCOMPARE(starts.last().first, c);
        QVERIFY2(starts.last().second < 0.1, qPrintable(QString::number(starts.last().second))); // c from 0

        // The chosen device disappears while c plays: the sound goes on on the system default.
        QTRY_VERIFY_WITH_TIMEOUT(session.playhead() > 0.5, kLong);
        QVERIFY(sink.unload());
        QTRY_VERIFY_WITH_TIMEOUT(!session.isOutputAvailable(), kLong);
        QCOMPARE(session.outputStatusText(), QStringLiteral("Selected audio output unavailable"));
        QCOMPARE(session.state(), TransportState::Playing);
        const double afterLoss = session.playhead();
        QTRY_VERIFY_WITH_TIMEOUT(session.playhead() > afterLoss + 0.3, kLong);
        QTRY_COMPARE_WITH_TIMEOUT(session.state(), TransportState::StoppedAtEnd, kLong);
        QCOMPARE(session.currentClipID(), std::optional(c));
        QCOMPARE(store.clip(c)->record.pausePositionSeconds, std::nullopt);
    }
};

QTEST_GUILESS_MAIN(PlaybackSessionPulseTest)
#include "PlaybackSessionPulseTest.moc"
