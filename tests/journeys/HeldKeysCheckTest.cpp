// The held-key journeys' reading of a recording, tried on recordings whose sounds are known: a stretch
// of silence the application reports having played in place of its audio joins the sound around it;
// a gap it does not report (a pause and a resume) keeps two sounds apart.

#include "harness/HeldKeys.h"

#include <QTest>

#include <cmath>

class HeldKeysCheckTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsReportedSilence();
    void joinsOnlyReportedSilence_data();
    void joinsOnlyReportedSilence();
};

namespace
{

constexpr qint64 kRate = SinkRecorder::kRate;

// A 440 Hz tone at half height over [from, to) frames; `ramped` ends it with the player's 96-frame
// de-click ramp.
void addTone(QVector<float> &stereo, qint64 from, qint64 to, bool ramped)
{
    for (qint64 frame = from; frame < to; ++frame) {
        double gain = 0.5;
        if (ramped && to - frame <= 96)
            gain *= double(to - frame) / 96;
        const float sample = float(gain * std::sin(2 * M_PI * 440 * double(frame) / kRate));
        stereo[2 * frame] = sample;
        stereo[2 * frame + 1] = sample;
    }
}

} // namespace

void HeldKeysCheckTest::readsReportedSilence()
{
    const QString log = QStringLiteral(
        "15:22:41.913 ai.pindrove.bellwick.audio debug: apply \"resume\"\n"
        "15:22:42.190 ai.pindrove.bellwick.audio warning: audio underrun: 8640 frames of silence\n"
        "15:22:42.383 ai.pindrove.bellwick.audio warning: audio underrun: the sound server ran out of audio to play "
        "(1 time)\n"
        "15:22:43.245 ai.pindrove.bellwick.audio warning: audio underrun: 720 frames of silence\n");
    QCOMPARE(reportedSilence(log), qint64(9360));
    QCOMPARE(reportedSilence(QStringLiteral("15:22:41.913 journey: xdotool keydown space\n")), qint64(0));
}

void HeldKeysCheckTest::joinsOnlyReportedSilence_data()
{
    QTest::addColumn<qint64>("gapFrames");
    QTest::addColumn<qint64>("reportedFrames");
    QTest::addColumn<int>("sounds");

    // The shapes seen under load: a resumed clip runs dry after 90 ms and plays on; its sound eases out
    // into that silence as at a pause, so the recording alone reads a pause and a resume there.
    QTest::newRow("dry for 180 ms, reported in two lines") << qint64(10080) << qint64(9360) << 1;
    QTest::newRow("dry for 510 ms, reported") << qint64(24480) << qint64(24480) << 1;
    QTest::newRow("dry for 90 ms, reported") << qint64(4320) << qint64(4320) << 1;
    // A second toggle by a repeat: a pause's ramp and a resume 40 ms later, nothing reported.
    QTest::newRow("paused and resumed, nothing reported") << qint64(1920) << qint64(0) << 2;
    // Reported silence elsewhere does not hide a gap much longer than it.
    QTest::newRow("a pause longer than the reported silence") << qint64(24000) << qint64(720) << 2;
}

void HeldKeysCheckTest::joinsOnlyReportedSilence()
{
    QFETCH(qint64, gapFrames);
    QFETCH(qint64, reportedFrames);
    QFETCH(int, sounds);

    const qint64 firstEnd = kRate * 76 / 100 + kRate * 9 / 100;
    const qint64 secondStart = firstEnd + gapFrames;
    const qint64 frames = secondStart + 2 * kRate;
    QVector<float> stereo(2 * frames, 0.0f);
    addTone(stereo, kRate * 76 / 100, firstEnd, true);
    addTone(stereo, secondStart, frames, false);

    QCOMPARE(soundsIn(stereo).size(), 2);
    const QList<Sound> heard = joinReportedSilence(soundsIn(stereo), reportedFrames);
    QVERIFY2(heard.size() == sounds, qPrintable(describeSounds(heard, frames)));
}

QTEST_MAIN(HeldKeysCheckTest)
#include "HeldKeysCheckTest.moc"
