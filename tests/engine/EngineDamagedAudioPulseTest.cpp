#include "engine/AudioEngineController.h"
#include "soundserver/OutputDevices.h"
#include "support/DamagedMedia.h"
#include "support/PulseHelpers.h"

#include <QtTest>

namespace
{

template <typename T> T awaitResult(QFuture<T> future)
{
    future.waitForFinished();
    return future.result();
}

} // namespace

// A damaged file on the real engine and sound server, judged on the monitor of a null sink: what the
// audience hears of a file with overwritten bytes is never louder than the same file intact.
class EngineDamagedAudioPulseTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void damagedMp3IsNoLouderThanTheIntactOne();

private:
    // The peak on the sink's monitor over the whole of one file played to its end.
    std::optional<double> heardPeak(const QString &file, QString *why);
};

void EngineDamagedAudioPulseTest::initTestCase()
{
    BELLWICK_REQUIRE_SOUND_SERVER();
}

std::optional<double> EngineDamagedAudioPulseTest::heardPeak(const QString &file, QString *why)
{
    TestSink sink(QStringLiteral("damaged"));
    if (!sink.isValid()) {
        *why = QStringLiteral("no test sink");
        return std::nullopt;
    }
    // The engine's device list hears of a new sink a moment after the server made it: bound before
    // that, the engine plays on the default sink and the monitor hears nothing.
    if (!QTest::qWaitFor([&] { return deviceID(sink.name()).has_value(); }, 5000)) {
        *why = QStringLiteral("the engine never listed the test sink");
        return std::nullopt;
    }
    AudioEngineController engine;
    engine.bindOutputDevice(sink.name()).waitForFinished();
    SinkRecorder recorder;
    if (!recorder.start(sink.name())) {
        *why = QStringLiteral("parec did not start");
        return std::nullopt;
    }
    engine.load(ScheduleRequest{QUuid::createUuid(), QUrl::fromLocalFile(file), 0, 1.0f, false}, true)
        .waitForFinished();
    // The tone lasts 2 s: all of it, and the silence after its end.
    if (!recorder.waitForSound(1.9) || !recorder.waitForQuietAfterSound(0.3)) {
        *why = QStringLiteral("%1 was not heard to its end").arg(file);
        return std::nullopt;
    }
    const QVector<float> recorded = recorder.stop();
    return peakOf(recorded, 0, recorded.size() / 2);
}

void EngineDamagedAudioPulseTest::damagedMp3IsNoLouderThanTheIntactOne()
{
    QString why;
    const std::optional<double> intact = heardPeak(damagedMediaFile("tone-intact.mp3"), &why);
    QVERIFY2(intact, qPrintable(why));
    const std::optional<double> damaged = heardPeak(damagedMediaFile("tone-damaged.mp3"), &why);
    QVERIFY2(damaged, qPrintable(why));
    qInfo() << "peak intact" << *intact << "damaged" << *damaged;
    QVERIFY(*intact > 0.05);
    // The same tone through the same resampler; a hair of slack for where its samples fall.
    QVERIFY2(*damaged <= *intact * 1.02,
             qPrintable(QStringLiteral("damaged peak %1 over the intact %2").arg(*damaged).arg(*intact)));
}

QTEST_GUILESS_MAIN(EngineDamagedAudioPulseTest)
#include "EngineDamagedAudioPulseTest.moc"
