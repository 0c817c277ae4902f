// The operator's first step: start with no library and add a show folder through the folder chooser,
// opened each way the window offers (Ctrl+O, File › "Add Media Root…", the sidebar's add button), by
// typing the folder's path and accepting.

#include "harness/JourneyFiles.h"
#include "harness/MainWindowRegions.h"
#include "harness/OperatorSession.h"

#include <QDir>
#include <QTest>

class JourneyAddFolderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void addFolderThroughChooser_data();
    void addFolderThroughChooser();
};

namespace
{

// A look at the screen (a shot and its reading) takes seconds on a busy machine: a wait for what an
// action brings leaves room for several looks, so it ends when the thing is shown, not when the time
// a quiet machine needs is up.
constexpr int kShownMs = 60000;

// The sidebar's add button sits at the right end of the "MEDIA" heading's row: the first drawn shape to
// the right of the heading, with only the sidebar's background between.
std::optional<QPoint> sidebarAddButton(const QImage &shot, const QRect &heading, const QRect &sidebar)
{
    const int y = heading.center().y();
    const QRgb background = shot.pixel(heading.right() + 6, y);
    for (int x = heading.right() + 8; x < sidebar.right(); ++x) {
        for (int dy = -5; dy <= 5; ++dy) {
            if (qAbs(qGray(shot.pixel(x, y + dy)) - qGray(background)) > 25)
                return QPoint(x + 6, y);
        }
    }
    return std::nullopt;
}

} // namespace

void JourneyAddFolderTest::addFolderThroughChooser_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("Ctrl+O on the empty library") << QStringLiteral("shortcut");
    QTest::newRow("File menu, Add Media Root") << QStringLiteral("menu");
    QTest::newRow("sidebar add button") << QStringLiteral("sidebar");
}

void JourneyAddFolderTest::addFolderThroughChooser()
{
    QFETCH(QString, way);
    OperatorSession session;
    QVERIFY2(session.start(), qPrintable(session.error()));
    const QString show = QDir(session.home()).filePath(QStringLiteral("Shows/Gala Night"));
    QVERIFY(writeToneFolder(show, {QStringLiteral("overture.wav"), QStringLiteral("applause.wav")}));
    const QString rehearsal = QDir(session.home()).filePath(QStringLiteral("Shows/Rehearsal"));
    if (way == QLatin1String("sidebar")) {
        // A library from an earlier run, so that the sidebar is shown.
        QVERIFY(writeToneFolder(rehearsal, {QStringLiteral("warmup.wav")}));
        QVERIFY(seedSavedRoots(session, {rehearsal}));
    }
    QVERIFY2(session.launch(), qPrintable(session.error()));
    const QRect main = session.mainRect();

    if (way == QLatin1String("sidebar")) {
        QVERIFY2(session.waitForText(QStringLiteral("Rehearsal"), kShownMs, regions::sidebar(main)),
                 qPrintable(session.lastWords()));
        const std::optional<QRect> heading = session.findText(QStringLiteral("MEDIA"), regions::sidebar(main));
        QVERIFY2(heading, qPrintable(session.lastWords()));
        const std::optional<QPoint> button = sidebarAddButton(session.lastShot(), *heading, regions::sidebar(main));
        QVERIFY(button);
        session.desktop().click(*button);
    } else {
        QVERIFY2(session.waitForText(QStringLiteral("Choose Library Folder"), kShownMs),
                 qPrintable(session.lastWords()));
        const ReadabilityReport empty = session.readability(
            QStringLiteral("main window, empty library"),
            {QStringLiteral("Bellwick"), QStringLiteral("Drop a media folder here, or choose a show folder below."),
             QStringLiteral("Choose Library Folder")});
        QVERIFY2(empty.passed(), qPrintable(empty.summary()));
        if (way == QLatin1String("shortcut")) {
            session.key(QStringLiteral("ctrl+o"));
        } else {
            session.key(QStringLiteral("alt+f"));
            const bool shown = bool(session.waitForText(QStringLiteral("Add Media Root"), kShownMs,
                                                        QRect(main.topLeft(), QSize(500, 300))));
            session.shot(QStringLiteral("file-menu"));
            QVERIFY2(shown, qPrintable(session.lastWords()));
            const ReadabilityReport menu =
                session.readability(QStringLiteral("open File menu"),
                                    {QStringLiteral("Add Media Root"), QStringLiteral("Refresh"),
                                     QStringLiteral("Settings"), QStringLiteral("Quit")},
                                    QRect(main.topLeft(), QSize(500, 300)));

            QVERIFY2(menu.passed(), qPrintable(menu.summary()));
            QVERIFY(session.clickText(QStringLiteral("Add Media Root"), QRect(main.topLeft(), QSize(500, 300))));
        }
    }

    const QString chooser = session.desktop().waitForWindow(QStringLiteral("^Choose the show folder"), kShownMs);
    QVERIFY2(!chooser.isEmpty(), "the folder chooser did not open");
    session.desktop().activate(chooser);
    session.shot(QStringLiteral("chooser-") + way);
    session.type(show);
    session.key(QStringLiteral("Return"));
    // The first Return may only close the path completer's list; a second accepts.
    if (!waitUntil([&] { return !session.desktop().isVisible(chooser); }, 10000))
        session.key(QStringLiteral("Return"));
    QVERIFY2(waitUntil([&] { return !session.desktop().isVisible(chooser); }, kShownMs),
             "the folder chooser stayed open after its path was typed and accepted");

    // The folder is taken in (the saved list names it) before its row can show.
    QVERIFY2(waitUntil([&] { return savedRootPaths(session).contains(show); }, kShownMs),
             qPrintable(savedRootPaths(session).join(QLatin1Char(','))));
    const std::optional<QRect> added =
        session.waitForText(QStringLiteral("Gala Night"), kShownMs, regions::sidebar(main));
    session.shot(QStringLiteral("after-add-") + way);
    QVERIFY2(added, qPrintable(QStringLiteral("the sidebar shows: ") + session.lastWords()));
    const ReadabilityReport sidebar =
        session.readability(QStringLiteral("sidebar with the added folder"),
                            {QStringLiteral("MEDIA"), QStringLiteral("Gala Night")}, regions::sidebar(main));
    QVERIFY2(sidebar.passed(), qPrintable(sidebar.summary()));
}

QTEST_MAIN(JourneyAddFolderTest)
#include "JourneyAddFolderTest.moc"
