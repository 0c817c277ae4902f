// Every text an operator reads in a dark room, reached the way an operator reaches it: the search field
// with what was typed into it, the transport and the playing row while a clip plays, the clip's context
// menu, the menu bar's menus with their unavailable commands, the removal confirmation (cancelled, so the
// file stays), the settings window, and the main window at the largest user interface size. Each must
// read at 4.5:1 on its own background, the selection included.

#include "harness/JourneyFiles.h"
#include "harness/MainWindowRegions.h"
#include "harness/OperatorSession.h"
#include "harness/ReadableScreen.h"
#include "support/PulseHelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>

#include <memory>

namespace
{

const QString kShow = QStringLiteral("Harbour Lights");
// The clips' titles as the playlist names them, in its order.
const QString kOverture = QStringLiteral("Harbour Overture");
const QString kStorm = QStringLiteral("Storm at Sea");
const QString kWaltz = QStringLiteral("Last Waltz");
const QStringList kTitles{kOverture, kStorm, kWaltz};
const QString kWaltzFile = QStringLiteral("waltz.wav");
const QString kMenuRemove = QStringLiteral("Forget or Delete");

// Long enough that the transport is read while the clip plays, however long each look at the screen
// takes on a busy machine; its length as the transport shows it.
constexpr double kClipSeconds = 40.0;
const QString kClipLength = QStringLiteral("0:40");
// A look at the screen (a shot and its reading) takes seconds on a busy machine: a wait for what an
// action brings leaves room for several looks.
constexpr int kShownMs = 60000;

// This journey's own output device: a word no other journey's sink holds.
const QString kSinkLabel = QStringLiteral("readsweep");

QJsonObject titled(const QString &id, const QString &file, const QString &title, const QString &folder)
{
    QJsonObject entry = sidecarEntry(id, file, QDir(folder).filePath(file), kClipSeconds);
    entry.insert(QStringLiteral("title"), title);
    return entry;
}

// A clip the operator paused earlier: it resumes from its saved position.
QJsonObject withResumePoint(QJsonObject entry)
{
    entry.insert(QStringLiteral("pausePositionSeconds"), 2.5);
    return entry;
}

// The list header above the table: scope picker, search field, sort picker, clip count.
QRect listHeader(const QRect &main)
{
    return QRect(main.x() + main.width() / 5, main.y() + 60, main.width() * 4 / 5, 90);
}

// The table's rows at the normal size (three rows and the column titles).
QRect tableRows(const QRect &main)
{
    const QRect table = regions::table(main);
    return QRect(table.x(), table.y(), table.width(), 200);
}

// Where the table shows each clip title, on a new screenshot; a selected row's title is read on its accent.
QHash<QString, QRect> titlesShown(OperatorSession &session, const QRect &region)
{
    session.shot();
    const QList<ScreenWord> words =
        readScreenWords(session.lastShot(), region, OcrPass::Plain) + readAccentBands(session.lastShot(), region);
    QHash<QString, QRect> shown;
    for (const QString &title : kTitles) {
        if (const std::optional<QRect> box = findPhrase(words, title))
            shown.insert(title, *box);
    }
    return shown;
}

// How many pixels of a colour (within a small tolerance) the screenshot has in the area.
int pixelsOf(const QImage &image, const QRect &area, const QColor &colour)
{
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            count += qAbs(pixel.red() - colour.red()) + qAbs(pixel.green() - colour.green()) +
                         qAbs(pixel.blue() - colour.blue()) <
                     60;
        }
    }
    return count;
}

// The status symbol left of a clip title in the table.
QRect statusSymbolArea(const QRect &title, double scale)
{
    const int width = qRound(40 * scale);
    return QRect(title.left() - width, title.top() - 6, width, title.height() + 12);
}

const QColor kGreen(48, 209, 88);
const QColor kYellow(255, 214, 10);

QStringList titlesIn(const QHash<QString, QRect> &shown)
{
    QStringList titles;
    for (const QString &title : kTitles) {
        if (shown.contains(title))
            titles << title;
    }
    return titles;
}

} // namespace

class JourneyReadabilityTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void searchFieldShowsTypedTextAndMatch();
    void transportAndPlayingRowWhilePlaying();
    void rowStatesAndInspector();
    void clipContextMenu();
    void menuBarMenus_data();
    void menuBarMenus();
    void removalConfirmationCancelled();
    void settingsWindow();
    void mainWindowAtLargestSize();
    void emptyScreen_data();
    void emptyScreen();
    void cleanup();
    void cleanupTestCase();

private:
    bool showMainWindow();
    // The playing clip selected, then paused, beside a clip with a saved position; then the inspector.
    void checkRowStatesAndInspector(const QString &size, double scale);

    std::unique_ptr<TestSink> m_sink;
    OperatorSession m_session;
    QString m_folder;
    QRect m_main;
    QRect m_titleAtNormalSize; // one clip title's box at the normal size, to compare with the largest
    QHash<QString, QRect> m_settingsBoxes;
};

bool JourneyReadabilityTest::showMainWindow()
{
    m_session.desktop().activate(m_session.mainWindow());
    return m_session.desktop().activeWindow() == m_session.mainWindow();
}

void JourneyReadabilityTest::initTestCase()
{
    BELLWICK_REQUIRE_SOUND_SERVER();
    QVERIFY2(m_session.start(), qPrintable(m_session.error()));
    m_sink = std::make_unique<TestSink>(kSinkLabel);
    QVERIFY(m_sink->isValid());
    // The system's default output is the journey's own device, so what plays is heard by no other journey.
    m_session.setAppEnvironment(QStringLiteral("PULSE_SINK"), m_sink->name());

    m_folder = QDir(m_session.home()).filePath(QStringLiteral("Shows/") + kShow);
    QVERIFY(writeToneFolder(m_folder, {QStringLiteral("overture.wav"), QStringLiteral("storm.wav"), kWaltzFile},
                            kClipSeconds));
    const QJsonArray items{
        titled(QStringLiteral("0EAD0000-0000-4000-8000-000000000001"), QStringLiteral("overture.wav"), kOverture,
               m_folder),
        withResumePoint(titled(QStringLiteral("0EAD0000-0000-4000-8000-000000000002"), QStringLiteral("storm.wav"),
                               kStorm, m_folder)),
        titled(QStringLiteral("0EAD0000-0000-4000-8000-000000000003"), kWaltzFile, kWaltz, m_folder)};
    QVERIFY(writeJsonFile(QDir(m_folder).filePath(QStringLiteral(".quillrun.json")),
                          QJsonObject{{QStringLiteral("schemaVersion"), 1}, {QStringLiteral("items"), items}}));
    QVERIFY(seedSavedRoots(m_session, {m_folder}));

    QVERIFY2(m_session.launch(), qPrintable(m_session.error()));
    m_main = m_session.mainRect();
    QVERIFY2(m_session.waitForText(kShow, kShownMs, regions::sidebar(m_main)), qPrintable(m_session.lastWords()));
    m_session.clickText(kShow, regions::sidebar(m_main));
    const ScreenCheck table =
        readWhenShown(m_session, QStringLiteral("playlist"), kTitles, tableRows(m_main), kShownMs);
    QVERIFY2(table.report.passed(), qPrintable(table.report.summary()));
    m_titleAtNormalSize = table.boxes.value(kOverture);
}

void JourneyReadabilityTest::searchFieldShowsTypedTextAndMatch()
{
    QVERIFY(showMainWindow());
    // The empty field says what it searches; the pickers beside it say what the table lists and how.
    const QString prompt = QStringLiteral("Search titles, notes and tags");
    const ScreenCheck header = readWhenShown(m_session, QStringLiteral("list header"),
                                             {prompt, QStringLiteral("playlist"), QStringLiteral("Manual order")},
                                             listHeader(m_main), kShownMs);
    QVERIFY2(header.shows(prompt), qPrintable(header.report.summary()));
    m_session.desktop().click(header.boxes.value(prompt).center());
    QVERIFY2(header.report.passed(), qPrintable(header.report.summary()));
    m_session.type(QStringLiteral("storm"));
    // Only the matching clip is left in the table.
    QStringList shown;
    waitUntil([&] { return (shown = titlesIn(titlesShown(m_session, tableRows(m_main)))) == QStringList{kStorm}; },
              10000, 300);
    QCOMPARE(shown, QStringList{kStorm});
    const ScreenCheck typed = readWhenShown(m_session, QStringLiteral("search field with typed text"),
                                            {QStringLiteral("storm")}, listHeader(m_main), kShownMs);
    QVERIFY2(typed.report.passed(), qPrintable(typed.report.summary()));
    const ScreenCheck match =
        readWhenShown(m_session, QStringLiteral("table filtered by the search"), {kStorm}, tableRows(m_main), kShownMs);
    QVERIFY2(match.report.passed(), qPrintable(match.report.summary()));

    // The typed text taken back: the whole playlist again.
    m_session.key(QStringLiteral("ctrl+a"));
    m_session.key(QStringLiteral("BackSpace"));
    QVERIFY2(
        waitUntil([&] { return (shown = titlesIn(titlesShown(m_session, tableRows(m_main)))) == kTitles; }, 10000, 300),
        qPrintable(shown.join(QStringLiteral(", "))));
}

void JourneyReadabilityTest::transportAndPlayingRowWhilePlaying()
{
    QVERIFY(showMainWindow());
    const QRect overture = titlesShown(m_session, tableRows(m_main)).value(kOverture);
    QVERIFY(!overture.isEmpty());
    m_session.desktop().click(overture.center());
    m_session.key(QStringLiteral("Return"));
    // The name and the three times (elapsed, remaining, length) on one screenshot, once the elapsed time
    // has moved on from zero.
    const QRect transport = regions::transport(m_main);
    const QRegularExpression elapsed(QStringLiteral("^0:(0[1-9]|[1-3][0-9])$"));
    const QRegularExpression remaining(QStringLiteral("^[-~\\x{2212}\\x{2013}\\x{2014}]0:[0-3][0-9]/?$"));
    QList<ScreenWord> words;
    auto wordMatching = [&words](const QRegularExpression &pattern) -> const ScreenWord * {
        for (const ScreenWord &word : words) {
            if (pattern.match(word.text).hasMatch())
                return &word;
        }
        return nullptr;
    };
    const bool playing = waitUntil(
        [&] {
            m_session.shot(QStringLiteral("transport-while-playing"));
            words = readScreenWords(m_session.lastShot(), transport, OcrPass::Plain);
            return findPhrase(words, kOverture) && wordMatching(elapsed) && wordMatching(remaining);
        },
        kShownMs, 300);
    m_session.key(QStringLiteral("ctrl+period"));
    QVERIFY2(playing, qPrintable(QStringLiteral("the transport shows: ") + describeWords(words)));
    ReadabilityReport labels(QStringLiteral("transport while playing"));
    labels.check(kOverture, m_session.lastShot(), *findPhrase(words, kOverture));
    for (const QRegularExpression *pattern : {&elapsed, &remaining}) {
        const ScreenWord *word = wordMatching(*pattern);
        labels.check(word->text, m_session.lastShot(), word->box);
    }
    // The length, after the remaining time.
    const std::optional<QRect> length = findPhrase(words, kClipLength);
    QVERIFY2(length, qPrintable(describeWords(words)));
    labels.check(kClipLength, m_session.lastShot(), *length);
    // The playing clip's row is marked in the table; its title still reads on the mark.
    const QList<ScreenWord> rows = readScreenWords(m_session.lastShot(), tableRows(m_main), OcrPass::Plain) +
                                   readAccentBands(m_session.lastShot(), tableRows(m_main));
    const std::optional<QRect> row = findPhrase(rows, kOverture);
    if (row)
        labels.check(QStringLiteral("playing row ") + kOverture, m_session.lastShot(), *row);
    else
        labels.missing(QStringLiteral("playing row ") + kOverture);
    qInfo().noquote() << labels.summary();
    QVERIFY2(labels.passed(), qPrintable(labels.summary()));
}

void JourneyReadabilityTest::checkRowStatesAndInspector(const QString &size, double scale)
{
    QVERIFY(showMainWindow());
    const QRect rows = QRect(regions::table(m_main).topLeft(), QSize(regions::table(m_main).width(), 120 * scale + 80));
    const QRect overture = titlesShown(m_session, rows).value(kOverture);
    QVERIFY2(!overture.isEmpty(), qPrintable(m_session.lastWords()));
    m_session.desktop().click(overture.center());
    m_session.key(QStringLiteral("Return"));
    // Playing and selected: the title reads on the selection and its symbol is green there; the clip with a
    // saved position beside it shows its yellow symbol.
    QHash<QString, QRect> shown;
    const bool playing = waitUntil(
        [&] {
            shown = titlesShown(m_session, rows);
            return shown.contains(kOverture) && shown.contains(kStorm) &&
                   pixelsOf(m_session.lastShot(), statusSymbolArea(shown.value(kOverture), scale), kGreen) > 10;
        },
        kShownMs, 300);
    m_session.shot(QStringLiteral("rows-playing-selected-") + size);
    ReadabilityReport report(QStringLiteral("rows while playing, ") + size);
    for (const QString &title : {kOverture, kStorm}) {
        if (shown.contains(title))
            report.check(title, m_session.lastShot(), shown.value(title));
        else
            report.missing(title);
    }
    const QImage playingShot = m_session.lastShot();
    // Paused now: the filled pause symbol, which the saved position's outline is not. Return plays the
    // clip from the start again (it may have ended while the screen was read) and Space pauses it at once.
    m_session.key(QStringLiteral("Return"));
    m_session.key(QStringLiteral("space"));
    int pausedNow = 0, resumePoint = 0;
    const bool paused = waitUntil(
        [&] {
            shown = titlesShown(m_session, rows);
            pausedNow = pixelsOf(m_session.lastShot(), statusSymbolArea(shown.value(kOverture), scale), kYellow);
            resumePoint = pixelsOf(m_session.lastShot(), statusSymbolArea(shown.value(kStorm), scale), kYellow);
            return shown.contains(kOverture) && shown.contains(kStorm) && pausedNow > resumePoint * 5 / 4 &&
                   resumePoint > 5;
        },
        kShownMs, 300);
    m_session.shot(QStringLiteral("rows-paused-") + size);
    if (shown.contains(kOverture))
        report.check(QStringLiteral("paused ") + kOverture, m_session.lastShot(), shown.value(kOverture));
    m_session.key(QStringLiteral("ctrl+period"));
    qInfo().noquote() << report.summary();
    QVERIFY2(playing,
             qPrintable(QStringLiteral("no green playing symbol on the selected row; read: ") + m_session.lastWords()));
    QVERIFY2(pixelsOf(playingShot, statusSymbolArea(shown.value(kStorm), scale), kYellow) > 5,
             "the clip with a saved position shows no yellow symbol");
    QVERIFY2(
        paused,
        qPrintable(QStringLiteral("paused now %1 yellow pixels, saved position %2").arg(pausedNow).arg(resumePoint)));
    QVERIFY2(report.passed(), qPrintable(report.summary()));

    // The inspector of the selected clip, every section's heading.
    const ScreenCheck inspector =
        readWhenShown(m_session, QStringLiteral("inspector ") + size,
                      {QStringLiteral("CLIP DETAILS"), QStringLiteral("Title color"), QStringLiteral("At end"),
                       QStringLiteral("Stop"), QStringLiteral("Loop"), QStringLiteral("Next"),
                       QStringLiteral("Space fades to"), QStringLiteral("sec"), QStringLiteral("Clip volume")},
                      regions::inspector(m_main), kShownMs);
    QVERIFY2(inspector.report.passed(), qPrintable(inspector.report.summary()));
}

void JourneyReadabilityTest::rowStatesAndInspector()
{
    checkRowStatesAndInspector(QStringLiteral("at the normal size"), 1.0);
}

void JourneyReadabilityTest::clipContextMenu()
{
    QVERIFY(showMainWindow());
    const QRect row = titlesShown(m_session, tableRows(m_main)).value(kStorm);
    QVERIFY2(!row.isEmpty(), "the clip is not in the table");
    m_session.desktop().click(row.center(), 3);
    const ScreenCheck menu =
        readWhenShown(m_session, QStringLiteral("clip context menu"),
                      {QStringLiteral("Edit Clip"), QStringLiteral("Repeat Vaz (Reuse Audio)"),
                       QStringLiteral("Relink"), kMenuRemove, QStringLiteral("Show in File Manager")},
                      QRect(row.center() - QPoint(20, 20), QSize(420, 320)), kShownMs);
    m_session.key(QStringLiteral("Escape"));
    QVERIFY2(menu.report.passed(), qPrintable(menu.report.summary()));
}

void JourneyReadabilityTest::menuBarMenus_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QStringList>("texts");
    // Nothing was edited yet, so Undo and Redo cannot be used; nor can Check for Updates here. A command
    // that cannot be used now must still say what it is.
    QTest::newRow("Edit") << QStringLiteral("alt+e") << QStringList{QStringLiteral("Undo"), QStringLiteral("Redo")};
    QTest::newRow("Playback") << QStringLiteral("alt+p")
                              << QStringList{QStringLiteral("Stop Immediately"), QStringLiteral("Play"),
                                             QStringLiteral("Recue"), QStringLiteral("Previous"),
                                             QStringLiteral("Next")};
    QTest::newRow("View") << QStringLiteral("alt+v")
                          << QStringList{QStringLiteral("Increase UI Size"), QStringLiteral("Decrease UI Size")};
    QTest::newRow("Help") << QStringLiteral("alt+h") << QStringList{QStringLiteral("Check for Updates")};
}

void JourneyReadabilityTest::menuBarMenus()
{
    QFETCH(QString, keys);
    QFETCH(QStringList, texts);
    QVERIFY(showMainWindow());
    m_session.key(keys);
    const QRect below(m_main.topLeft() + QPoint(0, 20), QSize(600, 260));
    const ScreenCheck menu = readWhenShown(
        m_session, QStringLiteral("%1 menu").arg(QString::fromLatin1(QTest::currentDataTag())), texts, below, kShownMs);
    m_session.key(QStringLiteral("Escape"));
    QVERIFY2(menu.report.passed(), qPrintable(menu.report.summary()));
}

void JourneyReadabilityTest::removalConfirmationCancelled()
{
    QVERIFY(showMainWindow());
    const QString file = QDir(m_folder).filePath(kWaltzFile);
    // Asked for from the clip's context menu; the confirmation is a dialog over the main window.
    const QRect row = titlesShown(m_session, tableRows(m_main)).value(kWaltz);
    QVERIFY2(!row.isEmpty(), "the clip is not in the table");
    m_session.desktop().click(row.center(), 3);
    const ScreenCheck menu = readWhenShown(m_session, QStringLiteral("context menu of the last clip"), {kMenuRemove},
                                           QRect(row.center() - QPoint(20, 20), QSize(420, 320)), kShownMs);
    QVERIFY2(menu.shows(kMenuRemove), qPrintable(menu.report.summary()));
    m_session.desktop().click(menu.boxes.value(kMenuRemove).center());
    QString dialog = m_session.focusedOtherWindow(10000);
    QVERIFY2(!dialog.isEmpty(), "no confirmation opened");
    const ScreenCheck confirmation = readWhenShown(
        m_session, QStringLiteral("removal confirmation"),
        {QStringLiteral("Remove this media file?"), kWaltzFile, QStringLiteral("Forget removes the clip"),
         QStringLiteral("transcripts"), QStringLiteral("Cancel"), QStringLiteral("Forget"), QStringLiteral("Delete")},
        m_session.desktop().geometry(dialog), kShownMs);
    QVERIFY2(confirmation.shows(QStringLiteral("Cancel")), qPrintable(confirmation.report.summary()));
    m_session.desktop().click(confirmation.boxes.value(QStringLiteral("Cancel")).center());
    QVERIFY2(waitUntil([&] { return !m_session.desktop().isVisible(dialog); }, 10000), "Cancel left the dialog open");
    QVERIFY2(confirmation.report.passed(), qPrintable(confirmation.report.summary()));
    QVERIFY(QFileInfo::exists(file));

    // The same from the keyboard: Delete on the selected clip asks, Escape answers no.
    m_session.desktop().click(row.center());
    m_session.key(QStringLiteral("Delete"));
    dialog = m_session.focusedOtherWindow(10000);
    QVERIFY2(!dialog.isEmpty(), "Delete did not ask for confirmation");
    m_session.key(QStringLiteral("Escape"));
    QVERIFY2(waitUntil([&] { return !m_session.desktop().isVisible(dialog); }, 10000), "Escape left the dialog open");

    QVERIFY(QFileInfo::exists(file));
    QCOMPARE(titlesIn(titlesShown(m_session, tableRows(m_main))), kTitles);
    bool listed = false;
    for (const QJsonValue &item : sidecarItems(m_folder))
        listed = listed || item.toObject().value(QStringLiteral("filename")).toString() == kWaltzFile;
    QVERIFY2(listed, "the cancelled removal took the clip out of the playlist");
}

void JourneyReadabilityTest::settingsWindow()
{
    QVERIFY(showMainWindow());
    m_session.key(QStringLiteral("ctrl+comma"));
    const QString settings = m_session.desktop().waitForWindow(QStringLiteral("^Settings$"), 15000);
    QVERIFY2(!settings.isEmpty(), "Ctrl+Comma did not open the settings window");
    m_session.desktop().activate(settings);
    // Every section, top to bottom; the window is drawn over the main window, so only its own area is read.
    const ScreenCheck check = readWhenShown(
        m_session, QStringLiteral("settings window"),
        {QStringLiteral("Kestrel Hub"), QStringLiteral("Connect retreat playback history"),
         QStringLiteral("Import Connection Profile"), QStringLiteral("Kestrel Hub is not connected"),
         QStringLiteral("Choose a retreat above the playlist"), QStringLiteral("Playlist recovery"),
         QStringLiteral("Show Playlist Backups"), QStringLiteral("The previous 40 metadata versions"),
         QStringLiteral("Distribution"), QStringLiteral("In-House"), QStringLiteral("Version"),
         QStringLiteral("Check for Updates"), QStringLiteral("Appearance"), QStringLiteral("User interface size"),
         QStringLiteral("100%"), QStringLiteral("Transcript time markers"), QStringLiteral("Interval"),
         QStringLiteral("Seconds"), QStringLiteral("every five minutes")},
        m_session.desktop().geometry(settings), kShownMs);
    m_settingsBoxes = check.boxes;
    QVERIFY2(check.report.passed(), qPrintable(check.report.summary()));
}

void JourneyReadabilityTest::mainWindowAtLargestSize()
{
    // The operator makes everything as large as it goes in the settings: the slider's handle, then End.
    const QString settings = m_session.desktop().waitForWindow(QStringLiteral("^Settings$"), 5000);
    QVERIFY2(!settings.isEmpty(), "the settings window is not open");
    const QRect label = m_settingsBoxes.value(QStringLiteral("User interface size"));
    const QRect percent = m_settingsBoxes.value(QStringLiteral("100%"));
    QVERIFY2(!label.isEmpty() && !percent.isEmpty(), "the settings window's size slider was not found");
    m_session.desktop().activate(settings);
    // The handle sits at the slider's left end, just right of its label.
    m_session.desktop().click(QPoint(label.right() + 18, percent.center().y()));
    m_session.key(QStringLiteral("End"));
    const ScreenCheck largest =
        readWhenShown(m_session, QStringLiteral("settings at the largest size"), {QStringLiteral("200%")},
                      m_session.desktop().geometry(settings), kShownMs);
    QVERIFY2(largest.report.passed(), qPrintable(largest.report.summary()));

    QVERIFY(showMainWindow());
    const QRect table = regions::table(m_main);
    const ScreenCheck titles = readWhenShown(m_session, QStringLiteral("playlist at the largest size"), kTitles,
                                             QRect(table.x(), table.y(), table.width(), 400), kShownMs);
    QVERIFY2(titles.report.passed(), qPrintable(titles.report.summary()));
    // Whole titles, twice as large: a title cut short, or cut off at its row's edge, is smaller than that.
    const QRect title = titles.boxes.value(kOverture);
    const double wider = double(title.width()) / m_titleAtNormalSize.width();
    const double taller = double(title.height()) / m_titleAtNormalSize.height();
    QVERIFY2(wider > 1.7 && taller > 1.7,
             qPrintable(QStringLiteral("'%1' is %2×%3 px at the largest size and %4×%5 px at the normal size")
                            .arg(kOverture)
                            .arg(title.width())
                            .arg(title.height())
                            .arg(m_titleAtNormalSize.width())
                            .arg(m_titleAtNormalSize.height())));

    // The sidebar's texts grow too, and none is cut off at its edge.
    const ScreenCheck sidebar =
        readWhenShown(m_session, QStringLiteral("sidebar at the largest size"),
                      {QStringLiteral("MEDIA"), kShow, QStringLiteral("Drop media folders"), QStringLiteral("here")},
                      regions::sidebar(m_main), kShownMs);
    QVERIFY2(sidebar.report.passed(), qPrintable(sidebar.report.summary()));

    // The output picker and the list header keep their whole texts, and the table keeps Tags and Added in
    // view.
    const ScreenCheck header = readWhenShown(m_session, QStringLiteral("output header at the largest size"),
                                             {QStringLiteral("System Default")}, regions::header(m_main), kShownMs);
    QVERIFY2(header.report.passed(), qPrintable(header.report.summary()));
    const ScreenCheck listHeaderLarge =
        readWhenShown(m_session, QStringLiteral("list header at the largest size"),
                      {QStringLiteral("This playlist"), QStringLiteral("Manual order")}, listHeader(m_main), kShownMs);
    QVERIFY2(listHeaderLarge.report.passed(), qPrintable(listHeaderLarge.report.summary()));
    const ScreenCheck columns = readWhenShown(m_session, QStringLiteral("column titles at the largest size"),
                                              {QStringLiteral("Tags"), QStringLiteral("Added")},
                                              QRect(table.x(), table.y(), table.width() + 60, 260), kShownMs);
    QVERIFY2(columns.report.passed(), qPrintable(columns.report.summary()));

    checkRowStatesAndInspector(QStringLiteral("at the largest size"), 2.0);

    // The settings window at the largest size, around the control that made it so.
    m_session.desktop().activate(settings);
    const ScreenCheck settingsLarge =
        readWhenShown(m_session, QStringLiteral("settings window at the largest size"),
                      {QStringLiteral("Appearance"), QStringLiteral("User interface size"), QStringLiteral("200%")},
                      m_session.desktop().geometry(settings), kShownMs);
    QVERIFY2(settingsLarge.report.passed(), qPrintable(settingsLarge.report.summary()));
}

void JourneyReadabilityTest::emptyScreen_data()
{
    QTest::addColumn<double>("scale");
    QTest::newRow("normal size") << 1.0;
    QTest::newRow("largest size") << 2.0;
}

void JourneyReadabilityTest::emptyScreen()
{
    QFETCH(double, scale);
    // A folder named on the command line that is not there: the empty screen says so in its message line.
    OperatorSession session;
    QVERIFY2(session.start(), qPrintable(session.error()));
    session.presetSetting(QStringLiteral("uiScale"), scale);
    QVERIFY2(session.launch({QStringLiteral("--library"), QStringLiteral("/does-not-exist")}),
             qPrintable(session.error()));
    const ScreenCheck check = readWhenShown(
        session, QStringLiteral("empty screen at ") + QString::number(qRound(scale * 100)) + '%',
        {QStringLiteral("Bellwick"), QStringLiteral("Drop a media folder"), QStringLiteral("Could not remember access"),
         QStringLiteral("No such file"), QStringLiteral("Choose Library Folder")},
        {}, kShownMs);
    session.desktop().activate(session.mainWindow());
    session.key(QStringLiteral("ctrl+q"));
    session.waitForExit(10000);
    QVERIFY2(check.report.passed(), qPrintable(check.report.summary()));
}

void JourneyReadabilityTest::cleanup()
{
    m_session.reportIfFailed();
    if (!QTest::currentTestFailed() || !m_session.isRunning())
        return;
    // What a failed step left open (a menu, a dialog) must not hold up the next one.
    const auto mainHasKeys = [this] { return m_session.desktop().activeWindow() == m_session.mainWindow(); };
    for (int i = 0; i < 2 && !mainHasKeys(); ++i) {
        m_session.key(QStringLiteral("Escape"));
        waitUntil(mainHasKeys, 1000);
    }
    m_session.desktop().activate(m_session.mainWindow());
}

void JourneyReadabilityTest::cleanupTestCase()
{
    if (!m_session.isRunning())
        return;
    m_session.desktop().activate(m_session.mainWindow());
    m_session.key(QStringLiteral("ctrl+q"));
    m_session.waitForExit(10000);
}

QTEST_MAIN(JourneyReadabilityTest)
#include "JourneyReadabilityTest.moc"
