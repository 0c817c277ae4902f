#include "EngineRig.h"

#include "engine/FfmpegDecoder.h"
#include "support/DamagedMedia.h"
#include "support/WavWriter.h"

#include <QFile>
#include <QtTest>

#include <cmath>

namespace
{

constexpr int kRate = 48000;

// Decodes normally up to a frame, then fails there as a file whose body was overwritten does.
class FailingDecoder final : public AudioDecoder
{
public:
    FailingDecoder(std::unique_ptr<AudioDecoder> inner, qint64 failAt) : m_inner(std::move(inner)), m_failAt(failAt) {}
    int sampleRate() const override { return m_inner->sampleRate(); }
    bool seekToFrame(qint64 frame) override
    {
        m_position = frame;
        return m_inner->seekToFrame(frame);
    }
    int read(float *out, int maxFrames) override
    {
        const int wanted = int(std::clamp<qint64>(m_failAt - m_position, 0, maxFrames));
        const int got = m_inner->read(out, wanted);
        m_position += got;
        m_failed = got < maxFrames;
        return got;
    }
    QString errorString() const override
    {
        return m_failed ? QStringLiteral("Decoding failed (Invalid data found when processing input)") : QString();
    }

private:
    std::unique_ptr<AudioDecoder> m_inner;
    qint64 m_failAt;
    qint64 m_position = 0;
    bool m_failed = false;
};

// "broken.wav" decodes for 1.25 s and then fails; every other file decodes as it is.
void breakBrokenWavAtOneAndAQuarterSeconds(AudioEngineParts &parts)
{
    parts.decoders = [](const QString &path, int channels, QString *error) -> std::unique_ptr<AudioDecoder> {
        auto inner = FfmpegDecoder::open(path, channels, error);
        if (!inner || !path.endsWith(QLatin1String("broken.wav")))
            return inner;
        return std::make_unique<FailingDecoder>(std::move(inner), kRate + kRate / 4);
    };
}

// Renders in steps until the engine reports the clip's end (or a failure); returns the events and
// the seconds rendered by then.
QList<EngineEvent> playUntilTheEnd(EngineRig &rig, double atMost, double *endedAfter)
{
    QList<EngineEvent> events;
    double rendered = 0;
    while (rendered < atMost) {
        rig.advance(0.02);
        rendered += 0.02;
        events += rig.events();
        if (!events.isEmpty() && events.last().kind != EngineEvent::Kind::Started)
            break;
    }
    *endedAfter = rendered;
    return events;
}

// "broken.wav" (3 s, its audio breaking off at 1.25 s) loaded to play, "next.wav" (1 s) beside it.
bool loadClipThatBreaksOff(EngineRig &rig)
{
    if (!writeTone(rig.path("broken.wav"), 3.0) || !writeTone(rig.path("next.wav"), 1.0))
        return false;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("audio decode failed at frame 60000")));
    awaitDone(rig.engine->load(rig.request("broken.wav"), true));
    return true;
}

bool staysSilentForHalfASecond(EngineRig &rig)
{
    const qint64 from = rig.output->capturedFrames();
    rig.advance(0.5);
    return rig.output->channel(0, from, kRate / 2) == QVector<float>(kRate / 2, 0.0f);
}

} // namespace

// The engine with files that end, or break, before the length their headers or the library's scan
// give: the clip ends where its sound does and says how long it really was, or reports the failure.
class EngineDamagedMediaTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void clipEndsWhereItsAudioEnds_data();
    void clipEndsWhereItsAudioEnds();
    void decodeFailureMidPlayIsReportedAndTheNextClipPlays();
    void decodeFailureIsReportedWhereTheNextClipWasToFollow();
};

void EngineDamagedMediaTest::clipEndsWhereItsAudioEnds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("knownSeconds"); // the scan's figure; 0: the engine measures the file
    QTest::addColumn<double>("statedSeconds");
    QTest::addColumn<double>("realSeconds");
    // The scan no longer believes these headers; a length stored from them before still comes in.
    QTest::newRow("mp3 whose header frame claims 100 hours, as stored")
        << "lying-xing.mp3" << 360000.0 << 360000.0 << 4.04;
    QTest::newRow("mp3 cut in half, as stored") << "truncated-half.mp3" << 4.0 << 4.0 << 1.95;
    QTest::newRow("faststart m4a cut in half, as stored") << "truncated-half-faststart.m4a" << 4.0 << 4.0 << 1.664;
    QTest::newRow("AIFF cut in half, as stored") << "truncated-half.aiff" << 4.0 << 4.0 << 2.0;
    QTest::newRow("wav rewritten shorter since the scan") << "short.wav" << 3.0 << 3.0 << 1.0;
}

void EngineDamagedMediaTest::clipEndsWhereItsAudioEnds()
{
    QFETCH(QString, name);
    QFETCH(double, knownSeconds);
    QFETCH(double, statedSeconds);
    QFETCH(double, realSeconds);
    EngineRig rig;
    if (name == QLatin1String("short.wav"))
        QVERIFY(writeTone(rig.path(name), 1.0));
    else
        QVERIFY(QFile::copy(damagedMediaFile(name), rig.path(name)));
    ScheduleRequest request = rig.request(name);
    if (knownSeconds > 0)
        request.knownDurationSeconds = knownSeconds;
    awaitDone(rig.engine->load(request, true));

    double endedAfter = 0;
    const QList<EngineEvent> events = playUntilTheEnd(rig, realSeconds + 2.0, &endedAfter);
    // The stated length, then the real one, then the end: on time, not after silence.
    QCOMPARE(events.size(), 3);
    QCOMPARE(events.at(0).kind, EngineEvent::Kind::Started);
    QVERIFY2(std::abs(events.at(0).duration - statedSeconds) < 0.5, qPrintable(QString::number(events.at(0).duration)));
    QCOMPARE(events.at(1).kind, EngineEvent::Kind::Started);
    QVERIFY2(std::abs(events.at(1).duration - realSeconds) < 0.03, qPrintable(QString::number(events.at(1).duration)));
    QCOMPARE(events.at(2), EngineEvent::endedNaturally(rig.clipID));
    QVERIFY2(std::abs(endedAfter - realSeconds) < 0.05, qPrintable(QString::number(endedAfter)));
    QCOMPARE(awaitResult(rig.engine->readPlayhead()), events.at(1).duration);

    // Played again, it is known by its real length; a seek past it ends the clip at once.
    awaitDone(rig.engine->seek(realSeconds + 0.5, true));
    rig.advance(0.1);
    QCOMPARE(rig.events(), QList<EngineEvent>{EngineEvent::endedNaturally(rig.clipID)});
}

void EngineDamagedMediaTest::decodeFailureMidPlayIsReportedAndTheNextClipPlays()
{
    EngineRig rig({kRate, 2}, 0, breakBrokenWavAtOneAndAQuarterSeconds);
    QVERIFY(loadClipThatBreaksOff(rig));
    double endedAfter = 0;
    const QList<EngineEvent> events = playUntilTheEnd(rig, 3.0, &endedAfter);
    QCOMPARE(events.size(), 2);
    QCOMPARE(events.at(0), EngineEvent::started(rig.clipID, 3.0));
    QCOMPARE(events.at(1).kind, EngineEvent::Kind::Failed);
    QCOMPARE(events.at(1).clipID, rig.clipID);
    QCOMPARE(events.at(1).message, QStringLiteral("The audio in “broken.wav” could not be decoded past 0:01."));
    QVERIFY2(std::abs(endedAfter - 1.25) < 0.05, qPrintable(QString::number(endedAfter)));
    // The sound stopped at the break and stays stopped; the position is held there.
    QVERIFY(staysSilentForHalfASecond(rig));
    QCOMPARE(awaitResult(rig.engine->readPlayhead()), 1.25);
    QVERIFY(rig.events().isEmpty());

    // The show goes on: the next clip loads and sounds.
    const QUuid next = QUuid::createUuid();
    awaitDone(rig.engine->load(ScheduleRequest{next, rig.url("next.wav"), 0, 1.0f, false}, true));
    const qint64 nextFrom = rig.output->capturedFrames();
    rig.advance(0.2);
    QVERIFY(std::abs(rig.output->channel(0, nextFrom + kRate / 10, 1).value(0)) > 0.0f ||
            std::abs(rig.output->channel(0, nextFrom + kRate / 10 + 7, 1).value(0)) > 0.0f);
    QCOMPARE(rig.events(), QList<EngineEvent>{EngineEvent::started(next, 1.0)});
}

void EngineDamagedMediaTest::decodeFailureIsReportedWhereTheNextClipWasToFollow()
{
    // A clip whose end action goes on to the next one breaks off mid-play: the operator is told, and
    // the next clip does not cover the failure up by sounding in its place.
    EngineRig rig({kRate, 2}, 0, breakBrokenWavAtOneAndAQuarterSeconds);
    QVERIFY(loadClipThatBreaksOff(rig));
    const QUuid next = QUuid::createUuid();
    QFuture<FollowOutcome> outcome =
        rig.engine->follow(rig.clipID, ScheduleRequest{next, rig.url("next.wav"), 0, 1.0f, false});
    // Arranged, opened ahead and armed before the break comes.
    QVERIFY(rig.engine->waitUntilSettled());
    QVERIFY(rig.engine->waitUntilPrepared());
    QVERIFY(rig.engine->waitUntilSettled());
    QVERIFY2(!outcome.isFinished(), "the next clip was not arranged to follow");

    double endedAfter = 0;
    const QList<EngineEvent> events = playUntilTheEnd(rig, 3.0, &endedAfter);
    QCOMPARE(events.size(), 2);
    QCOMPARE(events.at(0), EngineEvent::started(rig.clipID, 3.0));
    QCOMPARE(events.at(1).kind, EngineEvent::Kind::Failed);
    QCOMPARE(events.at(1).clipID, rig.clipID);
    QVERIFY2(std::abs(endedAfter - 1.25) < 0.05, qPrintable(QString::number(endedAfter)));
    QVERIFY(outcome.isFinished());
    QVERIFY(outcome.result() != FollowOutcome::HandedOver);
    // Nothing of the next clip is heard after the break.
    QVERIFY(staysSilentForHalfASecond(rig));
    QVERIFY(rig.events().isEmpty());
}

QTEST_GUILESS_MAIN(EngineDamagedMediaTest)
#include "EngineDamagedMediaTest.moc"
