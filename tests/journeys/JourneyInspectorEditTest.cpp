// The operator edits one clip through the inspector: renames it in the title field, picks a title colour
// swatch, sets its end action, types its tags and adds a bookmark that the bookmark editor renames and
// moves. Ctrl+Z takes the last edit back and Ctrl+Shift+Z brings it again, Ctrl+Q quits, and after a new
// start every edit is in the playlist's sidecar and on screen.

#include "harness/JourneyFiles.h"
#include "harness/MainWindowRegions.h"
#include "harness/OperatorSession.h"
#include "harness/ScreenSpots.h"

#include <QDir>
#include <QJsonArray>
#include <QTest>

class JourneyInspectorEditTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void editClipUndoRedoAndRestart();
};

namespace
{

const QString kClip = QStringLiteral("rumble.wav");
const QString kNewTitle = QStringLiteral("Storm Rolls In");
const QString kTagsTyped = QStringLiteral("thunder, storm");
const QStringList kTags{QStringLiteral("thunder"), QStringLiteral("storm")};
const QString kBookmarkName = QStringLiteral("Lightning Strike");
const QString kFirstBookmarkName = QStringLiteral("Bookmark 1");
const QString kBookmarkTimeTyped = QStringLiteral("0:01.5");
constexpr double kBookmarkSeconds = 1.5;

// The clip's entry in the playlist's sidecar as it is on disk now.
QJsonObject entryOf(const QString &folder)
{
    for (const QJsonValue &item : sidecarItems(folder)) {
        if (item.toObject().value(QStringLiteral("filename")).toString() == kClip)
            return item.toObject();
    }
    return {};
}

QString describeEntry(const QString &folder)
{
    const QJsonObject entry = entryOf(folder);
    QStringList bookmarks;
    for (const QJsonValue &bookmark : entry.value(QStringLiteral("bookmarks")).toArray())
        bookmarks << QStringLiteral("%1@%2").arg(
            bookmark.toObject().value(QStringLiteral("name")).toString(),
            QString::number(bookmark.toObject().value(QStringLiteral("seconds")).toDouble()));
    QStringList tags;
    for (const QJsonValue &tag : entry.value(QStringLiteral("tags")).toArray())
        tags << tag.toString();
    return QStringLiteral("the sidecar holds title '%1', titleColor '%2', endAction '%3', tags [%4], bookmarks [%5]")
        .arg(entry.value(QStringLiteral("title")).toString(), entry.value(QStringLiteral("titleColor")).toString(),
             entry.value(QStringLiteral("endAction")).toString(), tags.join(QStringLiteral(", ")),
             bookmarks.join(QStringLiteral(", ")));
}

QString fieldOf(const QString &folder, const char *key)
{
    return entryOf(folder).value(QLatin1String(key)).toString();
}

QStringList tagsOf(const QString &folder)
{
    QStringList tags;
    for (const QJsonValue &tag : entryOf(folder).value(QStringLiteral("tags")).toArray())
        tags << tag.toString();
    return tags;
}

// Whether the clip holds exactly one bookmark with this name and time.
bool onlyBookmarkIs(const QString &folder, const QString &name, double seconds)
{
    const QJsonArray bookmarks = entryOf(folder).value(QStringLiteral("bookmarks")).toArray();
    if (bookmarks.size() != 1)
        return false;
    const QJsonObject bookmark = bookmarks.first().toObject();
    return bookmark.value(QStringLiteral("name")).toString() == name &&
           qAbs(bookmark.value(QStringLiteral("seconds")).toDouble() - seconds) < 1e-6;
}

// Whether the title, colour, end action and tags are the edited ones, and the clip's one bookmark is this.
bool everyEditIsStored(const QString &folder, const QString &bookmarkName = kBookmarkName,
                       double bookmarkSeconds = kBookmarkSeconds)
{
    return fieldOf(folder, "title") == kNewTitle && fieldOf(folder, "titleColor") == QStringLiteral("green") &&
           fieldOf(folder, "endAction") == QStringLiteral("loop") && tagsOf(folder) == kTags &&
           onlyBookmarkIs(folder, bookmarkName, bookmarkSeconds);
}

// Clicks the playlist in the sidebar and waits for the clip's row; where the row is shown.
std::optional<QRect> openPlaylist(OperatorSession &session, const QString &clip)
{
    const QRect main = session.mainRect();
    const std::optional<QRect> playlist =
        session.waitForText(QStringLiteral("Thunder Cues"), 20000, regions::sidebar(main));
    if (!playlist)
        return std::nullopt;
    session.desktop().click(playlist->center());
    return session.waitForText(clip, 15000, regions::table(main));
}

// One screenshot of a region read once, so that several controls are located without reading it again.
struct Look {
    QImage image;
    QRect region;
    QList<ScreenWord> words;
    std::optional<QRect> find(const QString &phrase)
    {
        if (const std::optional<QRect> box = findPhrase(words, phrase))
            return box;
        return findPhrase(ink(), phrase);
    }
    QString described() { return describeWords(words + ink()); }

private:
    const QList<ScreenWord> &ink()
    {
        if (!inkRead)
            inkWords = readScreenWords(image, region, OcrPass::Ink);
        inkRead = true;
        return inkWords;
    }
    QList<ScreenWord> inkWords;
    bool inkRead = false;
};

Look look(OperatorSession &session, const QRect &region, const QString &name = {})
{
    Look seen;
    seen.image = session.shot(name);
    seen.region = region;
    seen.words = readScreenWords(seen.image, region, OcrPass::Plain);
    return seen;
}

// Looks at the region until the phrase is shown there; the last look either way.
Look lookUntilShown(OperatorSession &session, const QRect &region, const QString &phrase, int timeoutMs,
                    const QString &name = {})
{
    Look seen;
    waitUntil([&] { return (seen = look(session, region, name)).find(phrase).has_value(); }, timeoutMs, 300);
    return seen;
}

// The readability of texts on a screenshot already read, without reading it again.
ReadabilityReport readabilityOf(Look &seen, const QString &screen, const QStringList &texts)
{
    ReadabilityReport report(screen);
    for (const QString &text : texts) {
        if (const std::optional<QRect> box = seen.find(text))
            report.check(text, seen.image, *box);
        else
            report.missing(text);
    }
    qInfo().noquote() << report.summary();
    return report;
}

// The glyphs' colour of a text on screen (see measureTextContrast).
QColor glyphColour(const QImage &image, const QRect &box)
{
    return measureTextContrast(image, box.adjusted(-2, -2, 2, 2)).glyph;
}

} // namespace

void JourneyInspectorEditTest::editClipUndoRedoAndRestart()
{
    OperatorSession session;
    QVERIFY2(session.start(), qPrintable(session.error()));
    const QString root = QDir(session.home()).filePath(QStringLiteral("Shows/Thunder Cues"));
    QVERIFY(writeToneFolder(root, {kClip, QStringLiteral("crash.wav")}));
    QVERIFY(seedSavedRoots(session, {root}));
    QVERIFY2(session.launch(), qPrintable(session.error()));
    const QRect main = session.mainRect();
    const QRect inspector = regions::inspector(main);
    const std::optional<QRect> row = openPlaylist(session, kClip);
    QVERIFY2(row, qPrintable(session.lastWords()));

    // Title: the row's context menu puts the inspector into editing with the keyboard in the title field.
    session.desktop().click(row->center(), 3);
    const QRect menuArea(row->center(), QSize(400, 400));
    const std::optional<QRect> editItem = session.waitForText(QStringLiteral("Edit Clip"), 10000, menuArea);
    QVERIFY2(editItem, qPrintable(session.lastWords()));
    session.desktop().click(editItem->center());
    QTest::qWait(500);
    session.key(QStringLiteral("ctrl+a"));
    session.type(kNewTitle);
    session.key(QStringLiteral("Return"));
    QVERIFY2(waitUntil([&] { return fieldOf(root, "title") == kNewTitle; }, 10000), qPrintable(describeEntry(root)));

    // The other controls are found on one reading of the pane; none of the edits before the bookmark's
    // moves them.
    Look pane = look(session, inspector, QStringLiteral("inspector-editing"));
    const std::optional<QRect> colourHeading = pane.find(QStringLiteral("Title color"));
    const std::optional<QRect> loop = pane.find(QStringLiteral("Loop"));
    const std::optional<QRect> bookmarksHeading = pane.find(QStringLiteral("Bookmarks"));
    const std::optional<QRect> tagsHeading = pane.find(QStringLiteral("Tags"));
    const std::optional<QRect> tagsHint = pane.find(QStringLiteral("Separate tags with commas"));
    QVERIFY2(colourHeading && loop && bookmarksHeading && tagsHeading && tagsHint, qPrintable(pane.described()));

    // Colour: the swatches have no text; the green one is the green circle below the heading.
    const QRect swatchRow(inspector.left(), colourHeading->bottom() + 2, inspector.width() - 20, 40);
    const std::optional<QPoint> green = colourSpotCentre(
        pane.image, swatchRow, [](const QColor &c) { return isGreenish(c, 60); }, 100);
    QVERIFY2(green, "no green swatch below \"Title color\"");
    session.desktop().click(*green);
    QVERIFY2(waitUntil([&] { return fieldOf(root, "titleColor") == QStringLiteral("green"); }, 10000),
             qPrintable(describeEntry(root)));

    // End action.
    session.desktop().click(loop->center());
    QVERIFY2(waitUntil([&] { return fieldOf(root, "endAction") == QStringLiteral("loop"); }, 10000),
             qPrintable(describeEntry(root)));

    // Tags: the field sits between the heading and its hint.
    session.desktop().click(QPoint(tagsHeading->left() + 60, (tagsHeading->bottom() + tagsHint->top()) / 2));
    session.key(QStringLiteral("ctrl+a"));
    session.type(kTagsTyped);
    QVERIFY2(waitUntil([&] { return tagsOf(root) == kTags; }, 10000), qPrintable(describeEntry(root)));

    // Bookmark: the "+" beside the heading adds one at the clip's position and opens the editor on it.
    const QRect plusBand(bookmarksHeading->right() + 10, bookmarksHeading->top() - 6,
                         main.right() - 24 - bookmarksHeading->right() - 10, bookmarksHeading->height() + 12);
    const std::optional<QPoint> plus = colourSpotCentre(
        pane.image, plusBand, [](const QColor &c) { return c.lightness() > 150; }, 6);
    QVERIFY2(plus, "no \"+\" beside \"Bookmarks\"");
    session.desktop().click(*plus);
    const QString editor = session.desktop().waitForWindow(QStringLiteral("^Edit Bookmark$"), 10000);
    QVERIFY2(!editor.isEmpty(), "the bookmark editor did not open");
    QVERIFY2(waitUntil([&] { return onlyBookmarkIs(root, kFirstBookmarkName, 0); }, 10000),
             qPrintable(describeEntry(root)));
    QVERIFY2(
        waitUntil([&] { return session.desktop().activeWindow() == editor; }, 10000),
        qPrintable("the bookmark editor did not take the keyboard; it is with " + session.desktop().activeWindow()));
    session.key(QStringLiteral("ctrl+a"));
    session.type(kBookmarkName);
    session.key(QStringLiteral("Tab"));
    session.key(QStringLiteral("ctrl+a"));
    session.type(kBookmarkTimeTyped);
    const QRect editorRect = session.desktop().geometry(editor);
    const ReadabilityReport sheet = session.readability(
        QStringLiteral("bookmark editor"),
        {QStringLiteral("Edit Bookmark"), kBookmarkName, QStringLiteral("Cancel"), QStringLiteral("Save")}, editorRect);
    QVERIFY2(sheet.passed(), qPrintable(sheet.summary()));
    session.key(QStringLiteral("Return"));
    QVERIFY2(waitUntil([&] { return onlyBookmarkIs(root, kBookmarkName, kBookmarkSeconds); }, 10000),
             qPrintable(describeEntry(root)));
    QVERIFY2(waitUntil([&] { return !session.desktop().isVisible(editor); }, 5000), "Save left the editor open");
    QVERIFY2(everyEditIsStored(root), qPrintable(describeEntry(root)));

    // Straight after saving, Ctrl+Z takes back the bookmark's edit and nothing else: the keys reach the
    // window's undo wherever the closed editor left the focus. Ctrl+Shift+Z brings the edit back.
    QVERIFY2(session.waitForText(kBookmarkName, 10000, inspector), qPrintable(session.lastWords()));
    session.key(QStringLiteral("ctrl+z"));
    QVERIFY2(waitUntil([&] { return everyEditIsStored(root, kFirstBookmarkName, 0); }, 10000),
             qPrintable(QStringLiteral("after Ctrl+Z ") + describeEntry(root)));
    QVERIFY2(session.waitForText(kFirstBookmarkName, 10000, inspector), qPrintable(session.lastWords()));
    session.key(QStringLiteral("ctrl+shift+z"));
    QVERIFY2(waitUntil([&] { return everyEditIsStored(root); }, 10000),
             qPrintable(QStringLiteral("after Ctrl+Shift+Z ") + describeEntry(root)));
    const std::optional<QRect> bookmarkRow = session.waitForText(kBookmarkName, 10000, inspector);
    QVERIFY2(bookmarkRow, qPrintable(session.lastWords()));

    // Ctrl-click on the bookmark's row opens its editor again with what was saved; Escape leaves it unchanged.
    session.desktop().run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("ctrl")});
    session.desktop().click(bookmarkRow->center());
    session.desktop().run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("ctrl")});
    const QString reopened = session.desktop().waitForWindow(QStringLiteral("^Edit Bookmark$"), 10000);
    QVERIFY2(!reopened.isEmpty(), "Ctrl-click on the bookmark did not open its editor");
    const QRect reopenedRect = session.desktop().geometry(reopened);
    // The name comes selected, as a field taking the focus selects it; End puts the caret after it instead.
    session.key(QStringLiteral("End"));
    QVERIFY2(session.waitForText(kBookmarkName, 10000, reopenedRect), qPrintable(session.lastWords()));
    QVERIFY2(session.findInLastShot(QStringLiteral("1.500"), reopenedRect), qPrintable(session.lastWords()));
    session.key(QStringLiteral("Escape"));
    QVERIFY2(waitUntil([&] { return !session.desktop().isVisible(reopened); }, 5000), "Escape left the editor open");
    QVERIFY2(everyEditIsStored(root), qPrintable(describeEntry(root)));

    session.key(QStringLiteral("ctrl+q"));
    QVERIFY2(session.waitForExit(15000), "Ctrl+Q did not quit");
    QVERIFY2(everyEditIsStored(root), qPrintable(describeEntry(root)));

    // A new start shows every edit: the title and tags in the table, and all of them in the pane.
    QVERIFY2(session.launch(), qPrintable(session.error()));
    const std::optional<QRect> renamedRow = openPlaylist(session, kNewTitle);
    QVERIFY2(renamedRow, qPrintable(session.lastWords()));
    Look table = look(session, regions::table(main), QStringLiteral("playlist-after-restarting"));
    const ReadabilityReport tableReport = readabilityOf(table, QStringLiteral("playlist after restarting"),
                                                        {kNewTitle, kTagsTyped, QStringLiteral("crash.wav")});
    QVERIFY2(tableReport.passed(), qPrintable(tableReport.summary()));
    session.desktop().click(renamedRow->center());
    Look pane2 = lookUntilShown(session, inspector, kBookmarkName, 10000, QStringLiteral("inspector-after-restarting"));
    const ReadabilityReport paneReport = readabilityOf(pane2, QStringLiteral("inspector after restarting"),
                                                       {kNewTitle, QStringLiteral("Loop"), kTagsTyped, kBookmarkName});
    QVERIFY2(paneReport.passed(), qPrintable(paneReport.summary()));
    const std::optional<QRect> title = pane2.find(kNewTitle);
    QVERIFY2(title, qPrintable(pane2.described()));
    const QColor titleInk = glyphColour(pane2.image, *title);
    QVERIFY2(isGreenish(titleInk, 40), qPrintable(QStringLiteral("the title is drawn in ") + titleInk.name()));
    // The clip's end action is the one marked: its button face is lighter than the others'.
    const std::optional<QRect> loopAgain = pane2.find(QStringLiteral("Loop"));
    const std::optional<QRect> next = pane2.find(QStringLiteral("Next"));
    const std::optional<QRect> stop = pane2.find(QStringLiteral("Stop"));
    QVERIFY2(loopAgain && next && stop, qPrintable(pane2.described()));
    const auto face = [&](const QRect &box) {
        return relativeLuminance(measureTextContrast(pane2.image, box.adjusted(-2, -2, 2, 2)).background);
    };
    QVERIFY2(face(*loopAgain) > face(*next) && face(*loopAgain) > face(*stop),
             qPrintable(QStringLiteral("button faces: Stop %1, Loop %2, Next %3")
                            .arg(face(*stop))
                            .arg(face(*loopAgain))
                            .arg(face(*next))));
    session.key(QStringLiteral("ctrl+q"));
    QVERIFY2(session.waitForExit(15000), "Ctrl+Q did not quit");
}

QTEST_MAIN(JourneyInspectorEditTest)
#include "JourneyInspectorEditTest.moc"
