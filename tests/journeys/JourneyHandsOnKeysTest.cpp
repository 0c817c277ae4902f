// Hands on the keys: Space, Return and Delete held down the way an operator's hand holds them (X's own
// auto-repeat, idle and with every core busy) act once; the first Return after a dialog plays; Tab
// walks round the window without moving the selection; after a title edit a row click and Down move
// the selection. Judged on the output's monitor, the screen and the sidecar on disk.

#include "harness/HeldKeys.h"
#include "harness/JourneyFiles.h"
#include "harness/MainWindowRegions.h"
#include "harness/OperatorSession.h"
#include "harness/SampleLibrary.h"
#include "support/CpuLoad.h"
#include "support/PulseHelpers.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>

// This journey's own output device: a word no other journey's sink holds.
const QString kSinkLabel = QStringLiteral("keyhands");

namespace
{

// Hold lengths between 1.3 and 2 s.
int holdLength(int hold)
{
    return 1300 + (hold * 170) % 700;
}

} // namespace

class JourneyHandsOnKeysTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keysActOnce_data();
    void keysActOnce();
    void tabTitleEditAndDialogs();

private:
    // Each check of one hold: true when the hold acted exactly once, with what the monitor heard.
    bool spaceHoldPauses(OperatorSession &session, TestSink &sink, int hold, QString &heard);
    bool spaceHoldResumes(OperatorSession &session, TestSink &sink, int hold, QString &heard);
    bool returnHoldPlaysOnce(OperatorSession &session, TestSink &sink, int hold, double clipSeconds, QString &heard);
    bool returnPlays(OperatorSession &session, TestSink &sink, QString &heard);
    bool escapePauses(OperatorSession &session, TestSink &sink, QString &heard);
};

namespace
{

// Starts a recording of the sink with a stretch of it heard before the key, so that a sound the key
// starts shows as a start; false, with why in `heard`, when the recorder does not deliver.
bool startListening(SinkRecorder &recorder, TestSink &sink, QElapsedTimer &started, QString &heard)
{
    if (!recorder.start(sink.name())) {
        heard = QStringLiteral("the recorder of the sink did not start");
        return false;
    }
    started.start();
    if (!listenOn(recorder, started, 0.3)) {
        heard = QStringLiteral("the recorder of the sink delivered nothing");
        return false;
    }
    return true;
}

// What a recording held, for messages.
QString heardIn(const QVector<float> &stereo)
{
    return describeSounds(soundsIn(stereo), stereo.size() / 2);
}

} // namespace

void JourneyHandsOnKeysTest::keysActOnce_data()
{
    QTest::addColumn<bool>("busy");
    QTest::newRow("idle") << false;
    QTest::newRow("every core busy twice") << true;
}

// Playing: the hold pauses once, and the output stays quiet after it (no resume, no second pause).
bool JourneyHandsOnKeysTest::spaceHoldPauses(OperatorSession &session, TestSink &sink, int hold, QString &heard)
{
    SinkRecorder recorder;
    if (!recorder.start(sink.name())) {
        heard = QStringLiteral("the recorder of the sink did not start");
        return false;
    }
    QElapsedTimer started;
    started.start();
    if (!recorder.waitForSound(0.2)) {
        heard = QStringLiteral("nothing to pause: the clip Return started was not heard within 10 s (%1)")
                    .arg(heardIn(recorder.stop()));
        return false;
    }
    const qint64 mark = session.appLogMark();
    holdKey(session, QStringLiteral("space"), holdLength(hold));
    // Quiet for a second and a half after the key is let go, in the recording's own time.
    const bool heardOut = listenOn(recorder, started, 1.5);
    const QVector<float> stereo = recorder.stop();
    const QList<Sound> sounds = joinReportedSilence(soundsIn(stereo), reportedSilence(session.appLogSince(mark)));
    heard = describeSounds(sounds, stereo.size() / 2);
    if (!heardOut)
        heard += QStringLiteral("; the recorder fell behind");
    return heardOut && sounds.size() == 1 && stereo.size() / 2 - sounds.first().end >= SinkRecorder::kRate;
}

// Paused: the hold resumes once, and the sound goes on without a break to the end of the recording.
bool JourneyHandsOnKeysTest::spaceHoldResumes(OperatorSession &session, TestSink &sink, int hold, QString &heard)
{
    SinkRecorder recorder;
    QElapsedTimer started;
    if (!startListening(recorder, sink, started, heard))
        return false;
    const qint64 mark = session.appLogMark();
    holdKey(session, QStringLiteral("space"), holdLength(hold));
    const bool heardOut = listenOn(recorder, started, 1.0);
    const QVector<float> stereo = recorder.stop();
    const QList<Sound> sounds = joinReportedSilence(soundsIn(stereo), reportedSilence(session.appLogSince(mark)));
    heard = describeSounds(sounds, stereo.size() / 2);
    if (!heardOut)
        heard += QStringLiteral("; the recorder fell behind");
    return heardOut && sounds.size() == 1 && stereo.size() / 2 - sounds.first().end < SinkRecorder::kRate / 10;
}

// Stopped: the hold plays the selected clip once from its start, so it sounds for the clip's length
// (each restart by a repeat would add to it).
bool JourneyHandsOnKeysTest::returnHoldPlaysOnce(OperatorSession &session, TestSink &sink, int hold, double clipSeconds,
                                                 QString &heard)
{
    SinkRecorder recorder;
    QElapsedTimer started;
    if (!startListening(recorder, sink, started, heard))
        return false;
    return holdKeyHearsOneSound(session, recorder, QStringLiteral("Return"), holdLength(hold), clipSeconds, heard);
}

// One tap of Return plays the selected clip.
bool JourneyHandsOnKeysTest::returnPlays(OperatorSession &session, TestSink &sink, QString &heard)
{
    SinkRecorder recorder;
    QElapsedTimer started;
    if (!startListening(recorder, sink, started, heard))
        return false;
    session.key(QStringLiteral("Return"));
    const bool played = recorder.waitForSound(0.3, 0.01, 5000);
    heard = heardIn(recorder.stop());
    if (!played)
        heard = QStringLiteral("awaited 0.3 s of the clip for 5 s: ") + heard;
    session.key(QStringLiteral("Escape"));
    return played;
}

// Playing: Escape pauses, heard as the sound ending and the output staying quiet.
bool JourneyHandsOnKeysTest::escapePauses(OperatorSession &session, TestSink &sink, QString &heard)
{
    SinkRecorder recorder;
    if (!recorder.start(sink.name())) {
        heard = QStringLiteral("the recorder of the sink did not start");
        return false;
    }
    session.key(QStringLiteral("Escape"));
    const bool paused = recorder.waitForQuietAfterSound(0.3);
    heard = heardIn(recorder.stop());
    if (!paused)
        heard = QStringLiteral("awaited the sound's end and 0.3 s of quiet for 10 s: ") + heard;
    return paused;
}

void JourneyHandsOnKeysTest::keysActOnce()
{
    QFETCH(bool, busy);
    BELLWICK_REQUIRE_SOUND_SERVER();
    OperatorSession session;
    QVERIFY2(session.start(), qPrintable(session.error()));
    TestSink sink(kSinkLabel);
    QVERIFY(sink.isValid());
    QVERIFY2(startOnBed(session, kSinkLabel), qPrintable(session.error() + session.lastWords()));
    const QRect main = session.mainRect();
    const QString folder = sessionOneFolder(session);
    QVERIFY2(!folder.isEmpty(), "the sample library's \"Session 1\" folder is not on disk");
    const QString intro = QDir(folder).filePath(QStringLiteral("intro.wav"));
    QVERIFY(QFile::exists(intro));

    std::unique_ptr<CpuLoad> load;
    if (busy)
        load = std::make_unique<CpuLoad>();
    int holds = 0;
    int once = 0;
    QStringList failures;
    // Each failure is shown with what the application said and did from the check's first key on: the
    // journey goes on, and by its end the log's last lines are about other keys.
    qint64 mark = session.appLogMark();
    const auto fail = [&](const QString &failure) {
        failures << failure;
        const QString meanwhile = session.appLogSince(mark);
        qInfo().noquote() << failure + QStringLiteral("\nthe application's log meanwhile:\n") +
                                 (meanwhile.isEmpty() ? QStringLiteral("(nothing)") : meanwhile) +
                                 QStringLiteral("\nits streams now: ") + session.appStreams();
    };
    const auto judge = [&](const QString &what, bool actedOnce, const QString &heard) {
        ++holds;
        if (actedOnce)
            ++once;
        else
            fail(what + QStringLiteral(": ") + heard);
        const QString verdict = QStringLiteral("%1: %2 (%3)").arg(what, actedOnce ? "once" : "NOT ONCE", heard);
        session.desktop().note(verdict);
        qInfo().noquote() << verdict;
        mark = session.appLogMark();
    };

    // Space on "bed.wav" (8 s): Return starts it from the top, a held Space pauses once, another held
    // Space resumes once.
    for (int cycle = 0; cycle < 5; ++cycle) {
        mark = session.appLogMark();
        session.key(QStringLiteral("Return"));
        QString heard;
        judge(QStringLiteral("space hold %1, pausing").arg(2 * cycle + 1),
              spaceHoldPauses(session, sink, 2 * cycle, heard), heard);
        judge(QStringLiteral("space hold %1, resuming").arg(2 * cycle + 2),
              spaceHoldResumes(session, sink, 2 * cycle + 1, heard), heard);
        // The next cycle's Return starts the clip from a pause that has been heard.
        if (!escapePauses(session, sink, heard))
            fail(QStringLiteral("Escape after space hold %1 did not pause: %2").arg(2 * cycle + 2).arg(heard));
    }

    // Return on "intro.wav" (3 s): each hold plays it once from the top.
    QVERIFY2(session.clickText(QStringLiteral("intro.wav"), regions::table(main)), qPrintable(session.lastWords()));
    QVERIFY2(session.waitForText(kIntroLength, 10000, regions::inspector(main)), qPrintable(session.lastWords()));
    for (int hold = 0; hold < 5; ++hold) {
        QString heard;
        judge(QStringLiteral("return hold %1").arg(hold + 1), returnHoldPlaysOnce(session, sink, hold, 3.0, heard),
              heard);
    }

    // Delete asks once; the confirmation closed with Return (its default is Cancel) keeps the file, and
    // the next Return plays at once.
    holdKey(session, QStringLiteral("Delete"), holdLength(3));
    QVERIFY2(session.waitForText(QStringLiteral("Forget"), 10000), qPrintable(session.lastWords()));
    const QString confirmation = session.focusedOtherWindow(10000);
    QVERIFY2(!confirmation.isEmpty(), "the removal confirmation is shown without the keyboard");
    session.shot(QStringLiteral("hands-on-keys-removal"));
    session.key(QStringLiteral("Return"));
    QVERIFY2(waitUntil([&] { return !session.desktop().isVisible(confirmation); }, 10000),
             "Return did not close the removal confirmation");
    // A second confirmation (a repeat that asked again) would show now, and take the next Return.
    QVERIFY2(!session.findText(QStringLiteral("Forget")),
             qPrintable("a second removal confirmation is open: " + session.lastWords()));
    QVERIFY(QFile::exists(intro));
    {
        QString heard;
        judge(QStringLiteral("delete hold, then Return"), returnPlays(session, sink, heard), heard);
    }

    qInfo("%s: %d of %d holds acted once", busy ? "busy" : "idle", once, holds);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
}

void JourneyHandsOnKeysTest::tabTitleEditAndDialogs()
{
    BELLWICK_REQUIRE_SOUND_SERVER();
    OperatorSession session;
    QVERIFY2(session.start(), qPrintable(session.error()));
    TestSink sink(kSinkLabel);
    QVERIFY(sink.isValid());
    QVERIFY2(startOnBed(session, kSinkLabel), qPrintable(session.error() + session.lastWords()));
    const QRect main = session.mainRect();
    const QString folder = sessionOneFolder(session);
    QVERIFY2(!folder.isEmpty(), "the sample library's \"Session 1\" folder is not on disk");
    QVERIFY2(session.clickText(QStringLiteral("intro.wav"), regions::table(main)), qPrintable(session.lastWords()));
    QVERIFY2(session.waitForText(kIntroLength, 10000, regions::inspector(main)), qPrintable(session.lastWords()));

    // Tab round the window and back: the selection stays on "intro.wav", which Return plays.
    for (int tab = 0; tab < 12; ++tab)
        session.key(QStringLiteral("Tab"));
    session.shot(QStringLiteral("hands-on-keys-tabbed"));
    // Walking the table's cells would have wrapped onto "bed.wav" by now.
    QVERIFY2(session.waitForText(kIntroLength, 5000, regions::inspector(main)),
             qPrintable("Tab moved the selection: " + session.lastWords()));
    for (int tab = 0; tab < 12; ++tab)
        session.key(QStringLiteral("shift+Tab"));
    QVERIFY2(session.waitForText(kIntroLength, 5000, regions::inspector(main)), qPrintable(session.lastWords()));
    {
        QString heard;
        QVERIFY2(returnHoldPlaysOnce(session, sink, 0, 3.0, heard), qPrintable("Return after Tab: " + heard));
    }

    // A title edit ended by a click on another row leaves the keys with the table: Down moves on.
    // The selected row reads poorly; "intro.wav" is the row under "bed.wav" (rows are 44 points high).
    const std::optional<QRect> bedRow = session.findText(QStringLiteral("bed.wav"), regions::table(main));
    QVERIFY2(bedRow, qPrintable(session.lastWords()));
    // The title field replaces the title in the inspector: the typing waits for it (typed into the
    // table, it would move the selection).
    const QRect titleArea(regions::inspector(main).topLeft(), QSize(main.width() / 4, 120));
    const QImage before = session.shot().copy(titleArea);
    session.desktop().run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("ctrl")});
    session.desktop().click(bedRow->center() + QPoint(0, 44));
    session.desktop().run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("ctrl")});
    QVERIFY2(waitUntil([&] { return session.shot().copy(titleArea) != before; }, 10000),
             "Ctrl-click on \"intro.wav\" did not show the title field");
    session.type(QStringLiteral("Closing"));
    QVERIFY2(
        waitUntil([&] { return sidecarTitle(folder, QStringLiteral("intro.wav")) == QLatin1String("Closing"); }, 10000),
        "the typed title did not reach the sidecar");
    QVERIFY2(session.clickText(QStringLiteral("bed.wav"), regions::table(main)), qPrintable(session.lastWords()));
    QVERIFY2(session.waitForText(kBedLength, 10000, regions::inspector(main)), qPrintable(session.lastWords()));
    session.key(QStringLiteral("Down"));
    QVERIFY2(session.waitForText(kIntroLength, 5000, regions::inspector(main)),
             qPrintable("Down after the title edit did not move the selection: " + session.lastWords()));
    session.shot(QStringLiteral("hands-on-keys-after-edit"));
    QCOMPARE(sidecarTitle(folder, QStringLiteral("intro.wav")), QStringLiteral("Closing"));

    // The folder chooser closed with Return on a typed path, then the first Return in the main window
    // plays at once.
    const QString extra = QDir(session.home()).filePath(QStringLiteral("Extra"));
    QVERIFY(writeToneFolder(extra, {QStringLiteral("extra.wav")}));
    session.key(QStringLiteral("alt+f"));
    QVERIFY2(session.waitForText(QStringLiteral("Add Media Root"), 10000, QRect(main.topLeft(), QSize(500, 300))),
             qPrintable(session.lastWords()));
    QVERIFY(session.clickText(QStringLiteral("Add Media Root"), QRect(main.topLeft(), QSize(500, 300))));
    const QString chooser = session.desktop().waitForWindow(QStringLiteral("^Choose the show folder"), 15000);
    QVERIFY2(!chooser.isEmpty(), "the folder chooser did not open");
    session.desktop().activate(chooser);
    session.type(extra);
    session.key(QStringLiteral("Return"));
    // The first Return may only close the path completer's list; a second accepts.
    if (!waitUntil([&] { return !session.desktop().isVisible(chooser); }, 3000))
        session.key(QStringLiteral("Return"));
    QVERIFY(waitUntil([&] { return !session.desktop().isVisible(chooser); }, 10000));
    QVERIFY2(session.waitForText(QStringLiteral("Extra"), 10000, regions::sidebar(main)),
             qPrintable(session.lastWords()));
    {
        QString heard;
        QVERIFY2(returnPlays(session, sink, heard), qPrintable("Return after the folder chooser: " + heard));
    }
}

QTEST_MAIN(JourneyHandsOnKeysTest)
#include "JourneyHandsOnKeysTest.moc"
