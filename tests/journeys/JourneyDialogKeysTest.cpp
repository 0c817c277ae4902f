// Every dialog of the main window closed every way it closes (Return, keypad Enter, Escape, the window
// manager's close button), then Return, Space or Delete held down with X's own auto-repeat: each acts
// exactly once, idle and with every core busy. Then Tab to the output picker and to the scrubber while a
// clip plays: their navigation keys change neither the output nor the position, and Space opens the
// picker's list. Judged on the output's monitor, the windows on the desktop, the screen and the sidecar.

#include "harness/HeldKeys.h"
#include "harness/JourneyFiles.h"
#include "harness/MainWindowRegions.h"
#include "harness/OperatorSession.h"
#include "harness/SampleLibrary.h"
#include "harness/ScreenSpots.h"
#include "support/CpuLoad.h"
#include "support/PulseHelpers.h"

#include <QDir>
#include <QTest>

#include <memory>

namespace
{

// CTest runs the idle and the busy half as two programs side by side (BELLWICK_JOURNEY_LOAD says which);
// run by hand, one program does both.
QString loadToRun()
{
    return qEnvironmentVariable("BELLWICK_JOURNEY_LOAD");
}

// This journey's own output device: a word no other journey's sink holds, nor the other half's.
const QString kSinkLabel = loadToRun() == QLatin1String("busy") ? QStringLiteral("heldbusy") : QStringLiteral("dialogkeys");

enum class Dialog { ClipEditor, RemovalConfirmation, BookmarkEditor, Settings, FolderChooser };
enum class Close { Return, Enter, Escape, WindowManager };

constexpr int kHoldMs = 1500;
constexpr double kIntroSeconds = 3.0;
// The clip editor is no window of its own.
const QString kInline = QStringLiteral("inline");

QString closeKey(Close close)
{
    switch (close) {
    case Close::Return:
        return QStringLiteral("Return");
    case Close::Enter:
        return QStringLiteral("KP_Enter");
    case Close::Escape:
        return QStringLiteral("Escape");
    case Close::WindowManager:
        break;
    }
    return {};
}

// The focus ring's colour: the window's bright accent.
bool isRingColour(const QColor &c)
{
    return std::abs(c.red() - 64) < 30 && std::abs(c.green() - 156) < 30 && c.blue() > 215;
}

// The ring's pixels in the area: how many, and how wide they spread.
QRect ringPixels(const QImage &image, const QRect &area, int *count)
{
    QRect spread;
    *count = 0;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (isRingColour(image.pixelColor(x, y))) {
                ++*count;
                spread |= QRect(x, y, 1, 1);
            }
        }
    }
    return spread;
}

} // namespace

Q_DECLARE_METATYPE(Dialog)
Q_DECLARE_METATYPE(Close)

class JourneyDialogKeysTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void closedDialogLeavesTheShowKeys_data();
    void closedDialogLeavesTheShowKeys();
    void focusedShowControlsKeepTheShow();

private:
    // Stops the sound, closes whatever is left open and selects "intro.wav" with a click, so the clip
    // table has the keyboard; true once the output is quiet.
    bool readyOnIntro(QString &why);
    // Opens the dialog the operator's way; its window, kInline for the clip editor, or empty (why says).
    QString open(Dialog dialog, QString &why);
    bool close(Dialog dialog, Close close, const QString &window, QString &why);
    // Stopped, "intro.wav" selected: the held key acts once.
    bool heldKeyActsOnce(const QString &key, QString &heard);
    bool heldKeyPlaysOnce(const QString &key, QString &heard);
    bool heldDeleteAsksOnce(QString &heard);
    // Tabs on from the clip table until the ring shows in the area; the number of Tab presses, or -1.
    int tabsUntilRing(const QRect &area, int minCount, int minWidth, int from);
    bool waitForQuiet(SinkRecorder &recorder);

    std::unique_ptr<OperatorSession> m_session;
    std::unique_ptr<TestSink> m_sink;
    QRect m_main;
    QString m_folder;
    QPoint m_introRow;
    QString m_titleBefore;
    QString m_titleTyped;
    int m_edits = 0;
};

void JourneyDialogKeysTest::initTestCase()
{
    BELLWICK_REQUIRE_SOUND_SERVER();
    m_session = std::make_unique<OperatorSession>();
    QVERIFY2(m_session->start(), qPrintable(m_session->error()));
    m_sink = std::make_unique<TestSink>(kSinkLabel);
    QVERIFY(m_sink->isValid());
    QVERIFY2(startOnBed(*m_session, kSinkLabel), qPrintable(m_session->error() + m_session->lastWords()));
    m_main = m_session->mainRect();
    m_folder = sessionOneFolder(*m_session);
    QVERIFY2(!m_folder.isEmpty(), "the sample library's \"Session 1\" folder is not on disk");
    const std::optional<QRect> intro = m_session->findText(QStringLiteral("intro.wav"), regions::table(m_main));
    QVERIFY2(intro, qPrintable(m_session->lastWords()));
    // The row stays where it is: its title may change, its place in the playlist does not.
    m_introRow = intro->center();
    m_session->desktop().click(m_introRow);
    QVERIFY2(m_session->waitForText(kIntroLength, 10000, regions::inspector(m_main)),
             qPrintable(m_session->lastWords()));
}

bool JourneyDialogKeysTest::waitForQuiet(SinkRecorder &recorder)
{
    return waitUntil([&] { return endsQuiet(recorder.soFar(), 0.3); }, 15000, 100);
}

bool JourneyDialogKeysTest::readyOnIntro(QString &why)
{
    OperatorSession &session = *m_session;
    for (int stray = 0; stray < 3; ++stray) {
        const QString window = session.focusedOtherWindow(300);
        if (window.isEmpty())
            break;
        session.key(QStringLiteral("Escape"));
        waitUntil([&] { return !session.desktop().isVisible(window); }, 3000);
    }
    session.desktop().activate(session.mainWindow());
    session.key(QStringLiteral("ctrl+period"));
    session.desktop().click(m_introRow);
    SinkRecorder recorder;
    if (!recorder.start(m_sink->name()) || !waitForQuiet(recorder)) {
        why = QStringLiteral("the output did not fall quiet");
        return false;
    }
    return true;
}

QString JourneyDialogKeysTest::open(Dialog dialog, QString &why)
{
    OperatorSession &session = *m_session;
    Desktop &desktop = session.desktop();
    QString window;
    switch (dialog) {
    case Dialog::ClipEditor: {
        // Ctrl-click edits the row's title; what is typed reaches the sidecar at once. The title field
        // replaces the title in the inspector: the typing waits for it (typed into the table, a space
        // would play).
        m_titleBefore = sidecarTitle(m_folder, QStringLiteral("intro.wav"));
        m_titleTyped = QStringLiteral("Cue-%1").arg(++m_edits);
        const QRect titleArea(regions::inspector(m_main).topLeft(), QSize(m_main.width() / 4, 120));
        const QImage before = session.shot().copy(titleArea);
        desktop.run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("ctrl")});
        desktop.click(m_introRow);
        desktop.run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("ctrl")});
        if (!waitUntil([&] { return session.shot().copy(titleArea) != before; }, 10000)) {
            why = QStringLiteral("Ctrl-click did not show the title field");
            return {};
        }
        session.key(QStringLiteral("ctrl+a"));
        session.type(m_titleTyped);
        if (waitUntil([&] { return sidecarTitle(m_folder, QStringLiteral("intro.wav")) == m_titleTyped; }, 10000))
            return kInline;
        why = QStringLiteral("the typed title did not reach the sidecar");
        return {};
    }
    case Dialog::RemovalConfirmation:
        session.key(QStringLiteral("Delete"));
        window = session.focusedOtherWindow(10000);
        break;
    case Dialog::BookmarkEditor: {
        // The "+" beside "Bookmarks" adds one at the clip's position and opens its editor.
        const QRect inspector = regions::inspector(m_main);
        const std::optional<QRect> heading = session.waitForText(QStringLiteral("Bookmarks"), 10000, inspector);
        if (!heading) {
            why = QStringLiteral("no \"Bookmarks\" in the inspector: ") + session.lastWords();
            return {};
        }
        const QRect band(heading->right() + 10, heading->top() - 6, m_main.right() - 24 - heading->right() - 10,
                         heading->height() + 12);
        const std::optional<QPoint> plus = colourSpotCentre(
            session.lastShot(), band, [](const QColor &c) { return c.lightness() > 150; }, 6);
        if (!plus) {
            why = QStringLiteral("no \"+\" beside \"Bookmarks\"");
            return {};
        }
        desktop.click(*plus);
        window = desktop.waitForWindow(QStringLiteral("^Edit Bookmark$"), 10000);
        break;
    }
    case Dialog::Settings:
        session.key(QStringLiteral("ctrl+comma"));
        window = desktop.waitForWindow(QStringLiteral("^Settings$"), 10000);
        break;
    case Dialog::FolderChooser: {
        const QRect menuArea(m_main.topLeft(), QSize(500, 300));
        session.key(QStringLiteral("alt+f"));
        if (!session.waitForText(QStringLiteral("Add Media Root"), 10000, menuArea) ||
            !session.clickText(QStringLiteral("Add Media Root"), menuArea)) {
            why = QStringLiteral("no \"Add Media Root\" in the File menu: ") + session.lastWords();
            return {};
        }
        window = desktop.waitForWindow(QStringLiteral("^Choose the show folder"), 15000);
        break;
    }
    }
    // The dialog has the keyboard before the operator presses its key.
    if (window.isEmpty() || !waitUntil([&] { return desktop.activeWindow() == window; }, 10000)) {
        why = QStringLiteral("the dialog did not open with the keyboard");
        return {};
    }
    return window;
}

bool JourneyDialogKeysTest::close(Dialog dialog, Close close, const QString &window, QString &why)
{
    OperatorSession &session = *m_session;
    if (close == Close::WindowManager)
        session.desktop().clickCloseButton(window);
    else
        session.key(closeKey(close));
    if (dialog == Dialog::ClipEditor) {
        // Escape puts the title back as it was; Return and Enter keep what was typed.
        const QString kept = close == Close::Escape ? m_titleBefore : m_titleTyped;
        if (waitUntil([&] { return sidecarTitle(m_folder, QStringLiteral("intro.wav")) == kept; }, 10000))
            return true;
        why = QStringLiteral("the sidecar's title is \"%1\", not \"%2\"")
                  .arg(sidecarTitle(m_folder, QStringLiteral("intro.wav")), kept);
        return false;
    }
    if (waitUntil([&] { return !session.desktop().isVisible(window); }, 10000))
        return true;
    why = QStringLiteral("the dialog stayed open");
    return false;
}

bool JourneyDialogKeysTest::heldKeyPlaysOnce(const QString &key, QString &heard)
{
    // Either key starts "intro.wav" from silence; a repeat that acted would restart it (Return) or
    // pause it (Space), so it would not sound once for its length.
    SinkRecorder recorder;
    if (!recorder.start(m_sink->name()) || !waitForQuiet(recorder)) {
        heard = QStringLiteral("the output was not quiet before the hold");
        return false;
    }
    return holdKeyHearsOneSound(*m_session, recorder, key, kHoldMs, kIntroSeconds, heard);
}

bool JourneyDialogKeysTest::heldDeleteAsksOnce(QString &heard)
{
    OperatorSession &session = *m_session;
    holdKey(session, QStringLiteral("Delete"), kHoldMs);
    const QString asked = session.focusedOtherWindow(5000);
    if (asked.isEmpty()) {
        heard = QStringLiteral("no removal confirmation");
        return false;
    }
    session.key(QStringLiteral("Escape"));
    if (!waitUntil([&] { return !session.desktop().isVisible(asked); }, 10000)) {
        heard = QStringLiteral("Escape left the removal confirmation open");
        return false;
    }
    // A repeat that asked again would have its confirmation up by now.
    const QString again = session.focusedOtherWindow(1500);
    heard = again.isEmpty() ? QStringLiteral("asked once") : QStringLiteral("asked twice");
    return again.isEmpty() && QFile::exists(QDir(m_folder).filePath(QStringLiteral("intro.wav")));
}

bool JourneyDialogKeysTest::heldKeyActsOnce(const QString &key, QString &heard)
{
    return key == QLatin1String("Delete") ? heldDeleteAsksOnce(heard) : heldKeyPlaysOnce(key, heard);
}

void JourneyDialogKeysTest::closedDialogLeavesTheShowKeys_data()
{
    QTest::addColumn<bool>("busy");
    QTest::addColumn<Dialog>("dialog");
    QTest::addColumn<Close>("close");
    const QList<std::pair<Dialog, QList<Close>>> table{
        {Dialog::ClipEditor, {Close::Return, Close::Enter, Close::Escape}},
        {Dialog::RemovalConfirmation, {Close::Return, Close::Enter, Close::Escape, Close::WindowManager}},
        {Dialog::BookmarkEditor, {Close::Return, Close::Enter, Close::Escape, Close::WindowManager}},
        {Dialog::Settings, {Close::Escape, Close::WindowManager}},
        {Dialog::FolderChooser, {Close::Escape, Close::WindowManager}},
    };
    const QStringList dialogNames{QStringLiteral("clip editor"), QStringLiteral("removal confirmation"),
                                  QStringLiteral("bookmark editor"), QStringLiteral("settings"),
                                  QStringLiteral("folder chooser")};
    const QStringList closeNames{QStringLiteral("Return"), QStringLiteral("Enter"), QStringLiteral("Escape"),
                                 QStringLiteral("window manager")};
    QList<bool> loads{false, true};
    if (loadToRun() == QLatin1String("idle"))
        loads = {false};
    else if (loadToRun() == QLatin1String("busy"))
        loads = {true};
    for (const bool busy : loads) {
        for (const auto &[dialog, closes] : table) {
            for (const Close close : closes) {
                const QString name = QStringLiteral("%1, %2 by %3")
                                         .arg(busy ? QStringLiteral("busy") : QStringLiteral("idle"),
                                              dialogNames[int(dialog)], closeNames[int(close)]);
                QTest::newRow(qPrintable(name)) << busy << dialog << close;
            }
        }
    }
}

void JourneyDialogKeysTest::closedDialogLeavesTheShowKeys()
{
    QFETCH(bool, busy);
    QFETCH(Dialog, dialog);
    QFETCH(Close, close);
    std::unique_ptr<CpuLoad> load;
    if (busy)
        load = std::make_unique<CpuLoad>();
    QStringList failures;
    for (const QString &held : {QStringLiteral("Return"), QStringLiteral("space"), QStringLiteral("Delete")}) {
        QString why;
        QVERIFY2(readyOnIntro(why), qPrintable(why));
        const QString window = open(dialog, why);
        if (window.isEmpty()) {
            failures << QStringLiteral("before %1: %2").arg(held, why);
            continue;
        }
        if (!this->close(dialog, close, window, why)) {
            failures << QStringLiteral("before %1: %2").arg(held, why);
            continue;
        }
        QString heard;
        const bool once = heldKeyActsOnce(held, heard);
        qInfo("%s held: %s (%s)", qPrintable(held), once ? "once" : "NOT ONCE", qPrintable(heard));
        if (!once)
            failures << QStringLiteral("%1 held: %2").arg(held, heard);
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
}

int JourneyDialogKeysTest::tabsUntilRing(const QRect &area, int minCount, int minWidth, int from)
{
    for (int tab = from + 1; tab <= 40; ++tab) {
        m_session->key(QStringLiteral("Tab"));
        int count = 0;
        bool shown = false;
        // The ring follows the focus at the next paint.
        waitUntil(
            [&] {
                const QRect spread = ringPixels(m_session->shot(), area, &count);
                shown = count >= minCount && spread.width() >= minWidth;
                return shown;
            },
            600, 200);
        if (shown)
            return tab;
    }
    return -1;
}

void JourneyDialogKeysTest::focusedShowControlsKeepTheShow()
{
    OperatorSession &session = *m_session;
    QString why;
    QVERIFY2(readyOnIntro(why), qPrintable(why));
    // "bed.wav", the row above: its inspector holds no bookmarks, so Tab stops are the same each time.
    session.key(QStringLiteral("Up"));
    const std::optional<QRect> picker = session.findText(kSinkLabel, regions::header(m_main));
    QVERIFY2(picker, qPrintable("the output picker does not show the journey's sink: " + session.lastWords()));
    const QRect pickerArea = picker->adjusted(-40, -12, 60, 12);
    const QRect scrubberArea(m_main.x() + m_main.width() / 5, m_main.bottom() - 110, m_main.width() * 4 / 5, 110);

    // Where Tab from the clip table reaches the picker, then the scrubber: each shows its ring.
    const int toPicker = tabsUntilRing(pickerArea, 30, 20, 0);
    session.shot(QStringLiteral("dialog-keys-picker-focused"));
    QVERIFY2(toPicker > 0, "no focus ring showed on the output picker");
    const int toScrubber = tabsUntilRing(scrubberArea, 150, 300, toPicker);
    session.shot(QStringLiteral("dialog-keys-scrubber-focused"));
    QVERIFY2(toScrubber > 0, "no focus ring showed on the scrubber");

    // "bed.wav" (8 s) plays; Tab to each control and press every navigation key on it. The monitor's own
    // keys are left out (Home recues, Left and Right step), as are Space and Return.
    QVERIFY2(readyOnIntro(why), qPrintable(why));
    session.key(QStringLiteral("Up"));
    SinkRecorder recorder;
    QVERIFY(recorder.start(m_sink->name()));
    QVERIFY(waitForQuiet(recorder));
    session.key(QStringLiteral("Return"));
    QVERIFY2(recorder.waitForSound(0.3, 0.01, 10000), "Return did not play \"bed.wav\"");
    const QString navigation = QStringLiteral("Down Down Up Next Prior End");
    for (int tab = 0; tab < toPicker; ++tab)
        session.key(QStringLiteral("Tab"));
    for (const QString &key : navigation.split(QLatin1Char(' ')))
        session.key(key);
    for (int tab = toPicker; tab < toScrubber; ++tab)
        session.key(QStringLiteral("Tab"));
    for (const QString &key : navigation.split(QLatin1Char(' ')))
        session.key(key);
    QVERIFY(recorder.waitToCatchUp());
    const QVector<float> stereo = recorder.stop();
    const QList<Sound> sounds = soundsIn(stereo);
    // One sound that still goes on: the output stayed on this sink and the clip was neither moved to its
    // end nor stopped.
    QVERIFY2(sounds.size() == 1 && stereo.size() / 2 - sounds.first().end < SinkRecorder::kRate / 10,
             qPrintable(describeSounds(sounds, stereo.size() / 2)));
    QVERIFY2(session.waitForText(kSinkLabel, 10000, regions::header(m_main)),
             qPrintable("the output picker changed: " + session.lastWords()));

    // On the focused picker Space opens its list, and plays nothing.
    QVERIFY2(readyOnIntro(why), qPrintable(why));
    session.key(QStringLiteral("Up"));
    for (int tab = 0; tab < toPicker; ++tab)
        session.key(QStringLiteral("Tab"));
    SinkRecorder quiet;
    QVERIFY(quiet.start(m_sink->name()));
    session.key(QStringLiteral("space"));
    // The list puts the chosen device over the picker, so the rows above it may reach past the window.
    const QRect screen(0, 0, Desktop::kScreenWidth, Desktop::kScreenHeight);
    QVERIFY2(session.waitForText(QStringLiteral("System Default"), 10000, screen),
             qPrintable("Space did not open the picker's list: " + session.lastWords()));
    session.shot(QStringLiteral("dialog-keys-picker-open"));
    session.key(QStringLiteral("Escape"));
    QVERIFY(quiet.waitToCatchUp());
    QVERIFY2(soundsIn(quiet.stop()).isEmpty(), "Space on the focused picker played");
    QVERIFY2(session.waitForText(kSinkLabel, 10000, regions::header(m_main)),
             qPrintable("the output picker changed: " + session.lastWords()));
}

QTEST_MAIN(JourneyDialogKeysTest)
#include "JourneyDialogKeysTest.moc"
