// The operator renames a clip in the inspector's title field, takes the last keystroke back with Ctrl+Z
// and brings it again with Ctrl+Shift+Z, quits with Ctrl+Q and starts again: the new title is in the playlist's sidecar
// and on screen.

#include "harness/JourneyFiles.h"
#include "harness/MainWindowRegions.h"
#include "harness/OperatorSession.h"

#include <QDir>
#include <QJsonArray>
#include <QTest>

class JourneyInspectorEditTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void editTitleUndoRedoAndRestart();
};

namespace
{

const QString kNewTitle = QStringLiteral("Storm Rolls In");

QJsonValue titleOf(const QString &folder, const QString &filename)
{
    for (const QJsonValue &item : sidecarItems(folder)) {
        if (item.toObject().value(QStringLiteral("filename")).toString() == filename)
            return item.toObject().value(QStringLiteral("title"));
    }
    return {};
}

bool titleIs(const QString &folder, const QString &filename, const QString &title)
{
    const QJsonValue value = titleOf(folder, filename);
    return title.isEmpty() ? (!value.isString() || value.toString().isEmpty()) : value.toString() == title;
}

bool openPlaylist(OperatorSession &session, const QString &clip)
{
    const QRect main = session.mainRect();
    if (!session.waitForText(QStringLiteral("Thunder Cues"), 20000, regions::sidebar(main)))
        return false;
    session.clickText(QStringLiteral("Thunder Cues"), regions::sidebar(main));
    return bool(session.waitForText(clip, 15000, regions::table(main)));
}

} // namespace

void JourneyInspectorEditTest::editTitleUndoRedoAndRestart()
{
    OperatorSession session;
    if (!session.start())
        QSKIP(qPrintable(session.error()));
    const QString root = QDir(session.home()).filePath(QStringLiteral("Shows/Thunder Cues"));
    QVERIFY(writeToneFolder(root, {QStringLiteral("rumble.wav"), QStringLiteral("crash.wav")}));
    QVERIFY(seedSavedRoots(session, {root}));
    QVERIFY2(session.launch(), qPrintable(session.error()));
    const QRect main = session.mainRect();
    QVERIFY2(openPlaylist(session, QStringLiteral("rumble.wav")), qPrintable(session.lastWords()));
    // The row's context menu puts the inspector into editing with the keyboard in the title field.
    QVERIFY(session.clickText(QStringLiteral("rumble.wav"), regions::table(main), 3));
    const QRect menuArea(main.x(), main.y(), main.width(), main.height());
    QVERIFY2(session.waitForText(QStringLiteral("Edit Clip"), 10000, menuArea), qPrintable(session.lastWords()));
    QVERIFY(session.clickText(QStringLiteral("Edit Clip"), menuArea));
    QTest::qWait(500);
    session.shot(QStringLiteral("title-editor"));
    session.key(QStringLiteral("ctrl+a"));
    session.type(kNewTitle);
    session.key(QStringLiteral("Return"));
    QVERIFY2(
        waitUntil([&] { return titleIs(root, QStringLiteral("rumble.wav"), kNewTitle); }, 10000),
        qPrintable(QStringLiteral("the sidecar holds: ") + titleOf(root, QStringLiteral("rumble.wav")).toString()));
    QVERIFY2(session.waitForText(kNewTitle, 10000, regions::table(main)), qPrintable(session.lastWords()));

    // Undo and redo are the window's: the focus goes back to the table first, as the operator's click does.
    session.clickText(QStringLiteral("crash.wav"), regions::table(main));
    QTest::qWait(300);
    session.key(QStringLiteral("ctrl+z"));
    // Each keystroke of the title is an edit of its own (undo groups close with each pass of the event
    // loop), so Ctrl+Z takes back the last of them: the title is cut short, not the old one.
    const auto undone = [&] {
        const QString title = titleOf(root, QStringLiteral("rumble.wav")).toString();
        return title.size() < kNewTitle.size() && kNewTitle.startsWith(title);
    };
    QVERIFY2(waitUntil(undone, 10000), qPrintable(QStringLiteral("after Ctrl+Z the sidecar holds: ") +
                                                  titleOf(root, QStringLiteral("rumble.wav")).toString()));
    session.key(QStringLiteral("ctrl+shift+z"));
    QVERIFY2(waitUntil([&] { return titleIs(root, QStringLiteral("rumble.wav"), kNewTitle); }, 10000),
             qPrintable(QStringLiteral("after Ctrl+Shift+Z the sidecar holds: ") +
                        titleOf(root, QStringLiteral("rumble.wav")).toString()));

    session.key(QStringLiteral("ctrl+q"));
    QVERIFY2(session.waitForExit(15000), "Ctrl+Q did not quit");
    QVERIFY(titleIs(root, QStringLiteral("rumble.wav"), kNewTitle));

    QVERIFY2(session.launch(), qPrintable(session.error()));
    QVERIFY2(openPlaylist(session, kNewTitle), qPrintable(session.lastWords()));
    const ReadabilityReport table = session.readability(QStringLiteral("playlist after restarting"),
                                                        {kNewTitle, QStringLiteral("crash.wav")}, regions::table(main));
    QVERIFY2(table.passed(), qPrintable(table.summary()));
    session.key(QStringLiteral("ctrl+q"));
    QVERIFY2(session.waitForExit(15000), "Ctrl+Q did not quit");
}

QTEST_MAIN(JourneyInspectorEditTest)
#include "JourneyInspectorEditTest.moc"
