#include "model/OrderMerge.h"

#include <QtTest>

namespace
{

SidecarFile sidecarWith(const QStringList &itemNames, const QStringList &ignored = {},
                        const QStringList &childFolders = {})
{
    SidecarFile s;
    for (const QString &name : itemNames)
        s.items.append(ClipRecord::newRecord(name));
    s.ignoredFilenames = ignored;
    s.childFolders = childFolders;
    s.renumberItemSlots();
    return s;
}

QStringList itemNames(const SidecarFile &s)
{
    QStringList names;
    for (const ClipRecord &r : s.items)
        names << r.filename;
    return names;
}

QList<SidecarFile::ItemSlot> knownSlots(qsizetype n, qsizetype unknown = 0)
{
    QList<SidecarFile::ItemSlot> slots;
    for (qsizetype i = 0; i < n; ++i)
        slots << SidecarFile::ItemSlot::known(i);
    for (qsizetype j = 0; j < unknown; ++j)
        slots << SidecarFile::ItemSlot::unknown(j);
    return slots;
}

const QString nfcCafe = QStringLiteral("Caf\u00e9.wav");
const QString nfdCafe = QStringLiteral("Cafe\u0301.wav");

} // namespace

class OrderMergeTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void mergeKeepsSavedOrderAndAppendsNewcomersNaturally_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QStringList>("disk");
        QTest::addColumn<QStringList>("expectedItems");
        QTest::addColumn<QStringList>("expectedNewcomers");
        QTest::addColumn<QStringList>("expectedMissing");

        QTest::newRow("saved order kept, one newcomer")
            << QStringList{"b.wav", "a.wav"} << QStringList{"a.wav", "c.wav", "b.wav"}
            << QStringList{"b.wav", "a.wav", "c.wav"} << QStringList{"c.wav"} << QStringList{};
        QTest::newRow("disk spelling wins, missing item stays in place")
            << QStringList{"B.WAV", "gone.wav", "a.wav"} << QStringList{"b.wav", "a.wav"}
            << QStringList{"b.wav", "gone.wav", "a.wav"} << QStringList{} << QStringList{"gone.wav"};
        QTest::newRow("two items of one file both stay, no newcomer")
            << QStringList{"b.wav", "B.wav"} << QStringList{"b.wav"} << QStringList{"b.wav", "b.wav"} << QStringList{}
            << QStringList{};
        QTest::newRow("newcomers in natural order")
            << QStringList{} << QStringList{"Take 10.wav", "take 1.wav", "Take 2.wav"}
            << QStringList{"take 1.wav", "Take 2.wav", "Take 10.wav"}
            << QStringList{"take 1.wav", "Take 2.wav", "Take 10.wav"} << QStringList{};
        QTest::newRow("decomposed sidecar name matches composed file")
            << QStringList{nfdCafe, "x.wav"} << QStringList{"x.wav", nfcCafe} << QStringList{nfcCafe, "x.wav"}
            << QStringList{} << QStringList{};
        QTest::newRow("nothing at all") << QStringList{} << QStringList{} << QStringList{} << QStringList{}
                                        << QStringList{};
        // Possible on a case-sensitive volume: the first listed name is the one the merge sees.
        QTest::newRow("two files share a key, first listed wins")
            << QStringList{} << QStringList{"Drum.wav", "drum.wav"} << QStringList{"Drum.wav"}
            << QStringList{"Drum.wav"} << QStringList{};
        QTest::newRow("item of a shared key takes the first listed spelling")
            << QStringList{"drum.wav"} << QStringList{"DRUM.wav", "drum.wav"} << QStringList{"DRUM.wav"}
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
        const OrderMergeResult result = mergeSidecarOrder(input, disk, {});
        QCOMPARE(itemNames(result.sidecar), expectedItems);
        QCOMPARE(result.newcomerFilenames, expectedNewcomers);
        QStringList missing;
        for (const ClipRecord &r : result.missing)
            missing << r.filename;
        QCOMPARE(missing, expectedMissing);
        QCOMPARE(result.sidecar.itemSlots, knownSlots(expectedItems.size()));
        // Saved entries keep their identity and fields; newcomers are fresh default records.
        for (qsizetype i = 0; i < input.items.size(); ++i)
            QCOMPARE(result.sidecar.items[i].id, input.items[i].id);
        for (qsizetype i = input.items.size(); i < result.sidecar.items.size(); ++i) {
            ClipRecord expected = ClipRecord::newRecord(expectedItems[i]);
            expected.id = result.sidecar.items[i].id;
            QCOMPARE(result.sidecar.items[i], expected);
            QVERIFY(!expected.id.isNull());
        }
    }

    void mergeKeepsEveryOtherFieldOfAMatchedItem()
    {
        SidecarFile input = sidecarWith({QStringLiteral("INTRO.wav")});
        ClipRecord &r = input.items[0];
        r.title = QStringLiteral("Intro");
        r.notes = QStringLiteral("cue 1");
        r.tags = {QStringLiteral("act1")};
        r.volume = 0.5;
        r.lastKnownDuration = 3.5;
        r.unknownKeys.insert(QStringLiteral("future"), JsonValue::fromBool(true));
        input.displayName = QStringLiteral("Act 1");
        input.unknownTopLevel.insert(QStringLiteral("x"), JsonValue::fromNumber(2));

        const OrderMergeResult result = mergeSidecarOrder(input, {QStringLiteral("intro.wav")}, {});
        ClipRecord expected = r;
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

        QTest::newRow("ignored file gets no entry, any case")
            << QStringList{} << QStringList{"NOISE.wav"} << QStringList{"noise.wav", "a.wav"} << QStringList{"a.wav"}
            << QStringList{"NOISE.wav"};
        QTest::newRow("ignored name of a gone file is dropped")
            << QStringList{} << QStringList{"gone.wav", "noise.wav"} << QStringList{"noise.wav"} << QStringList{}
            << QStringList{"noise.wav"};
        QTest::newRow("an entry wins over the ignore")
            << QStringList{"a.wav"} << QStringList{"A.wav", "a.WAV", "b.wav"} << QStringList{"a.wav", "b.wav"}
            << QStringList{"a.wav"} << QStringList{"b.wav"};
        QTest::newRow("empty folder drops every ignored name")
            << QStringList{} << QStringList{"x.wav", "y.wav"} << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("decomposed ignored name matches composed file")
            << QStringList{} << QStringList{nfdCafe} << QStringList{nfcCafe} << QStringList{} << QStringList{nfdCafe};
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
        QTest::newRow("gone folder dropped") << QStringList{"Gone", "A"} << QStringList{"A"} << QStringList{"A"};
        QTest::newRow("saved twice listed once") << QStringList{"A", "a"} << QStringList{"a"} << QStringList{"a"};
        QTest::newRow("newcomers natural")
            << QStringList{} << QStringList{"Act 10", "Act 2"} << QStringList{"Act 2", "Act 10"};
        QTest::newRow("decomposed saved name")
            << QStringList{QStringLiteral("Cafe\u0301"), "Z"} << QStringList{"Z", QStringLiteral("Caf\u00e9")}
            << QStringList{QStringLiteral("Caf\u00e9"), "Z"};
        QTest::newRow("two folders share a key, first listed wins")
            << QStringList{} << QStringList{"Act", "act"} << QStringList{"Act"};
    }
    void childFoldersFollowSavedOrder()
    {
        QFETCH(QStringList, saved);
        QFETCH(QStringList, disk);
        QFETCH(QStringList, expected);
        QCOMPARE(orderedNames(saved, disk), expected);
        QCOMPARE(mergeSidecarOrder(sidecarWith({}, {}, saved), {}, disk).sidecar.childFolders, expected);
    }

    void appendEntryAddsOnceAndUnignores()
    {
        const SidecarFile base =
            sidecarWith({QStringLiteral("a.wav")}, {QStringLiteral("B.WAV"), QStringLiteral("A.wav")});

        const SidecarFile existing = appendEntry(base, QStringLiteral("A.WAV"));
        QCOMPARE(existing.items, base.items);
        QCOMPARE(existing.itemSlots, base.itemSlots);
        QCOMPARE(existing.ignoredFilenames, QStringList{QStringLiteral("B.WAV")});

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
        base.renumberItemSlots();

        const SidecarFile forgotA = forgetEntry(base, base.items[0].id);
        QCOMPARE(itemNames(forgotA), (QStringList{QStringLiteral("b.wav"), QStringLiteral("B.WAV")}));
        QCOMPARE(forgotA.ignoredFilenames, QStringList{QStringLiteral("a.wav")});
        QCOMPARE(forgotA.itemSlots, knownSlots(2, 1));

        const SidecarFile forgotB = forgetEntry(base, base.items[1].id);
        QVERIFY(forgotB.ignoredFilenames.isEmpty()); // B.WAV still uses the name

        const SidecarFile again = forgetEntry(forgotA, forgotA.items[0].id);
        const SidecarFile twice = forgetEntry(again, again.items[0].id);
        QCOMPARE(twice.ignoredFilenames, (QStringList{QStringLiteral("a.wav"), QStringLiteral("B.WAV")}));

        QCOMPARE(forgetEntry(base, QUuid::createUuid()), base);
    }

    void forgetEntryDoesNotIgnoreTwice()
    {
        const SidecarFile base = sidecarWith({QStringLiteral("a.wav")}, {QStringLiteral("A.WAV")});
        QCOMPARE(forgetEntry(base, base.items[0].id).ignoredFilenames, QStringList{QStringLiteral("A.WAV")});
    }

    void renameEntryPointsAtTheNewName()
    {
        SidecarFile base = sidecarWith({QStringLiteral("a.wav"), QStringLiteral("c.wav")},
                                       {QStringLiteral("C.WAV"), QStringLiteral("x.wav")});
        base.unknownItems = {JsonValue::fromNumber(1)};
        base.itemSlots = {SidecarFile::ItemSlot::unknown(0), SidecarFile::ItemSlot::known(0),
                          SidecarFile::ItemSlot::known(1)};

        const SidecarFile renamed = renameEntry(base, base.items[0].id, QStringLiteral("c.wav"));
        QCOMPARE(itemNames(renamed), (QStringList{QStringLiteral("c.wav"), QStringLiteral("c.wav")}));
        QCOMPARE(renamed.ignoredFilenames, QStringList{QStringLiteral("x.wav")}); // a.wav not ignored
        QCOMPARE(renamed.itemSlots, base.itemSlots);
        QCOMPARE(renamed.items[0].id, base.items[0].id);

        QCOMPARE(renameEntry(base, QUuid::createUuid(), QStringLiteral("z.wav")), base);
    }
};

QTEST_GUILESS_MAIN(OrderMergeTest)
#include "OrderMergeTest.moc"
