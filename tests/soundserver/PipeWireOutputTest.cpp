#include "soundserver/PipeWireOutput.h"
#include "engine/AudioEngineController.h"
#include "support/OutputDeviceWait.h"
#include "support/PatternWav.h"
#include "support/PrivatePipeWire.h"
#include "support/PulseHelpers.h"
#include "support/ToneRenderCallback.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cmath>

namespace
{

// What was heard, with the stretches where the graph played without the stream cut out and logged:
// this machine wakes PipeWire's real-time threads late now and then, for any client. The cycles the
// graph ran without the stream are those the output reported, those the recorder saw run late and
// silent, and those the server logged as run without a client too slow to finish (woken late, the
// output reads the next cycle's clock and may look on time). More gaps than all of those are the
// output's own: none then.
std::optional<QVector<float>> withoutMachineGaps(const QVector<float> &heard, const ToneCallback &tone,
                                                 const ServerUnderrunLog &log)
{
    const QVector<Dropout> gaps = dropoutsIn(heard);
    if (gaps.isEmpty())
        return heard;
    const qsizetype reported = tone.underflows() + log.cyclesSeenLost();
    if (gaps.size() > reported) {
        qWarning("%lld gap(s), %d reported by the output, %d seen by the recorder, %d logged by the server: %s",
                 qint64(gaps.size()), tone.underflows(), log.lateSilentCycles(), log.unfinishedCycles(),
                 qPrintable(describeDropouts(gaps)));
        return std::nullopt;
    }
    qWarning("the graph played without the stream: %s", qPrintable(describeDropouts(gaps)));
    return withoutDropouts(heard, gaps);
}

// The frame of an index file (see writeIndexWav) that a recording last held at full level: the end
// of its last run of frames that hold their indices exactly and count on one by one (a fade scales
// them off the 16-bit grid). The file repeats its indices, so the frame is the one of that index
// nearest to `roughFrame`, which must be right within half the period.
std::optional<qint64> lastFrameOfFileAtFullLevel(const QVector<float> &heard, qint64 roughFrame)
{
    constexpr qint64 kRun = 64;
    const auto exact = [](float sample) {
        const double scaled = double(sample) * 32768.0;
        return std::abs(scaled - std::round(scaled)) < 1e-3;
    };
    const qint64 frames = heard.size() / 2;
    qint64 run = 0;
    std::optional<qint64> lastIndex;
    for (qint64 f = 1; f < frames; ++f) {
        const float sample = heard.at(f * 2);
        const qint64 index = indexFromSample(sample);
        const bool onward = exact(sample) && index == (indexFromSample(heard.at((f - 1) * 2)) + 1) % kIndexPeriod;
        run = onward ? run + 1 : 0;
        if (run >= kRun)
            lastIndex = index;
    }
    if (!lastIndex)
        return std::nullopt;
    const qint64 periods = qRound64(double(roughFrame - *lastIndex) / double(kIndexPeriod));
    return *lastIndex + periods * kIndexPeriod;
}

// A link into one of a sink's playback ports, as the patchbay lists it: the link's number, the number
// of the port it comes from, and the channel ("FL", "FR").
struct LinkIntoSink {
    QString link;
    QString fromPort;
    QString channel;
};

QVector<LinkIntoSink> linksIntoSink(const QString &sink)
{
    // "  41 sink:playback_FL" heads the links into that port, one "  57   |<-   55 client:output_FL" each.
    const QString portPrefix = sink + QStringLiteral(":playback_");
    QVector<LinkIntoSink> links;
    QString channel;
    for (const QString &line : pwLink({QStringLiteral("-l"), QStringLiteral("-I")}).value_or(QString()).split('\n')) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() == 2)
            channel = fields.at(1).startsWith(portPrefix) ? fields.at(1).mid(portPrefix.size()) : QString();
        else if (!channel.isEmpty() && fields.size() == 4 && fields.at(1) == QLatin1String("|<-"))
            links.append(LinkIntoSink{fields.at(0), fields.at(2), channel});
    }
    return links;
}

// The output playing a tone on one sink with a stream standing by on another, counting the losses it
// reports.
struct PlayingWithStandby {
    PipeWireOutput output;
    std::atomic<int> lost{0};
    ToneCallback tone;

    // False when the output did not open or no stream came to stand by on `fallback`.
    bool start(const QString &chosen, const QString &fallback)
    {
        output.setLostHandler([this] { ++lost; });
        if (output.open(chosen, &tone))
            return false;
        output.standBy(fallback);
        return QTest::qWaitFor([&] { return streamOnSinkCorked(fallback) == true; }, 5000);
    }
};

template <typename T> T awaitResult(QFuture<T> future)
{
    future.waitForFinished();
    return future.result();
}

} // namespace

// PipeWire's own output on a private PipeWire, judged on the monitor of a null sink made for each
// test: it plays on the sink it is bound to, reports a device that is missing or goes away, and a cut
// is heard where the engine says it is, within one quantum.
class PipeWireOutputTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void playsOnTheNamedSink();
    void missingSinkIsReported();
    void sinkRemovedWhilePlayingIsReported();
    void sinkRemovedWhilePlayingLeavesTheConnectionUp();
    void lostSinkGoesOnOnTheStreamStandingBy();
    void playingStreamRelinkedByHandIsNotLost();
    void switchPlaysOutWhatWasHeldOnTheOldSink();
    void pauseIsHeardWithinOneQuantum();

private:
    QTemporaryDir m_dir;
};

void PipeWireOutputTest::initTestCase()
{
    BELLWICK_REQUIRE_SOUND_SERVER();
    BELLWICK_REQUIRE_PIPEWIRE();
    QVERIFY(m_dir.isValid());
}

void PipeWireOutputTest::playsOnTheNamedSink()
{
    TestSink bound(QStringLiteral("bound"));
    TestSink other(QStringLiteral("other"));
    QVERIFY(bound.isValid() && other.isValid() && waitForDevice(bound.name()) && waitForDevice(other.name()));
    ServerUnderrunLog machine;
    SinkRecorder onBound;
    SinkRecorder onOther;
    QVERIFY(onBound.start(bound.name()) && onOther.start(other.name()));
    PipeWireOutput output;
    ToneCallback tone;
    const std::optional<OutputError> error = output.open(bound.name(), &tone);
    QVERIFY2(!error, qPrintable(error ? error->message : QString()));
    QVERIFY(output.isRunning());
    QCOMPARE(output.format(), (OutputFormat{48000, 2}));
    QVERIFY2(onBound.waitForSound(0.5), "no tone on the bound sink");
    output.close();
    QVERIFY(!output.isRunning());
    const std::optional<QVector<float>> kept = withoutMachineGaps(onBound.stop(), tone, machine);
    QVERIFY(kept);
    const QVector<float> &heard = *kept;
    const auto onset = firstFrameAbove(heard, 0.05);
    QVERIFY(onset);
    QVERIFY2(std::abs(rmsOf(heard, *onset + 2400, 9600) - 0.5 / std::sqrt(2.0)) < 0.02,
             qPrintable(QString::number(rmsOf(heard, *onset + 2400, 9600))));
    QVERIFY2(!firstFrameAbove(onOther.stop(), 0.01), "the tone was heard on another sink");
}

void PipeWireOutputTest::missingSinkIsReported()
{
    PipeWireOutput output;
    ToneCallback tone;
    const std::optional<OutputError> error = output.open(QStringLiteral("bellwick_no_such_sink"), &tone);
    QVERIFY(error);
    QCOMPARE(error->kind, OutputError::Kind::DeviceMissing);
    QVERIFY(!error->message.isEmpty());
    QVERIFY(!output.isRunning());
    QCOMPARE(tone.rendered(), 0);
    // The same output then plays on the default device.
    QVERIFY(!output.open(QString(), &tone));
    QVERIFY(QTest::qWaitFor([&] { return tone.rendered() > 4800; }, 5000));
}

void PipeWireOutputTest::sinkRemovedWhilePlayingIsReported()
{
    auto sink = std::make_unique<TestSink>(QStringLiteral("unplug"));
    QVERIFY(sink->isValid() && waitForDevice(sink->name()));
    PipeWireOutput output;
    std::atomic<int> lost{0};
    output.setLostHandler([&lost] { ++lost; });
    ToneCallback tone;
    QVERIFY(!output.open(sink->name(), &tone));
    QVERIFY(QTest::qWaitFor([&] { return tone.rendered() > 4800; }, 5000));
    QCOMPARE(lost.load(), 0);
    QVERIFY(sink->unload());
    QTRY_COMPARE_WITH_TIMEOUT(lost.load(), 1, 5000);
    // Binding it again finds it missing.
    const std::optional<OutputError> error = output.open(sink->name(), &tone);
    QVERIFY(error);
    QCOMPARE(error->kind, OutputError::Kind::DeviceMissing);
}

// The server answers what the client still sends about the removed stream with errors on the
// connection's own object ("unknown resource"). The connection is not lost for that: the next device
// opens on it, without the time a new connection costs while the audience waits.
void PipeWireOutputTest::sinkRemovedWhilePlayingLeavesTheConnectionUp()
{
    TestSink unplugged(QStringLiteral("unplugged"));
    TestSink next(QStringLiteral("next"));
    QVERIFY(unplugged.isValid() && next.isValid() && waitForDevice(unplugged.name()) && waitForDevice(next.name()));
    PipeWireOutput output;
    std::atomic<int> lost{0};
    output.setLostHandler([&lost] { ++lost; });
    ToneCallback tone;
    QVERIFY(!output.open(unplugged.name(), &tone));
    std::optional<QString> client;
    QVERIFY(QTest::qWaitFor([&] { return (client = clientOfStreamOnSink(unplugged.name())).has_value(); }, 5000));
    QVERIFY(unplugged.unload());
    QTRY_COMPARE_WITH_TIMEOUT(lost.load(), 1, 5000);
    // Let every answer about the removed stream arrive before the next open.
    QTest::qWait(500);
    const std::optional<OutputError> error = output.open(next.name(), &tone);
    QVERIFY2(!error, qPrintable(error ? error->message : QString()));
    std::optional<QString> nextClient;
    QVERIFY(QTest::qWaitFor([&] { return (nextClient = clientOfStreamOnSink(next.name())).has_value(); }, 5000));
    QCOMPARE(*nextClient, *client);
    QCOMPARE(lost.load(), 1);
}

// While it plays on the chosen sink, the output keeps a stream ready on the one the sound would go
// on on should that sink go away, linked but not run by the graph: it wakes as soon as the sink goes,
// before anything takes it up, and the open there after the loss takes it up and waits for nothing
// the server does to set up and link a stream while the audience hears nothing.
void PipeWireOutputTest::lostSinkGoesOnOnTheStreamStandingBy()
{
    TestSink chosen(QStringLiteral("chosen"));
    TestSink fallback(QStringLiteral("fallback"));
    QVERIFY(chosen.isValid() && fallback.isValid() && waitForDevice(chosen.name()) && waitForDevice(fallback.name()));
    SinkRecorder onFallback;
    QVERIFY(onFallback.start(fallback.name()));
    PlayingWithStandby show;
    QVERIFY2(show.start(chosen.name(), fallback.name()), "no stream stands by on the fallback");
    const std::optional<QString> standing = numberOfStreamOnSink(fallback.name());
    QVERIFY(standing);
    QVERIFY(show.tone.rendered() > 0);
    QVERIFY(chosen.unload());
    QTRY_COMPARE_WITH_TIMEOUT(show.lost.load(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(streamOnSinkCorked(fallback.name()), std::optional<bool>(false), 3000);
    const std::optional<OutputError> error = show.output.open(fallback.name(), &show.tone);
    QVERIFY2(!error, qPrintable(error ? error->message : QString()));
    QCOMPARE(numberOfStreamOnSink(fallback.name()), standing);
    QVERIFY2(onFallback.waitForSound(0.3), "the tone did not go on on the fallback");
    QCOMPARE(streamOnSinkCorked(fallback.name()), false);
    QCOMPARE(show.lost.load(), 1);
    // Closed, the output leaves nothing behind on either sink.
    show.output.close();
    QTRY_VERIFY_WITH_TIMEOUT(!numberOfStreamOnSink(fallback.name()), 5000);
}

// A patchbay takes the playing stream's links away and links it to another sink: it is not lost (it
// plays on there, and nothing is reported), and the stream standing by, woken as the links went, as
// it is when a sink goes, sleeps again once the playing stream runs again.
void PipeWireOutputTest::playingStreamRelinkedByHandIsNotLost()
{
    TestSink chosen(QStringLiteral("relinkfrom"));
    TestSink other(QStringLiteral("relinkto"));
    TestSink fallback(QStringLiteral("relinkfallback"));
    QVERIFY(chosen.isValid() && other.isValid() && fallback.isValid() && waitForDevice(chosen.name()) &&
            waitForDevice(other.name()) && waitForDevice(fallback.name()));
    SinkRecorder onOther;
    QVERIFY(onOther.start(other.name()));
    PlayingWithStandby show;
    QVERIFY2(show.start(chosen.name(), fallback.name()), "no stream stands by on the fallback");
    const QVector<LinkIntoSink> links = linksIntoSink(chosen.name());
    QCOMPARE(links.size(), 2);
    for (const LinkIntoSink &link : links)
        QVERIFY(pwLink({QStringLiteral("-d"), link.link}));
    QTRY_COMPARE_WITH_TIMEOUT(streamOnSinkCorked(fallback.name()), std::optional<bool>(false), 3000);
    for (const LinkIntoSink &link : links)
        QVERIFY(pwLink({link.fromPort, other.name() + QStringLiteral(":playback_") + link.channel}));
    QVERIFY2(onOther.waitForSound(0.3), "the stream did not play on the sink it was linked to");
    QTRY_COMPARE_WITH_TIMEOUT(streamOnSinkCorked(fallback.name()), std::optional<bool>(true), 3000);
    QCOMPARE(show.lost.load(), 0);
}

// At a switch to another sink the old stream is given what it is to play out (the engine's fade),
// rendered ahead at once: it plays all of it, straight on from what it played before, while the new
// stream already pulls on the other sink; and it is let go once it has.
void PipeWireOutputTest::switchPlaysOutWhatWasHeldOnTheOldSink()
{
    constexpr qint64 kHeld = 2048;
    TestSink from(QStringLiteral("from"));
    TestSink to(QStringLiteral("to"));
    QVERIFY(from.isValid() && to.isValid() && waitForDevice(from.name()) && waitForDevice(to.name()));
    ServerUnderrunLog machine;
    SinkRecorder onFrom;
    SinkRecorder onTo;
    QVERIFY(onFrom.start(from.name()) && onTo.start(to.name()));
    PipeWireOutput output;
    ToneCallback tone;
    QVERIFY(!output.open(from.name(), &tone));
    QVERIFY2(onFrom.waitForSound(0.3), "no tone on the first sink");
    QVERIFY(output.openBeside(to.name()));
    QVERIFY(output.playsOutOnSwitch());
    QVERIFY(output.holdAhead(kHeld));
    // From here on the old stream pulls nothing: all it plays is rendered.
    const qint64 renderedForTheOldSink = tone.rendered();
    ToneCallback next;
    output.switchToBeside(&next);
    QVERIFY(output.isRunning());
    QCOMPARE(output.currentDevice(), to.name());
    QVERIFY2(onTo.waitForSound(0.3), "no tone on the sink switched to");
    QTRY_VERIFY2_WITH_TIMEOUT(!numberOfStreamOnSink(from.name()), "the old stream was not let go", 5000);
    QVERIFY(output.isRunning());

    const QVector<float> recorded = onFrom.stop();
    const std::optional<QVector<float>> kept = withoutMachineGaps(recorded, tone, machine);
    QVERIFY2(kept, "the old sink's tone broke off before its end");
    const auto first = firstFrameAbove(*kept, 0.01);
    const auto last = lastFrameAbove(*kept, 0.01);
    QVERIFY(first && last);
    const qint64 heard = *last - *first + 1;
    qInfo() << "heard" << heard << "frames on the old sink of" << renderedForTheOldSink << "rendered for it";
    // A cycle the graph ran without the stream can take that quantum of the stream's with it: each
    // cycle of the gaps the machine left (cut out above, as the output reported them) may leave the
    // tone one short.
    // The tone's first and last frames may lie below the threshold it is found by (near a zero
    // crossing): a frame at either end.
    constexpr qint64 kEdgeFrames = 2;
    const qint64 quantum = PipeWireOutput::kQuantumFrames;
    const qint64 lostToTheMachine = quantum * cyclesSpannedBy(dropoutsIn(recorded), quantum);
    QVERIFY2(std::abs(heard - renderedForTheOldSink) <= quantum + lostToTheMachine + kEdgeFrames,
             qPrintable(QStringLiteral("%1 frames heard on the old sink, %2 rendered for it")
                            .arg(heard)
                            .arg(renderedForTheOldSink)));
}

void PipeWireOutputTest::pauseIsHeardWithinOneQuantum()
{
    TestSink sink(QStringLiteral("cut"));
    QVERIFY(sink.isValid() && waitForDevice(sink.name()));
    // Each frame of the file says which it is, so the monitor tells which frame was the last heard at
    // full level however many cycles the recorder or the stream missed on the way.
    const QString indexed = m_dir.filePath("index.wav");
    QVERIFY(writeIndexWav(indexed, 3 * SinkRecorder::kRate));
    AudioEngineController engine;
    engine.bindOutputDevice(sink.name()).waitForFinished();
    SinkRecorder recorder;
    QVERIFY(recorder.start(sink.name()));
    engine.load(ScheduleRequest{QUuid::createUuid(), QUrl::fromLocalFile(indexed), 0, 1.0f, false}, true)
        .waitForFinished();
    QVERIFY(recorder.waitForSound(0.5));
    const double paused = awaitResult(engine.pauseNow());
    QVERIFY(recorder.waitForQuietAfterSound(0.3));
    const QVector<float> heard = recorder.stop();
    const auto onset = firstFrameAbove(heard, 0.01);
    const auto last = lastFrameAbove(heard, 0.01);
    QVERIFY(onset && last);
    const std::optional<qint64> lastWhole = lastFrameOfFileAtFullLevel(heard, *last - *onset);
    QVERIFY2(lastWhole, "no stretch of the file was heard at full level");
    // The last frame heard whole is where the engine says the clip paused, give or take the quantum
    // that was playing when the pause came (the fade-out begins after it).
    const qint64 engineFrames = qRound64(paused * SinkRecorder::kRate);
    qInfo() << "last frame heard whole" << *lastWhole << "engine paused at" << engineFrames;
    QVERIFY2(std::abs(*lastWhole - engineFrames) <= PipeWireOutput::kQuantumFrames,
             qPrintable(QStringLiteral("the last frame of the file heard whole was %1, the engine paused at %2")
                            .arg(*lastWhole)
                            .arg(engineFrames)));
}

QTEST_GUILESS_MAIN(PipeWireOutputTest)
#include "PipeWireOutputTest.moc"
