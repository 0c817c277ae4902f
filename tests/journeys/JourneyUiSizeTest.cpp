// The texts that an operator found cut, or left at the normal size, at the largest user interface size,
// read off the screen at the normal and the largest size in the operator's window: the output picker
// naming a chosen output that is gone, a bookmark's name in the inspector, the table's volume column, the
// transcript button, the transport's message after a clip failed to open, and the empty playlist's
// invitation. Each must read as whole words, at 4.5:1 on its background.

#include "harness/Desktop.h"
#include "harness/JourneyFiles.h"
#include "harness/MainWindowRegions.h"
#include "harness/OperatorSession.h"
#include "harness/ReadableScreen.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace
{

const QString kShow = QStringLiteral("Storm Night");
const QString kThunder = QStringLiteral("Thunder Roll");
const QString kBroken = QStringLiteral("Broken Cue");
const QString kEncore = QStringLiteral("Encore");

QJsonObject titled(const QString &id, const QString &file, const QString &title, const QString &folder)
{
    QJsonObject entry = sidecarEntry(id, file, QDir(folder).filePath(file), 4.0);
    entry.insert(QStringLiteral("title"), title);
    return entry;
}

// The whole width of the main window below the header, where the table, the empty playlist's invitation
// and the inspector are, at any size.
QRect bodyOf(const QRect &main)
{
    return QRect(main.x() + main.width() / 8, main.y() + 90, main.width() * 7 / 8, main.height() - 200);
}

} // namespace

class JourneyUiSizeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textsReadWholeAtEachSize_data();
    void textsReadWholeAtEachSize();
};

void JourneyUiSizeTest::textsReadWholeAtEachSize_data()
{
    QTest::addColumn<double>("scale");
    QTest::newRow("normal size") << 1.0;
    QTest::newRow("largest size") << 2.0;
}

void JourneyUiSizeTest::textsReadWholeAtEachSize()
{
    QFETCH(double, scale);
    const QString size = QString::number(qRound(scale * 100)) + QLatin1Char('%');
    OperatorSession session;
    QVERIFY2(session.start(), qPrintable(session.error()));
    const QString folder = QDir(session.home()).filePath(QStringLiteral("Shows/") + kShow);
    QVERIFY(writeToneFolder(folder, {QStringLiteral("thunder.wav")}, 4.0));
    // A file that is not audio at all under an audio name: it cannot be opened.
    QFile broken(QDir(folder).filePath(QStringLiteral("broken.wav")));
    QVERIFY(broken.open(QIODevice::WriteOnly) && broken.write(QByteArray(4096, 'x')) == 4096);
    broken.close();
    QVERIFY(QDir(folder).mkpath(kEncore));
    QJsonObject thunder =
        titled(QStringLiteral("5702E000-0000-4000-8000-000000000001"), QStringLiteral("thunder.wav"), kThunder, folder);
    thunder.insert(
        QStringLiteral("bookmarks"),
        QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("5702E000-0000-4000-8000-0000000000B1")},
                               {QStringLiteral("name"), QStringLiteral("Thunder hit")},
                               {QStringLiteral("seconds"), 1.5}}});
    const QJsonArray items{thunder, titled(QStringLiteral("5702E000-0000-4000-8000-000000000002"),
                                           QStringLiteral("broken.wav"), kBroken, folder)};
    QVERIFY(writeJsonFile(QDir(folder).filePath(QStringLiteral(".quillrun.json")),
                          QJsonObject{{QStringLiteral("schemaVersion"), 1}, {QStringLiteral("items"), items}}));
    QVERIFY(seedSavedRoots(session, {folder}));
    session.presetSetting(QStringLiteral("uiScale"), scale);
    // The output chosen in an earlier run is not connected now.
    session.presetSetting(QStringLiteral("outputDeviceUID"), QStringLiteral("bellwick-journey-unplugged"));

    QVERIFY2(session.launch(), qPrintable(session.error()));
    const QRect main = session.mainRect();
    QVERIFY2(session.waitForText(kShow, 20000, regions::sidebar(main)), qPrintable(session.lastWords()));
    session.clickText(kShow, regions::sidebar(main));

    const ScreenCheck header = readWhenShown(session, QStringLiteral("output header at ") + size,
                                             {QStringLiteral("Selected Output")}, regions::header(main), 15000);
    QVERIFY2(header.report.passed(), qPrintable(header.report.summary()));

    const ScreenCheck table = readWhenShown(session, QStringLiteral("playlist at ") + size,
                                            {kThunder, kBroken, QStringLiteral("100%")}, bodyOf(main), 15000);
    QVERIFY2(table.report.passed(), qPrintable(table.report.summary()));

    // The clip with a bookmark, in the inspector, which the operator scrolls down to each row.
    session.desktop().click(table.boxes.value(kThunder).center());
    const QRect inspectorArea = regions::inspector(main);
    // The bookmark "Thunder hit" reads whole, or (in the narrow pane of the largest size) as "Thunder…":
    // never as a word cut short.
    for (const QString &row : {QStringLiteral("Thunder"), QStringLiteral("Transcript")}) {
        // On a busy machine the pane can move on before a look finds the row in it: once the pane stops
        // moving (its end reached), the search turns back the other way.
        bool down = true;
        QImage before;
        const bool found = waitUntil(
            [&] {
                if (session.findText(row, inspectorArea))
                    return true;
                const QImage pane = session.lastShot().copy(inspectorArea);
                if (pane == before)
                    down = !down;
                before = pane;
                session.desktop().wheel(inspectorArea.center(), !down, 3);
                return false;
            },
            90000, 300);
        QVERIFY2(found, qPrintable(row + QStringLiteral(" never came into view; read: ") + session.lastWords()));
        const ScreenCheck inspector =
            readWhenShown(session, QStringLiteral("inspector at ") + size, {row}, inspectorArea, 15000);
        QVERIFY2(inspector.report.passed(), qPrintable(inspector.report.summary()));
    }

    // The clip that cannot be opened: the transport says so.
    session.desktop().click(table.boxes.value(kBroken).center());
    session.key(QStringLiteral("Return"));
    const ScreenCheck message = readWhenShown(session, QStringLiteral("transport message at ") + size,
                                              {QStringLiteral("Could not open this clip")},
                                              regions::transport(main).adjusted(-main.width() / 5, -60, 0, 0), 15000);
    QVERIFY2(message.report.passed(), qPrintable(message.report.summary()));

    // The empty playlist.
    QVERIFY2(session.clickText(kEncore, regions::sidebar(main)), qPrintable(session.lastWords()));
    const ScreenCheck invitation = readWhenShown(session, QStringLiteral("empty playlist at ") + size,
                                                 {QStringLiteral("Drop audio files here")}, bodyOf(main), 15000);
    QVERIFY2(invitation.report.passed(), qPrintable(invitation.report.summary()));

    session.desktop().activate(session.mainWindow());
    session.key(QStringLiteral("ctrl+q"));
    session.waitForExit(10000);
}

QTEST_MAIN(JourneyUiSizeTest)
#include "JourneyUiSizeTest.moc"
