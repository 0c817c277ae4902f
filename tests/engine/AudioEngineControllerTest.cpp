#include "EngineRig.h"

#include "engine/AudioRenderer.h"
#include "engine/FfmpegDecoder.h"
#include "support/PatternWav.h"
#include "support/WavWriter.h"

#include <QFileInfo>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cmath>

namespace
{

constexpr int kRate = 48000;
constexpr int kDeclick = AudioRenderer::kDeclickFrames;

// Reads are held at a point of the file until released, as a slow network drive does.
class HeldDecoder final : public AudioDecoder
{
public:
    HeldDecoder(std::unique_ptr<AudioDecoder> inner, qint64 holdAt, QSemaphore &gate, std::atomic<bool> &holding)
        : m_inner(std::move(inner)), m_holdAt(holdAt), m_gate(gate), m_holding(holding)
    {
    }
    int sampleRate() const override { return m_inner->sampleRate(); }
    bool seekToFrame(qint64 frame) override { return m_inner->seekToFrame(frame); }
    int read(float *out, int maxFrames) override
    {
        if (m_delivered + maxFrames > m_holdAt && !m_released) {
            m_holding = true;
            m_gate.acquire();
            m_released = true;
        }
        const int got = m_inner->read(out, maxFrames);
        m_delivered += got;
        return got;
    }
    QString errorString() const override { return m_inner->errorString(); }

private:
    std::unique_ptr<AudioDecoder> m_inner;
    qint64 m_holdAt;
    QSemaphore &m_gate;
    std::atomic<bool> &m_holding;
    qint64 m_delivered = 0;
    bool m_released = false;
};

// Checks that channel 0 of the rendered frames [from, from + count) holds the file frames
// firstIndex, firstIndex + 1, ... (modulo the file's length when it loops).
void verifyIndices(const FakeAudioOutput &output, qint64 from, qint64 count, qint64 firstIndex, qint64 fileFrames)
{
    const QVector<qint64> indices = capturedIndices(output, from, count);
    QCOMPARE(indices.size(), count);
    for (qint64 i = 0; i < count; ++i) {
        const qint64 expected = ((firstIndex + i) % fileFrames) % kIndexPeriod;
        if (indices.at(i) != expected)
            QFAIL(qPrintable(
                QStringLiteral("frame %1 holds file frame %2, not %3").arg(from + i).arg(indices.at(i)).arg(expected)));
    }
}

double levelAt(const FakeAudioOutput &output, qint64 frame)
{
    return double(output.channel(0, frame, 1).value(0));
}

} // namespace

// The engine on a fake output and a manual clock: exact checks of what it renders, where it says it
// is, and what it reports.
class AudioEngineControllerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void playsFromStartAndReportsDuration();
    void loadWithoutSoundHoldsTheStartUntilResume();
    void heldPositionsOutsideTheClip_data();
    void heldPositionsOutsideTheClip();
    void emptyClipReportsPositionZero_data();
    void emptyClipReportsPositionZero();
    void loopSeamIsGapless_data();
    void loopSeamIsGapless();
    void loopSeamIsContinuousWhenResampling();
    void pauseNowAndResumeContinueExactly();
    void positionsFollowWhatIsHeardThroughOutputLatency();
    void seekWhilePlayingAndWhileHeld();
    void operationsDropWhatTheOutputHasQueued_data();
    void operationsDropWhatTheOutputHasQueued();
    void switchingLoopingReschedulesFromThePosition();
    void switchingLoopingWhilePlayingKeepsTheSoundGoing_data();
    void switchingLoopingWhilePlayingKeepsTheSoundGoing();
    void completionsOfDiscardedSegmentsAreDropped();
    void fadeIsALinearRampToPause();
    void fadeLengthIsCappedAt120Seconds();
    void pauseWithoutUsableLengthPausesAtOnce_data();
    void pauseWithoutUsableLengthPausesAtOnce();
    void fadeWhileHeldReturnsAtOnce();
    void interruptedFadeHandsBackThePosition();
    void clipGainAndMasterVolumeScaleTheSound();
    void gainChangesReachWhatIsAlreadyQueued_data();
    void gainChangesReachWhatIsAlreadyQueued();
    void bindingChoosesTheDevice_data();
    void bindingChoosesTheDevice();
    void bindingMidPlayContinuesFromThePosition();
    void failedBindLeavesTheEngineStoppedUntilNeeded();
    void deviceGoneSinceTheListWasReadPlaysOnTheDefault();
    void noSoundServerGivesErrorsNotEvents();
    void lostDeviceIsReported();
    void outputOpenedAgainStartsFromSilence();
    void missingFileFailsAndLeavesNothingLoaded();
    void cancelledLoadDoesNothing();
    void slowDecodingPlaysSilenceWithoutSkipping();
    void loadMeasuresTheFileOnlyWhenNoLengthCameWithIt();
    void selectedFileIsOpenedAheadOfItsGo();
    void fileThatProbesButDoesNotDecodeFailsTheLoad_data();
    void fileThatProbesButDoesNotDecodeFailsTheLoad();
};

void AudioEngineControllerTest::playsFromStartAndReportsDuration()
{
    EngineRig rig;
    QVERIFY(writeIndexWav(rig.path("a.wav"), kRate));
    awaitDone(rig.engine->bindOutputDevice(std::nullopt));
    awaitDone(rig.engine->load(rig.request("a.wav"), true));
    rig.advance(0.5);
    QCOMPARE(awaitResult(rig.engine->readPlayhead()), 0.5);
    verifyIndices(*rig.output, kDeclick, 10000, kDeclick, kRate);
    rig.advance(0.6);
    const QList<EngineEvent> events = rig.events();
    QCOMPARE(events.size(), 2);
    QCOMPARE(events.at(0), EngineEvent::started(rig.clipID, 1.0));
    QCOMPARE(events.at(1), EngineEvent::endedNaturally(rig.clipID));
    QCOMPARE(awaitResult(rig.engine->readPlayhead()), 1.0);
    // After its end the clip stays loaded and silent.
    QCOMPARE(levelAt(*rig.output, rig.output->capturedFrames() - 1), 0.0);
    // One stream, opened by the bind before anything played, served the load, the play and the end.
    awaitDone(rig.engine->load(rig.request("a.wav"), true));
    QCOMPARE(rig.output->openedDevices(), QStringList{QStringLiteral("sink_a")});
}

void AudioEngineControllerTest::loadWithoutSoundHoldsTheStartUntilResume()
{
    EngineRig rig;
    QVERIFY(writeIndexWav(rig.path("a.wav"), kRate));
    awaitDone(rig.engine->load(rig.request("a.wav", 0.25), false));
    QCOMPARE(rig.events(), QList<EngineEvent>{EngineEvent::started(rig.clipID, 1.0)});
    rig.advance(0.1);
    QCOMPARE(awaitResult(rig.engine->readPlayhead()), 0.25);
    QCOMPARE(rig.output->channel(0, 0, 4800), QVector<float>(4800, 0.0f));

    rig.output->clearCaptured();
    awaitDone(rig.engine->resume());
    rig.advance(0.1);
    verifyIndices(*rig.output, kDeclick, 4800 - kDeclick, 12000 + kDeclick, kRate);
    QCOMPARE(awaitResult(rig.engine->readPlayhead()), 0.35);
}

void AudioEngineControllerTest::heldPositionsOutsideTheClip_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("held");
    QTest::addColumn<double>("resumedFrom");
    QTest::newRow("past the end") << 5.0 << 5.0 << 1.0;
    QTest::newRow("before the start") << -2.0 << -2.0 << 0.0;
    QTest::newRow("not a number") << double(NAN) << 0.0 << 0.0;
    QTest::newRow("infinity") << double(INFINITY) << 1.0 << 1.0;
    QTest::newRow("minus infinity") << -double(INFINITY) << 0.0 << 0.0;
}

void AudioEngineControllerTest::heldPositionsOutsideTheClip()
{
    QFETCH(double, start);
    QFETCH(double, held);
    QFETCH(double, resumedFrom);
    EngineRig rig;
    QVERIFY(writeIndexWav(rig.path("a.wav"), kRate));
    awaitDone(rig.engine->load(rig.request("a.wav", start), false));
    QCOMPARE(awaitResult(rig.engine->readPlayhead()), held);
    awaitDone(rig.engine->resume());
    rig.advanceFrames(480);
    // Resumed from the clip's edge: the position counts from there, not from outside the clip.
    QCOMPARE(awaitResult(rig.engine->readPlayhead()), std::min(1.0, resumedFrom + (resumedFrom < 1.0 ? 0.01 : 0.0)));
    if (resumedFrom >= 1.0) {
        rig.advance(0.05);
        QVERIFY(rig.events().contains(EngineEvent::endedNaturally(rig.clipID)));
    }
}

void AudioEngineControllerTest::emptyClipReportsPositionZero_data()
{
    QTest::addColumn<bool>("looping");
    QTest::newRow("once") << false;
    QTest::newRow("looping") << true;
}

void AudioEngineControllerTest::emptyClipReportsPositionZero()
{
    QFETCH(bool, looping);
    EngineRig rig;
    QVERIFY(writeIndexWav(rig.path("empty.wav"), 0));
    awaitDone(rig.engine->load(rig.request("empty.wav", 0, looping), true));
    rig.advance(0.1);
    QCOMPARE(awaitResult(rig.engine->readPlayhead()), 0.0);
    QList<EngineEvent> expected{EngineEvent::started(rig.clipID, 0.0)};
    if (!looping)
        expected.append(EngineEvent::endedNaturally(rig.clipID)); // a looping clip never ends
    QCOMPARE(rig.events(), expected);
    QCOMPARE(levelAt(*rig.output, rig.output->capturedFrames() - 1), 0.0);
}

void AudioEngineControllerTest::loopSeamIsGapless_data()
{
    QTest::addColumn<qint64>("fileFrames");
    QTest::addColumn<qint64>("startFrame");
    QTest::newRow("from the start") << qint64(10000) << qint64(0);
    QTest::newRow("from the middle") << qint64(10000) << qint64(6000);
    QTest::newRow("shorter than a block") << qint64(700) << qint64(0);
}

void AudioEngineControllerTest::loopSeamIsGapless()
{
    QFETCH(qint64, fileFrames);
    QFETCH(qint64, startFrame);
    EngineRig rig;
    QVERIFY(writeIndexWav(rig.path("loop.wav"), fileFrames));
    awaitDone(rig.engine->load(rig.request("loop.wav", double(startFrame) / kRate, true), true));
    // Several passes, rendered in pieces so that the engine re-queues the next pass as it goes.
    const qint64 total = (fileFrames - startFrame) + 3 * fileFrames + 123;
    for (qint64 done = 0; done < total; done += 480)
        rig.advanceFrames(std::min<qint64>(480, total - done));
    verifyIndices(*rig.output, kDeclick, total - kDeclick, startFrame + kDeclick, fileFrames);
    QCOMPARE(rig.events(), QList<EngineEvent>{EngineEvent::started(rig.clipID, double(fileFrames) / kRate)});
    // Each pass re-anchors the position to 0 where it begins, once its start has been heard (the
    // output reports what it played when it asks for more).
    rig.advanceFrames(480);
    QCOMPARE(awaitResult(rig.engine->readPlayhead()), (123.0 + 480) / kRate);
}

void AudioEngineControllerTest::loopSeamIsContinuousWhenResampling()
{
    // 441 Hz at 44.1 kHz: exactly 100 periods a second, so the loop itself has no seam to hear.
    EngineRig rig;
    QVERIFY(writePatternWav(rig.path("tone.wav"), 44100, 2, 44100, [](qint64 frame, int) {
        return 0.5 * std::sin(2 * M_PI * 441.0 * double(frame) / 44100);
    }));
    awaitDone(rig.engine->load(rig.request("tone.wav", 0, true), true));
    for (int i = 0; i < 350; ++i)
        rig.advanceFrames(480);
    const QVector<float> samples = rig.output->channel(0, 0, 350 * 480);
    double largestStep = 0;
    for (qsizetype i = kDeclick + 1; i < samples.size(); ++i)
        largestStep = std::max(largestStep, double(std::abs(samples.at(i) - samples.at(i - 1))));
    // A sine of 0.5 at 441 Hz moves at most 0.5 * 2 pi * 441 / 48000 = 0.029 per output frame.
    QVERIFY2(largestStep < 0.032, qPrintable(QString::number(largestStep)));
    QCOMPARE(rig.events().size(), 1);
    const double position = awaitResult(rig.engine->readPlayhead());
    QVERIFY2(std::abs(position - (350.0 * 480 / kRate - 3.0)) < 1e-3, qPrintable(QString::number(position)));
}

void AudioEngineControllerTest::pauseNowAndResumeContinueExactly()
{
    EngineRig rig;
    QVERIFY(writeIndexWav(rig.path("a.wav"), kRate));
    awaitDone(rig.engine->load(rig.request("a.wav"), true));
    rig.advance(0.25);
    QCOMPARE(awaitResult(rig.engine->pauseNow()), 0.25);
    rig.advance(0.1);
    QCOMPARE(awaitResult(rig.engine->readPlayhead()), 0.25);
    const qint64 pausedAt = 12000;
    // Silent while paused, after a few samples of de-click decay.
    QCOMPARE(levelAt(*rig.output, pausedAt + kDeclick + 10), 0.0);
    awaitDone(rig.engine->resume());
    const qint64 resumedAt = rig.output->capturedFrames();
    rig.advance(0.1);
    verifyIndices(*rig.output, resumedAt + kDeclick, 4000, pausedAt + kDeclick, kRate);
}

void AudioEngineControllerTest::positionsFollowWhatIsHeardThroughOutputLatency()
{
    constexpr qint64 kLatency = 2400; // 50 ms between rendering and hearing
    EngineRig rig({kRate, 2}, kLatency);
    QVERIFY(writeIndexWav(rig.path("a.wav"), 24000));
    awaitDone(rig.engine->load(rig.request("a.wav"), true));
    rig.advance(0.3);
    QCOMPARE(awaitResult(rig.engine->readPlayhead()), 0.25);
    // The pause drops what was queued and not heard; the clip is held where the sound stopped.
    QCOMPARE(awaitResult(rig.engine->pauseNow()), 0.25);
    awaitDone(rig.engine->resume());
    const qint64 resumedAt = rig.output->capturedFrames();
    rig.advance(0.1);
    verifyIndices(*rig.output, resumedAt + kDeclick, 2000, 12000 + kDeclick, 24000);
    // The end is rendered before it is heard (0.15 s of the clip are left to render); it is reported
    // only once heard.
    rig.advance(0.16);
    QVERIFY(!rig.events().contains(EngineEvent::endedNaturally(rig.clipID)));
    rig.advance(0.1);
    QVERIFY(rig.events().contains(EngineEvent::endedNaturally(rig.clipID)));
}

void AudioEngineControllerTest::seekWhilePlayingAndWhileHeld()
{
    EngineRig rig;
    QVERIFY(writeIndexWav(rig.path("a.wav"), kRate));
    awaitDone(rig.engine->load(rig.request("a.wav"), true));
    rig.advance(0.1);
    awaitDone(rig.engine->seek(0.5, true));
    qint64 from = rig.output->capturedFrames();
    rig.advance(0.1);
    verifyIndices(*rig.output, from + kDeclick, 2000, 24000 + kDeclick, kRate);
    QCOMPARE(awaitResult(rig.engine->readPlayhead()), 0.6);

    awaitDone(rig.engine->seek(0.2, false));
    rig.advance(0.1);
    QCOMPARE(awaitResult(rig.engine->readPlayhead()), 0.2);
    awaitDone(rig.engine->resume());
    from = rig.output->capturedFrames();
    rig.advance(0.1);
    verifyIndices(*rig.output, from + kDeclick, 2000, 9600 + kDeclick, kRate);
    QCOMPARE(rig.events(), QList<EngineEvent>{EngineEvent::started(rig.clipID, 1.0)});
}

void AudioEngineControllerTest::operationsDropWhatTheOutputHasQueued_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("pause at once") << "pause";
    QTest::newRow("seek") << "seek";
    QTest::newRow("stop") << "stop";
}

void AudioEngineControllerTest::operationsDropWhatTheOutputHasQueued()
{
    // 100 ms queued in the output: without a flush, the old sound would go on that long.
    QFETCH(QString, operation);
    EngineRig rig({kRate, 2}, 4800);
    QVERIFY(writeIndexWav(rig.path("a.wav"), kRate));
    awaitDone(rig.engine->load(rig.request("a.wav"), true));
    rig.advance(0.3);
    const int flushesBefore = rig.output->flushCount();
    if (operation == QLatin1String("pause"))
        QCOMPARE(awaitResult(rig.engine->pauseNow()), 0.2);
    else if (operation == QLatin1String("seek"))
        awaitDone(rig.engine->seek(0.75, true));
    else
        awaitDone(rig.engine->stop());
    QVERIFY(rig.output->flushCount() > flushesBefore);
    const qint64 from = rig.output->capturedFrames();
    rig.advance(0.05);
    if (operation == QLatin1String("seek")) {
        verifyIndices(*rig.output, from + kDeclick, 1000, 36000 + kDeclick, kRate);
    } else {
        // What follows the flush is silence, after the few samples of de-click decay.
        QCOMPARE(rig.output->channel(0, from + kDeclick, 2000), QVector<float>(2000, 0.0f));
    }
}

void AudioEngineControllerTest::switchingLoopingReschedulesFromThePosition()
{
    EngineRig rig;
    QVERIFY(writeIndexWav(rig.path("a.wav"), 10000));
    awaitDone(rig.engine->load(rig.request("a.wav"), true));
    rig.advanceFrames(4800);
    awaitDone(rig.engine->setLooping(false)); // unchanged: nothing happens
    awaitDone(rig.engine->setLooping(true));
    const qint64 from = rig.output->capturedFrames();
    for (int i = 0; i < 40; ++i)
        rig.advanceFrames(480);
    verifyIndices(*rig.output, from + kDeclick, 40 * 480 - kDeclick, 4800 + kDeclick, 10000);
    QVERIFY(!rig.events().contains(EngineEvent::endedNaturally(rig.clipID)));
    awaitDone(rig.engine->setLooping(false));
    rig.advance(0.25);
    QVERIFY(rig.events().contains(EngineEvent::endedNaturally(rig.clipID)));
}

void AudioEngineControllerTest::switchingLoopingWhilePlayingKeepsTheSoundGoing_data()
{
    QTest::addColumn<qint64>("latency");
    QTest::newRow("heard as rendered") << qint64(0);
    QTest::newRow("100 ms queued at the output") << qint64(4800);
}

void AudioEngineControllerTest::switchingLoopingWhilePlayingKeepsTheSoundGoing()
{
    // Loop on and off while the clip plays: no flush, no declick, not one frame lost or repeated. On,
    // the clip runs on into its next passes; off in the middle of a pass, that pass is the last.
    QFETCH(qint64, latency);
    constexpr qint64 kFile = 24000;
    EngineRig rig({kRate, 2}, latency);
    QVERIFY(writeIndexWav(rig.path("a.wav"), kFile));
    awaitDone(rig.engine->load(rig.request("a.wav"), true));
    rig.advanceFrames(4800);
    const int flushes = rig.output->flushCount();
    awaitDone(rig.engine->setLooping(true));
    rig.advanceFrames(60000);
    QVERIFY(!rig.events().contains(EngineEvent::endedNaturally(rig.clipID)));
    verifyIndices(*rig.output, kDeclick, rig.output->capturedFrames() - kDeclick, kDeclick, kFile);

    // Heard now: the middle of the third pass, which ends at rendered frame 72000.
    QVERIFY(rig.engine->waitUntilSettled());
    awaitDone(rig.engine->setLooping(false));
    rig.advanceFrames(72000 - rig.output->capturedFrames() + latency + 4800);
    QCOMPARE(rig.output->flushCount(), flushes);
    verifyIndices(*rig.output, kDeclick, 72000 - kDeclick, kDeclick, kFile);
    // After it, silence (a declick's worth of decay first), and the clip has ended.
    const qint64 rendered = rig.output->capturedFrames();
    QCOMPARE(rig.output->channel(0, 72000 + kDeclick, rendered - 72000 - kDeclick),
             QVector<float>(rendered - 72000 - kDeclick, 0.0f));
    QVERIFY(rig.events().contains(EngineEvent::endedNaturally(rig.clipID)));
}

void AudioEngineControllerTest::completionsOfDiscardedSegmentsAreDropped()
{
    // The first clip's end is heard while a newer load is under way; its completion then reaches
    // the engine after that load and must not report the first clip as ended.
    EngineRig rig({kRate, 2}, 4800);
    QVERIFY(writeIndexWav(rig.path("first.wav"), 4800));
    QVERIFY(writeIndexWav(rig.path("second.wav"), kRate));
    awaitDone(rig.engine->load(rig.request("first.wav"), true));
    rig.advance(0.12);
    rig.output->holdNextFlush();
    QFuture<void> second =
        rig.engine->load(ScheduleRequest{QUuid::createUuid(), rig.url("second.wav"), 0, 1, false}, true);
    QTRY_VERIFY(rig.output->isFlushHeld());
    rig.output->advanceSeconds(0.1);
    // The decode worker passes the completion on to the (busy) engine queue.
    QVERIFY(rig.engine->waitUntilCompletionsPosted());
    rig.output->releaseFlush();
    awaitDone(second);
    rig.advance(0.05);
    const QList<EngineEvent> events = rig.events();
    QCOMPARE(events.size(), 2);
    QCOMPARE(events.at(0).kind, EngineEvent::Kind::Started);
    QCOMPARE(events.at(1).kind, EngineEvent::Kind::Started);
}

void AudioEngineControllerTest::fadeIsALinearRampToPause()
{
    constexpr double kLevel = 0.5;
    constexpr double kFade = 0.2;
    EngineRig rig;
    QVERIFY(writeLevelWav(rig.path("level.wav"), 2.0, kLevel));
    awaitDone(rig.engine->load(rig.request("level.wav"), true));
    rig.advance(0.1);
    const qint64 fadeStart = rig.output->capturedFrames();
    QFuture<double> fade = rig.engine->pause(kFade);
    // The engine's tick for each moment (it aims at the next tick's level), then 10 ms of sound.
    for (int tick = 0; tick < 20; ++tick) {
        const double elapsed = double(tick * 10000000LL) / 1e9;
        QTRY_COMPARE(awaitResult(rig.engine->readFadeVolume()), float(fadeVolumeAt(elapsed + 0.01, kFade)));
        QVERIFY(!fade.isFinished());
        rig.output->advance(480);
    }
    // The first tick at the fade's length pauses.
    QTRY_VERIFY(fade.isFinished());
    QCOMPARE(fade.result(), 0.1 + kFade);
    for (qint64 f = 0; f < qint64(kFade * kRate); f += 7) {
        const double ideal = kLevel * (1.0 - double(f) / (kFade * kRate));
        QVERIFY2(std::abs(levelAt(*rig.output, fadeStart + f) - ideal) < 0.002,
                 qPrintable(
                     QStringLiteral("at %1: %2, ideal %3").arg(f).arg(levelAt(*rig.output, fadeStart + f)).arg(ideal)));
    }
    QCOMPARE(awaitResult(rig.engine->readFadeVolume()), 1.0f);
    rig.advance(0.05);
    QCOMPARE(levelAt(*rig.output, rig.output->capturedFrames() - 1), 0.0);
    QCOMPARE(awaitResult(rig.engine->readPlayhead()), 0.1 + kFade);
}

void AudioEngineControllerTest::fadeLengthIsCappedAt120Seconds()
{
    EngineRig rig;
    QVERIFY(writeSparseSilentWav(rig.path("long.wav"), 200));
    rig.output->setCapturing(false);
    awaitDone(rig.engine->load(rig.request("long.wav"), true));
    rig.advance(1.0);
    QFuture<double> fade = rig.engine->pause(300);
    // The fade's first tick, at the moment it starts, aims at the level 10 ms on.
    QTRY_COMPARE(awaitResult(rig.engine->readFadeVolume()), float(fadeVolumeAt(0.01, 120)));
    rig.output->advanceSeconds(60);
    QTRY_COMPARE(awaitResult(rig.engine->readFadeVolume()), float(fadeVolumeAt(60.01, 120)));
    rig.output->advanceSeconds(59.9);
    QTest::qWait(30);
    QVERIFY(!fade.isFinished());
    rig.output->advanceSeconds(0.2);
    QTRY_VERIFY(fade.isFinished());
    QVERIFY2(fade.result() >= 121.0 && fade.result() <= 121.2, qPrintable(QString::number(fade.result())));
}

void AudioEngineControllerTest::pauseWithoutUsableLengthPausesAtOnce_data()
{
    QTest::addColumn<double>("length");
    QTest::newRow("zero") << 0.0;
    QTest::newRow("negative") << -3.0;
    QTest::newRow("not a number") << double(NAN);
    QTest::newRow("infinite") << double(INFINITY);
}

void AudioEngineControllerTest::pauseWithoutUsableLengthPausesAtOnce()
{
    QFETCH(double, length);
    EngineRig rig;
    QVERIFY(writeIndexWav(rig.path("a.wav"), kRate));
    awaitDone(rig.engine->load(rig.request("a.wav"), true));
    rig.advance(0.3);
    QCOMPARE(awaitResult(rig.engine->pause(length)), 0.3);
    rig.advance(0.1);
    QCOMPARE(awaitResult(rig.engine->readPlayhead()), 0.3);
    QCOMPARE(awaitResult(rig.engine->readFadeVolume()), 1.0f);
    QCOMPARE(levelAt(*rig.output, rig.output->capturedFrames() - 1), 0.0);
}

void AudioEngineControllerTest::fadeWhileHeldReturnsAtOnce()
{
    EngineRig rig;
    QVERIFY(writeIndexWav(rig.path("a.wav"), kRate));
    awaitDone(rig.engine->load(rig.request("a.wav", 0.4), false));
    QCOMPARE(awaitResult(rig.engine->pause(2.0)), 0.4);
    QCOMPARE(awaitResult(rig.engine->readFadeVolume()), 1.0f);
}

void AudioEngineControllerTest::interruptedFadeHandsBackThePosition()
{
    EngineRig rig;
    QVERIFY(writeLevelWav(rig.path("level.wav"), 5.0, 0.5));
    QVERIFY(writeIndexWav(rig.path("other.wav"), kRate));
    awaitDone(rig.engine->load(rig.request("level.wav"), true));
    rig.advance(0.5);
    QFuture<double> fade = rig.engine->pause(10);
    rig.output->advanceSeconds(1.0);
    awaitDone(rig.engine->stop());
    QVERIFY(fade.isFinished());
    QCOMPARE(fade.result(), 1.5);
    QCOMPARE(awaitResult(rig.engine->readFadeVolume()), 1.0f);

    // A new load during a fade ends it the same way, and the new clip sounds at full level.
    awaitDone(rig.engine->load(rig.request("level.wav"), true));
    rig.advance(0.2);
    fade = rig.engine->pause(10);
    rig.output->advanceSeconds(0.5);
    awaitDone(rig.engine->load(rig.request("level.wav"), true));
    QVERIFY(fade.isFinished());
    QCOMPARE(fade.result(), 0.7);
    rig.advance(0.1);
    QCOMPARE(levelAt(*rig.output, rig.output->capturedFrames() - 1), 0.5);
}

void AudioEngineControllerTest::clipGainAndMasterVolumeScaleTheSound()
{
    EngineRig rig;
    QVERIFY(writeLevelWav(rig.path("level.wav"), 3.0, 0.5));
    awaitDone(rig.engine->load(rig.request("level.wav", 0, false, 0.5f), true));
    rig.advance(0.1);
    QCOMPARE(levelAt(*rig.output, rig.output->capturedFrames() - 1), 0.25);
    // The clip starts at its own gain, not with a glide down from full level.
    for (qint64 f = 0; f < rig.output->capturedFrames(); ++f)
        QVERIFY2(levelAt(*rig.output, f) <= 0.25,
                 qPrintable(QStringLiteral("frame %1: %2").arg(f).arg(levelAt(*rig.output, f))));
    awaitDone(rig.engine->setMasterVolume(0.5f));
    rig.advance(0.1);
    QCOMPARE(levelAt(*rig.output, rig.output->capturedFrames() - 1), 0.125);
    // Out-of-range values are held to [0, 1]; NaN counts as silence.
    awaitDone(rig.engine->setClipGain(7.0f));
    awaitDone(rig.engine->setMasterVolume(-1.0f));
    rig.advance(0.1);
    QCOMPARE(levelAt(*rig.output, rig.output->capturedFrames() - 1), 0.0);
    awaitDone(rig.engine->setMasterVolume(1.0f));
    rig.advance(0.1);
    QCOMPARE(levelAt(*rig.output, rig.output->capturedFrames() - 1), 0.5);
    // A change glides over 10 ms instead of jumping (a jump clicks).
    awaitDone(rig.engine->setClipGain(NAN));
    const qint64 changedAt = rig.output->capturedFrames();
    rig.advance(0.1);
    QVERIFY(std::abs(levelAt(*rig.output, changedAt + 240) - 0.25) < 0.01);
    QCOMPARE(levelAt(*rig.output, rig.output->capturedFrames() - 1), 0.0);
}

void AudioEngineControllerTest::gainChangesReachWhatIsAlreadyQueued_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<double>("levelAfter"); // 25 ms after the change was made, as heard
    QTest::newRow("master volume") << QStringLiteral("master") << 0.25;
    QTest::newRow("clip gain") << QStringLiteral("clip") << 0.25;
    QTest::newRow("fade to pause over 1 s") << QStringLiteral("fade") << 0.5 * (1.0 - 0.025);
}

void AudioEngineControllerTest::gainChangesReachWhatIsAlreadyQueued()
{
    // 100 ms are queued at the output: a volume change or a fade starts where the listener is, not
    // after everything that was already rendered.
    QFETCH(QString, change);
    QFETCH(double, levelAfter);
    constexpr qint64 kQueued = 4800;
    EngineRig rig({kRate, 2}, kQueued);
    QVERIFY(writeLevelWav(rig.path("level.wav"), 3.0, 0.5));
    awaitDone(rig.engine->load(rig.request("level.wav"), true));
    rig.advance(0.3);
    const qint64 heardUpTo = rig.output->capturedFrames() - kQueued;
    QFuture<double> fade;
    if (change == QLatin1String("master"))
        awaitDone(rig.engine->setMasterVolume(0.5f));
    else if (change == QLatin1String("clip"))
        awaitDone(rig.engine->setClipGain(0.5f));
    else
        fade = rig.engine->pause(1.0);
    QVERIFY(rig.engine->waitUntilSettled());
    rig.advance(0.1);
    QCOMPARE(levelAt(*rig.output, heardUpTo - 1), 0.5); // heard before the change
    const double heard = levelAt(*rig.output, heardUpTo + 1200);
    QVERIFY2(std::abs(heard - levelAfter) < 0.002, qPrintable(QString::number(heard)));
    if (fade.isValid())
        awaitDone(rig.engine->stop());
}

void AudioEngineControllerTest::bindingChoosesTheDevice_data()
{
    QTest::addColumn<QString>("uid"); // empty: the system default
    QTest::addColumn<bool>("hasDefault");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<int>("unavailableEvents");
    QTest::newRow("listed device") << "sink_b" << true << "sink_b" << 0;
    QTest::newRow("the default itself") << "sink_a" << true << "sink_a" << 0;
    QTest::newRow("system default") << QString() << true << "sink_a" << 0;
    QTest::newRow("missing device plays on the default") << "gone" << true << "sink_a" << 1;
    QTest::newRow("missing device and no default") << "gone" << false << "" << 1;
    QTest::newRow("system default unknown") << QString() << false << "" << 0;
}

void AudioEngineControllerTest::bindingChoosesTheDevice()
{
    QFETCH(QString, uid);
    QFETCH(bool, hasDefault);
    QFETCH(QString, opened);
    QFETCH(int, unavailableEvents);
    EngineRig rig;
    rig.devices.set(rig.devices.outputDevices(),
                    hasDefault ? std::optional<QString>(QStringLiteral("sink_a")) : std::nullopt);
    awaitDone(rig.engine->bindOutputDevice(uid.isEmpty() ? std::nullopt : std::optional<QString>(uid)));
    QCOMPARE(rig.output->openedDevices(), QStringList{opened});
    QCOMPARE(rig.events(), QList<EngineEvent>(unavailableEvents, EngineEvent::deviceUnavailable()));
}

void AudioEngineControllerTest::bindingMidPlayContinuesFromThePosition()
{
    EngineRig rig;
    QVERIFY(writeIndexWav(rig.path("a.wav"), kRate));
    awaitDone(rig.engine->load(rig.request("a.wav"), true));
    rig.advance(0.3);
    awaitDone(rig.engine->bindOutputDevice(QStringLiteral("sink_b")));
    QCOMPARE(rig.output->openedDevices().last(), QStringLiteral("sink_b"));
    const qint64 from = rig.output->capturedFrames();
    rig.advance(0.1);
    verifyIndices(*rig.output, from + kDeclick, 3000, 14400 + kDeclick, kRate);
    QCOMPARE(awaitResult(rig.engine->readPlayhead()), 0.4);
}

void AudioEngineControllerTest::failedBindLeavesTheEngineStoppedUntilNeeded()
{
    EngineRig rig;
    QVERIFY(writeIndexWav(rig.path("a.wav"), kRate));
    rig.output->failNextOpen(OutputError{OutputError::Kind::DeviceFailed, 7, QStringLiteral("refused")});
    QTest::ignoreMessage(QtCriticalMsg, "device bind failed 7"); // an error, not a warning
    QFuture<void> bind = rig.engine->bindOutputDevice(QStringLiteral("sink_b"));
    try {
        bind.waitForFinished();
        QFAIL("the bind should have failed");
    } catch (const AudioEngineError &error) {
        QCOMPARE(error.domain(), AudioEngineError::Domain::Device);
        QCOMPARE(error.code(), 7);
    }
    QCOMPARE(rig.events(), QList<EngineEvent>{EngineEvent::deviceUnavailable()});
    QVERIFY(!rig.output->isRunning());
    // The next load starts the engine again, on the device the bind chose.
    awaitDone(rig.engine->load(rig.request("a.wav"), true));
    QCOMPARE(rig.output->openedDevices(), (QStringList{"sink_b", "sink_b"}));
    rig.advance(0.1);
    QCOMPARE(awaitResult(rig.engine->readPlayhead()), 0.1);
}

void AudioEngineControllerTest::deviceGoneSinceTheListWasReadPlaysOnTheDefault()
{
    // The device list still names a device that was unplugged a moment ago: binding to it while a
    // clip plays goes on on the server's default device, as for a device that is not listed.
    EngineRig rig;
    QVERIFY(writeIndexWav(rig.path("a.wav"), kRate));
    awaitDone(rig.engine->load(rig.request("a.wav"), true));
    rig.advance(0.2);
    rig.events();
    rig.output->failNextOpen(OutputError{OutputError::Kind::DeviceMissing, 5, QStringLiteral("No such entity")});
    awaitDone(rig.engine->bindOutputDevice(QStringLiteral("sink_b")));
    QCOMPARE(rig.events(), QList<EngineEvent>{EngineEvent::deviceUnavailable()});
    QVERIFY(rig.output->isRunning());
    QCOMPARE(rig.output->openedDevices().mid(1), (QStringList{"sink_b", QString()}));
    const qint64 from = rig.output->capturedFrames();
    rig.advance(0.1);
    verifyIndices(*rig.output, from + kDeclick, 4800 - kDeclick, 9600 + kDeclick, kRate);
}

void AudioEngineControllerTest::noSoundServerGivesErrorsNotEvents()
{
    EngineRig rig;
    QVERIFY(writeIndexWav(rig.path("a.wav"), kRate));
    const OutputError noServer{OutputError::Kind::ServerUnavailable, 6, QStringLiteral("No sound server is running.")};
    rig.output->failNextOpen(noServer);
    QVERIFY_THROWS_EXCEPTION(AudioEngineError, rig.engine->bindOutputDevice(std::nullopt).waitForFinished());
    rig.output->failNextOpen(noServer);
    try {
        rig.engine->load(rig.request("a.wav"), true).waitForFinished();
        QFAIL("the load should have failed");
    } catch (const AudioEngineError &error) {
        QCOMPARE(error.domain(), AudioEngineError::Domain::SoundServer);
        QCOMPARE(error.description(), noServer.message);
    }
    QVERIFY(rig.events().isEmpty());
    // The file stays loaded: a resume once a server answers plays it.
    awaitDone(rig.engine->resume());
    rig.advance(0.1);
    QCOMPARE(awaitResult(rig.engine->readPlayhead()), 0.1);
}

void AudioEngineControllerTest::lostDeviceIsReported()
{
    EngineRig rig;
    QVERIFY(writeIndexWav(rig.path("a.wav"), kRate));
    awaitDone(rig.engine->bindOutputDevice(QStringLiteral("sink_b")));
    awaitDone(rig.engine->load(rig.request("a.wav"), true));
    rig.advance(0.1);
    rig.events();
    rig.output->loseDevice();
    QCOMPARE(rig.events(), QList<EngineEvent>{EngineEvent::deviceUnavailable()});
    // Rebinding (as the session does) plays on from where it was.
    awaitDone(rig.engine->bindOutputDevice(std::nullopt));
    rig.advance(0.1);
    QCOMPARE(awaitResult(rig.engine->readPlayhead()), 0.2);
}

void AudioEngineControllerTest::outputOpenedAgainStartsFromSilence()
{
    // A steady level: any step on the new stream is the engine's, not the sound's.
    EngineRig rig;
    QVERIFY(writePatternWav(rig.path("level.wav"), kRate, 2, kRate, [](qint64, int) { return 0.25; }));
    awaitDone(rig.engine->bindOutputDevice(QStringLiteral("sink_b")));
    awaitDone(rig.engine->load(rig.request("level.wav"), true));
    rig.advance(0.1);
    rig.events();
    rig.output->loseDevice();
    QCOMPARE(rig.events(), QList<EngineEvent>{EngineEvent::deviceUnavailable()});
    rig.output->clearCaptured();
    // The fallback device hears nothing of what the lost one played: the clip comes in from silence.
    awaitDone(rig.engine->bindOutputDevice(std::nullopt));
    rig.advance(0.05);
    const QVector<float> heard = rig.output->channel(0, 0, rig.output->capturedFrames());
    QVERIFY(!heard.isEmpty());
    QVERIFY2(std::abs(heard.first()) < 0.01f, qPrintable(QString::number(heard.first())));
    float steepest = 0;
    for (qsizetype i = 1; i < heard.size(); ++i)
        steepest = std::max(steepest, std::abs(heard[i] - heard[i - 1]));
    QVERIFY2(steepest < 0.25f / AudioRenderer::kDeclickFrames * 2, qPrintable(QString::number(steepest)));
    QCOMPARE(heard.last(), 0.25f);
}

void AudioEngineControllerTest::missingFileFailsAndLeavesNothingLoaded()
{
    EngineRig rig;
    QFuture<void> load = rig.engine->load(rig.request("absent.wav", 0.5, true, 0.3f), false);
    try {
        load.waitForFinished();
        QFAIL("the load should have failed");
    } catch (const AudioEngineError &error) {
        QCOMPARE(error.domain(), AudioEngineError::Domain::File);
        QVERIFY(error.description().contains(QStringLiteral("absent.wav")));
    }
    QVERIFY(rig.events().isEmpty());
    awaitDone(rig.engine->resume());
    awaitDone(rig.engine->seek(0.2, true));
    QCOMPARE(awaitResult(rig.engine->readPlayhead()), 0.5); // the request's held start stays, as loaded
}

void AudioEngineControllerTest::cancelledLoadDoesNothing()
{
    QSemaphore gate;
    EngineRig rig({kRate, 2}, 0, [&gate](AudioEngineParts &parts) {
        parts.probe = [&gate](const QString &path) {
            if (path.endsWith(QLatin1String("slow.wav")))
                gate.acquire();
            return probeAudioFile(path);
        };
    });
    QVERIFY(writeIndexWav(rig.path("slow.wav"), kRate));
    QVERIFY(writeIndexWav(rig.path("b.wav"), kRate));
    QFuture<void> slow = rig.engine->load(rig.request("slow.wav"), true);
    const QUuid other = QUuid::createUuid();
    QFuture<void> cancelled = rig.engine->load(ScheduleRequest{other, rig.url("b.wav"), 0, 1, false}, true);
    cancelled.cancel();
    gate.release();
    awaitDone(slow);
    cancelled.waitForFinished();
    QVERIFY(cancelled.isCanceled());
    QCOMPARE(rig.events(), QList<EngineEvent>{EngineEvent::started(rig.clipID, 1.0)});
}

void AudioEngineControllerTest::slowDecodingPlaysSilenceWithoutSkipping()
{
    QSemaphore gate;
    std::atomic<bool> holding{false};
    struct Release {
        QSemaphore &gate;
        ~Release() { gate.release(); }
    };
    EngineRig rig({kRate, 2}, 0, [&gate, &holding](AudioEngineParts &parts) {
        parts.decoders = [&gate, &holding](const QString &path, int channels,
                                           QString *error) -> std::unique_ptr<AudioDecoder> {
            auto inner = FfmpegDecoder::open(path, channels, error);
            return inner ? std::make_unique<HeldDecoder>(std::move(inner), 20000, gate, holding) : nullptr;
        };
    });
    Release release{gate};
    rig.waitForDecoder = false; // the output meets the stalled decoder's empty ring
    QVERIFY(writeIndexWav(rig.path("a.wav"), kRate));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("audio underrun")));
    awaitDone(rig.engine->load(rig.request("a.wav"), true));
    QTRY_VERIFY(holding.load()); // the decoder has filled what it may and stalls
    rig.output->advance(30000);
    QCOMPARE(awaitResult(rig.engine->readPlayhead()), 19456.0 / kRate); // the last whole block before the stall
    QCOMPARE(levelAt(*rig.output, 29999), 0.0);
    gate.release();
    rig.waitForDecoder = true;
    const qint64 from = rig.output->capturedFrames();
    // The decoder catches up (its next pass also logs the underrun) and the sound goes on from
    // where it broke off: nothing was skipped.
    rig.advance(0.05);
    verifyIndices(*rig.output, from + kDeclick, 2000, 19456 + kDeclick, kRate);
}

void AudioEngineControllerTest::loadMeasuresTheFileOnlyWhenNoLengthCameWithIt()
{
    // Measuring a file may mean reading all of it (an mp3 without a header frame, a raw AAC stream):
    // never at a GO whose clip comes with the length the library's scan measured, and only once per
    // file version otherwise.
    std::atomic<int> probes{0};
    EngineRig rig({kRate, 2}, 0, [&probes](AudioEngineParts &parts) {
        parts.probe = [&probes](const QString &path) {
            ++probes;
            return probeAudioFile(path);
        };
    });
    QVERIFY(writeIndexWav(rig.path("a.wav"), kRate));
    ScheduleRequest measured = rig.request("a.wav", 0.5);
    measured.knownDurationSeconds = 1.0;
    for (int i = 0; i < 3; ++i)
        awaitDone(rig.engine->load(measured, true));
    QCOMPARE(probes.load(), 0);
    QCOMPARE(rig.events().last(), EngineEvent::started(rig.clipID, 1.0));
    // The known length sets where the clip ends.
    rig.advance(0.6);
    QCOMPARE(rig.events(), QList<EngineEvent>{EngineEvent::endedNaturally(rig.clipID)});

    awaitDone(rig.engine->load(rig.request("a.wav"), true));
    awaitDone(rig.engine->load(rig.request("a.wav"), true));
    QCOMPARE(probes.load(), 1);
    // A file written anew is measured anew.
    QTest::qWait(20);
    QVERIFY(writeIndexWav(rig.path("a.wav"), kRate / 2));
    awaitDone(rig.engine->load(rig.request("a.wav"), true));
    QCOMPARE(probes.load(), 2);
    QCOMPARE(rig.events().last(), EngineEvent::started(rig.clipID, 0.5));
}

namespace
{

// A WAV whose header names a format tag no decoder knows.
bool writeUnknownFormatWav(const QString &path)
{
    QByteArray bytes = makeWavHeader(kRate, 2, kRate);
    bytes.append(QByteArray(kRate * 4, '\x11'));
    bytes[20] = char(0x34); // format tag 0x1234
    bytes[21] = char(0x12);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An m4a whose sample tables are intact but whose audio data has been overwritten with zeros.
bool writeDamagedM4a(const QString &folder, const QString &path)
{
    const QString wav = folder + QStringLiteral("/source.wav");
    if (!writeTone(wav, 2.0) || !encodeWithFfmpeg(wav, path))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    const qsizetype box = bytes.indexOf("mdat");
    if (box < 4)
        return false;
    const qsizetype size = qsizetype(quint8(bytes[box - 4])) << 24 | qsizetype(quint8(bytes[box - 3])) << 16 |
                           qsizetype(quint8(bytes[box - 2])) << 8 | qsizetype(quint8(bytes[box - 1]));
    for (qsizetype i = box + 4; i < std::min(bytes.size(), box - 4 + size); ++i)
        bytes[i] = 0;
    return file.seek(0) && file.write(bytes) == bytes.size();
}

} // namespace

void AudioEngineControllerTest::selectedFileIsOpenedAheadOfItsGo()
{
    // The operator selects a clip: its file is opened in the background, and the GO uses that decoder
    // instead of opening the file again, unless the file was written anew in between. Once a clip
    // plays, a spare decoder of it is opened in the background too (for a device that goes away).
    QStringList opened;
    QMutex openedMutex;
    EngineRig rig({kRate, 2}, 0, [&](AudioEngineParts &parts) {
        parts.decoders = [&](const QString &path, int channels, QString *error) {
            const bool ahead = QThread::currentThread()->objectName().endsWith(QLatin1String(".prepare"));
            QMutexLocker lock(&openedMutex);
            opened.append(QFileInfo(path).fileName() + (ahead ? QStringLiteral(" ahead") : QString()));
            return FfmpegDecoder::open(path, channels, error);
        };
    });
    const auto opensOnceSettled = [&] {
        [[maybe_unused]] const bool settled = rig.engine->waitUntilPrepared();
        QMutexLocker lock(&openedMutex);
        return opened;
    };
    QVERIFY(writeIndexWav(rig.path("a.wav"), kRate));
    QVERIFY(writeIndexWav(rig.path("b.wav"), kRate));
    rig.engine->prepareToPlay(rig.url("a.wav"));
    QCOMPARE(opensOnceSettled(), QStringList{"a.wav ahead"});
    awaitDone(rig.engine->load(rig.request("a.wav", 0.25), true));
    QCOMPARE(opensOnceSettled(), (QStringList{"a.wav ahead", "a.wav ahead"}));
    rig.advance(0.1);
    verifyIndices(*rig.output, kDeclick, 4800 - kDeclick, 12000 + kDeclick, kRate);

    // Another clip selected, then the first one played: only the selected one was opened ahead.
    rig.engine->prepareToPlay(rig.url("b.wav"));
    QVERIFY(rig.engine->waitUntilPrepared());
    awaitDone(rig.engine->load(rig.request("a.wav"), true));
    QCOMPARE(opensOnceSettled(), (QStringList{"a.wav ahead", "a.wav ahead", "b.wav ahead", "a.wav", "a.wav ahead"}));

    // Written anew after it was opened ahead: opened again at the GO, and its new frames play.
    rig.engine->prepareToPlay(rig.url("b.wav"));
    QVERIFY(rig.engine->waitUntilPrepared());
    QTest::qWait(20);
    QVERIFY(writePatternWav(rig.path("b.wav"), kRate, 2, kRate, [](qint64, int) { return 0.25; }));
    awaitDone(rig.engine->load(rig.request("b.wav"), true));
    QCOMPARE(opensOnceSettled(), (QStringList{"a.wav ahead", "a.wav ahead", "b.wav ahead", "a.wav", "a.wav ahead",
                                              "b.wav", "b.wav ahead"}));
    const qint64 from = rig.output->capturedFrames();
    rig.advance(0.1);
    QCOMPARE(levelAt(*rig.output, from + 2400), 0.25);
}

void AudioEngineControllerTest::fileThatProbesButDoesNotDecodeFailsTheLoad_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("autoplay");
    // What no decoder exists for, the scan does not measure either: only damage inside shows late.
    QTest::addColumn<bool>("probes");
    QTest::newRow("unknown wav format tag, play") << "tag.wav" << true << false;
    QTest::newRow("unknown wav format tag, cue") << "tag.wav" << false << false;
    QTest::newRow("damaged m4a body, play") << "damaged.m4a" << true << true;
    QTest::newRow("damaged m4a body, cue") << "damaged.m4a" << false << true;
}

void AudioEngineControllerTest::fileThatProbesButDoesNotDecodeFailsTheLoad()
{
    QFETCH(QString, name);
    QFETCH(bool, autoplay);
    QFETCH(bool, probes);
    EngineRig rig;
    const QString path = rig.path(name);
    QVERIFY(name.endsWith(QLatin1String(".wav")) ? writeUnknownFormatWav(path) : writeDamagedM4a(rig.dir.path(), path));
    QCOMPARE(probeAudioFile(path).has_value(), probes);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("audio (open|decode) failed")));
    try {
        rig.engine->load(rig.request(name), autoplay).waitForFinished();
        QFAIL("the load should have failed");
    } catch (const AudioEngineError &error) {
        QCOMPARE(error.domain(), AudioEngineError::Domain::File);
        QVERIFY2(error.description().contains(name), qPrintable(error.description()));
    }
    QVERIFY(rig.events().isEmpty());
}

QTEST_GUILESS_MAIN(AudioEngineControllerTest)
#include "AudioEngineControllerTest.moc"
