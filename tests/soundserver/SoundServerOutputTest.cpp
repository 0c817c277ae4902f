/*
 * Drives a SoundServerOutput whose two output factories and server query are lambdas of a Rig, so
 * a case decides what the query answers and which output refuses its first open. A case sets the
 * Rig's fields, calls make(), opens one or two devices and then reads the fakes' lists and the
 * counters to see which output was made and used. The lambdas point back into the Rig and the Rig
 * keeps plain pointers to outputs it does not own. The Rig is therefore declared before the
 * output, and the fakes are read while the output lives.
 */
#include "soundserver/SoundServerOutput.h"
#include "support/FakeAudioOutput.h"

#include <QtTest>

namespace
{

// A callback that plays nothing: these cases are about which output opens.
class SilentCallback final : public AudioRenderCallback
{
public:
    void configure(OutputFormat) override {}
    // A frame is two interleaved floats, so 480 frames clear 960 values.
    void render(float *out, int frames, qint64) noexcept override { std::fill(out, out + frames * 2, 0.0f); }
    void discardQueued(qint64) noexcept override {}
};

// The cases compare only the kind; the code and the text are filler.
OutputError failure(OutputError::Kind kind)
{
    return OutputError{kind, 1, QStringLiteral("refused")};
}

// The two outputs a SoundServerOutput makes, as fakes the test can see and fail, with the answer to
// which server runs.
struct Rig {
    ManualClock clock;
    bool serverIsPipeWire = true;
    // Counts the queries, which tells a remembered answer (still 1 after two opens) from a fresh
    // one (2).
    int serverAsked = 0;
    // Spent by the next fake of that sort to be made: one refusal, after which opens succeed
    // again.
    std::optional<OutputError> pipeWireFails;
    std::optional<OutputError> pulseFails;
    // One entry per factory call, so an empty list proves that this output was never even made.
    QList<FakeAudioOutput *> pipeWires;
    QList<FakeAudioOutput *> pulses;
    int lost = 0;

    // The lambdas capture `this` and read the fields when called, so a field changed after make()
    // still takes effect. The Rig must not move or die before the output.
    std::unique_ptr<SoundServerOutput> make()
    {
        auto output = std::make_unique<SoundServerOutput>([this] { return remember(pipeWires, pipeWireFails); },
                                                          [this] { return remember(pulses, pulseFails); },
                                                          [this] {
                                                              ++serverAsked;
                                                              return serverIsPipeWire;
                                                          });
        output->setLostHandler([this] { ++lost; });
        return output;
    }

private:
    // `fails` is a reference so that the refusal can be taken out of the Rig; the plain pointer is
    // kept before ownership goes to the caller.
    std::unique_ptr<AudioOutput> remember(QList<FakeAudioOutput *> &made, std::optional<OutputError> &fails)
    {
        auto output = std::make_unique<FakeAudioOutput>(clock);
        // The exchange empties the field, so a second fake from the same factory would open
        // normally.
        if (fails)
            output->failNextOpen(*std::exchange(fails, std::nullopt));
        made.append(output.get());
        return output;
    }
};

} // namespace

// Which output plays: PipeWire's own where the server is PipeWire's, the PulseAudio stream otherwise
// or when PipeWire's own protocol does not answer; a device error is the device's, not a reason to
// change outputs.
class SoundServerOutputTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void choosesByTheServer_data();
    void choosesByTheServer();
    void pipeWireThatDoesNotAnswerFallsBackToPulseAudio();
    void deviceErrorsStayWithTheChosenOutput_data();
    void deviceErrorsStayWithTheChosenOutput();
    void serverThatStoppedAnsweringIsAskedAgain();
    void lostDeviceReachesTheHandler();
};

void SoundServerOutputTest::choosesByTheServer_data()
{
    QTest::addColumn<bool>("pipeWire");
    QTest::newRow("PipeWire") << true;
    QTest::newRow("PulseAudio") << false;
}

void SoundServerOutputTest::choosesByTheServer()
{
    QFETCH(bool, pipeWire);
    Rig rig;
    rig.serverIsPipeWire = pipeWire;
    auto output = rig.make();
    SilentCallback callback;
    // open() returns an error or nothing, so `!` means that it succeeded.
    QVERIFY(!output->open(QStringLiteral("sink_a"), &callback));
    QVERIFY(output->isRunning());
    QCOMPARE(output->usesPipeWire(), pipeWire);
    QCOMPARE(rig.pipeWires.size(), pipeWire ? 1 : 0);
    QCOMPARE(rig.pulses.size(), pipeWire ? 0 : 1);
    // A later bind keeps the choice and asks the server no more.
    QVERIFY(!output->open(QStringLiteral("sink_b"), &callback));
    QCOMPARE(rig.serverAsked, 1);
    // Both devices in one fake's list show that the second open reused the output instead of
    // making another.
    FakeAudioOutput *used = pipeWire ? rig.pipeWires.value(0) : rig.pulses.value(0);
    QCOMPARE(used->openedDevices(), (QStringList{QStringLiteral("sink_a"), QStringLiteral("sink_b")}));
}

void SoundServerOutputTest::pipeWireThatDoesNotAnswerFallsBackToPulseAudio()
{
    Rig rig;
    // The Rig's query says PipeWire by default, so this refusal is what sends the output to
    // PulseAudio.
    rig.pipeWireFails = failure(OutputError::Kind::ServerUnavailable);
    auto output = rig.make();
    SilentCallback callback;
    QVERIFY(!output->open(QStringLiteral("sink_a"), &callback));
    QVERIFY(!output->usesPipeWire());
    QCOMPARE(rig.pulses.size(), 1);
    QCOMPARE(rig.pulses[0]->openedDevices(), QStringList{QStringLiteral("sink_a")});
    QVERIFY(output->isRunning());
}

void SoundServerOutputTest::deviceErrorsStayWithTheChosenOutput_data()
{
    // The kind travels as an int and is cast back in the case.
    QTest::addColumn<int>("kind");
    QTest::newRow("missing") << int(OutputError::Kind::DeviceMissing);
    QTest::newRow("failed") << int(OutputError::Kind::DeviceFailed);
}

void SoundServerOutputTest::deviceErrorsStayWithTheChosenOutput()
{
    QFETCH(int, kind);
    Rig rig;
    // Only the first open is refused, which lets the second one below show where the output goes
    // next.
    rig.pipeWireFails = failure(OutputError::Kind(kind));
    auto output = rig.make();
    SilentCallback callback;
    const std::optional<OutputError> error = output->open(QStringLiteral("gone"), &callback);
    QVERIFY(error);
    QCOMPARE(int(error->kind), kind);
    // A fallback would have called the PulseAudio factory and left an entry here.
    QVERIFY(rig.pulses.isEmpty());
    QVERIFY(!output->isRunning());
    // The session then binds the default: on the same output.
    QVERIFY(!output->open(QString(), &callback));
    QVERIFY(output->usesPipeWire());
    QCOMPARE(rig.serverAsked, 1);
}

void SoundServerOutputTest::serverThatStoppedAnsweringIsAskedAgain()
{
    Rig rig;
    rig.serverIsPipeWire = false;
    // With PulseAudio chosen and refusing there is nothing left to fall back to, so the error must
    // reach the caller.
    rig.pulseFails = failure(OutputError::Kind::ServerUnavailable);
    auto output = rig.make();
    SilentCallback callback;
    const std::optional<OutputError> error = output->open(QString(), &callback);
    QVERIFY(error);
    QCOMPARE(error->kind, OutputError::Kind::ServerUnavailable);
    // PipeWire came up in its place.
    rig.serverIsPipeWire = true;
    QVERIFY(!output->open(QString(), &callback));
    // One query for each open: the answer from before the failure was not kept.
    QCOMPARE(rig.serverAsked, 2);
    QVERIFY(output->usesPipeWire());
}

void SoundServerOutputTest::lostDeviceReachesTheHandler()
{
    Rig rig;
    // Forces the fallback first, so the loss is reported by the output that replaced the first
    // choice.
    rig.pipeWireFails = failure(OutputError::Kind::ServerUnavailable);
    auto output = rig.make();
    SilentCallback callback;
    QVERIFY(!output->open(QStringLiteral("sink_a"), &callback));
    rig.pulses.value(0)->loseDevice();
    QCOMPARE(rig.lost, 1);
    QVERIFY(!output->isRunning());
}

// Needs no display: the guiless main creates a QCoreApplication.
QTEST_GUILESS_MAIN(SoundServerOutputTest)
#include "SoundServerOutputTest.moc"
