/*
 * Builds relink sheets from prompts and checks their labels, their buttons and the signals that
 * report a choice. Most prompts come from promptFor(), and the last test takes one from a real
 * LibraryStore that scanned a folder tree. A choice leaves the sheet as a signal and the sheet
 * stays open, so the tests listen with signal spies and then check that it is still visible.
 * Widgets are found by object name; candidate buttons share a name when their files do, so those
 * are told apart by position.
 */
#include "ViewsTestSupport.h"

#include "views/RelinkSheet.h"

#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

// Lets a RelinkCandidate travel in a QVariant, which is how a signal spy stores the argument of
// candidateChosen. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(RelinkCandidate)

namespace
{
// Sets no duration or size on the clip. The bare-prompt test relies on that, and other tests fill
// the fields in afterwards.
RelinkPrompt promptFor(const QString &filename, QList<RelinkCandidate> candidates = {})
{
    RelinkPrompt prompt;
    prompt.clip = ClipRecord::newRecord(filename);
    prompt.sourceRelPath = QStringLiteral("ROOT/Act 1");
    prompt.candidates = std::move(candidates);
    return prompt;
}

// Picks the candidate buttons by the prefix of their object name, which leaves out the choose,
// skip and remove buttons. The order is that of the sheet's children, so callers can compare it
// with the order of the candidates.
QStringList candidateLabels(const RelinkSheet &sheet)
{
    QStringList labels;
    for (const QPushButton *button : sheet.findChildren<QPushButton *>()) {
        if (button->objectName().startsWith(QLatin1String("relink-candidate-")))
            labels << button->text();
    }
    return labels;
}
} // namespace

// The relink sheet: what it shows of a prompt, and the four choices it reports without closing.
class RelinkSheetTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { prepareStoreTests(); }
    void init() { resetPrivateState(); }

    void aBarePromptShowsOnlyTheTitleAndTheChoices()
    {
        RelinkSheet sheet(promptFor(QStringLiteral("gone.wav")));
        sheet.show();
        QCOMPARE(sheet.objectName(), QStringLiteral("relink-sheet"));
        QCOMPARE(sheet.findChild<QLabel *>("relink-sheet-title")->text(), QStringLiteral("Relink gone.wav"));
        // Without a recorded value the line is not created at all, so the lookup itself has to
        // give null; a hidden label would fail.
        QVERIFY(!sheet.findChild<QLabel *>("relink-last-duration"));
        QVERIFY(!sheet.findChild<QLabel *>("relink-last-size"));
        QVERIFY(!sheet.findChild<QLabel *>("relink-candidates-caption"));
        QVERIFY(candidateLabels(sheet).isEmpty());
        for (const char *name : {"relink-choose-file", "relink-skip", "relink-remove"}) {
            auto *button = sheet.findChild<QPushButton *>(QString::fromLatin1(name));
            QVERIFY(button && button->isVisible());
            // Inside a dialog, Qt makes push buttons auto-default unless told otherwise, and
            // Return would then press one. Both flags must be off so that a stray Return cannot
            // remove a clip.
            QVERIFY(!button->isDefault() && !button->autoDefault());
            // A shortcut could also come from an ampersand in the button's text, so the result is
            // checked here.
            QVERIFY(button->shortcut().isEmpty());
        }
        QCOMPARE(sheet.findChild<QPushButton *>("relink-remove")->text(), QStringLiteral("Remove from playlist"));
        QVERIFY(sheet.width() >= 420);
    }

    void recordedFactsAreShown_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("durationLine");
        QTest::addColumn<QString>("sizeLine");
        // 3725 seconds are 1 hour, 2 minutes and 5 seconds; minutes and seconds are padded to two
        // digits once there is an hour. The size is written without digit grouping.
        QTest::newRow("over an hour") << 3725.0 << qint64(123456789) << "Last duration 1:02:05"
                                      << "Last size 123456789 bytes";
        // The fraction of 65.4 is dropped. A size of 0 is a recorded fact and gets its line,
        // unlike a size that was never recorded.
        QTest::newRow("a minute") << 65.4 << qint64(0) << "Last duration 1:05"
                                  << "Last size 0 bytes";
        // 0.5 seconds give 0:00, so durations are cut and not rounded. The size is beyond 32 bits
        // and would come out wrong if it passed through an int on the way.
        QTest::newRow("large file") << 0.5 << qint64(5000000000) << "Last duration 0:00"
                                    << "Last size 5000000000 bytes";
    }
    void recordedFactsAreShown()
    {
        QFETCH(double, duration);
        QFETCH(qint64, size);
        QFETCH(QString, durationLine);
        QFETCH(QString, sizeLine);
        RelinkPrompt prompt = promptFor(QStringLiteral("gone.wav"));
        prompt.clip.lastKnownDuration = duration;
        prompt.clip.lastKnownFileSize = size;
        RelinkSheet sheet(prompt);
        QCOMPARE(sheet.findChild<QLabel *>("relink-last-duration")->text(), durationLine);
        QCOMPARE(sheet.findChild<QLabel *>("relink-last-size")->text(), sizeLine);
    }

    void candidatesAreChosenByPosition()
    {
        // Both files have the same name and differ only in their folder, so the name alone cannot
        // say which one was clicked.
        const QList<RelinkCandidate> candidates{{QStringLiteral("ROOT/B"), QStringLiteral("song.wav")},
                                                {QStringLiteral("ROOT/C"), QStringLiteral("song.wav")}};
        RelinkSheet sheet(promptFor(QStringLiteral("song.wav"), candidates));
        sheet.show();
        QVERIFY(sheet.findChild<QLabel *>("relink-candidates-caption"));
        QCOMPARE(candidateLabels(sheet), (QStringList{"ROOT/B/song.wav", "ROOT/C/song.wav"}));
        // The object name is built from the file name, so a single lookup returns both buttons in
        // candidate order.
        const QList<QPushButton *> buttons = sheet.findChildren<QPushButton *>("relink-candidate-song.wav");
        QCOMPARE(buttons.size(), 2); // the same identifier for both
        QSignalSpy chosen(&sheet, &RelinkSheet::candidateChosen);
        // Clicked in reverse order, so a sheet that reported the first match for the name would be
        // caught.
        QTest::mouseClick(buttons[1], Qt::LeftButton);
        QTest::mouseClick(buttons[0], Qt::LeftButton);
        QCOMPARE(chosen.count(), 2);
        QCOMPARE(chosen.at(0).first().value<RelinkCandidate>(), candidates[1]);
        QCOMPARE(chosen.at(1).first().value<RelinkCandidate>(), candidates[0]);
        QVERIFY(sheet.isVisible()); // the window decides what happens next

        // The same sheet is reused for the next prompt, so whatever belonged to the previous one
        // has to go.
        sheet.setPrompt(promptFor(QStringLiteral("next.wav")));
        QCOMPARE(sheet.findChild<QLabel *>("relink-sheet-title")->text(), QStringLiteral("Relink next.wav"));
        // Checked without running the event loop, so the old buttons must already have left the
        // sheet. A button merely waiting for deleteLater() would still be found as a child.
        QVERIFY(candidateLabels(sheet).isEmpty());
    }

    void choicesAreReportedWithoutClosing()
    {
        RelinkSheet sheet(promptFor(QStringLiteral("gone.wav")));
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QSignalSpy skip(&sheet, &RelinkSheet::skipRequested);
        QSignalSpy remove(&sheet, &RelinkSheet::removeRequested);
        QSignalSpy file(&sheet, &RelinkSheet::fileChosen);
        // A dialog that closes by cancelling emits rejected, so this spy shows whether a choice
        // closed the sheet by that route.
        QSignalSpy rejected(&sheet, &QDialog::rejected);
        QTest::mouseClick(sheet.findChild<QPushButton *>("relink-skip"), Qt::LeftButton);
        QTest::mouseClick(sheet.findChild<QPushButton *>("relink-remove"), Qt::LeftButton);
        QCOMPARE(skip.count(), 1);
        QCOMPARE(remove.count(), 1);
        QVERIFY(sheet.isVisible());

        // Return picks nothing: no button is the default one.
        QTest::keyClick(&sheet, Qt::Key_Return);
        // Still the two clicks from above, one skip and one remove; Return added nothing.
        QCOMPARE(skip.count() + remove.count() + file.count(), 2);

        // The open panel: a cancel leaves everything as it is, a choice is reported.
        std::optional<QUrl> answer;
        // Replaces the file dialog, which would otherwise wait for a person. The function reads
        // answer by reference, so the test can change the reply between clicks; an empty answer
        // means cancel.
        sheet.setFileChooser([&answer](QWidget *) { return answer; });
        QTest::mouseClick(sheet.findChild<QPushButton *>("relink-choose-file"), Qt::LeftButton);
        QCOMPARE(file.count(), 0);
        answer = QUrl::fromLocalFile(QStringLiteral("/media/Show/found.wav"));
        QTest::mouseClick(sheet.findChild<QPushButton *>("relink-choose-file"), Qt::LeftButton);
        QCOMPARE(file.count(), 1);
        // The URL is passed on as the chooser gave it, although no such file has to exist here.
        QCOMPARE(file.first().first().toUrl(), *answer);
        QVERIFY(sheet.isVisible());
        QCOMPARE(rejected.count(), 0);

        // Escape dismisses it some other way, which the window treats as a skip.
        QTest::keyClick(&sheet, Qt::Key_Escape);
        QCOMPARE(rejected.count(), 1);
    }

    void audioFilterNamesEveryExtension()
    {
        const QString filter = RelinkSheet::audioNameFilter();
        // Capital forms are listed as well, because name patterns can be case-sensitive and a file
        // called SONG.WAV should still be offered.
        for (const char *pattern : {"*.wav", "*.WAV", "*.aiff", "*.aif", "*.mp3", "*.m4a", "*.aac", "*.AAC"})
            QVERIFY2(filter.contains(QString::fromLatin1(pattern)), pattern);
    }

    void aPromptOfTheStoreIsShown()
    {
        // Two identical copies of a missing clip in two other folders: the store asks the operator.
        TempMediaTree disk;
        // Both tones have the same name and length, so neither copy fits the missing clip better
        // than the other.
        QVERIFY(disk.addTone(QStringLiteral("Show/B/song.wav"), 0.25));
        QVERIFY(disk.addTone(QStringLiteral("Show/C/song.wav"), 0.25));
        QVERIFY(disk.mkdir(QStringLiteral("Show/A")));
        SidecarFile sidecar;
        ClipRecord record = ClipRecord::newRecord(QStringLiteral("song.wav"));
        record.lastKnownDuration = 0.25;
        // The size is read from the file on disk, so the record matches the copies without the
        // test knowing how long an encoded tone is.
        record.lastKnownFileSize = QFileInfo(disk.path(QStringLiteral("Show/B/song.wav"))).size();
        sidecar.items = {record};
        sidecar.renumberItemSlots();
        // Written before the scan, so the store finds an entry for song.wav in a folder that has
        // no such file.
        QVERIFY(disk.addFile(QStringLiteral("Show/A/") + kSidecarFileName,
                             QJsonDocument(encodeSidecarObject(sidecar)).toJson()));
        LibraryStore store;
        QVERIFY(addScannedRoot(store, disk, QStringLiteral("Show")));
        // The question may come up only after the scan has returned, so the test waits for it.
        QTRY_VERIFY(!store.pendingRelinks().isEmpty());
        RelinkSheet sheet(store.pendingRelinks().first());
        QCOMPARE(sheet.findChild<QLabel *>("relink-sheet-title")->text(), QStringLiteral("Relink song.wav"));
        QCOMPARE(sheet.findChild<QLabel *>("relink-last-duration")->text(), QStringLiteral("Last duration 0:00"));
        QStringList labels = candidateLabels(sheet);
        // The order in which the store finds the two folders is not part of what is tested, so the
        // labels are sorted first.
        labels.sort();
        QCOMPARE(labels, (QStringList{"B/song.wav", "C/song.wav"})); // folder paths as the store gives them
    }
};

QTEST_MAIN(RelinkSheetTest)
#include "RelinkSheetTest.moc"
