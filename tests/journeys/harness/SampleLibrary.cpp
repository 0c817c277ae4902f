/*
 * Drives the application as an operator would, finding each control by reading the screen and
 * clicking the words found. Each click that matters is confirmed by waiting for its visible result
 * before the next step, because the application runs in its own process and gives no other signal
 * here. startOnBed builds on chooseOwnOutput, while wordLike and sessionOneFolder read back the
 * state from the screen and the disk.
 */
#include "harness/SampleLibrary.h"

#include "harness/MainWindowRegions.h"

#include <QDirIterator>
#include <QTest>

bool chooseOwnOutput(OperatorSession &session, const QString &label)
{
    const QRect main = session.mainRect();
    // The list is looked for in the right half of the window, top 400 pixels: with kMainFrame that
    // is x 760 to 1479, y 30 to 429.
    const QRect popup(main.x() + main.width() / 2, main.y(), main.width() / 2, 400);
    // A few tries: on a machine busy with other journeys the list may open late or close early.
    for (int attempt = 0; attempt < 3; ++attempt) {
        session.desktop().activate(session.mainWindow());
        // The picker shows whichever device is chosen now.
        std::optional<QRect> picker;
        waitUntil(
            [&] {
                // One screenshot serves all the names tried below, so they are compared against
                // the same moment.
                session.shot();
                for (const QString &shown : {label, QStringLiteral("System Default"), QStringLiteral("Bellwick Test"),
                                             QStringLiteral("Default")}) {
                    if ((picker = session.findInLastShot(shown, regions::header(main))))
                        return true;
                }
                return false;
            },
            20000, 300);
        if (!picker)
            continue;
        session.desktop().click(picker->center());
        if (session.waitForText(label, 10000, popup)) {
            session.clickText(label, popup);
            // Success means the header now shows the label, not merely that the list entry was
            // clicked.
            if (session.waitForText(label, 10000, regions::header(main)))
                return true;
        }
        session.key(QStringLiteral("Escape")); // close the list if it is still open
        QTest::qWait(500);
    }
    return false;
}

bool startOnBed(OperatorSession &session, const QString &label)
{
    if (!session.launch({QStringLiteral("--sample-library")}))
        return false;
    const QRect main = session.mainRect();
    // The output is chosen before any clip is touched, so later playback goes to the journey's own
    // sink.
    if (!chooseOwnOutput(session, label))
        return false;
    if (!session.waitForText(QStringLiteral("Session 1"), 20000, regions::sidebar(main)))
        return false;
    session.clickText(QStringLiteral("Session 1"), regions::sidebar(main));
    if (!session.waitForText(QStringLiteral("bed.wav"), 10000, regions::table(main)))
        return false;
    session.clickText(QStringLiteral("bed.wav"), regions::table(main));
    // The inspector shows the selected clip; its length is the line that reads well today.
    return bool(session.waitForText(kBedLength, 10000, regions::inspector(main)));
}

ScreenWord wordLike(OperatorSession &session, const QRect &region, const QRegularExpression &pattern)
{
    session.shot();
    for (const OcrPass pass : {OcrPass::Plain, OcrPass::Ink}) {
        // The Ink pass runs only when no word of the Plain pass matched, on the same screenshot.
        // The match is unanchored, so a pattern that must cover the whole word needs its own
        // anchors.
        for (const ScreenWord &word : readScreenWords(session.lastShot(), region, pass)) {
            if (pattern.match(word.text).hasMatch())
                return word;
        }
    }
    return {};
}

QString sessionOneFolder(OperatorSession &session)
{
    // Searches the whole tree below the data folder and takes the first match, so the caller need
    // not know how deep the folder lies.
    QDirIterator it(session.appDataFolder(), {QStringLiteral("Session 1")}, QDir::Dirs, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}
