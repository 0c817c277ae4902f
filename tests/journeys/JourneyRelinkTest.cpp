// Two clips of a playlist whose files were renamed while the application was closed: each has two files
// of the same length and size in its folder, so the application asks the operator which one it is, one
// sheet after the other. The operator dismisses the first with Escape and resolves the second by choosing
// one of its candidates; the playlist's sidecar then names that file for the clip.

#include "harness/JourneyFiles.h"
#include "harness/OperatorSession.h"
#include "harness/SampleLibrary.h"

#include <QDir>
#include <QJsonArray>
#include <QTest>

class JourneyRelinkTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dismissFirstSheetAndResolveSecond();
};

namespace
{

const QString kThunderId = QStringLiteral("7A1C2B3D-0001-4000-8000-00000000A001");
const QString kRainId = QStringLiteral("7A1C2B3D-0002-4000-8000-00000000A002");

struct MissingClip {
    QString id;
    QString name;  // what the sidecar still calls it
    QString kept;  // the candidate the operator chooses
    QString other; // the other candidate
};

QString filenameOf(const QJsonArray &items, const QString &id)
{
    for (const QJsonValue &item : items) {
        if (item.toObject().value(QStringLiteral("id")).toString().compare(id, Qt::CaseInsensitive) == 0)
            return item.toObject().value(QStringLiteral("filename")).toString();
    }
    return {};
}

// The sheet that asks for one of the clips, read off the screen: which clip it names, or none shown.
const MissingClip *sheetShown(OperatorSession &session, const QList<MissingClip> &clips, QRect *where)
{
    // The sheet is a window of its own over the main window, and it takes the keyboard focus.
    const QString window = session.focusedOtherWindow(500);
    if (window.isEmpty())
        return nullptr;
    *where = session.desktop().geometry(window);
    // A window read as it goes (the first sheet closing as the next opens) has no geometry: an empty
    // region would have the texts looked for on the whole screen, the playlist's rows among them.
    if (where->isEmpty())
        return nullptr;
    session.shot();
    for (const MissingClip &clip : clips) {
        if (session.findInLastShot(QStringLiteral("Relink ") + clip.name, *where))
            return &clip;
    }
    return nullptr;
}

} // namespace

void JourneyRelinkTest::dismissFirstSheetAndResolveSecond()
{
    OperatorSession session;
    QVERIFY2(session.start(), qPrintable(session.error()));
    const QString root = QDir(session.home()).filePath(QStringLiteral("Shows/Storm Scene"));
    const QString cues = QDir(root).filePath(QStringLiteral("Cues"));
    // Same length, same size, different sounds: both are candidates for the clip, neither is sure.
    QVERIFY(writeToneFolder(cues, {QStringLiteral("rumble.wav"), QStringLiteral("crash.wav")}, 2.0));
    QVERIFY(writeToneFolder(cues, {QStringLiteral("drizzle.wav"), QStringLiteral("downpour.wav")}, 3.0));
    const QList<MissingClip> clips{
        {kThunderId, QStringLiteral("thunder.wav"), QStringLiteral("crash.wav"), QStringLiteral("rumble.wav")},
        {kRainId, QStringLiteral("rain.wav"), QStringLiteral("drizzle.wav"), QStringLiteral("downpour.wav")}};
    QJsonArray items;
    items.append(
        sidecarEntry(kThunderId, QStringLiteral("thunder.wav"), QDir(cues).filePath(QStringLiteral("crash.wav")), 2.0));
    items.append(
        sidecarEntry(kRainId, QStringLiteral("rain.wav"), QDir(cues).filePath(QStringLiteral("drizzle.wav")), 3.0));
    QVERIFY(writeJsonFile(QDir(cues).filePath(QStringLiteral(".quillrun.json")),
                          QJsonObject{{QStringLiteral("schemaVersion"), 1}, {QStringLiteral("items"), items}}));
    QVERIFY(seedSavedRoots(session, {root}));
    QVERIFY2(session.launch(), qPrintable(session.error()));
    QRect screen;
    const MissingClip *first = nullptr;
    waitUntil([&] { return (first = sheetShown(session, clips, &screen)) != nullptr; }, 30000, 500);
    session.shot(QStringLiteral("relink-first-sheet"));
    QVERIFY2(first, qPrintable(QStringLiteral("no relink sheet was shown: ") + session.lastWords()));
    const MissingClip *second = first == &clips[0] ? &clips[1] : &clips[0];
    const ReadabilityReport firstSheet =
        session.readability(QStringLiteral("first relink sheet"),
                            {QStringLiteral("Relink ") + first->name, QStringLiteral("Candidates"),
                             QStringLiteral("Skip"), QStringLiteral("Remove from playlist")},
                            screen);
    QVERIFY2(firstSheet.passed(), qPrintable(firstSheet.summary()));

    session.key(QStringLiteral("Escape"));
    const MissingClip *next = nullptr;
    waitUntil([&] { return (next = sheetShown(session, clips, &screen)) == second; }, 15000, 400);
    session.shot(QStringLiteral("relink-second-sheet"));
    QVERIFY2(next == second, qPrintable(QStringLiteral("after Escape the screen shows: ") + session.lastWords()));
    const ReadabilityReport secondSheet =
        session.readability(QStringLiteral("second relink sheet"),
                            {QStringLiteral("Relink ") + second->name, QStringLiteral("Candidates")}, screen);
    QVERIFY2(secondSheet.passed(), qPrintable(secondSheet.summary()));

    // The candidate's button reads "Cues/<file>"; its word holds the file's name.
    const ScreenWord candidate =
        wordLike(session, screen,
                 QRegularExpression(QRegularExpression::escape(second->kept.section(u'.', 0, 0)),
                                    QRegularExpression::CaseInsensitiveOption));
    QVERIFY2(!candidate.text.isEmpty(), qPrintable(session.lastWords()));
    const TextContrast contrast = measureTextContrast(session.lastShot(), candidate.box.adjusted(-2, -2, 2, 2));
    QVERIFY2(contrast.passes(),
             qPrintable(QStringLiteral("candidate %1: %2:1").arg(candidate.text).arg(contrast.ratio)));
    session.desktop().click(candidate.box.center());

    QVERIFY2(waitUntil([&] { return filenameOf(sidecarItems(cues), second->id) == second->kept; }, 15000),
             qPrintable(QStringLiteral("the sidecar names %1 for %2")
                            .arg(filenameOf(sidecarItems(cues), second->id), second->name)));
    // The sheet closes once the queue is empty, and the dismissed clip is left as it was.
    QVERIFY2(waitUntil([&] { return session.focusedOtherWindow(200).isEmpty(); }, 10000, 500),
             "the relink sheet stayed open after its last clip was resolved");
    QCOMPARE(filenameOf(sidecarItems(cues), first->id), first->name);

    session.desktop().activate(session.mainWindow());
    session.key(QStringLiteral("ctrl+q"));
    QVERIFY2(session.waitForExit(15000), "Ctrl+Q did not quit");
    QCOMPARE(filenameOf(sidecarItems(cues), second->id), second->kept);
}

QTEST_MAIN(JourneyRelinkTest)
#include "JourneyRelinkTest.moc"
