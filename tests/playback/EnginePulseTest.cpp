#include "playback/AudioEngineController.h"
#include "playback/OutputDevices.h"
#include "support/PatternWav.h"
#include "support/PulseHelpers.h"
#include "support/WavWriter.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

template <typename T>
T awaitResult(QFuture<T> future)
{
    future.waitForFinished();
    return future.result();
}

void awaitDone(QFuture<void> future)
{
    future.waitForFinished();
}

} // namespace

// The real engine on the sound server that scripts/with-services starts, checked by recording the
// monitor of a null sink made for each test.
class EnginePulseTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void toneAfterPlayAndSilenceAfterPause();

private:
    bool waitForDevice(const QString &uid);
    QTemporaryDir m_dir;
};

void EnginePulseTest::initTestCase()
{
    if (!pulseServerReachable())
        QSKIP("No sound server reachable; run the tests inside scripts/with-services.");
    QVERIFY(m_dir.isValid());
}

bool EnginePulseTest::waitForDevice(const QString &uid)
{
    for (int i = 0; i < 200; ++i) {
        if (deviceID(uid))
            return true;
        QTest::qWait(10);
    }
    return false;
}

void EnginePulseTest::toneAfterPlayAndSilenceAfterPause()
{
    TestSink sink(QStringLiteral("pause"));
    QVERIFY(sink.isValid());
    QVERIFY(waitForDevice(sink.name()));
    const QString tone = m_dir.filePath("tone.wav");
    QVERIFY(writeTone(tone, 2.0, 440.0));
    AudioEngineController engine;
    awaitDone(engine.bindOutputDevice(sink.name()));

    SinkRecorder recorder;
    QVERIFY(recorder.start(sink.name()));
    QTest::qWait(100);
    const QUuid id = QUuid::createUuid();
    awaitDone(engine.load(ScheduleRequest{id, QUrl::fromLocalFile(tone), 0, 1.0f, false}, true));
    QTest::qWait(400);
    const double paused = awaitResult(engine.pauseNow());
    QTest::qWait(400);
    const QVector<float> recorded = recorder.stop();

    QVERIFY(paused > 0.3 && paused < 0.6);
    const auto onset = firstFrameAbove(recorded, 0.05);
    const auto last = lastFrameAbove(recorded, 0.01);
    QVERIFY(onset && last);
    const double heardSeconds = double(*last - *onset) / SinkRecorder::kRate;
    qInfo() << "heard" << heardSeconds << "s, engine says paused at" << paused;
    QVERIFY2(std::abs(heardSeconds - paused) < 0.03, qPrintable(QString::number(heardSeconds)));
    QVERIFY(rmsOf(recorded, *onset + 2400, 4800) > 0.3); // the tone's rms is 0.5 / sqrt(2)
    QVERIFY(recorded.size() / 2 - *last > SinkRecorder::kRate / 4);
}

QTEST_GUILESS_MAIN(EnginePulseTest)
#include "EnginePulseTest.moc"
