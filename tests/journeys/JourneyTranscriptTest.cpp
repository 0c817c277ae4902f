// Reading along: a clip whose transcript a previous run cached beside it opens from the inspector's
// transcript row; the words read well on the dark window; while the clip plays the spoken word's highlight
// moves on through the text, and with Follow on (which the button shows) the calls below the window's
// edge scroll into view as they are spoken. A clip without a transcript says readably why none can be made.

#include "harness/JourneyFiles.h"
#include "harness/MainWindowRegions.h"
#include "harness/OperatorSession.h"
#include "support/PulseHelpers.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>

// This journey's own output device: a word no other journey's sink holds.
const QString kSinkLabel = QStringLiteral("readalong");

class JourneyTranscriptTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readAlongWithPlayback();
};

namespace
{

const QString kPlaylist = QStringLiteral("Tech Rehearsal");
const QString kReading = QStringLiteral("tech-calls.wav");
const QString kOther = QStringLiteral("interval.wav");
constexpr double kReadingSeconds = 30;
// A recording of the cue calls: the stage manager and the operator answer each other one word at a time,
// so each word is a paragraph of its own and the text runs below the window within seconds.
const QStringList kWords = {
    QStringLiteral("Standby"),     QStringLiteral("Standing"), QStringLiteral("Lights"),   QStringLiteral("Ready"),
    QStringLiteral("Curtain"),     QStringLiteral("Rising"),   QStringLiteral("Music"),    QStringLiteral("Fading"),
    QStringLiteral("Blackout"),    QStringLiteral("Cleared"),  QStringLiteral("Applause"), QStringLiteral("Warming"),
    QStringLiteral("Houselights"), QStringLiteral("Brighter"), QStringLiteral("Interval"), QStringLiteral("Twenty"),
    QStringLiteral("Places"),      QStringLiteral("Everyone"), QStringLiteral("Overture"), QStringLiteral("Starting"),
};
// The calls run through the whole recording: on a busy machine a screenshot and its reading take
// seconds, and a highlight looked for after the last call has nothing left to move to.
const qint64 kWordMs = qint64(kReadingSeconds * 1000) / kWords.size();
// The text size the operator chose in an earlier run, large for a dark room.
constexpr int kTextSize = 30;

// The transcript the transcription service returned for the recording, stamped with the file it was made
// from, where the application keeps it: in the hidden folder beside the recording.
bool cacheTranscript(const QString &recording)
{
    const QFileInfo file(recording);
    QJsonArray words;
    for (qsizetype i = 0; i < kWords.size(); ++i) {
        words.append(QJsonObject{{QStringLiteral("text"), kWords[i]},
                                 {QStringLiteral("start"), i * kWordMs},
                                 {QStringLiteral("end"), (i + 1) * kWordMs},
                                 {QStringLiteral("confidence"), 0.97},
                                 {QStringLiteral("speaker"), i % 2 == 0 ? QStringLiteral("A") : QStringLiteral("B")}});
    }
    const QJsonObject document{
        {QStringLiteral("id"), QStringLiteral("tr_tech_rehearsal_calls")},
        {QStringLiteral("status"), QStringLiteral("completed")},
        {QStringLiteral("text"), kWords.join(QLatin1Char(' '))},
        {QStringLiteral("words"), words},
        {QStringLiteral("audio_duration"), kReadingSeconds},
        {QStringLiteral("speech_model_used"), QStringLiteral("universal")},
        {QStringLiteral("sourceFilename"), file.fileName()},
        {QStringLiteral("sourceSize"), file.size()},
        {QStringLiteral("sourceModified"), double(file.lastModified().toMSecsSinceEpoch()) / 1000.0},
    };
    return writeJsonFile(
        QDir(file.absolutePath())
            .filePath(QStringLiteral(".quillrun-transcripts/") + file.fileName() + QStringLiteral(".json")),
        document);
}

// The box around the pixels tinted by the spoken word's green highlight inside the region; empty when
// nothing is highlighted. The highlight is a translucent green over the dark window: green stands well
// above red and blue there, which neither the text nor the window's greys do.
QRect highlightBox(const QImage &shot, const QRect &region)
{
    QRect box;
    const QRect area = region.intersected(shot.rect());
    int tinted = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.green() - std::max(c.red(), c.blue()) > 20) {
                box |= QRect(x, y, 1, 1);
                ++tinted;
            }
        }
    }
    // A stray pixel of an icon is no highlight.
    return tinted >= 40 ? box : QRect();
}

// Which of the transcript's words a word read on screen is, -1 when none.
int transcriptWord(const ScreenWord &word)
{
    QString text = word.text;
    text.remove(QRegularExpression(QStringLiteral("[^\\p{L}]")));
    for (qsizetype i = 0; i < kWords.size(); ++i) {
        if (text.compare(kWords[i], Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

// Which of the transcript's words OCR reads inside the highlight, -1 when it reads none of them.
int wordUnder(const QImage &shot, const QRect &region, const QRect &highlight)
{
    for (const OcrPass pass : {OcrPass::Plain, OcrPass::Ink}) {
        for (const ScreenWord &word : readScreenWords(shot, highlight.adjusted(-12, -8, 12, 8) & region, pass)) {
            if (!highlight.adjusted(-3, -3, 3, 3).contains(word.box.center()))
                continue;
            if (const int index = transcriptWord(word); index >= 0)
                return index;
        }
    }
    return -1;
}

// The latest of the transcript's words that OCR reads in the region, -1 when it reads none.
int lastWordShown(const QImage &shot, const QRect &region)
{
    int last = -1;
    for (const ScreenWord &word : readScreenWords(shot, region, OcrPass::Plain))
        last = std::max(last, transcriptWord(word));
    return last;
}

// Whether box b comes after box a in reading order: on a lower line, or further right on the same line.
bool readsAfter(const QRect &a, const QRect &b)
{
    const int lineTolerance = a.height() / 2;
    if (b.center().y() > a.center().y() + lineTolerance)
        return true;
    return std::abs(b.center().y() - a.center().y()) <= lineTolerance && b.center().x() > a.center().x();
}

// The transcript row is below the clip's settings: the operator scrolls the inspector down to it. Where
// the row is shown, or nothing when it never was.
std::optional<QRect> scrollToTranscriptRow(OperatorSession &session, const QString &title)
{
    const QRect inspector = regions::inspector(session.mainRect());
    for (int attempt = 0; attempt < 2; ++attempt) {
        session.desktop().wheel(inspector.center(), false, 10);
        if (const std::optional<QRect> row = session.waitForText(title, attempt == 0 ? 5000 : 10000, inspector))
            return row;
    }
    return std::nullopt;
}

} // namespace

void JourneyTranscriptTest::readAlongWithPlayback()
{
    BELLWICK_REQUIRE_SOUND_SERVER();
    OperatorSession session;
    QVERIFY2(session.start(), qPrintable(session.error()));
    TestSink sink(kSinkLabel);
    QVERIFY(sink.isValid());
    // The operator chose this journey's device as the show's output in an earlier run.
    session.presetSetting(QStringLiteral("outputDeviceUID"), sink.name());
    session.presetSetting(QStringLiteral("transcriptFontSize"), kTextSize);

    const QString root = QDir(session.home()).filePath(QStringLiteral("Shows/") + kPlaylist);
    QVERIFY(writeToneFolder(root, {kReading}, kReadingSeconds));
    QVERIFY(writeToneFolder(root, {kOther}, 3));
    QVERIFY(cacheTranscript(QDir(root).filePath(kReading)));
    QVERIFY(seedSavedRoots(session, {root}));
    QVERIFY2(session.launch(), qPrintable(session.error()));
    const QRect main = session.mainRect();

    QVERIFY2(session.waitForText(kPlaylist, 20000, regions::sidebar(main)), qPrintable(session.lastWords()));
    session.clickText(kPlaylist, regions::sidebar(main));
    const bool listed = bool(session.waitForText(kReading, 15000, regions::table(main)));
    session.shot(QStringLiteral("playlist"));
    QVERIFY2(listed, qPrintable(session.lastWords()));
    session.clickText(kReading, regions::table(main));
    // The inspector's row says the cached transcript was found and belongs to this recording.
    const std::optional<QRect> row = scrollToTranscriptRow(session, QStringLiteral("Open Transcript"));
    QVERIFY2(row, qPrintable(session.lastWords()));
    ReadabilityReport rowReport(QStringLiteral("inspector, transcript row"));
    rowReport.check(QStringLiteral("Open Transcript"), session.lastShot(), *row);
    qInfo().noquote() << rowReport.summary();
    QVERIFY2(rowReport.passed(), qPrintable(rowReport.summary()));
    session.desktop().click(row->center());
    const QString transcript = session.desktop().waitForWindow(QStringLiteral("^Transcript$"), 15000);
    QVERIFY2(!transcript.isEmpty(), "the transcript row opened no window");
    // Over the right part of the main window, where the operator keeps it beside the clip list.
    session.desktop().moveAndResize(transcript, QRect(620, 140, 860, 720));
    waitUntil([&] { return session.desktop().geometry(transcript).size() == QSize(860, 720); }, 10000);
    session.desktop().activate(transcript);
    const QRect window = session.desktop().geometry(transcript);
    // The transcript text lies between the search row and the footer.
    const QRect text(window.x(), window.y() + 130, window.width(), window.height() - 130 - 58);

    QVERIFY2(session.waitForText(kWords[0], 15000, text), qPrintable(session.lastWords()));
    const ReadabilityReport words =
        session.readability(QStringLiteral("transcript window"), {kWords[0], kWords[1], kWords[2], kWords[3]}, text);
    QVERIFY2(words.passed(), qPrintable(words.summary()));
    QVERIFY2(highlightBox(session.lastShot(), text).isEmpty(), "a word is highlighted before anything plays");
    // The calls further on are below the window's edge.
    const int lastShown = lastWordShown(session.lastShot(), text);
    QVERIFY2(lastShown >= 3 && lastShown + 2 < kWords.size(), qPrintable(session.lastWords()));
    // The operator asks the reader to keep the spoken word in view.
    const QRect searchRow(window.x() + window.width() / 2, window.y() + 50, window.width() / 2, 90);
    const std::optional<QRect> follow = session.findText(QStringLiteral("Follow"), searchRow);
    QVERIFY2(follow, qPrintable(session.lastWords()));
    session.desktop().click(follow->center());
    // The button shows that it is on: filled with the accent colour, its label readable on it.
    const bool followShown = waitUntil(
        [&] { return measureTextContrast(session.shot(QStringLiteral("follow-on")), *follow).onAccent; }, 5000);
    ReadabilityReport followOn(QStringLiteral("transcript window, Follow on"));
    followOn.check(QStringLiteral("Follow"), session.lastShot(), *follow);
    qInfo().noquote() << followOn.summary();
    QVERIFY2(followShown, "the Follow button looks the same on as off");
    QVERIFY2(followOn.passed(), qPrintable(followOn.summary()));

    // GO from the main window, as in the show: the selected clip plays.
    session.desktop().activate(session.mainWindow());
    session.clickText(kReading, regions::table(main));
    SinkRecorder recorder;
    QVERIFY(recorder.start(sink.name()));
    session.key(QStringLiteral("Return"));
    QVERIFY2(recorder.waitForSound(0.3), "Return played nothing on the output");
    session.desktop().activate(transcript);

    // The spoken word is highlighted, and the highlight moves on by itself as the clip plays.
    QRect early;
    QVERIFY2(waitUntil([&] { return !(early = highlightBox(session.shot(), text)).isEmpty(); }, 10000),
             "no word is highlighted while the clip plays");
    const QImage earlyShot = session.shot(QStringLiteral("transcript-early"));
    early = highlightBox(earlyShot, text);
    QVERIFY(!early.isEmpty());
    QRect later;
    const bool moved = waitUntil(
        [&] {
            later = highlightBox(session.shot(), text);
            return !later.isEmpty() && !later.intersects(early) && readsAfter(early, later);
        },
        12000, 500);
    const QImage laterShot = session.shot(QStringLiteral("transcript-later"));
    QVERIFY2(moved, qPrintable(QStringLiteral("the highlight stayed at %1,%2 (now %3,%4)")
                                   .arg(early.x())
                                   .arg(early.y())
                                   .arg(later.x())
                                   .arg(later.y())));
    const int earlyWord = wordUnder(earlyShot, text, early);
    const int laterWord = wordUnder(laterShot, text, highlightBox(laterShot, text));
    qInfo().noquote() << QStringLiteral("highlighted: '%1' then '%2'")
                             .arg(earlyWord >= 0 ? kWords[earlyWord] : QStringLiteral("?"),
                                  laterWord >= 0 ? kWords[laterWord] : QStringLiteral("?"));
    if (earlyWord >= 0 && laterWord >= 0)
        QVERIFY2(laterWord > earlyWord, "the highlight went back to an earlier word");
    // The reader's own transport follows as well: its button offers to pause the clip.
    const QRect footer(window.x(), window.bottom() - 60, window.width(), 60);
    QVERIFY2(session.findInLastShot(QStringLiteral("Pause"), footer), qPrintable(session.lastWords()));
    // The highlighted word reads as well as the others.
    ReadabilityReport spoken(QStringLiteral("transcript window, spoken word"));
    spoken.check(laterWord >= 0 ? kWords[laterWord] : QStringLiteral("the highlighted word"), laterShot,
                 highlightBox(laterShot, text));
    qInfo().noquote() << spoken.summary();
    QVERIFY2(spoken.passed(), qPrintable(spoken.summary()));

    // Following: the calls below the edge come into view with the highlight on them as they are spoken.
    int followed = -1;
    const bool inView = waitUntil(
        [&] {
            const QImage now = session.shot();
            const QRect spoken = highlightBox(now, text);
            followed = spoken.isEmpty() ? -1 : wordUnder(now, text, spoken);
            return followed > lastShown + 1;
        },
        20000, 300);
    session.shot(QStringLiteral("transcript-followed"));
    QVERIFY2(inView, qPrintable(QStringLiteral("'%1' was the last call shown; the highlight is on '%2'")
                                    .arg(kWords[lastShown], followed >= 0 ? kWords[followed] : QStringLiteral("?"))));
    recorder.stop();

    // A clip without a transcript: preparing one says, readably, that this computer cannot.
    session.desktop().activate(session.mainWindow());
    session.key(QStringLiteral("ctrl+period"));
    session.clickText(kOther, regions::table(main));
    // The row's title changes with the clip: no transcript is cached for this one.
    std::optional<QRect> otherRow;
    QVERIFY2(waitUntil(
                 [&] {
                     const QList<ScreenWord> shown = readScreenWords(session.shot(), regions::inspector(main));
                     otherRow = findPhrase(shown, QStringLiteral("Transcript"));
                     return otherRow && !findPhrase(shown, QStringLiteral("Open Transcript"));
                 },
                 10000, 300),
             qPrintable(session.lastWords()));
    session.desktop().click(otherRow->center());
    session.desktop().activate(transcript);
    const std::optional<QRect> prepare = session.waitForText(QStringLiteral("Prepare Transcript"), 10000, window);
    QVERIFY2(prepare, qPrintable(session.lastWords()));
    session.desktop().click(prepare->center());
    const QString notSetUp = QStringLiteral("Transcription is not set up on this computer.");
    QVERIFY2(session.waitForText(notSetUp, 15000, window), qPrintable(session.lastWords()));
    const ReadabilityReport error =
        session.readability(QStringLiteral("transcript window, not set up"),
                            {notSetUp, QStringLiteral("Read along with your recording")}, window);
    QVERIFY2(error.passed(), qPrintable(error.summary()));

    session.desktop().activate(session.mainWindow());
    session.key(QStringLiteral("ctrl+q"));
    QVERIFY2(session.waitForExit(15000), "Ctrl+Q did not quit");
}

QTEST_MAIN(JourneyTranscriptTest)
#include "JourneyTranscriptTest.moc"
