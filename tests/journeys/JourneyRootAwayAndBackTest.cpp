// A show folder from an earlier run goes away while the application runs (renamed, as a drive that is
// unplugged or a folder moved aside) and comes back under its name. The playlist is shown again, and after
// quitting, the folder's sidecar still holds every clip with its id, title, notes and bookmarks, in the
// operator's order.

#include "harness/JourneyFiles.h"
#include "harness/MainWindowRegions.h"
#include "harness/OperatorSession.h"

#include <QDir>
#include <QJsonArray>
#include <QTest>

class JourneyRootAwayAndBackTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void renamedAwayAndBackKeepsPlaylist();
};

namespace
{

// What the application writes in its log when it finds a show folder gone, and when it finds it back.
const QString kWentAway = QStringLiteral("media folder unavailable");
const QString kCameBack = QStringLiteral("media folder back");

QJsonObject bookmark(const QString &id, const QString &name, double seconds)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("seconds"), seconds}};
}

// What the operator made of each clip, in the playlist's order; the rest of each entry is the
// application's to rewrite.
QJsonArray operatorsPart(const QJsonArray &items)
{
    QJsonArray out;
    for (const QJsonValue &value : items) {
        const QJsonObject item = value.toObject();
        QJsonObject kept;
        kept.insert(QStringLiteral("id"), item.value(QStringLiteral("id")).toString().toUpper());
        kept.insert(QStringLiteral("filename"), item.value(QStringLiteral("filename")));
        // An absent field and its empty form mean the same.
        const QJsonValue title = item.value(QStringLiteral("title"));
        kept.insert(QStringLiteral("title"), title.isString() ? title : QJsonValue(QJsonValue::Null));
        kept.insert(QStringLiteral("notes"), item.value(QStringLiteral("notes")).toString());
        kept.insert(QStringLiteral("bookmarks"), item.value(QStringLiteral("bookmarks")).toArray());
        out.append(kept);
    }
    return out;
}

} // namespace

void JourneyRootAwayAndBackTest::renamedAwayAndBackKeepsPlaylist()
{
    OperatorSession session;
    QVERIFY2(session.start(), qPrintable(session.error()));
    const QString root = QDir(session.home()).filePath(QStringLiteral("Shows/Festival"));
    QVERIFY(writeToneFolder(root,
                            {QStringLiteral("fanfare.wav"), QStringLiteral("hush.wav"), QStringLiteral("finale.wav")}));
    // The operator's order is not the files' order.
    QJsonObject finale =
        sidecarEntry(QStringLiteral("5E1F0000-0000-4000-8000-000000000003"), QStringLiteral("finale.wav"),
                     QDir(root).filePath(QStringLiteral("finale.wav")), 2.0);
    finale.insert(QStringLiteral("title"), QStringLiteral("Grand Finale"));
    finale.insert(QStringLiteral("notes"), QStringLiteral("Wait for the bow, then go."));
    finale.insert(
        QStringLiteral("bookmarks"),
        QJsonArray{
            bookmark(QStringLiteral("B0000000-0000-4000-8000-000000000001"), QStringLiteral("Cymbals"), 0.75),
            bookmark(QStringLiteral("B0000000-0000-4000-8000-000000000002"), QStringLiteral("Last chord"), 1.5)});
    QJsonObject fanfare =
        sidecarEntry(QStringLiteral("5E1F0000-0000-4000-8000-000000000001"), QStringLiteral("fanfare.wav"),
                     QDir(root).filePath(QStringLiteral("fanfare.wav")), 2.0);
    fanfare.insert(QStringLiteral("title"), QStringLiteral("Opening Fanfare"));
    fanfare.insert(QStringLiteral("notes"), QStringLiteral("Lights down first."));
    QJsonObject hush = sidecarEntry(QStringLiteral("5E1F0000-0000-4000-8000-000000000002"), QStringLiteral("hush.wav"),
                                    QDir(root).filePath(QStringLiteral("hush.wav")), 2.0);
    hush.insert(QStringLiteral("title"), QStringLiteral("Hush Bed"));
    hush.insert(QStringLiteral("bookmarks"), QJsonArray{bookmark(QStringLiteral("B0000000-0000-4000-8000-000000000003"),
                                                                 QStringLiteral("Fade point"), 1.0)});
    const QJsonArray items{finale, fanfare, hush};
    const QString sidecar = QDir(root).filePath(QStringLiteral(".quillrun.json"));
    QVERIFY(
        writeJsonFile(sidecar, QJsonObject{{QStringLiteral("schemaVersion"), 1}, {QStringLiteral("items"), items}}));
    const QJsonArray expected = operatorsPart(items);
    QVERIFY(seedSavedRoots(session, {root}));

    QVERIFY2(session.launch(), qPrintable(session.error()));
    const QRect main = session.mainRect();
    QVERIFY2(session.waitForText(QStringLiteral("Festival"), 20000, regions::sidebar(main)),
             qPrintable(session.lastWords()));
    session.clickText(QStringLiteral("Festival"), regions::sidebar(main));
    QVERIFY2(session.waitForText(QStringLiteral("Grand Finale"), 15000, regions::table(main)),
             qPrintable(session.lastWords()));
    const ReadabilityReport before = session.readability(
        QStringLiteral("playlist before the folder went away"),
        {QStringLiteral("Grand Finale"), QStringLiteral("Opening Fanfare"), QStringLiteral("Hush Bed")},
        regions::table(main));
    QVERIFY2(before.passed(), qPrintable(before.summary()));

    const QString away = root + QStringLiteral(" (moved aside)");
    const qint64 beforeAway = session.appLogMark();
    QVERIFY(QDir().rename(root, away));
    // The folder comes back only once the application has found it gone, and the journey goes on once
    // it has found it back (it looks every second; on a loaded machine later).
    QVERIFY2(waitUntil([&] { return session.appLogSince(beforeAway).contains(kWentAway); }, 20000),
             qPrintable("the folder's going away was not noticed: " + session.appLogSince(beforeAway)));
    session.shot(QStringLiteral("root-away"));
    const qint64 beforeBack = session.appLogMark();
    QVERIFY(QDir().rename(away, root));
    QVERIFY2(waitUntil([&] { return session.appLogSince(beforeBack).contains(kCameBack); }, 20000),
             qPrintable("the folder's return was not noticed: " + session.appLogSince(beforeBack)));
    QVERIFY2(session.waitForText(QStringLiteral("Grand Finale"), 20000, regions::table(main)) ||
                 (session.clickText(QStringLiteral("Festival"), regions::sidebar(main)) &&
                  session.waitForText(QStringLiteral("Grand Finale"), 10000, regions::table(main))),
             qPrintable(QStringLiteral("the playlist did not come back: ") + session.lastWords()));
    session.shot(QStringLiteral("root-back"));
    QCOMPARE(operatorsPart(sidecarItems(root)), expected);

    session.desktop().activate(session.mainWindow());
    session.key(QStringLiteral("ctrl+q"));
    QVERIFY2(session.waitForExit(15000), "Ctrl+Q did not quit");
    QCOMPARE(operatorsPart(sidecarItems(root)), expected);
    QCOMPARE(savedRootPaths(session), QStringList{root});
}

QTEST_MAIN(JourneyRootAwayAndBackTest)
#include "JourneyRootAwayAndBackTest.moc"
