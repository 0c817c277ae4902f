/*
 * Plays a one-second clip on a rig whose time moves only by explicit steps, checking the samples,
 * playhead and events against exact values.
 */
#include "EngineRig.h"

#include <QtTest>

class AudioEngineControllerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void playsFromStartAndReportsDuration();
};

void AudioEngineControllerTest::playsFromStartAndReportsDuration()
{
    EngineRig rig;
    QVERIFY(writeIndexWav(rig.path("a.wav"), 48000));
    awaitDone(rig.engine->bindOutputDevice(std::nullopt));
    awaitDone(rig.engine->load(rig.request("a.wav"), true));
    rig.advance(0.5);
    QCOMPARE(awaitResult(rig.engine->readPlayhead()), 0.5);
    const QVector<qint64> indices = capturedIndices(*rig.output, 200, 1000);
    for (int i = 0; i < indices.size(); ++i)
        QCOMPARE(indices.at(i), qint64(200 + i));
    // The steps add up to 1.1 s, past the 1.0 s clip, so the natural end is reported and the
    // playhead rests at 1.0.
    rig.advance(0.6);
    const QList<EngineEvent> events = rig.events();
    QCOMPARE(events.size(), 2);
    QCOMPARE(events.at(0), EngineEvent::started(rig.clipID, 1.0));
    QCOMPARE(events.at(1), EngineEvent::endedNaturally(rig.clipID));
    QCOMPARE(awaitResult(rig.engine->readPlayhead()), 1.0);
}

QTEST_GUILESS_MAIN(AudioEngineControllerTest)
#include "AudioEngineControllerTest.moc"
