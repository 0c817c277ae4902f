/*
 * Checks the library's data types and the free functions around them: clip records, the sidecar
 * that stores them, the folder tree, tags, file names, cloud state and time text. Most tests build
 * values in memory and compare results. The cloudState tests instead create real files and links
 * in a TempMediaTree and use POSIX calls to give them the sizes, links and permissions they need.
 * Table-driven tests get their rows from the function of the same name ending in _data, and no
 * test depends on another's result.
 */
#include "model/LibraryTypes.h"

#include "support/TempMediaTree.h"
#include "support/Unprivileged.h"

#include <QRegularExpression>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

namespace
{

// The name is the part after the last slash, so "R/A" gets the name "A", and a path without a
// slash is its own name. The URL is only composed; no file is created for it.
LibraryNode makeNode(const QString &relPath, const QList<LibraryNode> &children = {})
{
    LibraryNode node;
    node.relPath = relPath;
    node.name = relPath.section(QLatin1Char('/'), -1);
    node.url = QUrl::fromLocalFile(QStringLiteral("/media/") + relPath);
    node.children = children;
    return node;
}

// R ─ A ─ A1
//   └ B
LibraryNode sampleTree()
{
    // The order of the children matters: the tests below reach A as children[0] and B as
    // children[1], and expect a walk to give R, R/A, R/A/A1, R/B.
    return makeNode(QStringLiteral("R"), {makeNode(QStringLiteral("R/A"), {makeNode(QStringLiteral("R/A/A1"))}),
                                          makeNode(QStringLiteral("R/B"))});
}

QStringList relPaths(const QList<LibraryNode> &nodes)
{
    QStringList paths;
    for (const LibraryNode &node : nodes)
        paths << node.relPath;
    return paths;
}

// Spelling is kept as it is, because the sort stability test tells its two records apart only by
// case.
QStringList filenames(const QList<ClipRecord> &records)
{
    QStringList names;
    for (const ClipRecord &record : records)
        names << record.filename;
    return names;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace

class LibraryTypesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void displayTitle_data()
    {
        // A separate hasTitle column is needed because a missing title and an empty one are
        // different states of the record, even though both fall back to the file name.
        QTest::addColumn<bool>("hasTitle");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no title") << false << QString() << QStringLiteral("Take 1.wav") << QStringLiteral("Take 1.wav");
        QTest::newRow("empty title") << true << QString() << QStringLiteral("Take 1.wav")
                                     << QStringLiteral("Take 1.wav");
        QTest::newRow("two spaces") << true << QStringLiteral("  ") << QStringLiteral("Take 1.wav")
                                    << QStringLiteral("Take 1.wav");
        QTest::newRow("whitespace and newlines")
            << true << QStringLiteral("\n\t \r\n") << QStringLiteral("x.wav") << QStringLiteral("x.wav");
        QTest::newRow("padded") << true << QStringLiteral(" Intro ") << QStringLiteral("x.wav")
                                << QStringLiteral("Intro");
        // Only the ends are trimmed. The double space inside survives, which QString::simplified
        // would reduce to one.
        QTest::newRow("newline padded, inner space kept")
            << true << QStringLiteral("\nDrum  Intro\t") << QStringLiteral("x.wav") << QStringLiteral("Drum  Intro");
        // Trimming applies to the title alone; a file name with blanks at its ends is shown
        // exactly as it is.
        QTest::newRow("file name stays untrimmed")
            << false << QString() << QStringLiteral(" x.wav ") << QStringLiteral(" x.wav ");
    }
    void displayTitle()
    {
        QFETCH(bool, hasTitle);
        QFETCH(QString, title);
        QFETCH(QString, filename);
        QFETCH(QString, expected);
        ClipRecord record = ClipRecord::newRecord(filename);
        // A new record has no title, so leaving this out keeps the title absent for the "no title"
        // rows.
        if (hasTitle)
            record.title = title;
        QCOMPARE(clipDisplayTitle(record), expected);
    }

    void endActionRawValues_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("action"); // -1: no value
        QTest::newRow("stop") << QStringLiteral("stop") << int(EndAction::Stop);
        QTest::newRow("loop") << QStringLiteral("loop") << int(EndAction::Loop);
        QTest::newRow("next") << QStringLiteral("next") << int(EndAction::Next);
        // Matching is exact, so a different case or a trailing blank gives no value instead of a
        // near match.
        QTest::newRow("Stop") << QStringLiteral("Stop") << -1;
        QTest::newRow("Loop") << QStringLiteral("Loop") << -1;
        QTest::newRow("empty") << QString() << -1;
        QTest::newRow("padded") << QStringLiteral("next ") << -1;
    }
    void endActionRawValues()
    {
        QFETCH(QString, raw);
        QFETCH(int, action);
        const std::optional<EndAction> parsed = endActionFromString(raw);
        // The value -1 makes the right side false, so one column carries both whether a value is
        // expected and which one.
        QCOMPARE(parsed.has_value(), action >= 0);
        if (parsed) {
            QCOMPARE(int(*parsed), action);
            // Writing the parsed action must give back the same text, so a change to only one of
            // the two functions fails here.
            QCOMPARE(toString(*parsed), raw);
        }
    }

    void titleColorRawValues_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("color"); // -1: no value
        QTest::addColumn<QString>("displayName");
        // The order has to match the enumerators' numeric values, because the loop uses the index
        // as the expected value: "Orange" at index 2 gives the raw text "orange" and the number 2.
        // A color added to the enumeration belongs at the same position here.
        const QStringList names{QStringLiteral("Default"), QStringLiteral("Red"),   QStringLiteral("Orange"),
                                QStringLiteral("Yellow"),  QStringLiteral("Green"), QStringLiteral("Blue"),
                                QStringLiteral("Purple"),  QStringLiteral("Pink")};
        for (int i = 0; i < names.size(); ++i) {
            const QString raw = names[i].toLower();
            // The buffer from qPrintable lasts only to the end of this statement, which is enough
            // because newRow copies the tag.
            QTest::newRow(qPrintable(raw)) << raw << i << names[i];
        }
        QTest::newRow("empty") << QString() << -1 << QString();
        QTest::newRow("Red") << QStringLiteral("Red") << -1 << QString();
        QTest::newRow("grey") << QStringLiteral("grey") << -1 << QString();
    }
    void titleColorRawValues()
    {
        QFETCH(QString, raw);
        QFETCH(int, color);
        QFETCH(QString, displayName);
        const std::optional<ClipTitleColor> parsed = clipTitleColorFromString(raw);
        QCOMPARE(parsed.has_value(), color >= 0);
        if (!parsed)
            return;
        QCOMPARE(int(*parsed), color);
        QCOMPARE(toString(*parsed), raw);
        QCOMPARE(titleColorDisplayName(*parsed), displayName);
        // The list of all colors can be indexed by a color's numeric value, so the list and the
        // enumeration must keep the same order.
        QCOMPARE(int(allClipTitleColors().at(color)), color);
    }

    void enumerationsListCasesInOrder()
    {
        // The inner parentheses keep the preprocessor from splitting the braced list at its commas
        // into several macro arguments.
        QVERIFY(allEndActions() == (QList<EndAction>{EndAction::Stop, EndAction::Loop, EndAction::Next}));
        QCOMPARE(allClipTitleColors().size(), 8);
    }

    void newRecordDefaults()
    {
        const ClipRecord record = ClipRecord::newRecord(QStringLiteral("Take 1.wav"));
        QVERIFY(!record.id.isNull());
        QCOMPARE(record.filename, QStringLiteral("Take 1.wav"));
        // Optional fields start absent, not as zero or empty text, and equality tells these apart.
        // Volume and end fade are plain numbers and do have starting values.
        QVERIFY(!record.title);
        QVERIFY(record.titleColor == ClipTitleColor::Default);
        QVERIFY(record.notes.isEmpty());
        QVERIFY(record.tags.isEmpty());
        QVERIFY(!record.addedAt);
        QVERIFY(!record.recordingID);
        QVERIFY(record.endAction == EndAction::Stop);
        QCOMPARE(record.volume, 1.0);
        QCOMPARE(record.endFadeSeconds, 0.0);
        QVERIFY(record.bookmarks.isEmpty());
        QVERIFY(!record.pausePositionSeconds);
        QVERIFY(!record.lastKnownDuration);
        QVERIFY(!record.lastKnownFileSize);
        QVERIFY(record.unknownKeys.isEmpty());
        // The id is made anew on each call, so two records for the same file name are still
        // different records.
        QVERIFY(ClipRecord::newRecord(QStringLiteral("Take 1.wav")).id != record.id);
    }

    void recordEquality()
    {
        ClipRecord base = ClipRecord::newRecord(QStringLiteral("a.wav"));
        // The base holds a bookmark so that comparing two records has to go down into the list's
        // elements.
        base.bookmarks = {ZezUrurozer{QUuid::createUuid(), QStringLiteral("Cue"), 3.5, {}}};
        // A copy keeps the id. Two separate newRecord calls would differ by id alone, so the
        // variants below all start from a copy of base and change what they test.
        QVERIFY(base == ClipRecord(base));

        ClipRecord zeroPause = base;
        zeroPause.pausePositionSeconds = 0.0;
        QVERIFY(!(base == zeroPause)); // absent is not 0

        ClipRecord nanVolume = base;
        nanVolume.volume = kNaN;
        const ClipRecord nanCopy = nanVolume;
        QVERIFY(!(nanVolume == nanCopy)); // a NaN is never equal, not even to its own copy

        ClipRecord negativeZero = base;
        // The bit patterns of 0.0 and -0.0 differ, so this rules out comparing the records byte by
        // byte.
        negativeZero.endFadeSeconds = -0.0;
        QVERIFY(base == negativeZero);

        // Lists built apart (a shared copy of a list is the same list and counts as equal).
        ClipRecord nanBookmark = base;
        // Writing through the index detaches this list from the one in base, so base keeps 3.5.
        nanBookmark.bookmarks[0].seconds = kNaN;
        ClipRecord nanBookmarkRebuilt = nanBookmark;
        // Building from iterators gives the list its own storage. QList treats two lists on the
        // same storage as equal without looking at the elements, which would hide the NaN.
        nanBookmarkRebuilt.bookmarks = QList<ZezUrurozer>(nanBookmark.bookmarks.cbegin(), nanBookmark.bookmarks.cend());
        QVERIFY(!(nanBookmark == nanBookmarkRebuilt));

        ClipRecord unknown = base;
        // The key's presence alone must make the records differ, even with a default-constructed
        // value behind it.
        unknown.unknownKeys.insert(QStringLiteral("futureKey"), JsonValue());
        QVERIFY(!(base == unknown));

        ClipRecord emptyTitle = base;
        emptyTitle.title = QString();
        QVERIFY(!(base == emptyTitle)); // absent title vs empty title

        ClipRecord tagsReordered = base;
        // Both variants come from the same base, so the order of the tags is the one thing that
        // differs.
        tagsReordered.tags = {QStringLiteral("b"), QStringLiteral("a")};
        ClipRecord tagsInOrder = base;
        tagsInOrder.tags = {QStringLiteral("a"), QStringLiteral("b")};
        QVERIFY(!(tagsReordered == tagsInOrder));
    }

    void sidecarEqualityCoversSlots()
    {
        const SidecarFile a = makeNewcomerRecords({QStringLiteral("a.wav"), QStringLiteral("b.wav")}, {});
        // Copying keeps the record ids, so the checks below fail only because of the field that
        // was changed.
        SidecarFile b = a;
        QVERIFY(a == b);
        // The items stay where they are and only the slots trade places, which shows that the
        // order in the slots counts as content.
        b.itemSlots.swapItemsAt(0, 1);
        QVERIFY(!(a == b));
        SidecarFile c = a;
        // The sidecar starts without a display name, so setting an empty one has to count as a
        // change.
        c.displayName = QString();
        QVERIFY(!(a == c));
    }

    void newcomerRecordsSortedNaturallyWithSlots()
    {
        // The input is out of order on purpose. Digits compare as numbers and case is ignored, so
        // a2 comes before a10 and "vaz 2" before "Vaz 10"; a plain text sort would put the 10
        // first because '1' is below '2'. Files and folders follow the same rule.
        const SidecarFile sidecar = makeNewcomerRecords(
            {QStringLiteral("b.wav"), QStringLiteral("A.mp3"), QStringLiteral("a10.wav"), QStringLiteral("a2.wav")},
            {QStringLiteral("Vaz 10"), QStringLiteral("vaz 2"), QStringLiteral("Alpha")});
        QCOMPARE(filenames(sidecar.items), (QStringList{QStringLiteral("A.mp3"), QStringLiteral("a2.wav"),
                                                        QStringLiteral("a10.wav"), QStringLiteral("b.wav")}));
        QCOMPARE(sidecar.childFolders,
                 (QStringList{QStringLiteral("Alpha"), QStringLiteral("vaz 2"), QStringLiteral("Vaz 10")}));
        QCOMPARE(sidecar.schemaVersion, 1);
        QVERIFY(!sidecar.displayName);
        QVERIFY(sidecar.ignoredFilenames.isEmpty());
        QVERIFY(sidecar.unknownTopLevel.isEmpty());
        QVERIFY(sidecar.unknownItems.isEmpty());
        // Checked before the loop, which indexes the slots by item position.
        QCOMPARE(sidecar.itemSlots.size(), 4);
        QSet<QUuid> ids;
        for (qsizetype i = 0; i < sidecar.items.size(); ++i) {
            // Slots refer to positions in the sorted items, not to positions in the names passed
            // in.
            QVERIFY(sidecar.itemSlots[i] == SidecarFile::ItemSlot::known(i));
            const ClipRecord &record = sidecar.items[i];
            QVERIFY(record.endAction == EndAction::Stop);
            QCOMPARE(record.volume, 1.0);
            QVERIFY(!record.addedAt);
            QVERIFY(!record.title);
            ids.insert(record.id);
        }
        // A set drops duplicates, so four entries mean that no two records share an id.
        QCOMPARE(ids.size(), 4);
    }

    void newcomerSortIsStableForNamesThatCompareTheSame()
    {
        // These names are equal once case is ignored, so only a stable sort keeps their input
        // order. Both input orders are tried because a tie-break by case would satisfy one and
        // fail the other.
        const SidecarFile first = makeNewcomerRecords({QStringLiteral("a.wav"), QStringLiteral("A.wav")}, {});
        QCOMPARE(filenames(first.items), (QStringList{QStringLiteral("a.wav"), QStringLiteral("A.wav")}));
        const SidecarFile second = makeNewcomerRecords({QStringLiteral("A.wav"), QStringLiteral("a.wav")}, {});
        QCOMPARE(filenames(second.items), (QStringList{QStringLiteral("A.wav"), QStringLiteral("a.wav")}));
        QVERIFY(makeNewcomerRecords({}, {}).itemSlots.isEmpty());
    }

    void renumberedSlotsPutUnknownEntriesLast()
    {
        SidecarFile sidecar = makeNewcomerRecords({QStringLiteral("a.wav"), QStringLiteral("b.wav")}, {});
        sidecar.unknownItems = {JsonValue(), JsonValue()};
        // The starting slots are mixed up and incomplete: two slots for two known and two unknown
        // entries. The expected four show that they are rebuilt from the sizes of both lists and
        // not merely reordered.
        sidecar.itemSlots = {SidecarFile::ItemSlot::unknown(1), SidecarFile::ItemSlot::known(1)};
        sidecar.renumberItemSlots();
        QVERIFY(sidecar.itemSlots ==
                (QList<SidecarFile::ItemSlot>{SidecarFile::ItemSlot::known(0), SidecarFile::ItemSlot::known(1),
                                              SidecarFile::ItemSlot::unknown(0), SidecarFile::ItemSlot::unknown(1)}));
    }

    void parseTags_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("tags");
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("commas and spaces") << QStringLiteral(" , ,, ,") << QStringList();
        // Split at the commas this gives "Intro", " intro ", "Music" and two empty parts. After
        // trimming, the second matches the first without regard to case and is dropped, and so are
        // the empty ones, leaving Intro and Music.
        QTest::newRow("first spelling wins")
            << QStringLiteral("Intro, intro ,Music,,") << QStringList{QStringLiteral("Intro"), QStringLiteral("Music")};
        QTest::newRow("case duplicates with an empty part")
            << QStringLiteral("Live,live,,Intro") << QStringList{QStringLiteral("Live"), QStringLiteral("Intro")};
        QTest::newRow("newlines trimmed, inner space kept")
            << QStringLiteral("\nslow  build\t,a") << QStringList{QStringLiteral("slow  build"), QStringLiteral("a")};
        // Case is ignored beyond ASCII too: the capital and small é count as the same letter, so
        // the second tag is a duplicate.
        QTest::newRow("non-ASCII case") << QStringLiteral("\u00c9t\u00e9,\u00e9t\u00e9")
                                        << QStringList{QStringLiteral("\u00c9t\u00e9")};
        QTest::newRow("no comma") << QStringLiteral("  solo  ") << QStringList{QStringLiteral("solo")};
    }
    void parseTags()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, tags);
        // The leading colons are required, because inside this class the plain name finds the test
        // function itself and hides the free function.
        QCOMPARE(::parseTags(text), tags);
    }

    void normalizedTagSetLowerCases()
    {
        // Two spellings of one name fold into a single lower-case entry, so three inputs give a
        // set of two. The result has no order and loses the original spelling.
        QCOMPARE(normalizedTagSet({QStringLiteral("Take.WAV"), QStringLiteral("take.wav"), QStringLiteral("b")}),
                 (QSet<QString>{QStringLiteral("take.wav"), QStringLiteral("b")}));
    }

    void nameLookupsIgnoreCase()
    {
        ClipRecord a = ClipRecord::newRecord(QStringLiteral("Take.wav"));
        ClipRecord b = ClipRecord::newRecord(QStringLiteral("other.wav"));
        ClipRecord c = ClipRecord::newRecord(QStringLiteral("TAKE.WAV"));
        // The copies in the list keep their ids, and the id is what excludes a record from the
        // search.
        const QList<ClipRecord> records{a, b, c};
        // With b excluded, the first match for "take.wav" is a at 0. With a excluded, the search
        // goes on to c at 2. With b excluded, "other.WAV" has no match left, so a record does not
        // clash with its own name.
        QCOMPARE(indexOfOtherRecord(records, QStringLiteral("take.wav"), b.id), std::optional<qsizetype>(0));
        QCOMPARE(indexOfOtherRecord(records, QStringLiteral("take.wav"), a.id), std::optional<qsizetype>(2));
        QVERIFY(!indexOfOtherRecord(records, QStringLiteral("other.WAV"), b.id));

        QStringList names{QStringLiteral("x.wav"), QStringLiteral("Take.wav"), QStringLiteral("y"),
                          QStringLiteral("take.WAV")};
        // Both index 1 and index 3 match, and the lower one is returned.
        QCOMPARE(firstIndexIgnoringCase(QStringLiteral("TAKE.wav"), names), std::optional<qsizetype>(1));
        QVERIFY(!firstIndexIgnoringCase(QStringLiteral("z"), names));
        // The list is changed in place and every match goes, not just the first; the others keep
        // their order.
        removeAllIgnoringCase(QStringLiteral("take.wav"), names);
        QCOMPARE(names, (QStringList{QStringLiteral("x.wav"), QStringLiteral("y")}));
    }

    void findNodeIsPreOrder()
    {
        LibraryNode tree = sampleTree();
        // The search includes the node it starts from, and it matches the full relative path, not
        // the name.
        QCOMPARE(tree.findNode(QStringLiteral("R"))->relPath, QStringLiteral("R"));
        QCOMPARE(tree.findNode(QStringLiteral("R/A/A1"))->name, QStringLiteral("A1"));
        QCOMPARE(tree.findNode(QStringLiteral("R/B"))->name, QStringLiteral("B"));
        QVERIFY(!tree.findNode(QStringLiteral("R/C")));
        QVERIFY(!tree.findNode(QString()));

        // With a path given twice, the first in pre-order wins: A's subtree before B.
        tree.children[0].children[0].name = QStringLiteral("deep");
        // B now has the same path as A1, so the name is what tells which one was found. A
        // breadth-first search would reach B first and return "B" instead of "deep".
        tree.children[1].relPath = QStringLiteral("R/A/A1");
        QCOMPARE(tree.findNode(QStringLiteral("R/A/A1"))->name, QStringLiteral("deep"));
    }

    void replaceNode()
    {
        LibraryNode tree = sampleTree();
        const LibraryNode untouched = tree;
        // An unknown path is no error and adds nothing; the tree must still equal the copy taken
        // before.
        tree.replaceNode(QStringLiteral("R/nowhere"), makeNode(QStringLiteral("X")));
        QVERIFY(tree == untouched);

        LibraryNode replacement = makeNode(QStringLiteral("R/A/A1"));
        // The new name and newcomer list make the replacement differ from the old node, so a call
        // that did nothing would be noticed.
        replacement.name = QStringLiteral("renamed");
        replacement.newcomerFilenames = {QStringLiteral("n.wav")};
        tree.replaceNode(QStringLiteral("R/A/A1"), replacement);
        QCOMPARE(*tree.findNode(QStringLiteral("R/A/A1")), replacement);
        // The paths and their order are unchanged, so the node was exchanged in its place and its
        // neighbours were left alone.
        QCOMPARE(relPaths(tree.flattened()), relPaths(untouched.flattened()));

        // The root can be replaced as well. The whole subtree goes with the node, and since the
        // replacement has no children, A and B are gone.
        tree.replaceNode(QStringLiteral("R"), makeNode(QStringLiteral("R")));
        QVERIFY(tree.children.isEmpty());
    }

    void flattenedIsPreOrder()
    {
        // The starting node comes first and each child's subtree is finished before the next
        // child, so A1 stands before B. A node without children gives a list of just itself.
        QCOMPARE(relPaths(sampleTree().flattened()), (QStringList{QStringLiteral("R"), QStringLiteral("R/A"),
                                                                  QStringLiteral("R/A/A1"), QStringLiteral("R/B")}));
        QCOMPARE(makeNode(QStringLiteral("solo")).flattened().size(), 1);
    }

    void supportedAudioNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("audio");
        for (const char *ext : {"wav", "aiff", "aif", "mp3", "m4a", "aac"})
            QTest::newRow(ext) << QStringLiteral("clip.") + QLatin1String(ext) << true;
        QTest::newRow("TAKE.Mp3") << QStringLiteral("TAKE.Mp3") << true;
        QTest::newRow("Take.WAV") << QStringLiteral("Take.WAV") << true;
        // Only the part after the last dot counts, and it must match a whole extension, so
        // "take.wave" below is refused although it begins like "wav".
        QTest::newRow("two dots") << QStringLiteral("a.b.aif") << true;
        QTest::newRow("take.wave") << QStringLiteral("take.wave") << false;
        QTest::newRow("notes.txt") << QStringLiteral("notes.txt") << false;
        // A bare "wav" has no dot and so no extension, and "clip.wav." ends in an empty one; both
        // are refused.
        QTest::newRow("no extension") << QStringLiteral("wav") << false;
        QTest::newRow("trailing dot") << QStringLiteral("clip.wav.") << false;
        QTest::newRow("sidecar") << QStringLiteral(".quillrun.json") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void supportedAudioNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, audio);
        QCOMPARE(isSupportedAudioName(name), audio);
    }

    void fileUrlInFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected"); // empty: refused
        const QString folder = QStringLiteral("/media/show");
        QTest::newRow("plain") << folder << QStringLiteral("Take 1.wav") << QStringLiteral("/media/show/Take 1.wav");
        // The folder may or may not end in a slash; the result must have exactly one between
        // folder and name.
        QTest::newRow("folder with slash")
            << QStringLiteral("/media/show/") << QStringLiteral("a.wav") << QStringLiteral("/media/show/a.wav");
        // Two dots at the start are allowed as long as the name is more than just the dots. A test
        // for the prefix ".." would wrongly refuse this file.
        QTest::newRow("leading dots are a name")
            << folder << QStringLiteral("..a.wav") << QStringLiteral("/media/show/..a.wav");
        // The name has to be a single path component. A slash anywhere, an empty name, "." or ".."
        // gives an empty URL, so the result cannot lead out of the folder or stand for the folder
        // itself.
        QTest::newRow("parent") << folder << QStringLiteral("../x") << QString();
        QTest::newRow("subfolder") << folder << QStringLiteral("a/b") << QString();
        QTest::newRow("empty") << folder << QString() << QString();
        QTest::newRow("dot") << folder << QStringLiteral(".") << QString();
        QTest::newRow("dotdot") << folder << QStringLiteral("..") << QString();
        QTest::newRow("absolute") << folder << QStringLiteral("/etc/passwd") << QString();
    }
    void fileUrlInFolder()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const QUrl url = ::fileUrlInFolder(QUrl::fromLocalFile(folder), name);
        if (expected.isEmpty()) {
            QVERIFY(url.isEmpty());
        } else {
            QVERIFY(url.isLocalFile());
            QCOMPARE(url.toLocalFile(), expected);
        }
    }

    void cloudStateProbe()
    {
        TempMediaTree tree;
        QVERIFY(tree.isValid());
        QVERIFY(tree.addTone(QStringLiteral("local.wav"), 0.1));
        QVERIFY(tree.addFile(QStringLiteral("empty.wav"), QByteArray()));
        // A file with a size but no allocated blocks, as a cloud placeholder shows.
        const QByteArray sparse = QFile::encodeName(tree.path(QStringLiteral("sparse.wav")));
        const int fd = ::open(sparse.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        // Growing the file to 1 MiB (1 << 20 bytes) without writing anything leaves a hole, so on
        // a file system with sparse files it has a size but no data blocks.
        QCOMPARE(::ftruncate(fd, 1 << 20), 0);
        ::close(fd);

        QVERIFY(cloudState(tree.url(QStringLiteral("local.wav"))) == CloudState::Local);
        // An empty file has no blocks either, so it counts as Remote just like the sparse one.
        QVERIFY(cloudState(tree.url(QStringLiteral("empty.wav"))) == CloudState::Remote);
        QVERIFY(cloudState(tree.url(QStringLiteral("sparse.wav"))) == CloudState::Remote);
        QVERIFY(cloudState(tree.url(QStringLiteral("missing.wav"))) == CloudState::Missing);
        // An empty URL points at no file and is reported as Missing.
        QVERIFY(cloudState(QUrl()) == CloudState::Missing);
    }

    // A link is judged by where it leads: its own few bytes without blocks are no cloud placeholder.
    void cloudStateOfSymbolicLinks_data()
    {
        // In the test, each row's link is made in a fresh tree that already holds alias.wav,
        // leading to a.wav, and loop.wav, leading to cue.wav. "link to a link" therefore goes from
        // cue.wav over alias.wav to a.wav and ends Local.
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("target");
        QTest::addColumn<CloudState>("expected");
        QTest::newRow("short target") << "cue.wav"
                                      << "a.wav" << CloudState::Local;
        QTest::newRow("target in a subfolder") << "cue.wav"
                                               << "Takes/take one.wav" << CloudState::Local;
        QTest::newRow("link to a link") << "cue.wav"
                                        << "alias.wav" << CloudState::Local;
        QTest::newRow("target is a placeholder") << "cue.wav"
                                                 << "empty.wav" << CloudState::Remote;
        QTest::newRow("target gone") << "cue.wav"
                                     << "gone.wav" << CloudState::Missing;
        QTest::newRow("points at itself") << "cue.wav"
                                          << "cue.wav" << CloudState::Missing;
        // The tree's own loop.wav leads back to cue.wav, so this target closes a circle that never
        // reaches a file and counts as Missing.
        QTest::newRow("loop of two") << "cue.wav"
                                     << "loop.wav" << CloudState::Missing;
    }
    void cloudStateOfSymbolicLinks()
    {
        QFETCH(QString, link);
        QFETCH(QString, target);
        QFETCH(CloudState, expected);
        TempMediaTree tree;
        QVERIFY(tree.addTone(QStringLiteral("a.wav"), 0.1));
        QVERIFY(tree.addTone(QStringLiteral("Takes/take one.wav"), 0.1));
        QVERIFY(tree.addFile(QStringLiteral("empty.wav"), QByteArray()));
        // The target is passed on as written, so it is resolved from the folder that holds the
        // link; only the link's own location is made into a full path. The lambda hides the system
        // call's name, hence the colons inside.
        const auto symlink = [&tree](const QString &to, const QString &from) {
            return ::symlink(QFile::encodeName(to).constData(), QFile::encodeName(tree.path(from)).constData()) == 0;
        };
        QVERIFY(symlink(QStringLiteral("a.wav"), QStringLiteral("alias.wav")));
        // cue.wav does not exist yet at this point, which is fine because creating a link does not
        // check its target.
        QVERIFY(symlink(QStringLiteral("cue.wav"), QStringLiteral("loop.wav")));
        QVERIFY(symlink(target, link)); // relative: a few bytes, no blocks of its own
        QCOMPARE(cloudState(tree.url(link)), expected);
    }

    void cloudStateOfUnreadableFile()
    {
        // Root can read a file whatever its permission bits say, so the result expected below
        // holds only for an ordinary user.
        BELLWICK_REQUIRE_UNPRIVILEGED();
        TempMediaTree tree;
        QVERIFY(tree.addTone(QStringLiteral("locked.wav"), 0.1));
        // Mode 0 takes away reading, but the file's details can still be looked up through its
        // folder. That is why the answer is Unreadable and not Missing.
        QVERIFY(::chmod(QFile::encodeName(tree.path(QStringLiteral("locked.wav"))).constData(), 0) == 0);
        QVERIFY(cloudState(tree.url(QStringLiteral("locked.wav"))) == CloudState::Unreadable);
    }

    void formatTime_data()
    {
        // Below an hour the text is minutes and two-digit seconds, so 754 = 12 * 60 + 34 gives
        // 12:34. From 3600 on, hours come first and minutes get two digits as well: 3661.5 gives
        // 1:01:01.
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << QStringLiteral("0:00");
        QTest::newRow("59.9") << 59.9 << QStringLiteral("0:59");
        QTest::newRow("60") << 60.0 << QStringLiteral("1:00");
        QTest::newRow("754") << 754.0 << QStringLiteral("12:34");
        QTest::newRow("3599") << 3599.0 << QStringLiteral("59:59");
        // Part seconds are cut off, not rounded. Rounding would turn this into 1:00:00 before the
        // hour is over.
        QTest::newRow("just below an hour") << 3599.999999 << QStringLiteral("59:59");
        QTest::newRow("3600") << 3600.0 << QStringLiteral("1:00:00");
        QTest::newRow("3661") << 3661.5 << QStringLiteral("1:01:01");
        QTest::newRow("36000") << 36000.0 << QStringLiteral("10:00:00");
        // Hours keep counting past a day; there is no separate field for days.
        QTest::newRow("86400") << 86400.0 << QStringLiteral("24:00:00");
        QTest::newRow("-3") << -3.0 << QStringLiteral("0:00");
        QTest::newRow("-0.5") << -0.5 << QStringLiteral("0:00");
        QTest::newRow("-0") << -0.0 << QStringLiteral("0:00");
        // NaN compares false with everything, so a test for seconds below 0 does not catch it, and
        // it needs handling before any conversion to an integer.
        QTest::newRow("NaN") << kNaN << QStringLiteral("0:00");
        QTest::newRow("-inf") << -kInf << QStringLiteral("0:00");
        QTest::newRow("lowest") << std::numeric_limits<double>::lowest() << QStringLiteral("0:00");
    }
    void formatTime()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(::formatTime(seconds), text);
    }

    void formatTimeOfHugeValuesStaysWellFormed_data()
    {
        // The exact text is left open for such values; only its shape is checked. They exceed what
        // a careless integer conversion can hold.
        QTest::addColumn<double>("seconds");
        QTest::newRow("+inf") << kInf;
        QTest::newRow("max") << std::numeric_limits<double>::max();
        QTest::newRow("beyond int64") << 1e19;
        // This literal rounds to exactly 2^63, one above the largest qint64, so a limit check that
        // uses "greater than" on the rounded maximum would let it through.
        QTest::newRow("int64 edge") << 9.2233720368547758e18;
        // Too large for a 32-bit int, but an ordinary count in 64 bits: 888888 hours, 53 minutes
        // and 20 seconds.
        QTest::newRow("a century") << 3.2e9;
    }
    void formatTimeOfHugeValuesStaysWellFormed()
    {
        QFETCH(double, seconds);
        const QString text = ::formatTime(seconds);
        // Hours may have any number of digits, while minutes and seconds must be two digits from
        // 00 to 59. A minus sign from an overflow would not match, and the text is printed when
        // the check fails.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9]+:[0-5][0-9]:[0-5][0-9]$")).match(text).hasMatch(),
                 qPrintable(text));
    }

    void uuidStringIsUpperCaseWithoutBraces()
    {
        // QUuid's default text has braces and lower-case letters, so both have to be changed to
        // reach the expected form.
        const QUuid id(QStringLiteral("{6f1c2b7e-0a4d-4c3e-9b1a-2f3e4d5c6b7a}"));
        QCOMPARE(uuidString(id), QStringLiteral("6F1C2B7E-0A4D-4C3E-9B1A-2F3E4D5C6B7A"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file included after it
// holds the meta-object code for the class defined in this source.
QTEST_GUILESS_MAIN(LibraryTypesTest)
#include "LibraryTypesTest.moc"
