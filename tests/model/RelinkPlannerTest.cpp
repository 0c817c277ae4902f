/*
 * Table-driven tests that pin down what planRelink decides for a playlist entry whose file is
 * missing: found in its own folder, renamed in place, moved, offered as a choice, or left broken.
 * Small builders make folder snapshots and entries in memory, the *Cases functions turn them into
 * rows, and checkPlan plans each row and compares the outcome. Separate tests cover
 * matchesByContent, equality of outcomes, and agreement between planning from snapshots and from a
 * search index. The builders share default size and duration, so a default entry matches a default
 * file by content unless a row overrides one of them.
 */
#include "model/RelinkPlanner.h"

#include <QtTest>

#include <limits>

using Snapshots = QList<RelinkFolderSnapshot>;
// Rows carry these types as QVariant-like columns, which needs them known to Qt's meta-type
// system. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(ClipRecord)
Q_DECLARE_METATYPE(RelinkOutcome)

namespace
{

// Fixed, so that expected rename and move outcomes can name the very entry that entry() builds.
const QUuid kEntryID = QUuid::fromString(QStringLiteral("{6f1c2a3b-1111-4a4a-9b9b-0123456789ab}"));
constexpr qint64 kSize = 480044;
// Rows add 0.04 or 0.06 to this to land on either side of the 0.05 tolerance.
constexpr double kDuration = 10.0;

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// With the defaults this file matches a default entry() by content, whatever the two names are.
// Use otherFile() where only the name should count.
DiskAudio file(const QString &name, std::optional<qint64> size = kSize, std::optional<double> duration = kDuration)
{
    return DiskAudio{name, size, duration};
}

// A file that does not open as audio (or is not local): neither size nor duration.
DiskAudio silentFile(const QString &name)
{
    return DiskAudio{name, std::nullopt, std::nullopt};
}

// A file whose name matches nothing by name and whose content matches nothing either.
DiskAudio otherFile(const QString &name)
{
    return DiskAudio{name, 1234, 1.5};
}

// The three lists are independent: names on disk, names already used by the folder's own entries
// (claimed), and names it ignores. A row can therefore claim or ignore a file in another letter
// case than the disk shows.
RelinkFolderSnapshot folder(const QString &relPath, const QList<DiskAudio> &files, const QStringList &entryNames = {},
                            const QStringList &ignored = {})
{
    RelinkFolderSnapshot snapshot;
    snapshot.relPath = relPath;
    snapshot.diskAudio = files;
    for (const QString &name : entryNames)
        snapshot.sidecar.items.append(ClipRecord::newRecord(name));
    // Runs after the last append, so that it covers the whole list.
    snapshot.sidecar.renumberItemSlots();
    snapshot.sidecar.ignoredFilenames = ignored;
    return snapshot;
}

// Builds the missing entry. Leaving out either the size or the duration rules out a content match,
// which is how nameOnlyEntry() isolates the name rules.
ClipRecord entry(const QString &name, std::optional<qint64> size = kSize, std::optional<double> duration = kDuration)
{
    ClipRecord record = ClipRecord::newRecord(name);
    record.id = kEntryID;
    record.lastKnownFileSize = size;
    record.lastKnownDuration = duration;
    return record;
}

// An entry that cannot match by content.
ClipRecord nameOnlyEntry(const QString &name)
{
    return entry(name, std::nullopt, std::nullopt);
}

RelinkCandidate candidate(const QString &relPath, const QString &filename)
{
    return RelinkCandidate{relPath, filename};
}

} // namespace

// For each test slot Qt Test first calls the slot of the same name ending in _data, then runs the
// test once per row. The private static functions are not slots, so they run only when a slot
// calls them.
class RelinkPlannerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decidesByNameInTheSourceFolder_data() { nameCases(); }
    void decidesByNameInTheSourceFolder() { checkPlan(); }

    void decidesByContent_data() { contentCases(); }
    void decidesByContent() { checkPlan(); }

    void searchesTheWholeRoot_data() { wholeRootCases(); }
    void searchesTheWholeRoot() { checkPlan(); }

    void neverFollowsANameOutOfItsFolder_data() { unsafeNameCases(); }
    void neverFollowsANameOutOfItsFolder() { checkPlan(); }

    void contentToleranceIsInclusiveAndRejectsNaN_data()
    {
        QTest::addColumn<std::optional<double>>("entryDuration");
        QTest::addColumn<std::optional<double>>("fileDuration");
        QTest::addColumn<bool>("matches");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("0.04 apart") << std::optional(10.0) << std::optional(10.04) << true;
        // In doubles 10.05 - 10.0 comes out near 0.0500000000000007, slightly above the limit, so
        // a bare comparison with 0.05 would fail this row.
        QTest::newRow("exactly 0.05 apart") << std::optional(10.0) << std::optional(10.05) << true;
        // Here the entry is the longer of the two, and 120.35 - 120.3 rounds to just under 0.05.
        // Together with the row above, both directions of rounding are covered.
        QTest::newRow("exactly 0.05 apart, other way") << std::optional(120.35) << std::optional(120.3) << true;
        // Bounds the slack allowed for rounding: it has to stay below 0.0001.
        QTest::newRow("0.0501 apart") << std::optional(10.0) << std::optional(10.0501) << false;
        QTest::newRow("0.06 apart") << std::optional(10.0) << std::optional(10.06) << false;
        // Each comparison with NaN is false, so a check written as "reject if the difference is
        // above the limit" would let NaN through.
        QTest::newRow("entry NaN") << std::optional(nan) << std::optional(10.0) << false;
        QTest::newRow("file NaN") << std::optional(10.0) << std::optional(nan) << false;
        // Infinity minus infinity is NaN, so this is no match, although the two values compare
        // equal.
        QTest::newRow("both infinite") << std::optional(inf) << std::optional(inf) << false;
        QTest::newRow("entry without duration") << std::optional<double>() << std::optional(10.0) << false;
        QTest::newRow("file without duration") << std::optional(10.0) << std::optional<double>() << false;
    }
    void contentToleranceIsInclusiveAndRejectsNaN()
    {
        QFETCH(std::optional<double>, entryDuration);
        QFETCH(std::optional<double>, fileDuration);
        QFETCH(bool, matches);
        // Sizes are equal and names differ, so the durations alone decide.
        QCOMPARE(matchesByContent(entry(s("a.wav"), kSize, entryDuration), file(s("b.wav"), kSize, fileDuration)),
                 matches);
    }

    // The durations agree in each check, so only the size can refuse the match: one byte off,
    // unknown in the entry, or unknown for the file. An unknown size does not act as a wildcard.
    void contentNeedsEqualSizes()
    {
        QVERIFY(!matchesByContent(entry(s("a.wav"), kSize), file(s("b.wav"), kSize + 1)));
        QVERIFY(!matchesByContent(entry(s("a.wav"), std::nullopt), file(s("b.wav"), kSize)));
        QVERIFY(!matchesByContent(entry(s("a.wav"), kSize), file(s("b.wav"), std::nullopt, kDuration)));
    }

    // checkPlan ends with a comparison of whole outcomes, so equality has to notice the entry id,
    // the kind and the order of candidates.
    void outcomesCarryOnlyTheirOwnPayload()
    {
        const QUuid other = QUuid::createUuid();
        QVERIFY(RelinkOutcome::move(kEntryID, s("A"), s("x.wav")) != RelinkOutcome::move(other, s("A"), s("x.wav")));
        QVERIFY(RelinkOutcome::move(kEntryID, s("A"), s("x.wav")) !=
                RelinkOutcome::renameInPlace(kEntryID, s("x.wav")));
        QCOMPARE(RelinkOutcome::prompt({}), RelinkOutcome::prompt({}));
        // Neither side has any candidates, so only the kind tells them apart.
        QVERIFY(RelinkOutcome::prompt({}) != RelinkOutcome::leaveBroken());
        // The same two candidates in another order are a different outcome, because rows also fix
        // the order in which choices are offered.
        QVERIFY(RelinkOutcome::prompt({candidate(s("A"), s("x.wav")), candidate(s("B"), s("x.wav"))}) !=
                RelinkOutcome::prompt({candidate(s("B"), s("x.wav")), candidate(s("A"), s("x.wav"))}));
    }

    // The pass plans many entries against one index; both forms must decide alike.
    void indexAndSnapshotFormsAgree()
    {
        // The name occurs in two folders in different letter case, and Kept.wav is claimed in the
        // root but free in A, so name, content and claim rules are all in play.
        const Snapshots snapshots{folder(s(""), {file(s("Renamed.wav"))}, {s("Kept.wav")}),
                                  folder(s("A"), {file(s("Take.wav")), otherFile(s("Kept.wav"))}),
                                  folder(s("B"), {file(s("take.wav"))})};
        // Built once and reused for all sixteen plans (four entries, four source folders), so an
        // index altered by one plan would show up in a later one.
        const RelinkSearchIndex index(snapshots);
        const QList<ClipRecord> entries{entry(s("Take.wav")), nameOnlyEntry(s("Take.wav")), entry(s("gone.wav")),
                                        nameOnlyEntry(s("gone.wav"))};
        for (const ClipRecord &e : entries) {
            // "C" has no snapshot, so the two forms are also compared for an unknown source
            // folder.
            for (const QString &source : {s(""), s("A"), s("B"), s("C")})
                QCOMPARE(planRelink(e, source, index), planRelink(e, source, snapshots));
        }
    }

private:
    // Rows must stream their values in this order and with exactly these types, and checkPlan
    // fetches them by these names.
    static void addColumns()
    {
        QTest::addColumn<ClipRecord>("missing");
        QTest::addColumn<QString>("sourceRelPath");
        QTest::addColumn<Snapshots>("snapshots");
        QTest::addColumn<RelinkOutcome>("expected");
    }

    // Compares part by part first, so that a failure shows which value differs, and as a whole at
    // the end.
    static void checkPlan()
    {
        QFETCH(ClipRecord, missing);
        QFETCH(QString, sourceRelPath);
        QFETCH(Snapshots, snapshots);
        QFETCH(RelinkOutcome, expected);
        const RelinkOutcome outcome = planRelink(missing, sourceRelPath, snapshots);
        QCOMPARE(int(outcome.kind), int(expected.kind));
        QCOMPARE(outcome.filename, expected.filename);
        QCOMPARE(outcome.destRelPath, expected.destRelPath);
        // Must come before the loop: a failed QCOMPARE returns from the function, so the loop
        // cannot index past the end of the expected candidates.
        QCOMPARE(outcome.candidates.size(), expected.candidates.size());
        for (qsizetype i = 0; i < outcome.candidates.size(); ++i) {
            QCOMPARE(outcome.candidates[i].relPath, expected.candidates[i].relPath);
            QCOMPARE(outcome.candidates[i].filename, expected.candidates[i].filename);
        }
        // Covers what the steps above leave out, such as the entry id of a move or rename.
        QVERIFY(outcome == expected);
    }

    // Rows about the first rule: exactly one file in the source folder with the entry's name,
    // compared without regard to case, settles the matter.
    static void nameCases()
    {
        addColumns();
        // Two folders hold the wanted file, yet nothing is proposed: without a snapshot of the
        // source folder there is no search at all.
        QTest::newRow("no snapshot for the source folder")
            << entry(s("Take.wav")) << s("Gone")
            << Snapshots{folder(s(""), {file(s("Take.wav"))}), folder(s("A"), {file(s("Take.wav"))})}
            << RelinkOutcome::leaveBroken();
        // Folder paths are compared with case, unlike file names: "a" is not "A".
        QTest::newRow("source path is matched exactly")
            << entry(s("Take.wav")) << s("a") << Snapshots{folder(s("A"), {file(s("take.wav"))})}
            << RelinkOutcome::leaveBroken();
        QTest::newRow("letter case differs: disk spelling")
            << nameOnlyEntry(s("Take.wav")) << s("A") << Snapshots{folder(s("A"), {file(s("TAKE.WAV"))})}
            << RelinkOutcome::foundSameFolder(s("TAKE.WAV"));
        // A claim does not stop a single name match in the source folder. It does stop matches
        // found by the later steps.
        QTest::newRow("letter case differs, name claimed by another entry")
            << nameOnlyEntry(s("Take.wav")) << s("A")
            << Snapshots{folder(s("A"), {otherFile(s("x.wav")), file(s("take.WAV"))}, {s("TAKE.wav")})}
            << RelinkOutcome::foundSameFolder(s("take.WAV"));
        // The names differ twice: "e" plus a combining accent against one composed letter, and
        // lower against upper case. Both differences have to be levelled before comparing.
        QTest::newRow("decomposed saved name matches composed disk name")
            << nameOnlyEntry(s("Cafe\u0301.wav")) << s("A") << Snapshots{folder(s("A"), {file(s("CAF\u00c9.wav"))})}
            << RelinkOutcome::foundSameFolder(s("CAF\u00c9.wav"));
        // Two files fit the name, so the first rule cannot choose. The entry has no size or
        // duration, so the choice comes from the name search over the whole root, which includes
        // the source folder.
        QTest::newRow("two case twins in the source: later steps decide")
            << nameOnlyEntry(s("take.wav")) << s("A")
            << Snapshots{folder(s("A"), {file(s("Take.wav")), otherFile(s("b.wav")), file(s("TAKE.wav"))})}
            << RelinkOutcome::prompt({candidate(s("A"), s("Take.wav")), candidate(s("A"), s("TAKE.wav"))});
        // One claim covers both spellings, so neither twin is left to offer. Compare the row
        // above, where the same twins are unclaimed.
        QTest::newRow("two claimed case twins in the source: nothing else qualifies")
            << nameOnlyEntry(s("take.wav")) << s("A")
            << Snapshots{folder(s("A"), {file(s("Take.wav")), file(s("TAKE.wav"))}, {s("take.wav")})}
            << RelinkOutcome::leaveBroken();
        // Renamed.wav would match by content, but take.wav matches by name and is taken although
        // its content differs.
        QTest::newRow("single name match in source beats content match")
            << entry(s("Take.wav")) << s("")
            << Snapshots{folder(s(""), {file(s("Renamed.wav")), otherFile(s("take.wav"))})}
            << RelinkOutcome::foundSameFolder(s("take.wav"));
    }

    // In these rows the entry's old name is absent from its own folder, so size and duration come
    // into play.
    static void contentCases()
    {
        addColumns();
        // 10.0 against 10.04 seconds lies within the tolerance, and the sizes are equal.
        QTest::newRow("one content match in source: rename in place")
            << entry(s("Old.wav")) << s("A")
            << Snapshots{folder(s("A"), {otherFile(s("x.wav")), file(s("New.wav"), kSize, kDuration + 0.04)})}
            << RelinkOutcome::renameInPlace(kEntryID, s("New.wav"));
        QTest::newRow("durations 0.06 apart: no match")
            << entry(s("Old.wav")) << s("A") << Snapshots{folder(s("A"), {file(s("New.wav"), kSize, kDuration + 0.06)})}
            << RelinkOutcome::leaveBroken();
        QTest::newRow("equal size, file does not open as audio")
            << entry(s("Old.wav")) << s("A") << Snapshots{folder(s("A"), {file(s("New.wav"), kSize, std::nullopt)})}
            << RelinkOutcome::leaveBroken();
        // The claim is written new.WAV and the file is New.wav: claims ignore letter case, as
        // ignored names do in the next row.
        QTest::newRow("claimed file is not proposed")
            << entry(s("Old.wav")) << s("A") << Snapshots{folder(s("A"), {file(s("New.wav"))}, {s("new.WAV")})}
            << RelinkOutcome::leaveBroken();
        QTest::newRow("ignored file is not proposed")
            << entry(s("Old.wav")) << s("A") << Snapshots{folder(s("A"), {file(s("New.wav"))}, {}, {s("NEW.wav")})}
            << RelinkOutcome::leaveBroken();
        QTest::newRow("content in source beats content elsewhere")
            << entry(s("Old.wav")) << s("A")
            << Snapshots{folder(s(""), {file(s("Elsewhere.wav"))}), folder(s("A"), {file(s("New.wav"))})}
            << RelinkOutcome::renameInPlace(kEntryID, s("New.wav"));
        // Fixes the order of steps: content in the source folder is tried before names in other
        // folders.
        QTest::newRow("content in source beats a name match elsewhere")
            << entry(s("Old.wav")) << s("A")
            << Snapshots{folder(s("A"), {file(s("New.wav"))}), folder(s("B"), {otherFile(s("old.wav"))})}
            << RelinkOutcome::renameInPlace(kEntryID, s("New.wav"));
        // Several matches in the source folder end the search there with a choice between them.
        QTest::newRow("two content matches in source: prompt")
            << entry(s("Old.wav")) << s("A")
            << Snapshots{folder(s("A"), {file(s("One.wav")), file(s("Two.wav"))}),
                         folder(s("B"), {otherFile(s("z.wav"))})}
            << RelinkOutcome::prompt({candidate(s("A"), s("One.wav")), candidate(s("A"), s("Two.wav"))});
        // A subfolder counts as another folder, so this is a move and not a rename. The file keeps
        // its disk spelling, including the upper-case suffix.
        QTest::newRow("one content match in another folder: move")
            << entry(s("Old.wav")) << s("A")
            << Snapshots{folder(s("A"), {otherFile(s("a.wav"))}), folder(s("A/Sub"), {file(s("Moved.WAV"))})}
            << RelinkOutcome::move(kEntryID, s("A/Sub"), s("Moved.WAV"));
        // Candidates follow the order of the snapshots, then of the files within each: c2.wav
        // stays before c1.wav, so nothing is sorted.
        QTest::newRow("content matches in several folders: prompt in collection order")
            << entry(s("Old.wav")) << s("B")
            << Snapshots{folder(s(""), {file(s("r.wav"))}), folder(s("B"), {otherFile(s("b.wav"))}),
                         folder(s("C"), {file(s("c2.wav")), file(s("c1.wav"))})}
            << RelinkOutcome::prompt(
                   {candidate(s(""), s("r.wav")), candidate(s("C"), s("c2.wav")), candidate(s("C"), s("c1.wav"))});
        // Both files match by content, but names that differ only in case give one candidate, the
        // first listed. With a single candidate the outcome is a move, not a choice.
        QTest::newRow("case twins count once per folder")
            << entry(s("Old.wav")) << s("A")
            << Snapshots{folder(s("A"), {}), folder(s("B"), {file(s("x.wav")), file(s("X.wav"))})}
            << RelinkOutcome::move(kEntryID, s("B"), s("x.wav"));
        QTest::newRow("claimed content match elsewhere is not proposed")
            << entry(s("Old.wav")) << s("A")
            << Snapshots{folder(s("A"), {}), folder(s("B"), {file(s("x.wav"))}, {s("x.wav")})}
            << RelinkOutcome::leaveBroken();
    }

    // Rows where the source folder offers nothing, so the search goes on through the other
    // folders: first by name, then by content.
    static void wholeRootCases()
    {
        addColumns();
        QTest::newRow("one name match in another folder: move")
            << nameOnlyEntry(s("Take.wav")) << s("A")
            << Snapshots{folder(s(""), {otherFile(s("x.wav"))}), folder(s("A"), {}),
                         folder(s("B"), {file(s("TAKE.wav"))})}
            << RelinkOutcome::move(kEntryID, s("B"), s("TAKE.wav"));
        // B matches by content and comes first in the list, yet C wins because its file has the
        // entry's name.
        QTest::newRow("name match elsewhere beats content match elsewhere")
            << entry(s("Take.wav")) << s("A")
            << Snapshots{folder(s("A"), {}), folder(s("B"), {file(s("Renamed.wav"))}),
                         folder(s("C"), {otherFile(s("take.wav"))})}
            << RelinkOutcome::move(kEntryID, s("C"), s("take.wav"));
        // "C" is listed before "B" on purpose: candidates keep the order given, not the
        // alphabetical one.
        QTest::newRow("two other folders hold the name: prompt in folder order")
            << nameOnlyEntry(s("Take.wav")) << s("A")
            << Snapshots{folder(s("A"), {}), folder(s("C"), {file(s("take.wav"))}),
                         folder(s("B"), {file(s("Take.wav"))})}
            << RelinkOutcome::prompt({candidate(s("C"), s("take.wav")), candidate(s("B"), s("Take.wav"))});
        QTest::newRow("name ignored in the other folder: not proposed")
            << nameOnlyEntry(s("Take.wav")) << s("A")
            << Snapshots{folder(s("A"), {}), folder(s("B"), {file(s("Take.wav"))}, {}, {s("TAKE.WAV")})}
            << RelinkOutcome::leaveBroken();
        // Unlike a name match in the source folder, one in another folder must be unclaimed.
        QTest::newRow("name used by an entry of the other folder: not proposed")
            << nameOnlyEntry(s("Take.wav")) << s("A")
            << Snapshots{folder(s("A"), {}), folder(s("B"), {file(s("Take.wav"))}, {s("take.wav")})}
            << RelinkOutcome::leaveBroken();
        QTest::newRow("nothing qualifies")
            << entry(s("Take.wav")) << s("")
            << Snapshots{folder(s(""), {otherFile(s("a.wav"))}), folder(s("B"), {silentFile(s("b.wav"))})}
            << RelinkOutcome::leaveBroken();
    }

    static void unsafeNameCases()
    {
        addColumns();
        // Laid out so that a careless join would reach a real file: A/../x.wav is the root's
        // x.wav, and A/x.wav/x.wav lies in the folder "A/x.wav". Cutting a saved name down to its
        // last part would find x.wav as well.
        const Snapshots rootHoldsX{folder(s(""), {file(s("x.wav"))}), folder(s("A"), {}),
                                   folder(s("A/x.wav"), {file(s("x.wav"))})};
        QTest::newRow("parent path, name only")
            << nameOnlyEntry(s("../x.wav")) << s("A") << rootHoldsX << RelinkOutcome::leaveBroken();
        QTest::newRow("sub path, name only")
            << nameOnlyEntry(s("x.wav/x.wav")) << s("A") << rootHoldsX << RelinkOutcome::leaveBroken();
        QTest::newRow("empty, name only")
            << nameOnlyEntry(QString()) << s("A") << rootHoldsX << RelinkOutcome::leaveBroken();
        QTest::newRow("dot-dot, name only")
            << nameOnlyEntry(s("..")) << s("A") << rootHoldsX << RelinkOutcome::leaveBroken();
        // The NUL is appended as a QChar because s() would stop at it. A comparison that cut the
        // name there would see plain x.wav and find a match.
        QTest::newRow("nul, name only") << nameOnlyEntry(s("x.wav") + QChar(u'\0')) << s("A") << rootHoldsX
                                        << RelinkOutcome::leaveBroken();
        // By content the entry may point at a real file: the outcome names a plain disk name.
        QTest::newRow("parent path, content match")
            << entry(s("../x.wav")) << s("A") << Snapshots{folder(s(""), {file(s("x.wav"))}), folder(s("A"), {})}
            << RelinkOutcome::move(kEntryID, s(""), s("x.wav"));
    }
};

// Runs under QCoreApplication, so no display is needed. The moc output is included after it
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(RelinkPlannerTest)
#include "RelinkPlannerTest.moc"
