// Playing a show from the keyboard, heard on the output: Return plays, Escape fades to a pause, Space
// resumes, the arrows step, Ctrl+Period stops from the settings window, Ctrl+Q quits from there.

#include "harness/HeldKeys.h"
#include "harness/MainWindowRegions.h"
#include "harness/OperatorSession.h"
#include "harness/SampleLibrary.h"
#include "support/PulseHelpers.h"

#include <QRegularExpression>
#include <QTest>

// This journey's own output device: a word no other journey's sink holds.
const QString kSinkLabel = QStringLiteral("cuestack");

class JourneyPlaybackTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void playPauseStepAndStopFromSettings();
};

void JourneyPlaybackTest::playPauseStepAndStopFromSettings()
{
    BELLWICK_REQUIRE_SOUND_SERVER();
    OperatorSession session;
    QVERIFY2(session.start(), qPrintable(session.error()));
    TestSink sink(kSinkLabel);
    QVERIFY(sink.isValid());
    QVERIFY2(startOnBed(session, kSinkLabel), qPrintable(session.error() + session.lastWords()));
    const QRect main = session.mainRect();

    SinkRecorder recorder;
    QVERIFY(recorder.start(sink.name()));
    session.key(QStringLiteral("Return"));
    QVERIFY2(recorder.waitForSound(0.5), "Return played nothing on the output");
    // The 8 s clip is paused at once: reading the screen takes seconds on a busy machine, and the clip
    // must still be sounding when the arrows are tried below.
    session.key(QStringLiteral("Escape"));
    QVERIFY2(recorder.waitForQuietAfterSound(0.6, 10000), "Escape did not fade the clip to silence");
    QVERIFY2(session.waitForText(QStringLiteral("bed.wav"), 10000, regions::transport(main)),
             qPrintable(session.lastWords()));
    const ReadabilityReport paused = session.readability(QStringLiteral("main window, paused"),
                                                         {QStringLiteral("bed.wav")}, regions::transport(main));
    QVERIFY2(paused.passed(), qPrintable(paused.summary()));

    recorder.stop();
    QVERIFY(recorder.start(sink.name()));
    session.key(QStringLiteral("space"));
    QVERIFY2(recorder.waitForSound(0.3), "Space did not resume the paused clip");

    // While playing, Right steps to the next clip and plays it.
    session.key(QStringLiteral("Right"));
    QVERIFY2(session.waitForText(QStringLiteral("intro.wav"), 10000, regions::transport(main)),
             qPrintable(session.lastWords()));
    // "intro.wav" lasts 3 s, less than reading the screen can take on a busy machine, so it may have
    // ended by now. Stopped for certain, Left selects the longer clip and Return starts it, so that
    // something still sounds when Ctrl+Period comes.
    session.key(QStringLiteral("ctrl+period"));
    session.key(QStringLiteral("Left"));
    session.key(QStringLiteral("Return"));
    recorder.stop();
    QVERIFY(recorder.start(sink.name()));
    QVERIFY2(recorder.waitForSound(0.3), "nothing plays after stepping back");

    session.key(QStringLiteral("ctrl+comma"));
    const QString settings = session.desktop().waitForWindow(QStringLiteral("^Settings$"), 15000);
    QVERIFY2(!settings.isEmpty(), "Ctrl+Comma did not open the settings window");
    session.desktop().activate(settings);
    QCOMPARE(session.desktop().activeWindow(), settings);
    QVERIFY2(!endsQuiet(recorder.soFar(), 0.2),
             "the clip had ended before Ctrl+Period was pressed: there was nothing left to stop");
    session.key(QStringLiteral("ctrl+period"));
    QVERIFY2(recorder.waitForQuietAfterSound(0.5, 10000), "Ctrl+Period in the settings window did not stop the sound");

    // Quit is an application command: it works from the settings window too.
    session.key(QStringLiteral("ctrl+q"));
    const bool quit = session.waitForExit(8000);
    QVERIFY2(quit, "Ctrl+Q in the settings window did not quit");
}

QTEST_MAIN(JourneyPlaybackTest)
#include "JourneyPlaybackTest.moc"
