#include "soundserver/PulseAudioOutput.h"
#include "support/OutputDeviceWait.h"
#include "support/PulseHelpers.h"
#include "support/ToneRenderCallback.h"

#include <QtTest>

#include <algorithm>
#include <atomic>

// The output through the PulseAudio protocol, on null sinks made for each test on the sound server
// that scripts/with-services starts, judged on their monitors.
class PulseAudioOutputTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void lostSinkGoesOnOnTheStreamStandingBy();
};

void PulseAudioOutputTest::initTestCase()
{
    BELLWICK_REQUIRE_SOUND_SERVER();
}

// While the sound plays on one sink, a stream stands by corked on another, silent there; when the
// playing sink goes away, opening on the other one takes that stream up rather than setting one up.
void PulseAudioOutputTest::lostSinkGoesOnOnTheStreamStandingBy()
{
    TestSink chosen(QStringLiteral("chosen"));
    TestSink fallback(QStringLiteral("fallback"));
    QVERIFY(chosen.isValid() && fallback.isValid() && waitForDevice(chosen.name()) && waitForDevice(fallback.name()));
    SinkRecorder onFallback;
    QVERIFY(onFallback.start(fallback.name()));
    SteadyClock clock;
    PulseAudioOutput output(clock);
    std::atomic<int> lost{0};
    output.setLostHandler([&lost] { ++lost; });
    ToneCallback tone;
    QVERIFY(!output.open(chosen.name(), &tone));
    output.standBy(fallback.name());
    const std::optional<QString> standing = numberOfStreamOnSink(fallback.name());
    QVERIFY2(standing, "no stream stands by on the fallback");
    QCOMPARE(streamOnSinkCorked(fallback.name()), std::optional<bool>(true));
    QTRY_VERIFY_WITH_TIMEOUT(tone.rendered() > 0, 5000);
    QTest::qWait(300);
    QVERIFY(onFallback.waitToCatchUp());
    const QVector<float> beforeTheLoss = onFallback.soFar();
    QVERIFY2(std::all_of(beforeTheLoss.begin(), beforeTheLoss.end(), [](float sample) { return sample == 0.0f; }),
             "the stream standing by sounded");

    QVERIFY(chosen.unload());
    QTRY_COMPARE_WITH_TIMEOUT(lost.load(), 1, 5000);
    const std::optional<OutputError> error = output.open(fallback.name(), &tone);
    QVERIFY2(!error, qPrintable(error ? error->message : QString()));
    QCOMPARE(numberOfStreamOnSink(fallback.name()), standing);
    QVERIFY2(onFallback.waitForSound(0.3), "the tone did not go on on the fallback");
    QCOMPARE(streamOnSinkCorked(fallback.name()), std::optional<bool>(false));
    QCOMPARE(output.currentDevice(), fallback.name());
    QCOMPARE(lost.load(), 1);
    // Closed, the output leaves nothing behind on the fallback.
    output.close();
    QTRY_VERIFY_WITH_TIMEOUT(!numberOfStreamOnSink(fallback.name()), 5000);
}

QTEST_GUILESS_MAIN(PulseAudioOutputTest)
#include "PulseAudioOutputTest.moc"
