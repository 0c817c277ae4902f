/*
 * Checks the functions that reconcile a saved sidecar with the names found in a folder, and the
 * edits that append, forget or rename one entry. The table-driven tests are pairs: a slot ending
 * in _data fills named columns, then Qt Test runs the slot of the same name once per row, which
 * fetches its values by column name. Helpers build a sidecar from plain name lists and turn
 * results back into lists, so a comparison covers order and duplicates as well as content. Edits
 * return a new sidecar and are sometimes fed into a merge, because what an edit leaves in the
 * ignored list shows its effect at the next scan.
 */
#include "model/OrderMerge.h"

#include <QtTest>

namespace
{

// Builds the input for most tests. Each name becomes a separate record even when names repeat, and
// the edit tests then pick an entry by its id rather than by its name.
SidecarFile sidecarWith(const QStringList &itemNames, const QStringList &ignored = {},
                        const QStringList &childFolders = {})
{
    SidecarFile s;
    for (const QString &name : itemNames)
        s.items.append(ClipRecord::newRecord(name));
    s.ignoredFilenames = ignored;
    s.childFolders = childFolders;
    // Slots refer to items by index, so this runs after the items are in place. No unknown items
    // exist yet: a test that adds some has to renumber again or set the slots by hand.
    s.renumberItemSlots();
    return s;
}

// Keeps list order and repeats, so two entries of one file show up as two equal names.
QStringList itemNames(const SidecarFile &s)
{
    QStringList names;
    for (const ClipRecord &r : s.items)
        names << r.filename;
    return names;
}

// Gives the layout expected after a merge: known slots first, then unknown ones, each kind counted
// from zero. For example, knownSlots(2, 1) is known(0), known(1), unknown(0).
QList<SidecarFile::ItemSlot> knownSlots(qsizetype n, qsizetype unknown = 0)
{
    // This variable name compiles only with Qt's lowercase keyword macros switched off, which is
    // also why the class below has to write Q_SLOTS.
    QList<SidecarFile::ItemSlot> slots;
    for (qsizetype i = 0; i < n; ++i)
        slots << SidecarFile::ItemSlot::known(i);
    for (qsizetype j = 0; j < unknown; ++j)
        slots << SidecarFile::ItemSlot::unknown(j);
    return slots;
}

// One visible name in two Unicode forms: a single é here, a plain e followed by a combining accent
// in the next constant. QString compares code units, so the two are unequal and a test can tell
// which form came back.
const QString nfcCafe = QStringLiteral("Caf\u00e9.wav");
const QString nfdCafe = QStringLiteral("Cafe\u0301.wav");

} // namespace

class OrderMergeTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void mergeKeepsSavedOrderAndAppendsNewcomersNaturally_data()
    {
        // Values streamed into a row must follow the order and type of these columns. An empty
        // list still has to be given, or the row is incomplete.
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QStringList>("disk");
        QTest::addColumn<QStringList>("expectedItems");
        QTest::addColumn<QStringList>("expectedNewcomers");
        QTest::addColumn<QStringList>("expectedMissing");

        // The disk lists a, c, b, yet b and a keep their saved places. Only c.wav is left
        // unclaimed, so it goes to the end and is reported as a newcomer.
        QTest::newRow("saved order kept, one newcomer")
            << QStringList{"b.wav", "a.wav"} << QStringList{"a.wav", "c.wav", "b.wav"}
            << QStringList{"b.wav", "a.wav", "c.wav"} << QStringList{"c.wav"} << QStringList{};
        // B.WAV matches b.wav without regard to case and takes its spelling. An entry with no file
        // is reported as missing but not removed, so it keeps its position.
        QTest::newRow("disk spelling wins, missing item stays in place")
            << QStringList{"B.WAV", "gone.wav", "a.wav"} << QStringList{"b.wav", "a.wav"}
            << QStringList{"b.wav", "gone.wav", "a.wav"} << QStringList{} << QStringList{"gone.wav"};
        // With one file for two entries, both point at it and neither counts as missing. Merging
        // does not remove duplicates among items.
        QTest::newRow("two items of one file both stay, no newcomer")
            << QStringList{"b.wav", "B.wav"} << QStringList{"b.wav"} << QStringList{"b.wav", "b.wav"} << QStringList{}
            << QStringList{};
        // Numbers compare by value and case is disregarded: 1, 2, 10. A plain string sort would
        // give "Take 10.wav", "Take 2.wav", "take 1.wav".
        QTest::newRow("newcomers in natural order")
            << QStringList{} << QStringList{"Take 10.wav", "take 1.wav", "Take 2.wav"}
            << QStringList{"take 1.wav", "Take 2.wav", "Take 10.wav"}
            << QStringList{"take 1.wav", "Take 2.wav", "Take 10.wav"} << QStringList{};
        QTest::newRow("decomposed sidecar name matches composed file")
            << QStringList{nfdCafe, "x.wav"} << QStringList{"x.wav", nfcCafe} << QStringList{nfcCafe, "x.wav"}
            << QStringList{} << QStringList{};
        QTest::newRow("nothing at all") << QStringList{} << QStringList{} << QStringList{} << QStringList{}
                                        << QStringList{};
        // A case-sensitive volume holds names that differ only in case side by side: each is its own file.
        QTest::newRow("two files share a key, both get entries")
            << QStringList{} << QStringList{"Drum.wav", "drum.wav"} << QStringList{"Drum.wav", "drum.wav"}
            << QStringList{"Drum.wav", "drum.wav"} << QStringList{};
        // DRUM.wav comes first on disk and would also match, but the exact spelling has priority.
        // DRUM.wav is then unclaimed and becomes the newcomer.
        QTest::newRow("an item keeps the file it spells exactly")
            << QStringList{"drum.wav"} << QStringList{"DRUM.wav", "drum.wav"} << QStringList{"drum.wav", "DRUM.wav"}
            << QStringList{"DRUM.wav"} << QStringList{};
        QTest::newRow("both spellings saved, both kept")
            << QStringList{"intro.wav", "Intro.wav"} << QStringList{"Intro.wav", "intro.wav"}
            << QStringList{"intro.wav", "Intro.wav"} << QStringList{} << QStringList{};
        // Intro.wav is claimed by its exact spelling. INTRO.WAV has no exact file, so it gets the
        // remaining intro.wav instead of sharing the first one.
        QTest::newRow("another spelling takes the file no entry spells")
            << QStringList{"Intro.wav", "INTRO.WAV"} << QStringList{"intro.wav", "Intro.wav"}
            << QStringList{"Intro.wav", "intro.wav"} << QStringList{} << QStringList{};
        // Both files match either name once Unicode form is disregarded, so the exact form
        // decides, whatever order the disk lists them in.
        QTest::newRow("decomposed name takes the file its exact twin leaves")
            << QStringList{nfcCafe, nfdCafe} << QStringList{nfdCafe, nfcCafe} << QStringList{nfcCafe, nfdCafe}
            << QStringList{} << QStringList{};
    }
    void mergeKeepsSavedOrderAndAppendsNewcomersNaturally()
    {
        QFETCH(QStringList, items);
        QFETCH(QStringList, disk);
        QFETCH(QStringList, expectedItems);
        QFETCH(QStringList, expectedNewcomers);
        QFETCH(QStringList, expectedMissing);

        const SidecarFile input = sidecarWith(items);
        // The last argument is the list of folders on disk, which plays no part in this table.
        const OrderMergeResult result = mergeSidecarOrder(input, disk, {});
        QCOMPARE(itemNames(result.sidecar), expectedItems);
        QCOMPARE(result.newcomerFilenames, expectedNewcomers);
        QStringList missing;
        for (const ClipRecord &r : result.missing)
            missing << r.filename;
        QCOMPARE(missing, expectedMissing);
        // Missing entries keep a slot too, so the count is that of the expected items, not of the
        // files on disk.
        QCOMPARE(result.sidecar.itemSlots, knownSlots(expectedItems.size()));
        // Saved entries keep their identity and fields; newcomers are fresh default records.
        for (qsizetype i = 0; i < input.items.size(); ++i)
            QCOMPARE(result.sidecar.items[i].id, input.items[i].id);
        // Newcomers begin right after the saved entries, because the merge neither drops a saved
        // item nor inserts between them. In the first row that is index 2, c.wav.
        for (qsizetype i = input.items.size(); i < result.sidecar.items.size(); ++i) {
            ClipRecord expected = ClipRecord::newRecord(expectedItems[i]);
            // A new record's id can't be predicted, so it is copied from the result before the
            // whole records are compared. The null check below is then what tests the id itself.
            expected.id = result.sidecar.items[i].id;
            QCOMPARE(result.sidecar.items[i], expected);
            QVERIFY(!expected.id.isNull());
        }
    }

    void mergeKeepsEveryOtherFieldOfAMatchedItem()
    {
        SidecarFile input = sidecarWith({QStringLiteral("INTRO.wav")});
        // A reference into the input, so the edits below reach the merge. It stays valid because
        // nothing is added to or removed from the items afterwards.
        ClipRecord &r = input.items[0];
        r.title = QStringLiteral("Intro");
        r.notes = QStringLiteral("cue 1");
        r.tags = {QStringLiteral("act1")};
        r.volume = 0.5;
        r.lastKnownDuration = 3.5;
        r.unknownKeys.insert(QStringLiteral("future"), JsonValue::fromBool(true));
        input.displayName = QStringLiteral("Act 1");
        // Keys the program doesn't recognise must survive a merge, here at the top level and above
        // inside the record.
        input.unknownTopLevel.insert(QStringLiteral("x"), JsonValue::fromNumber(2));

        const OrderMergeResult result = mergeSidecarOrder(input, {QStringLiteral("intro.wav")}, {});
        ClipRecord expected = r;
        // The filename is the one field allowed to change, from INTRO.wav to the disk spelling.
        // The id has to match as well.
        expected.filename = QStringLiteral("intro.wav");
        QCOMPARE(result.sidecar.items, QList<ClipRecord>{expected});
        QCOMPARE(result.sidecar.displayName, input.displayName);
        QCOMPARE(result.sidecar.unknownTopLevel, input.unknownTopLevel);
        QCOMPARE(result.sidecar.schemaVersion, input.schemaVersion);
    }

    void mergeHandlesIgnoredNames_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QStringList>("ignored");
        QTest::addColumn<QStringList>("disk");
        QTest::addColumn<QStringList>("expectedItems");
        QTest::addColumn<QStringList>("expectedIgnored");

        // The ignored list keeps its own spelling, NOISE.wav, whereas a matched item takes the
        // spelling on disk.
        QTest::newRow("ignored file gets no entry, any case")
            << QStringList{} << QStringList{"NOISE.wav"} << QStringList{"noise.wav", "a.wav"} << QStringList{"a.wav"}
            << QStringList{"NOISE.wav"};
        // An ignored name lasts only as long as its file is there, unlike an entry, which stays
        // when its file is missing.
        QTest::newRow("ignored name of a gone file is dropped")
            << QStringList{} << QStringList{"gone.wav", "noise.wav"} << QStringList{"noise.wav"} << QStringList{}
            << QStringList{"noise.wav"};
        // A.wav and a.WAV both lead to the one file that the entry holds, so both are dropped.
        // b.wav has no entry and stays ignored.
        QTest::newRow("an entry wins over the ignore")
            << QStringList{"a.wav"} << QStringList{"A.wav", "a.WAV", "b.wav"} << QStringList{"a.wav", "b.wav"}
            << QStringList{"a.wav"} << QStringList{"b.wav"};
        // An empty listing is taken as an empty folder, so a merge with one clears the ignored
        // names.
        QTest::newRow("empty folder drops every ignored name")
            << QStringList{} << QStringList{"x.wav", "y.wav"} << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("decomposed ignored name matches composed file")
            << QStringList{} << QStringList{nfdCafe} << QStringList{nfcCafe} << QStringList{} << QStringList{nfdCafe};
        // Two files exist here, so the entry and the ignored name each claim their exact spelling
        // and the ignore stays, unlike the row where an entry wins.
        QTest::newRow("ignored file beside an entry spelled in another case")
            << QStringList{"Intro.wav"} << QStringList{"intro.wav"} << QStringList{"intro.wav", "Intro.wav"}
            << QStringList{"Intro.wav"} << QStringList{"intro.wav"};
    }
    void mergeHandlesIgnoredNames()
    {
        QFETCH(QStringList, items);
        QFETCH(QStringList, ignored);
        QFETCH(QStringList, disk);
        QFETCH(QStringList, expectedItems);
        QFETCH(QStringList, expectedIgnored);
        const OrderMergeResult result = mergeSidecarOrder(sidecarWith(items, ignored), disk, {});
        QCOMPARE(itemNames(result.sidecar), expectedItems);
        QCOMPARE(result.sidecar.ignoredFilenames, expectedIgnored);
    }

    void mergeKeepsUnrecognisedEntriesAfterTheKnownOnes()
    {
        SidecarFile input = sidecarWith({QStringLiteral("a.wav"), QStringLiteral("b.wav")});
        input.unknownItems = {JsonValue::fromString(QStringLiteral("odd"))};
        // The unrecognised item starts between the two known ones. After the merge it comes last:
        // its value is preserved, its position is not.
        input.itemSlots = {SidecarFile::ItemSlot::known(0), SidecarFile::ItemSlot::unknown(0),
                           SidecarFile::ItemSlot::known(1)};
        const OrderMergeResult result =
            mergeSidecarOrder(input, {QStringLiteral("a.wav"), QStringLiteral("b.wav")}, {});
        QCOMPARE(result.sidecar.itemSlots, knownSlots(2, 1));
        QCOMPARE(result.sidecar.unknownItems, input.unknownItems);
    }

    void childFoldersFollowSavedOrder_data()
    {
        QTest::addColumn<QStringList>("saved");
        QTest::addColumn<QStringList>("disk");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("saved first, disk spelling, rest natural")
            << QStringList{"B", "A"} << QStringList{"a", "C", "b"} << QStringList{"b", "a", "C"};
        // A missing folder is dropped, whereas a missing item keeps its place.
        QTest::newRow("gone folder dropped") << QStringList{"Gone", "A"} << QStringList{"A"} << QStringList{"A"};
        // Folders are listed once per name on disk, while two items of one file both stay.
        QTest::newRow("saved twice listed once") << QStringList{"A", "a"} << QStringList{"a"} << QStringList{"a"};
        QTest::newRow("newcomers natural")
            << QStringList{} << QStringList{"Act 10", "Act 2"} << QStringList{"Act 2", "Act 10"};
        QTest::newRow("decomposed saved name")
            << QStringList{QStringLiteral("Cafe\u0301"), "Z"} << QStringList{"Z", QStringLiteral("Caf\u00e9")}
            << QStringList{QStringLiteral("Caf\u00e9"), "Z"};
        // The two names tie when case is disregarded, and the expected order is the one the disk
        // listing gave.
        QTest::newRow("two folders share a key, both listed")
            << QStringList{} << QStringList{"act", "Act"} << QStringList{"act", "Act"};
        QTest::newRow("both spellings saved, saved order kept")
            << QStringList{"act", "Act"} << QStringList{"Act", "act"} << QStringList{"act", "Act"};
        // B becomes b. Act is saved under its own spelling, so ACT gets the other folder, act, and
        // the results keep the saved order of their claimants.
        QTest::newRow("another spelling takes the folder not saved by its own")
            << QStringList{"B", "ACT", "Act"} << QStringList{"act", "b", "Act"} << QStringList{"b", "act", "Act"};
    }
    void childFoldersFollowSavedOrder()
    {
        QFETCH(QStringList, saved);
        QFETCH(QStringList, disk);
        QFETCH(QStringList, expected);
        QCOMPARE(orderedNames(saved, disk), expected);
        // The same table is run through a merge with no items or files, so the direct call and the
        // merge have to agree.
        QCOMPARE(mergeSidecarOrder(sidecarWith({}, {}, saved), {}, disk).sidecar.childFolders, expected);
    }

    void appendEntryAddsOnceAndUnignores()
    {
        // One base serves both calls below. Its ignored names cover a file that has an entry and
        // one that has none.
        const SidecarFile base =
            sidecarWith({QStringLiteral("a.wav")}, {QStringLiteral("B.WAV"), QStringLiteral("A.wav")});

        // A.WAV matches the entry a.wav, so nothing is added and the old spelling stays, but the
        // ignored A.wav is still removed.
        const SidecarFile existing = appendEntry(base, QStringLiteral("A.WAV"));
        QCOMPARE(existing.items, base.items);
        QCOMPARE(existing.itemSlots, base.itemSlots);
        QCOMPARE(existing.ignoredFilenames, QStringList{QStringLiteral("B.WAV")});

        // Adding b.wav removes the ignored B.WAV despite the case. The ignored A.wav stays even
        // though a.wav has an entry, because an append clears only the name it was given.
        const SidecarFile added = appendEntry(base, QStringLiteral("b.wav"));
        QCOMPARE(itemNames(added), (QStringList{QStringLiteral("a.wav"), QStringLiteral("b.wav")}));
        QCOMPARE(added.ignoredFilenames, QStringList{QStringLiteral("A.wav")});
        QCOMPARE(added.itemSlots, knownSlots(2));
        QVERIFY(added.items[1].endAction == EndAction::Stop);
    }

    void forgetEntryIgnoresTheNameUnlessStillUsed()
    {
        SidecarFile base = sidecarWith({QStringLiteral("a.wav"), QStringLiteral("b.wav"), QStringLiteral("B.WAV")});
        base.unknownItems = {JsonValue::fromNumber(1)};
        // The helper numbered the slots before the unknown item was added, so they are rebuilt to
        // include it.
        base.renumberItemSlots();

        const SidecarFile forgotA = forgetEntry(base, base.items[0].id);
        QCOMPARE(itemNames(forgotA), (QStringList{QStringLiteral("b.wav"), QStringLiteral("B.WAV")}));
        QCOMPARE(forgotA.ignoredFilenames, QStringList{QStringLiteral("a.wav")});
        // Slots are indices, so the two remaining entries move down from 1 and 2 to 0 and 1.
        QCOMPARE(forgotA.itemSlots, knownSlots(2, 1));

        // B.WAV may be another file on a case-sensitive volume: b.wav is ignored; where both name one
        // file, the next merge drops the ignore again because an entry still has that file.
        const SidecarFile forgotB = forgetEntry(base, base.items[1].id);
        QCOMPARE(forgotB.ignoredFilenames, QStringList{QStringLiteral("b.wav")});
        const OrderMergeResult sameFile =
            mergeSidecarOrder(forgotB, {QStringLiteral("a.wav"), QStringLiteral("b.wav")}, {});
        // The remaining B.WAV entry takes the disk spelling, so the list shows b.wav although the
        // entry first spelled that way was forgotten.
        QCOMPARE(itemNames(sameFile.sidecar), (QStringList{QStringLiteral("a.wav"), QStringLiteral("b.wav")}));
        QVERIFY(sameFile.sidecar.ignoredFilenames.isEmpty());

        // Spelled identically this time, unlike b.wav and B.WAV above, so the name counts as still
        // in use.
        const SidecarFile repeated = sidecarWith({QStringLiteral("a.wav"), QStringLiteral("a.wav")});
        QVERIFY(forgetEntry(repeated, repeated.items[0].id).ignoredFilenames.isEmpty()); // the repeat uses it

        // Each step takes the id from the latest result: first b.wav goes, then B.WAV. Both end up
        // ignored, since names that differ in case are recorded separately.
        const SidecarFile again = forgetEntry(forgotA, forgotA.items[0].id);
        const SidecarFile twice = forgetEntry(again, again.items[0].id);
        QCOMPARE(twice.ignoredFilenames,
                 (QStringList{QStringLiteral("a.wav"), QStringLiteral("b.wav"), QStringLiteral("B.WAV")}));

        // An id that matches no entry leaves the sidecar unchanged.
        QCOMPARE(forgetEntry(base, QUuid::createUuid()), base);
    }

    void forgetEntryDoesNotIgnoreTwice()
    {
        const SidecarFile base = sidecarWith({QStringLiteral("a.wav")}, {nfdCafe});
        const SidecarFile cafe = sidecarWith({nfcCafe}, {nfdCafe});
        // The composed name counts as already ignored through its decomposed form, so nothing is
        // added and the saved form stays. The next check shows an unrelated name going to the end.
        QCOMPARE(forgetEntry(cafe, cafe.items[0].id).ignoredFilenames, QStringList{nfdCafe});
        QCOMPARE(forgetEntry(base, base.items[0].id).ignoredFilenames, (QStringList{nfdCafe, QStringLiteral("a.wav")}));
    }

    // "Intro.wav" and "intro.wav" in one folder of a case-sensitive volume: forgetting one keeps the
    // other's entry, and the forgotten one does not come back with the next scan.
    void forgettingOneOfTwoCaseTwinsStaysForgotten()
    {
        const QStringList disk{QStringLiteral("intro.wav"), QStringLiteral("Intro.wav")};
        const SidecarFile scanned = mergeSidecarOrder(sidecarWith({}), disk, {}).sidecar;
        QCOMPARE(itemNames(scanned), disk);
        // Removes intro.wav. Intro.wav differs in case, so it does not count as a remaining use
        // and intro.wav becomes ignored.
        const SidecarFile forgot = forgetEntry(scanned, scanned.items[0].id);
        const OrderMergeResult next = mergeSidecarOrder(forgot, disk, {});
        QCOMPARE(itemNames(next.sidecar), QStringList{QStringLiteral("Intro.wav")});
        // The matching id shows that this is the entry from the first scan, not a new record for
        // the same file.
        QCOMPARE(next.sidecar.items[0].id, scanned.items[1].id);
        QCOMPARE(next.sidecar.ignoredFilenames, QStringList{QStringLiteral("intro.wav")});
        QVERIFY(next.newcomerFilenames.isEmpty());
    }

    void renameEntryPointsAtTheNewName()
    {
        SidecarFile base = sidecarWith({QStringLiteral("a.wav"), QStringLiteral("c.wav")},
                                       {QStringLiteral("C.WAV"), QStringLiteral("x.wav")});
        base.unknownItems = {JsonValue::fromNumber(1)};
        // Set by hand with the unknown item first, so the check below can show that a rename keeps
        // the slot order, which a merge would change.
        base.itemSlots = {SidecarFile::ItemSlot::unknown(0), SidecarFile::ItemSlot::known(0),
                          SidecarFile::ItemSlot::known(1)};

        // The new name already belongs to the second entry. Both stay, and the ignored C.WAV is
        // removed because it matches c.wav without regard to case.
        const SidecarFile renamed = renameEntry(base, base.items[0].id, QStringLiteral("c.wav"));
        QCOMPARE(itemNames(renamed), (QStringList{QStringLiteral("c.wav"), QStringLiteral("c.wav")}));
        QCOMPARE(renamed.ignoredFilenames, QStringList{QStringLiteral("x.wav")}); // a.wav not ignored
        QCOMPARE(renamed.itemSlots, base.itemSlots);
        // A rename keeps the entry's id, so anything that refers to the entry by id still finds
        // it.
        QCOMPARE(renamed.items[0].id, base.items[0].id);

        QCOMPARE(renameEntry(base, QUuid::createUuid(), QStringLiteral("z.wav")), base);
    }
};

// Runs the tests without a GUI application, so no display is needed. The include that follows
// supplies the meta-object code for a Q_OBJECT class defined in a .cpp file.
QTEST_GUILESS_MAIN(OrderMergeTest)
#include "OrderMergeTest.moc"
