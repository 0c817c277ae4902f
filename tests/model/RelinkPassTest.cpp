/*
 * Checks how relinkMissingClips, moveEntry and repairDuplicateEntries rearrange playlist entries
 * in a folder tree when files are renamed, moved or claimed twice. The relink tests write audio
 * into a temporary tree, measure it into saved entries, rename files, build the scanned tree and
 * run the pass; measuring must come before renaming, because it reads the file under its old name.
 * They then compare the returned prompts and changed folders as well as the tree, which the pass
 * edits in place. The moveEntry and repair tests build their trees by hand and compare entry ids,
 * playlist order and item slots.
 */
#include "model/RelinkPass.h"
#include "model/FolderScan.h"
#include "model/SidecarCodec.h"
#include "model/SidecarWriter.h"
#include "support/TempMediaTree.h"

#include <QtTest>

namespace
{

// Stops at the first NUL byte, since it takes a plain C string; a name with an embedded NUL has to
// be put together from parts.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Cuts at the last slash: "A/Sub" gives "A" and "Act 1" gives "". The root path "" gives "" too,
// so by this function alone the root would be its own parent.
QString parentOf(const QString &relPath)
{
    const qsizetype slash = relPath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relPath.left(slash);
}

QString lastComponent(const QString &relPath)
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole name.
    return relPath.mid(relPath.lastIndexOf(QLatin1Char('/')) + 1);
}

// One folder as the folder scan hands it over: its merged sidecar items (saved entries, missing
// ones and the entries appended for new files), the names of those new files, its ignored names.
struct FolderSpec {
    QString relPath;
    QList<ClipRecord> items;
    QStringList newcomers = {};
    QStringList ignored = {};
    // False stands for a folder that had no sidecar on disk, so its items are defaults made up by
    // the scan and not entries someone saved.
    bool persisted = true;
};

// Builds one folder and, by recursion, those below it, looking for children by parent path in the
// full spec list. A spec whose parent folder is not listed is never reached and drops out without
// a message, so intermediate folders need a spec of their own. The clips stay empty here;
// scannedTree fills them.
LibraryNode nodeFor(const QUrl &rootUrl, const QList<FolderSpec> &specs, const FolderSpec &spec)
{
    LibraryNode node;
    node.relPath = spec.relPath;
    node.url = spec.relPath.isEmpty() ? rootUrl : QUrl::fromLocalFile(rootUrl.toLocalFile() + u'/' + spec.relPath);
    node.name = spec.relPath.isEmpty() ? lastComponent(rootUrl.toLocalFile()) : lastComponent(spec.relPath);
    node.sidecar.items = spec.items;
    node.sidecar.ignoredFilenames = spec.ignored;
    // Has to follow the assignment of items, because the slots are numbered from that list.
    node.sidecar.renumberItemSlots();
    node.newcomerFilenames = spec.newcomers;
    node.hadPersistedSidecar = spec.persisted;
    for (const FolderSpec &child : specs) {
        // The root's parent path is also "", so without the isEmpty test the root would be added
        // as its own child and the recursion would not end.
        if (!child.relPath.isEmpty() && parentOf(child.relPath) == spec.relPath) {
            // The name saved in the sidecar and the child node are appended together, which keeps
            // both lists in the same order.
            node.sidecar.childFolders.append(lastComponent(child.relPath));
            node.children.append(nodeFor(rootUrl, specs, child));
        }
    }
    return node;
}

// The tree the folder scan would build for these folders: clips and disk audio come from the real
// files. specs.first() is the root folder (relPath empty); children follow their order in specs.
LibraryNode scannedTree(const QUrl &rootUrl, const QList<FolderSpec> &specs)
{
    // The list must not be empty, and its first spec must be the root: nodeFor starts from it and
    // finds the rest beneath it.
    LibraryNode root = nodeFor(rootUrl, specs, specs.first());
    listAllAudioFiles(root);
    return root;
}

// An entry saved by an earlier scan of the file at rel (size and duration as measured then).
ClipRecord savedEntry(const TempMediaTree &tree, const QString &rel)
{
    const DiskAudio audio =
        probeDiskAudio(QUrl::fromLocalFile(QFileInfo(tree.path(rel)).absolutePath()), lastComponent(rel));
    ClipRecord record = ClipRecord::newRecord(lastComponent(rel));
    record.lastKnownFileSize = audio.fileSize;
    record.lastKnownDuration = audio.duration;
    return record;
}

// An entry with nothing known of its file's content: it can be found by name only.
ClipRecord nameOnlyEntry(const QString &filename)
{
    return ClipRecord::newRecord(filename);
}

// Sets fields that a relink has to carry along. The bookmark gets a new random id on each call, so
// two calls give unequal records; tests compare against a copy of the one record they made.
ClipRecord withOperatorFields(ClipRecord record)
{
    record.title = s("Opening cue");
    record.titleColor = ClipTitleColor::Orange;
    record.notes = s("Fade on the bow");
    record.tags = {s("act 1"), s("music")};
    record.bookmarks = {ZezUrurozer{QUuid::createUuid(), s("Verse"), 1.25, {}}};
    record.pausePositionSeconds = 0.75;
    record.endAction = EndAction::Next;
    record.volume = 0.6;
    record.endFadeSeconds = 2.0;
    return record;
}

// Ends the whole test program when the folder is absent, so callers can use the reference without
// a null check. The reference points into root and is good only as long as that node stays where
// it is.
const LibraryNode &folderOf(const LibraryNode &root, const QString &relPath)
{
    const LibraryNode *node = root.findNode(relPath);
    if (!node)
        qFatal("no folder %s in the tree", qUtf8Printable(relPath));
    return *node;
}

// Names come in playlist order with duplicates kept, so a test can see two entries for one file.
QStringList filenamesOf(const LibraryNode &folder)
{
    QStringList names;
    for (const ClipRecord &item : folder.sidecar.items)
        names.append(item.filename);
    return names;
}

QList<QUuid> idsOf(const LibraryNode &folder)
{
    QList<QUuid> ids;
    for (const ClipRecord &item : folder.sidecar.items)
        ids.append(item.id);
    return ids;
}

// How often each entry id occurs over the whole tree.
QHash<QUuid, int> idCounts(const LibraryNode &root)
{
    QHash<QUuid, int> counts;
    for (const LibraryNode &folder : root.flattened()) {
        for (const ClipRecord &item : folder.sidecar.items)
            ++counts[item.id];
    }
    return counts;
}

// The slots of a playlist without unknown items, numbered without gaps: for n = 2 this is
// known(0), known(1). An entry removed without renumbering would not match it.
QList<SidecarFile::ItemSlot> knownSlots(qsizetype n)
{
    QList<SidecarFile::ItemSlot> slots;
    for (qsizetype i = 0; i < n; ++i)
        slots.append(SidecarFile::ItemSlot::known(i));
    return slots;
}

// A set, because the changed folders are reported without an order. The root folder is written as
// "".
QSet<QString> paths(std::initializer_list<const char *> list)
{
    QSet<QString> set;
    for (const char *p : list)
        set.insert(s(p));
    return set;
}

// The clips must be exactly what the sidecar and the disk say now.
void verifyClipsResolved(const LibraryNode &folder)
{
    // Equal sizes are checked first, since the loop uses one index for both lists.
    QCOMPARE(folder.clips.size(), folder.sidecar.items.size());
    for (qsizetype i = 0; i < folder.clips.size(); ++i) {
        const ResolvedClip &clip = folder.clips[i];
        QCOMPARE(clip.record, folder.sidecar.items[i]);
        QCOMPARE(clip.folderRelPath, folder.relPath);
        QCOMPARE(clip.url, fileUrlInFolder(folder.url, clip.record.filename));
        // The state is worked out again from the disk, so a clip still carrying its state from
        // before the relink fails here.
        QCOMPARE(clip.cloud, cloudState(clip.url));
    }
}

} // namespace

// Both test classes are declared in this source file, so their Q_OBJECT code comes from the moc
// include at the end; without it the program does not link.
class RelinkPassTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this slot once, ahead of the first test function of the class.
    void initTestCase() { usePrivateXdgFolders(); }

    // The new name shares no spelling with a saved entry, so the match has to come from the saved
    // size and duration. The tones last 0.5 and 0.8 seconds, which leaves only one file that fits
    // Cue.
    void renameInsideAFolderIsFoundByContent()
    {
        TempMediaTree tree;
        QVERIFY(tree.addTone(s("Act 1/Intro.wav"), 0.5, 330));
        QVERIFY(tree.addTone(s("Act 1/Cue.wav"), 0.8, 440));
        const ClipRecord intro = savedEntry(tree, s("Act 1/Intro.wav"));
        const ClipRecord cue = withOperatorFields(savedEntry(tree, s("Act 1/Cue.wav")));
        QVERIFY(tree.rename(s("Act 1/Cue.wav"), s("Act 1/Cue final.wav")));
        const ClipRecord newcomer = ClipRecord::newRecord(s("Cue final.wav"));

        LibraryNode root =
            scannedTree(tree.rootUrl(), {{s(""), {}}, {s("Act 1"), {intro, cue, newcomer}, {s("Cue final.wav")}}});
        // Confirms the starting point: the saved entry at index 1 has lost its file before the
        // pass runs.
        QCOMPARE(folderOf(root, s("Act 1")).clips[1].cloud, CloudState::Missing);

        const RelinkPassResult result = relinkMissingClips(root);

        QVERIFY(result.prompts.isEmpty());
        QCOMPARE(result.changedFolders, paths({"Act 1"}));
        const LibraryNode &act = folderOf(root, s("Act 1"));
        // Only the filename may differ from the saved entry; comparing whole records catches any
        // other field the pass might alter.
        ClipRecord relinked = cue;
        relinked.filename = s("Cue final.wav");
        // The entry keeps its place and fields; the entry appended for the file stays as well.
        QCOMPARE(act.sidecar.items, (QList<ClipRecord>{intro, relinked, newcomer}));
        verifyClipsResolved(act);
        QCOMPARE(act.clips[1].cloud, CloudState::Local);
        QCOMPARE(act.clips[1].url, tree.url(s("Act 1/Cue final.wav")));
    }

    void moveToAnotherFolderCarriesTheEntry_data()
    {
        QTest::addColumn<QString>("newName");
        QTest::newRow("same name, found by name") << s("Song.wav");
        QTest::newRow("new name, found by content") << s("Song (final mix).WAV");
    }
    // Both rows must end in the same tree, whether the file is found by its old name or, under a
    // new one, by size and duration. Unlike a rename inside one folder, a move replaces the
    // newcomer entry in the destination.
    void moveToAnotherFolderCarriesTheEntry()
    {
        QFETCH(QString, newName);
        TempMediaTree tree;
        QVERIFY(tree.addTone(s("Set/A/Keep.wav"), 0.4, 300));
        QVERIFY(tree.addTone(s("Set/A/Song.wav"), 0.9, 500));
        QVERIFY(tree.addTone(s("Set/B/Other.wav"), 0.3, 200));
        const ClipRecord keep = savedEntry(tree, s("Set/A/Keep.wav"));
        const ClipRecord song = withOperatorFields(savedEntry(tree, s("Set/A/Song.wav")));
        const ClipRecord other = savedEntry(tree, s("Set/B/Other.wav"));
        QVERIFY(tree.rename(s("Set/A/Song.wav"), s("Set/B/") + newName));
        const ClipRecord newcomer = ClipRecord::newRecord(newName);

        // Set holds no entries but must be listed, otherwise nodeFor would not reach Set/A and
        // Set/B. Song stands first in A, so taking it out moves Keep from index 1 to 0.
        LibraryNode root = scannedTree(
            tree.rootUrl(),
            {{s(""), {}}, {s("Set"), {}}, {s("Set/A"), {song, keep}}, {s("Set/B"), {other, newcomer}, {newName}}});
        const RelinkPassResult result = relinkMissingClips(root);

        QVERIFY(result.prompts.isEmpty());
        QCOMPARE(result.changedFolders, paths({"Set/A", "Set/B"}));
        const LibraryNode &a = folderOf(root, s("Set/A"));
        const LibraryNode &b = folderOf(root, s("Set/B"));
        QCOMPARE(a.sidecar.items, QList<ClipRecord>{keep});
        // With one entry left the slots must run from 0 again, not keep the number Keep had behind
        // Song.
        QCOMPARE(a.sidecar.itemSlots, knownSlots(1));
        ClipRecord moved = song;
        moved.filename = newName;
        // The newcomer entry for the file gives way to the moved entry, which ends the playlist with
        // its title, notes, bookmarks and pause position.
        QCOMPARE(b.sidecar.items, (QList<ClipRecord>{other, moved}));
        QCOMPARE(b.sidecar.itemSlots, knownSlots(2));
        // The file now belongs to a saved entry, so it must no longer count as new in B.
        QVERIFY(b.newcomerFilenames.isEmpty());
        verifyClipsResolved(a);
        verifyClipsResolved(b);
        QCOMPARE(b.clips[1].cloud, CloudState::Local);
        QCOMPARE(b.clips[1].url, tree.url(s("Set/B/") + newName));
    }

    // Each lost entry fits a file in B and another in C, so the pass cannot choose and has to ask
    // about all five. With the tree left alone, what is tested is the order of the prompts and of
    // the candidates in them.
    void promptsComeInFolderPreOrderThenPlaylistOrder()
    {
        TempMediaTree tree;
        const QStringList names{s("r.wav"), s("a1.wav"), s("a2.wav"), s("s.wav"), s("d.wav")};
        QList<ClipRecord> inB, inC;
        for (const QString &name : names) {
            QVERIFY(tree.addSilence(s("B/") + name, 0.05));
            // The copies in C have upper-case names such as R.WAV for r.wav, so they become
            // candidates only if names are compared without regard to case.
            QVERIFY(tree.addSilence(s("C/") + name.toUpper(), 0.05));
            inB.append(ClipRecord::newRecord(name));
            inC.append(ClipRecord::newRecord(name.toUpper()));
        }
        // A lists a2 before a1, so sorting by name would give the wrong order. The expected walk
        // is root, A, A/Sub, D: a subfolder comes right after its parent and before the parent's
        // next sibling.
        const ClipRecord r = nameOnlyEntry(s("r.wav")), a2 = nameOnlyEntry(s("a2.wav")),
                         a1 = nameOnlyEntry(s("a1.wav")), sub = nameOnlyEntry(s("s.wav")),
                         d = nameOnlyEntry(s("d.wav"));
        // B and C had no sidecar: their default entries claim nothing.
        LibraryNode root = scannedTree(tree.rootUrl(), {{s(""), {r}},
                                                        {s("A"), {a2, a1}},
                                                        {s("A/Sub"), {sub}},
                                                        {s("D"), {d}},
                                                        {s("B"), inB, {}, {}, false},
                                                        {s("C"), inC, {}, {}, false}});
        const LibraryNode before = root;

        const RelinkPassResult result = relinkMissingClips(root);

        // Candidates follow folder order, B before C, and carry the file's own spelling on disk,
        // not that of the entry.
        auto prompt = [](const ClipRecord &clip, const QString &source) {
            return RelinkPrompt{
                clip,
                source,
                {RelinkCandidate{s("B"), clip.filename}, RelinkCandidate{s("C"), clip.filename.toUpper()}}};
        };
        // The inner parentheses keep the commas of the braced list from being read as macro
        // argument separators.
        QCOMPARE(result.prompts, (QList<RelinkPrompt>{prompt(r, s("")), prompt(a2, s("A")), prompt(a1, s("A")),
                                                      prompt(sub, s("A/Sub")), prompt(d, s("D"))}));
        QVERIFY(result.changedFolders.isEmpty());
        // Asking must not alter a playlist, so every folder's sidecar is held against the copy
        // taken before the pass.
        for (const LibraryNode &folder : before.flattened())
            QCOMPARE(folderOf(root, folder.relPath).sidecar, folder.sidecar);
    }

    void unreadableEntryIsPlannedOnlyWhenItsNameIsNotListed_data()
    {
        QTest::addColumn<bool>("fileListed");
        QTest::newRow("listed: left for the operator to fix") << true;
        QTest::newRow("not listed: planned like a missing one") << false;
    }
    // Whether A lists the file decides the outcome. LOCKED.wav counts as a listing of Locked.wav
    // despite its case, and then the entry stays although B has a file of that name. Without it
    // the entry moves to B.
    void unreadableEntryIsPlannedOnlyWhenItsNameIsNotListed()
    {
        QFETCH(bool, fileListed);
        TempMediaTree tree;
        if (fileListed)
            QVERIFY(tree.addTone(s("A/LOCKED.wav"), 0.2));
        QVERIFY(tree.addTone(s("B/locked.wav"), 0.2));
        const ClipRecord locked = nameOnlyEntry(s("Locked.wav"));
        LibraryNode root = scannedTree(
            tree.rootUrl(),
            {{s(""), {}}, {s("A"), {locked}}, {s("B"), {ClipRecord::newRecord(s("locked.wav"))}, {}, {}, false}});
        // Tests run as root here, where no file is unreadable: the state comes from the scan.
        root.findNode(s("A"))->clips[0].cloud = CloudState::Unreadable;

        const RelinkPassResult result = relinkMissingClips(root);

        QVERIFY(result.prompts.isEmpty());
        if (fileListed) {
            QVERIFY(result.changedFolders.isEmpty());
            QCOMPARE(folderOf(root, s("A")).sidecar.items, QList<ClipRecord>{locked});
            QCOMPARE(filenamesOf(folderOf(root, s("B"))), QStringList{s("locked.wav")});
        } else {
            QCOMPARE(result.changedFolders, paths({"A", "B"}));
            QVERIFY(folderOf(root, s("A")).sidecar.items.isEmpty());
            // B's default entry gives way, leaving the moved id alone there, and the filename
            // takes the spelling on disk: Locked.wav becomes locked.wav.
            QCOMPARE(idsOf(folderOf(root, s("B"))), QList<QUuid>{locked.id});
            QCOMPARE(filenamesOf(folderOf(root, s("B"))), QStringList{s("locked.wav")});
        }
    }

    // The pass moves entries, never files: the folders stand as the scan read them, and a scan lists
    // each folder once.
    void withoutMissingEntriesTheScannedTreeStands()
    {
        TempMediaTree tree;
        QVERIFY(tree.addTone(s("One.wav"), 0.3));
        QVERIFY(tree.addTone(s("Sub/Two.wav"), 0.6));
        // Its state is Remote, as checked at the end; the pass must not take such a file for a
        // missing one.
        QVERIFY(tree.addPlaceholder(s("Sub/Cloud.wav"), 4096));
        const ClipRecord one = savedEntry(tree, s("One.wav"));
        const ClipRecord two = savedEntry(tree, s("Sub/Two.wav"));
        const ClipRecord cloud = nameOnlyEntry(s("Cloud.wav"));
        LibraryNode root = scannedTree(tree.rootUrl(), {{s(""), {one}}, {s("Sub"), {two, cloud}}});
        // The copy is taken before Three.wav is written. If the pass read the folders again, that
        // file would turn up in root and the comparison would fail.
        const LibraryNode expected = root;
        QVERIFY(tree.addTone(s("Sub/Three.wav"), 0.25)); // after the scan: the next scan sees it

        const RelinkPassResult result = relinkMissingClips(root);

        QVERIFY(result.prompts.isEmpty());
        QVERIFY(result.changedFolders.isEmpty());
        QCOMPARE(root, expected);
        QCOMPARE(folderOf(root, s("Sub")).clips[1].cloud, CloudState::Remote);
    }

    // A synced sidecar is input from another computer: a saved name that is not a plain name in its
    // folder never reaches a file outside it.
    void unsafeSavedNamesNeverLeaveTheirFolder_data()
    {
        QTest::addColumn<QString>("badName");
        QTest::newRow("parent") << s("../Secret.wav");
        QTest::newRow("grandparent") << s("../../Library/../Secret.wav");
        QTest::newRow("absolute") << s("/etc/hostname");
        QTest::newRow("inner slash") << s("A/Secret.wav");
        QTest::newRow("empty") << QString();
        QTest::newRow("dot") << s(".");
        QTest::newRow("dot-dot") << s("..");
        // The NUL is added as a QChar because s() would end the text at it and leave the ordinary
        // name Secret.wav.
        QTest::newRow("nul") << s("Secret.wav") + QChar(u'\0') + s("x");
    }
    // The entry has no size or duration, so only its name could lead to a file. Two files called
    // Secret.wav lie in reach, one above the media root and one in A; neither may be picked by
    // following the path or by cutting the name down to its last part.
    void unsafeSavedNamesNeverLeaveTheirFolder()
    {
        QFETCH(QString, badName);
        TempMediaTree tree;
        QVERIFY(tree.addTone(s("Secret.wav"), 0.2));           // outside the media root
        QVERIFY(tree.addTone(s("Library/A/Secret.wav"), 0.2)); // inside, in a subfolder
        const QUrl rootUrl = tree.url(s("Library"));
        ClipRecord bad = nameOnlyEntry(badName);
        bad.title = s("From the other computer");
        const ClipRecord secretInA = ClipRecord::newRecord(s("Secret.wav"));
        LibraryNode root = scannedTree(rootUrl, {{s(""), {bad}}, {s("A"), {secretInA}, {s("Secret.wav")}}});
        // The scan already gives such a name no URL; the same check after the pass shows that the
        // pass did not make one.
        QVERIFY(root.clips[0].url.isEmpty());
        QCOMPARE(root.clips[0].cloud, CloudState::Missing);

        const RelinkPassResult result = relinkMissingClips(root);

        // It stays, unchanged, as a missing clip without a URL.
        QVERIFY(result.prompts.isEmpty());
        QVERIFY(result.changedFolders.isEmpty());
        QCOMPARE(root.sidecar.items, QList<ClipRecord>{bad});
        QCOMPARE(root.clips.size(), 1);
        QVERIFY(root.clips[0].url.isEmpty());
        QCOMPARE(root.clips[0].cloud, CloudState::Missing);
        QCOMPARE(folderOf(root, s("A")).sidecar.items, QList<ClipRecord>{secretInA});
    }

    // The name is unusable but the size and duration were measured from the real file, so the
    // entry can still be matched. It moves from the root to A and takes the plain name Found.wav,
    // and with it a valid URL.
    void unsafeSavedNameMayBeRelinkedByContentToAPlainName()
    {
        TempMediaTree tree;
        QVERIFY(tree.addTone(s("Library/A/Found.wav"), 0.7));
        ClipRecord bad = savedEntry(tree, s("Library/A/Found.wav"));
        bad.filename = s("../../Found.wav");
        LibraryNode root =
            scannedTree(tree.url(s("Library")),
                        {{s(""), {bad}}, {s("A"), {ClipRecord::newRecord(s("Found.wav"))}, {s("Found.wav")}}});

        const RelinkPassResult result = relinkMissingClips(root);

        // The root counts as changed because it gave up the entry, and A because it received it.
        QCOMPARE(result.changedFolders, paths({"", "A"}));
        QVERIFY(root.sidecar.items.isEmpty());
        const LibraryNode &a = folderOf(root, s("A"));
        QCOMPARE(idsOf(a), QList<QUuid>{bad.id});
        QCOMPARE(a.clips[0].url, tree.url(s("Library/A/Found.wav")));
        QCOMPARE(a.clips[0].cloud, CloudState::Local);
    }

    // Two entries planned onto one file in one pass: the first gets it, the later one is asked about
    // and keeps its place. No entry is lost.
    void twoMovesOntoOneFileLoseNoEntry()
    {
        TempMediaTree tree;
        QVERIFY(tree.addTone(s("C/Shared.wav"), 0.2));
        const ClipRecord fromA = nameOnlyEntry(s("Shared.wav"));
        const ClipRecord fromB = nameOnlyEntry(s("SHARED.wav"));
        const ClipRecord newcomer = ClipRecord::newRecord(s("Shared.wav"));
        LibraryNode root =
            scannedTree(tree.rootUrl(),
                        {{s(""), {}}, {s("A"), {fromA}}, {s("B"), {fromB}}, {s("C"), {newcomer}, {s("Shared.wav")}}});

        const RelinkPassResult result = relinkMissingClips(root);

        QCOMPARE(result.prompts, (QList<RelinkPrompt>{RelinkPrompt{fromB, s("B"), {}}}));
        QCOMPARE(result.changedFolders, paths({"A", "C"}));
        QVERIFY(folderOf(root, s("A")).sidecar.items.isEmpty());
        QCOMPARE(folderOf(root, s("B")).sidecar.items, QList<ClipRecord>{fromB});
        QCOMPARE(idsOf(folderOf(root, s("C"))), QList<QUuid>{fromA.id});
    }

    void renameAndMoveOntoOneFileLoseNoEntry_data()
    {
        QTest::addColumn<bool>("renamingFolderFirst");
        QTest::newRow("rename first, then move") << true;
        QTest::newRow("move first, then rename") << false;
    }
    // The file D/New.wav fits the renamed entry by content and the wanderer by name. Whichever
    // folder is visited first wins it; the loser stays under its old name in its own folder and
    // gets a prompt without candidates.
    void renameAndMoveOntoOneFileLoseNoEntry()
    {
        QFETCH(bool, renamingFolderFirst);
        TempMediaTree tree;
        QVERIFY(tree.addTone(s("D/Old.wav"), 0.6));
        const ClipRecord renamed = savedEntry(tree, s("D/Old.wav"));
        QVERIFY(tree.rename(s("D/Old.wav"), s("D/New.wav")));
        const ClipRecord newcomer = ClipRecord::newRecord(s("New.wav"));
        const ClipRecord wanderer = nameOnlyEntry(s("new.wav"));
        const FolderSpec d{s("D"), {renamed, newcomer}, {s("New.wav")}};
        const FolderSpec e{s("E"), {wanderer}};
        LibraryNode root = scannedTree(tree.rootUrl(), renamingFolderFirst ? QList<FolderSpec>{{s(""), {}}, d, e}
                                                                           : QList<FolderSpec>{{s(""), {}}, e, d});

        const RelinkPassResult result = relinkMissingClips(root);

        const QHash<QUuid, int> counts = idCounts(root);
        QCOMPARE(counts.value(renamed.id), 1);
        QCOMPARE(counts.value(wanderer.id), 1);
        QCOMPARE(result.prompts.size(), 1);
        QVERIFY(result.prompts[0].candidates.isEmpty());
        if (renamingFolderFirst) {
            QCOMPARE(result.prompts[0].clip, wanderer);
            QCOMPARE(result.changedFolders, paths({"D"}));
            // A rename changes the entry where it stands and leaves the newcomer entry, hence two
            // entries with the same name.
            QCOMPARE(filenamesOf(folderOf(root, s("D"))), (QStringList{s("New.wav"), s("New.wav")}));
            QCOMPARE(idsOf(folderOf(root, s("E"))), QList<QUuid>{wanderer.id});
        } else {
            QCOMPARE(result.prompts[0].clip, renamed);
            QCOMPARE(result.changedFolders, paths({"D", "E"}));
            // The move from E replaced the newcomer in D and went to the end, behind the renamed
            // entry, which still says Old.wav.
            QCOMPARE(idsOf(folderOf(root, s("D"))), (QList<QUuid>{renamed.id, wanderer.id}));
            QCOMPARE(filenamesOf(folderOf(root, s("D"))), (QStringList{s("Old.wav"), s("New.wav")}));
        }
    }

    // Through the real folder scan: a saved sidecar, a file given a new name on disk.
    void scannedRootRelinksARenamedFile()
    {
        TempMediaTree tree;
        QVERIFY(tree.addTone(s("Show/Walk-in.wav"), 0.5, 300));
        QVERIFY(tree.addTone(s("Show/Bows.wav"), 0.7, 600));
        SidecarFile saved;
        // Bows comes first here, against alphabetical order, so the check on index 0 also shows
        // that the saved order survived the scan and the relink.
        saved.items = {withOperatorFields(savedEntry(tree, s("Show/Bows.wav"))),
                       savedEntry(tree, s("Show/Walk-in.wav"))};
        saved.renumberItemSlots();
        QVERIFY(tree.addFile(s("Show/.quillrun.json"), serializeSidecar(saved)));
        // Must follow savedEntry and the writing of the sidecar, so that the sidecar on disk still
        // names Bows.wav.
        QVERIFY(tree.rename(s("Show/Bows.wav"), s("Show/Curtain call.wav")));

        LibraryNode root = scanFolderNode(tree.rootUrl(), QString(), lastComponent(tree.root()));
        const RelinkPassResult result = relinkMissingClips(root);

        QVERIFY(result.prompts.isEmpty());
        QCOMPARE(result.changedFolders, paths({"Show"}));
        const LibraryNode &show = folderOf(root, s("Show"));
        // Two saved entries plus the one the scan appended for the unfamiliar name Curtain
        // call.wav. Relinking changes the first and keeps the last, so indexes 0 and 2 name the
        // same file.
        QCOMPARE(show.sidecar.items.size(), 3);
        QCOMPARE(show.sidecar.items[0].id, saved.items[0].id);
        QCOMPARE(show.sidecar.items[0].filename, s("Curtain call.wav"));
        QCOMPARE(show.sidecar.items[0].title, saved.items[0].title);
        QCOMPARE(show.sidecar.items[2].filename, s("Curtain call.wav"));
        verifyClipsResolved(show);
        QCOMPARE(show.clips[0].cloud, CloudState::Local);
    }
};

// moveEntry on trees built in memory: it touches no file.
class MoveEntryTest : public QObject
{
    Q_OBJECT
    static LibraryNode folderNode(const QString &relPath, const QList<ClipRecord> &items)
    {
        LibraryNode node;
        node.relPath = relPath;
        node.url = QUrl::fromLocalFile(s("/media/") + relPath);
        node.sidecar.items = items;
        node.sidecar.renumberItemSlots();
        node.hadPersistedSidecar = true;
        return node;
    }

    // Built anew on every call with the same ids, so two calls give equal trees that share nothing.
    static ClipRecord fixedRecord(const QString &filename)
    {
        ClipRecord record = ClipRecord::newRecord(filename);
        // A version 5 UUID is computed from namespace and name, so the same filename gives the
        // same id each time. Filenames within one tree must therefore differ, or their ids would
        // collide.
        record.id = QUuid::createUuidV5(QUuid(), filename);
        return record;
    }

    // "" with children A (which has A/Sub) and B.
    static LibraryNode sampleTree(const ClipRecord &entry)
    {
        LibraryNode sub = folderNode(s("A/Sub"), {fixedRecord(s("s.wav"))});
        LibraryNode a = folderNode(s("A"), {fixedRecord(s("a.wav")), entry});
        a.children = {sub};
        LibraryNode b = folderNode(s("B"), {fixedRecord(s("b.wav"))});
        LibraryNode root = folderNode(QString(), {});
        root.children = {a, b};
        return root;
    }

private Q_SLOTS:
    // The destination already knows the name in several spellings: an entry TAKE.wav, the ignored
    // names take.WAV and Take.wav, and a newcomer TAKE.wav. All must go, while other.wav, z.wav
    // and the unknown item stay.
    void destinationTakesTheEntryAndDropsItsOtherClaimsOnTheName()
    {
        const ClipRecord entry = withOperatorFields(ClipRecord::newRecord(s("old.wav")));
        LibraryNode root = sampleTree(entry);
        LibraryNode *b = root.findNode(s("B"));
        b->sidecar.items.append(ClipRecord::newRecord(s("TAKE.wav")));
        b->sidecar.unknownItems = {JsonValue::fromString(s("kept"))};
        b->sidecar.renumberItemSlots();
        b->sidecar.ignoredFilenames = {s("take.WAV"), s("other.wav"), s("Take.wav")};
        b->newcomerFilenames = {s("TAKE.wav"), s("z.wav")};

        moveEntry(root, entry.id, s("A"), s("B"), s("Take.wav"));

        // Going through as_const selects the const findNode, so the checks cannot alter the tree
        // they read.
        const LibraryNode &a = *std::as_const(root).findNode(s("A"));
        QCOMPARE(filenamesOf(a), QStringList{s("a.wav")});
        QCOMPARE(a.sidecar.itemSlots, knownSlots(1));
        const LibraryNode &dest = *std::as_const(root).findNode(s("B"));
        ClipRecord moved = entry;
        moved.filename = s("Take.wav");
        QCOMPARE(dest.sidecar.items.size(), 2);
        QCOMPARE(dest.sidecar.items[1], moved);
        QCOMPARE(filenamesOf(dest), (QStringList{s("b.wav"), s("Take.wav")}));
        QCOMPARE(dest.sidecar.ignoredFilenames, QStringList{s("other.wav")});
        QCOMPARE(dest.newcomerFilenames, QStringList{s("z.wav")});
        // One entry was dropped and one appended, so there are again two known items, with the
        // unknown one still last.
        QCOMPARE(dest.sidecar.itemSlots,
                 (QList<SidecarFile::ItemSlot>{SidecarFile::ItemSlot::known(0), SidecarFile::ItemSlot::known(1),
                                               SidecarFile::ItemSlot::unknown(0)}));
    }

    void unknownIdOrFolderChangesNothing_data()
    {
        QTest::addColumn<bool>("knownId");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("id not in the source") << false << s("A") << s("B");
        QTest::newRow("id in another folder than the source") << true << s("B") << s("A");
        QTest::newRow("source not in the tree") << true << s("Gone") << s("B");
        QTest::newRow("destination not in the tree") << true << s("A") << s("Gone");
    }
    // The four rows each break one condition of a move. Nothing may be half done: no entry removed
    // from a source whose destination is absent, and none dropped from a destination whose source
    // lacks the id.
    void unknownIdOrFolderChangesNothing()
    {
        QFETCH(bool, knownId);
        QFETCH(QString, from);
        QFETCH(QString, to);
        const ClipRecord entry = ClipRecord::newRecord(s("old.wav"));
        LibraryNode root = sampleTree(entry);
        const LibraryNode before = sampleTree(entry);
        // Shows that two separately built trees compare equal, without which the same check after
        // the move would say nothing.
        QCOMPARE(root, before);
        // The new name b.wav is one B already holds, so clearing B's claims before the id is found
        // would show up as a lost entry.
        moveEntry(root, knownId ? entry.id : QUuid::createUuid(), from, to, s("b.wav"));
        QCOMPARE(root, before);
    }

    // Folders nest, so a destination can contain the source; the entry must still end up once.
    void entryEndsUpExactlyOnce_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("into the parent") << s("A") << s("");
        QTest::newRow("into a subfolder") << s("A") << s("A/Sub");
        QTest::newRow("into a sibling") << s("A") << s("B");
        QTest::newRow("within one folder") << s("A") << s("A");
    }
    // In each row the entry must end the destination's playlist, also for a move from A to A,
    // where it is renamed and stays last.
    void entryEndsUpExactlyOnce()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        const ClipRecord entry = ClipRecord::newRecord(s("old.wav"));
        LibraryNode root = sampleTree(entry);
        moveEntry(root, entry.id, from, to, s("new.wav"));
        QCOMPARE(idCounts(root).value(entry.id), 1);
        const LibraryNode &dest = *std::as_const(root).findNode(to);
        QCOMPARE(dest.sidecar.items.last().id, entry.id);
        QCOMPARE(dest.sidecar.items.last().filename, s("new.wav"));
        QCOMPARE(dest.sidecar.itemSlots, knownSlots(dest.sidecar.items.size()));
    }

    // An undo keeps the tree as it was before a relink; moving in the working copy must not reach it.
    // One id in two playlists, as a move cut short between its two writes leaves it.
    void duplicateEntryIsRepairedToOnePlaylist_data()
    {
        QTest::addColumn<CloudState>("first");
        QTest::addColumn<CloudState>("second");
        QTest::addColumn<QString>("kept");     // the folder that keeps the id
        QTest::addColumn<bool>("secondStays"); // the second copy stays as an entry of its own
        QTest::newRow("gone here, there") << CloudState::Missing << CloudState::Local << s("To") << false;
        QTest::newRow("there, gone here") << CloudState::Local << CloudState::Missing << s("From") << false;
        QTest::newRow("unreadable, in the cloud") << CloudState::Unreadable << CloudState::Remote << s("To") << false;
        QTest::newRow("both there") << CloudState::Local << CloudState::Local << s("From") << true;
        QTest::newRow("both gone") << CloudState::Missing << CloudState::Missing << s("From") << false;
    }

    // Places one record with the same id in From and To, gives each copy its cloud state by hand,
    // and checks which folder keeps the id after the repair.
    void duplicateEntryIsRepairedToOnePlaylist()
    {
        QFETCH(CloudState, first);
        QFETCH(CloudState, second);
        QFETCH(QString, kept);
        QFETCH(bool, secondStays);
        ClipRecord moved = ClipRecord::newRecord(s("take.wav"));
        moved.title = s("Kept details");
        const ClipRecord stays = ClipRecord::newRecord(s("stays.wav"));
        LibraryNode root;
        for (const auto &[name, cloud] : {std::pair{s("From"), first}, std::pair{s("To"), second}}) {
            LibraryNode folder;
            folder.relPath = name;
            folder.sidecar.items = {stays, moved};
            // Both folders copy the same stays record, so without a new id it would be a second
            // duplicate for the repair to act on.
            folder.sidecar.items[0].id = QUuid::createUuid();
            folder.sidecar.renumberItemSlots();
            // Clips are made in step with the items, one for each at the same index. Only the
            // duplicated entry gets the state under test.
            for (const ClipRecord &item : folder.sidecar.items)
                folder.clips.append(ResolvedClip{item, QUrl(), item.id == moved.id ? cloud : CloudState::Local, name});
            root.children.append(folder);
        }
        const QSet<QString> changed = repairDuplicateEntries(root);
        const QString other = kept == s("From") ? s("To") : s("From");
        // The folder that keeps the id is not reported as changed; just the one that lost its copy
        // or had it given a new id.
        QCOMPARE(changed, QSet<QString>{other});
        const auto idsOf = [&root](const QString &folder) {
            QList<QUuid> ids;
            for (const ClipRecord &item : root.findNode(folder)->sidecar.items)
                ids.append(item.id);
            return ids;
        };
        QVERIFY(idsOf(kept).contains(moved.id));
        QVERIFY(!idsOf(other).contains(moved.id));
        // One entry is left when the copy is removed, two when it stays under a new id.
        QCOMPARE(idsOf(other).size(), secondStays ? 2 : 1);
        for (const QString &folder : {kept, other}) {
            const LibraryNode *node = root.findNode(folder);
            // Clips and items must still match index by index, so a repair that removes or renames
            // an entry has to do the same to its clip.
            QCOMPARE(node->clips.size(), node->sidecar.items.size());
            for (qsizetype i = 0; i < node->clips.size(); ++i)
                QCOMPARE(node->clips[i].record.id, node->sidecar.items[i].id);
        }
        // The copy gets a new id but keeps its position and its details.
        if (secondStays)
            QCOMPARE(root.findNode(other)->sidecar.items[1].title, std::optional<QString>(s("Kept details")));
    }

    // Copied Qt containers share their data until one is written to, so a change made past that
    // mechanism would show in the copy as well. The tree built separately serves as the reference,
    // since it shares nothing with either.
    void copiesOfTheTreeStayUntouched()
    {
        const ClipRecord entry = ClipRecord::newRecord(s("old.wav"));
        LibraryNode root = sampleTree(entry);
        const LibraryNode before = root;
        const LibraryNode pristine = sampleTree(entry);
        moveEntry(root, entry.id, s("A/Sub"), s("B"), s("x.wav")); // no such entry in A/Sub: no change
        moveEntry(root, entry.id, s("A"), s("A/Sub"), s("new.wav"));
        // Proves that the second move did change root; otherwise an untouched copy would prove
        // nothing.
        QVERIFY(root != before);
        QCOMPARE(before, pristine);
    }
};

int main(int argc, char **argv)
{
    // The application object is made before the tests and outlives both test objects, each of
    // which is destroyed at the end of its block.
    QCoreApplication app(argc, argv);
    int status = 0;
    {
        RelinkPassTest pass;
        // Results are joined with a bitwise or, so a failure in either class gives a non-zero exit
        // status and the second class runs even when the first has failed.
        status |= QTest::qExec(&pass, argc, argv);
    }
    {
        MoveEntryTest move;
        status |= QTest::qExec(&move, argc, argv);
    }
    return status;
}

#include "RelinkPassTest.moc"
