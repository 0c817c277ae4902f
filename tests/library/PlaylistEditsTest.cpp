/*
 * Runs structural edits on a small library and checks the resulting entries, the undo stack, the
 * dirty folders and, in places, the sidecar on disk. Each test builds its own EditLibrary, so only
 * the settings outlive a test, and init resets private state before the next one. The table-driven
 * edit tests carry the edit itself as a PlaylistEdit column and apply it to the four songs that
 * installFourSongs sets up. Tests that undo an edit call settleUndoGroup first, so that the edit
 * stands as a finished step. Clips are addressed by folder and position, so an id has to be looked
 * up before an edit shifts the positions.
 */
#include "EditTestSupport.h"

#include <QtTest>

#include <functional>

// Structural playlist edits with snapshot undo: adding, repeating, reordering, applying a displayed
// order and forgetting entries; undo restores the folder's own playlist and keeps its subfolders.
using PlaylistEdit = std::function<void(EditLibrary &)>;
// QTest columns store their values through the meta-type system, so the function type has to be
// declared before a table can hold edits.
Q_DECLARE_METATYPE(PlaylistEdit)

class PlaylistEditsTest : public QObject
{
    Q_OBJECT

    static const QString songs() { return QStringLiteral("Songs"); }

    // Songs holds A, B, C and D; extra.wav lies in the folder without an entry (forgotten earlier).
    static void installFourSongs(EditLibrary &lib)
    {
        lib.install({{songs(), {"A.wav", "B.wav", "C.wav", "D.wav"}}});
        // The tone is written after install, so the tree installed above has no entry for it.
        // Putting its name on the ignored list below makes the state consistent: on disk, known to
        // the sidecar, but not in the playlist.
        QVERIFY(lib.disk.addTone(songs() + QStringLiteral("/extra.wav"), 0.05));
        LibraryNode folder = lib.folder(songs());
        folder.sidecar.ignoredFilenames = {QStringLiteral("extra.wav")};
        // The root is set again under the same id and URL, so paths built from lib.id stay valid.
        // This route registers no undo step and marks no folder dirty, which the tests of refused
        // edits depend on.
        lib.store.setRoots({MediaRoot{lib.id, lib.disk.rootUrl(),
                                      [&] {
                                          // Works on a copy of the installed tree and swaps in the
                                          // changed Songs node, leaving the rest of the tree as
                                          // install made it.
                                          LibraryNode tree = lib.store.roots().first().node.value();
                                          tree.replaceNode(folder.relPath, folder);
                                          return tree;
                                      }(),
                                      std::nullopt, std::nullopt}});
    }

    static QStringList names(const QString &letters)
    {
        // Each letter becomes one filename, so an expected order can be written as a word: "BD"
        // gives B.wav, D.wav.
        QStringList out;
        for (const QChar c : letters)
            out.append(QString(c) + QStringLiteral(".wav"));
        return out;
    }

private Q_SLOTS:
    void initTestCase() { prepareStoreTests(); }
    // QtTest calls this before each data row as well as before each plain test. The check that
    // lastSelectedClipID is absent needs a start without what earlier tests selected.
    void init() { resetPrivateState(); }

    void reorder_data()
    {
        QTest::addColumn<QList<qsizetype>>("offsets");
        // The values streamed into a row must have exactly the column's type, hence the
        // qsizetype(...) around plain integer literals below.
        QTest::addColumn<qsizetype>("destination");
        QTest::addColumn<QString>("expected"); // empty: nothing happens
        // The destination is a gap counted in the list before the move. Gap 2 lies between B and
        // C, so A lands there and the result is BACD, not BCAD.
        QTest::newRow("first to 2") << QList<qsizetype>{0} << qsizetype(2) << "BACD";
        QTest::newRow("last to the top") << QList<qsizetype>{3} << qsizetype(0) << "DABC";
        // A and C leave together and keep their relative order. Gap 4, behind the last of four
        // entries, is the highest valid destination: BD remains and AC follows.
        QTest::newRow("two to the end") << QList<qsizetype>{0, 2} << qsizetype(4) << "BDAC";
        // An empty selection with a valid destination still counts as a reorder: the order stays
        // ABCD, but the undo step and the dirty mark are expected.
        QTest::newRow("none moved") << QList<qsizetype>{} << qsizetype(1) << "ABCD";
        // Four entries have the gaps 0 to 4, so 5 is refused rather than clamped to the end.
        QTest::newRow("destination past the end") << QList<qsizetype>{0} << qsizetype(5) << "";
        QTest::newRow("destination below 0") << QList<qsizetype>{0} << qsizetype(-1) << "";
        // Offsets run from 0 to 3 here. One outside that range refuses the call as a whole.
        QTest::newRow("offset out of range") << QList<qsizetype>{4} << qsizetype(0) << "";
        QTest::newRow("negative offset") << QList<qsizetype>{-1} << qsizetype(0) << "";
    }
    void reorder()
    {
        QFETCH(QList<qsizetype>, offsets);
        QFETCH(qsizetype, destination);
        QFETCH(QString, expected);
        EditLibrary lib;
        installFourSongs(lib);
        // The store takes a set, so the sequence in which offsets are listed carries no meaning;
        // moved clips keep their playlist order.
        lib.store.reorderClips(lib.path(songs()), QSet<qsizetype>(offsets.cbegin(), offsets.cend()), destination);
        if (expected.isEmpty()) {
            QCOMPARE(lib.filenames(songs()), names(QStringLiteral("ABCD")));
            // A refused call must leave no trace: an empty undo step or a needless write of the
            // sidecar would show in these two checks.
            QVERIFY(!lib.undo.canUndo());
            QVERIFY(lib.store.dirtyFolders().isEmpty());
            return;
        }
        QCOMPARE(lib.filenames(songs()), names(expected));
        // A folder holds its entries twice, as clips and as sidecar items. An edit has to change
        // both alike, or what is saved would differ from what is in memory.
        QVERIFY(clipsMatchSidecar(lib.folder(songs())));
        QCOMPARE(lib.undo.undoActionName(), QStringLiteral("Reorder Clips"));
        QCOMPARE(lib.store.dirtyFolders(), QSet<QString>{lib.path(songs())});
    }

    void structuralEditUndoRedo_data()
    {
        QTest::addColumn<PlaylistEdit>("edit");
        QTest::addColumn<QString>("actionName");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("add") << PlaylistEdit([](EditLibrary &l) {
            // The name is on the ignored list at this point; adding it appends an entry behind D.
            l.store.addToPlaylist(l.path(songs()), QStringLiteral("extra.wav"));
        }) << "Add to Playlist"
                             << (names(QStringLiteral("ABCD")) << QStringLiteral("extra.wav"));
        // The copy goes directly behind its source: repeating position 1 of ABCD gives ABBCD.
        QTest::newRow("repeat") << PlaylistEdit([](EditLibrary &l) { l.store.repeatCue(l.clipID(songs(), 1)); })
                                << "Repeat Vaz" << names(QStringLiteral("ABBCD"));
        QTest::newRow("reorder") << PlaylistEdit([](EditLibrary &l) { l.store.reorderClips(l.path(songs()), {3}, 0); })
                                 << "Reorder Clips" << names(QStringLiteral("DABC"));
        QTest::newRow("apply order") << PlaylistEdit([](EditLibrary &l) {
            // The four ids in reverse are a full permutation of the folder's entries, which the
            // call requires; the refused variants are in the table of the next test.
            l.store.applyPlaylistOrder(
                {l.clipID(songs(), 3), l.clipID(songs(), 2), l.clipID(songs(), 1), l.clipID(songs(), 0)},
                l.path(songs()));
        }) << "Apply Playlist Order" << names(QStringLiteral("DCBA"));
        // Position 1 is B, the entry that was given notes, so undoing this row has to bring the
        // notes back too.
        QTest::newRow("forget") << PlaylistEdit([](EditLibrary &l) { l.store.forgetClip(l.clipID(songs(), 1), true); })
                                << "Forget Clip" << names(QStringLiteral("ACD"));
    }
    void structuralEditUndoRedo()
    {
        QFETCH(PlaylistEdit, edit);
        QFETCH(QString, actionName);
        QFETCH(QStringList, expected);
        EditLibrary lib;
        installFourSongs(lib);
        // Done before the original is captured. The notes give B content that cannot be rebuilt
        // from its filename, so an undo that merely recreated the entry would fail the
        // comparisons.
        lib.store.updateClipNotes(lib.clipID(songs(), 1), std::nullopt, QStringLiteral("B's notes"));
        const LibraryNode original = lib.folder(songs());

        edit(lib);
        const LibraryNode edited = lib.folder(songs());
        QCOMPARE(lib.filenames(songs()), expected);
        QVERIFY(clipsMatchSidecar(edited));
        QCOMPARE(lib.undo.undoActionName(), actionName);
        // Ends the edit's undo group, so the undo below acts on a finished step.
        lib.settleUndoGroup();

        lib.undo.undo();
        // Sidecar and clips are compared separately because each is restored in its own right; a
        // restore of just one of them would leave the folder at odds with itself.
        QCOMPARE(lib.folder(songs()).sidecar, original.sidecar);
        QCOMPARE(lib.folder(songs()).clips, original.clips);
        QCOMPARE(lib.undo.redoActionName(), actionName);
        lib.undo.redo();
        QCOMPARE(lib.folder(songs()).sidecar, edited.sidecar);
        QCOMPARE(lib.folder(songs()).clips, edited.clips);
        // A second undo works only if redo registered a step back of its own. It also leaves the
        // library in its original state for the check on disk.
        lib.undo.undo();
        QCOMPARE(lib.folder(songs()).sidecar, original.sidecar);

        // What the sidecar on disk ends with.
        QVERIFY(lib.store.flushNow());
        // The undone state has to reach the disk, so undo must mark the folder dirty just as a
        // forward edit does; otherwise flushNow would have no reason to write it.
        QCOMPARE(readSidecar(lib.disk.path(songs()))->items, original.sidecar.items);
        QCOMPARE(readSidecar(lib.disk.path(songs()))->ignoredFilenames, original.sidecar.ignoredFilenames);
    }

    void editsOfUnknownTargetsChangeNothing_data()
    {
        QTest::addColumn<PlaylistEdit>("edit");
        QTest::newRow("add, unknown folder") << PlaylistEdit(
            [](EditLibrary &l) { l.store.addToPlaylist(l.path(QStringLiteral("Nope")), QStringLiteral("x.wav")); });
        // B.wav already has an entry in this spelling and is not on the ignored list, so there is
        // neither an entry to append nor a name to take off the list.
        QTest::newRow("add, same spelling")
            << PlaylistEdit([](EditLibrary &l) { l.store.addToPlaylist(l.path(songs()), QStringLiteral("B.wav")); });
        QTest::newRow("repeat, unknown clip")
            << PlaylistEdit([](EditLibrary &l) { l.store.repeatCue(QUuid::createUuid()); });
        QTest::newRow("reorder, unknown folder")
            << PlaylistEdit([](EditLibrary &l) { l.store.reorderClips(l.path(QStringLiteral("Nope")), {0}, 1); });
        // These ids spell out the order already in place. Unlike reorderClips with no offsets,
        // which still registers a step, this registers nothing.
        QTest::newRow("apply order, manual order already") << PlaylistEdit([](EditLibrary &l) {
            l.store.applyPlaylistOrder(
                {l.clipID(songs(), 0), l.clipID(songs(), 1), l.clipID(songs(), 2), l.clipID(songs(), 3)},
                l.path(songs()));
        });
        // Three ids for four entries: applying them would lose A, so the whole order is refused.
        QTest::newRow("apply order, one id missing") << PlaylistEdit([](EditLibrary &l) {
            l.store.applyPlaylistOrder({l.clipID(songs(), 3), l.clipID(songs(), 2), l.clipID(songs(), 1)},
                                       l.path(songs()));
        });
        // The count of four is right, but D occurs twice and C is absent. Comparing lengths alone
        // would let this through and drop C.
        QTest::newRow("apply order, one id twice") << PlaylistEdit([](EditLibrary &l) {
            l.store.applyPlaylistOrder(
                {l.clipID(songs(), 3), l.clipID(songs(), 3), l.clipID(songs(), 1), l.clipID(songs(), 0)},
                l.path(songs()));
        });
        // Four distinct ids, but the second belongs to no entry and stands where C should be, so
        // neither the count nor a check for duplicates is enough.
        QTest::newRow("apply order, foreign id") << PlaylistEdit([](EditLibrary &l) {
            l.store.applyPlaylistOrder(
                {l.clipID(songs(), 3), QUuid::createUuid(), l.clipID(songs(), 1), l.clipID(songs(), 0)},
                l.path(songs()));
        });
        QTest::newRow("forget, unknown clip")
            << PlaylistEdit([](EditLibrary &l) { l.store.forgetClip(QUuid::createUuid(), true); });
    }
    void editsOfUnknownTargetsChangeNothing()
    {
        QFETCH(PlaylistEdit, edit);
        EditLibrary lib;
        installFourSongs(lib);
        const LibraryNode before = lib.folder(songs());
        edit(lib);
        // Whole nodes are compared, so a change to the clips, the sidecar or the ignored names
        // would each show.
        QCOMPARE(lib.folder(songs()), before);
        QVERIFY(!lib.undo.canUndo());
        QVERIFY(lib.store.dirtyFolders().isEmpty());
    }

    void addingANameThatDiffersOnlyInCaseAddsNoEntry()
    {
        EditLibrary lib;
        installFourSongs(lib);
        LibraryNode folder = lib.folder(songs());
        // The ignored name differs in case both from the entry B.wav and from the name added
        // below.
        folder.sidecar.ignoredFilenames = {QStringLiteral("b.WAV")};
        lib.store.commitSidecarEdit(folder);
        // The lookup ignores case on both sides. b.wav takes b.WAV off the ignored list, which is
        // a real change and so registers an undo step, but it also matches the entry B.wav, so no
        // fifth entry is appended.
        lib.store.addToPlaylist(lib.path(songs()), QStringLiteral("b.wav"));
        QCOMPARE(lib.undo.undoActionName(), QStringLiteral("Add to Playlist"));
        QCOMPARE(lib.filenames(songs()), names(QStringLiteral("ABCD")));
        QCOMPARE(lib.folder(songs()).clips.size(), 4);
        QVERIFY(lib.folder(songs()).sidecar.ignoredFilenames.isEmpty());
    }

    void addedEntryIsResolvedAgainstTheDisk()
    {
        EditLibrary lib;
        installFourSongs(lib);
        // The two names land behind D, at positions 4 and 5. The first has a file on disk and the
        // second has none.
        lib.store.addToPlaylist(lib.path(songs()), QStringLiteral("extra.wav"));
        lib.store.addToPlaylist(lib.path(songs()), QStringLiteral("absent.wav"));
        const LibraryNode folder = lib.folder(songs());
        QCOMPARE(folder.clips[4].url, lib.disk.url(songs() + QStringLiteral("/extra.wav")));
        QVERIFY(folder.clips[4].cloud == CloudState::Local);
        // A name without a file is still accepted as an entry; it is marked missing instead of
        // being refused.
        QVERIFY(folder.clips[5].cloud == CloudState::Missing);
        QCOMPARE(folder.clips[5].folderRelPath, lib.path(songs()));
        QVERIFY(clipsMatchSidecar(folder));
        QVERIFY(!lib.store.selectedClipID()); // adding never selects
    }

    void repeatCopiesTheEntryUnderNewIds()
    {
        EditLibrary lib;
        lib.install({{songs(), {"A.wav", "B.wav", "C.wav"}}});
        const QUuid source = lib.clipID(songs(), 1);
        const ZezUrurozer mark{QUuid::createUuid(), QStringLiteral("Verse"), 3.5, {}};
        // Sets fields that the repeat should carry over, together with two that need other
        // treatment: the pause position and the bookmark, whose id must not occur twice.
        lib.store.updateClip(source, std::nullopt, [&](ClipRecord &r) {
            r.title = QStringLiteral("Bell");
            r.volume = 0.5;
            r.endAction = EndAction::Next;
            // Belongs to the source's own playback. The repeat is expected to start without a
            // pause position.
            r.pausePositionSeconds = 9;
            r.bookmarks = {mark};
        });
        lib.store.selectFolder(lib.path(songs()));
        lib.store.setSelectedClipID(source);

        lib.store.repeatCue(source);
        const LibraryNode folder = lib.folder(songs());
        QCOMPARE(folder.sidecar.items.size(), 4);
        const ClipRecord original = folder.sidecar.items[1];
        const ClipRecord repeat = folder.sidecar.items[2];
        QCOMPARE(original.id, source);
        // The source had no recording id. Repeating gives it one equal to its own clip id, and the
        // copy gets the same value, so the two entries stay tied to one recording while their clip
        // ids differ.
        QCOMPARE(original.recordingID, std::optional<QUuid>(source));
        QCOMPARE(repeat.recordingID, std::optional<QUuid>(source));
        QVERIFY(repeat.id != source);
        QCOMPARE(repeat.filename, QStringLiteral("B.wav"));
        QCOMPARE(repeat.title, std::optional<QString>(QStringLiteral("Bell")));
        QCOMPARE(repeat.volume, 0.5);
        QVERIFY(repeat.endAction == EndAction::Next);
        QCOMPARE(repeat.pausePositionSeconds, std::nullopt);
        // The optional is tested before it is dereferenced; the short-circuit keeps an absent time
        // a plain test failure.
        QVERIFY(repeat.addedAt && *repeat.addedAt > 1.6e9);
        QCOMPARE(repeat.bookmarks.size(), 1);
        // The bookmark is copied by content, with the name and the position kept, but under a
        // fresh id.
        QVERIFY(repeat.bookmarks[0].id != mark.id);
        QCOMPARE(repeat.bookmarks[0].name, mark.name);
        QCOMPARE(repeat.bookmarks[0].seconds, mark.seconds);
        QCOMPARE(folder.clips[2].url, folder.clips[1].url);
        QVERIFY(clipsMatchSidecar(folder));
        QCOMPARE(lib.store.selectedClipID(), std::optional<QUuid>(repeat.id));
        // The new selection is also in the settings as soon as repeatCue returns, without a flush.
        QCOMPARE(QSettings().value(QStringLiteral("lastSelectedClipID")).toString(), uuidString(repeat.id));
        lib.settleUndoGroup();

        // Undo takes the repeat away, gives the source its former (absent) recording id and, as the
        // repeat was selected, selects the folder's first clip.
        lib.undo.undo();
        QCOMPARE(lib.filenames(songs()), names(QStringLiteral("ABC")));
        QCOMPARE(lib.record(source).recordingID, std::nullopt);
        QCOMPARE(lib.store.selectedClipID(), std::optional<QUuid>(lib.clipID(songs(), 0)));
    }

    void repeatKeepsAnExistingRecordingID()
    {
        EditLibrary lib;
        lib.install({{songs(), {"A.wav"}}});
        const QUuid source = lib.clipID(songs(), 0);
        // Different from the source's clip id, so a repeat that replaced an existing recording id
        // with the clip id would be noticed.
        const QUuid recording = QUuid::createUuid();
        lib.store.updateClipRecordingID(source, std::nullopt, recording);
        lib.store.repeatCue(source);
        QCOMPARE(lib.folder(songs()).sidecar.items[0].recordingID, std::optional<QUuid>(recording));
        QCOMPARE(lib.folder(songs()).sidecar.items[1].recordingID, std::optional<QUuid>(recording));
    }

    void repeatOfARootFromALaunchArgumentWritesNoSelectionKey()
    {
        EditLibrary lib;
        lib.disk.addTone(songs() + QStringLiteral("/A.wav"), 0.05);
        QVERIFY(lib.addScannedRoot(false));
        // The store does not persist its roots here. The selection must still move to the repeat
        // in memory, while the settings key stays unwritten.
        QVERIFY(!lib.store.persistsRoots());
        lib.store.repeatCue(lib.clipID(songs(), 0));
        QCOMPARE(lib.store.selectedClipID(), std::optional<QUuid>(lib.clipID(songs(), 1)));
        QVERIFY(!QSettings().contains(QStringLiteral("lastSelectedClipID")));
    }

    void reorderingKeepsUnrecognisedEntriesAfterTheKnownOnes()
    {
        EditLibrary lib;
        installFourSongs(lib);
        LibraryNode folder = lib.folder(songs());
        // Entries that cannot be read as clips are kept in unknownItems, and itemSlots records how
        // they interleave with the known ones. The order set here is the unknown entry, then A, B,
        // C, D.
        folder.sidecar.unknownItems = {JsonValue::fromString(QStringLiteral("from a newer version"))};
        folder.sidecar.itemSlots = {SidecarFile::ItemSlot::unknown(0), SidecarFile::ItemSlot::known(0),
                                    SidecarFile::ItemSlot::known(1), SidecarFile::ItemSlot::known(2),
                                    SidecarFile::ItemSlot::known(3)};
        lib.store.commitSidecarEdit(folder);
        // Writes the committed change out first, so the dirty mark checked below comes from the
        // reorder itself.
        QVERIFY(lib.store.flushNow());
        // With no offsets the known entries keep their order, yet the slots are laid out anew with
        // the unknown entry last. The order in the file therefore changes, which explains the undo
        // step and the dirty mark.
        lib.store.reorderClips(lib.path(songs()), {}, 0);
        QCOMPARE(lib.undo.undoActionName(), QStringLiteral("Reorder Clips"));
        QCOMPARE(lib.store.dirtyFolders(), QSet<QString>{lib.path(songs())});
        QCOMPARE(lib.folder(songs()).sidecar.itemSlots.last(), SidecarFile::ItemSlot::unknown(0));
        QCOMPARE(lib.filenames(songs()), names(QStringLiteral("ABCD")));
    }

    void forgettingMovesTheSelection_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("forgotten");
        QTest::addColumn<int>("selectedAfter"); // index among the remaining clips, -1 for none
        // B is forgotten and the selection falls back to its predecessor: A, at index 0.
        QTest::newRow("middle of three") << QStringList{"A.wav", "B.wav", "C.wav"} << 1 << 0;
        // A has no predecessor, so the clip that moves up into its place is selected: B, now at
        // index 0 of the remaining two.
        QTest::newRow("first of three") << QStringList{"A.wav", "B.wav", "C.wav"} << 0 << 0;
        QTest::newRow("the only one") << QStringList{"A.wav"} << 0 << -1;
    }
    void forgettingMovesTheSelection()
    {
        QFETCH(QStringList, files);
        QFETCH(int, forgotten);
        QFETCH(int, selectedAfter);
        EditLibrary lib;
        lib.install({{songs(), files}});
        const QUuid clip = lib.clipID(songs(), forgotten);
        // The tag is lost if undo creates a new entry from the filename instead of restoring the
        // old record.
        lib.store.updateClip(clip, std::nullopt, [](ClipRecord &r) { r.tags = {QStringLiteral("keep me")}; });
        lib.store.selectFolder(lib.path(songs()));
        lib.store.setSelectedClipID(clip);

        lib.store.forgetClip(clip, true);
        const LibraryNode folder = lib.folder(songs());
        QVERIFY(!lib.store.clip(clip));
        // The forgotten name moves to the ignored list, and undo has to take it off again along
        // with restoring the entry.
        QCOMPARE(folder.sidecar.ignoredFilenames, QStringList{files[forgotten]});
        QCOMPARE(lib.store.selectedClipID(),
                 selectedAfter < 0 ? std::nullopt : std::optional<QUuid>(folder.clips[selectedAfter].record.id));
        QVERIFY(lib.disk.exists(songs() + QLatin1Char('/') + files[forgotten])); // the file stays
        lib.settleUndoGroup();

        lib.undo.undo();
        QCOMPARE(lib.filenames(songs()), files);
        QCOMPARE(lib.folder(songs()).sidecar.items[forgotten].tags, QStringList{QStringLiteral("keep me")});
        QVERIFY(lib.folder(songs()).sidecar.ignoredFilenames.isEmpty());
    }

    void forgetWithoutUndoChangesTheSameButRegistersNothing()
    {
        EditLibrary lib;
        installFourSongs(lib);
        // A second library with the same contents. Each has clips of its own, so ids are looked up
        // per library and the results are compared by filename and ignored list.
        EditLibrary other;
        installFourSongs(other);
        lib.store.forgetClip(lib.clipID(songs(), 2), true);
        other.store.forgetClip(other.clipID(songs(), 2), false);
        QCOMPARE(other.filenames(songs()), lib.filenames(songs()));
        QCOMPARE(other.folder(songs()).sidecar.ignoredFilenames, lib.folder(songs()).sidecar.ignoredFilenames);
        QVERIFY(lib.undo.canUndo());
        QVERIFY(!other.undo.canUndo());
    }

    void restoreKeepsLivePausePositionsAndDropsLaterNewcomers()
    {
        EditLibrary lib;
        installFourSongs(lib);
        const QUuid kept = lib.clipID(songs(), 0);
        // The snapshot behind this step is taken while clip A has no pause position yet.
        lib.store.forgetClip(lib.clipID(songs(), 3), true);
        lib.settleUndoGroup();
        // Set after the snapshot. A restore that copied the old record back unchanged would reset
        // the position, so the live value has to be carried over into the restored entry.
        lib.store.updateClipPausePosition(kept, 17.0);
        lib.store.addToPlaylist(lib.path(songs()), QStringLiteral("extra.wav")); // stands for a scan's newcomer
        lib.settleUndoGroup();
        lib.undo.undo(); // the newcomer goes
        lib.undo.undo(); // the forgotten entry returns
        QCOMPARE(lib.filenames(songs()), names(QStringLiteral("ABCD")));
        QCOMPARE(lib.record(kept).pausePositionSeconds, std::optional<double>(17.0));
    }

    void restoreOfAFolderKeepsLaterEditsOfItsSubfolders()
    {
        EditLibrary lib;
        // The root folder has clips of its own besides the Songs subfolder, so a step on the
        // root's playlist can be told apart from changes below it.
        lib.install({{QString(), {"top1.wav", "top2.wav"}}, {songs(), {"A.wav"}}});
        const QUuid inSub = lib.clipID(songs(), 0);
        lib.store.forgetClip(lib.clipID(QString(), 0), true);
        lib.settleUndoGroup();
        // Later edits below the root folder, none of them undone here.
        lib.store.updateClipTitle(inSub, std::nullopt, QStringLiteral("Renamed later"));
        LibraryNode tree = lib.store.roots().first().node.value();
        // Adds a folder that the snapshot has never seen, by way of setRoots and thus without an
        // undo step.
        tree.children.append(makeFolder(lib.disk.url(QStringLiteral("New")), lib.path(QStringLiteral("New")), {}));
        lib.store.setRoots({MediaRoot{lib.id, lib.disk.rootUrl(), tree, std::nullopt, std::nullopt}});
        // Clears the dirty set left by the edits so far, so the check after undo shows what the
        // restore alone marks.
        QVERIFY(lib.store.flushNow());

        // The restore puts back the root folder's own entries only. Putting back a snapshot of the
        // whole tree would lose both the new title and the folder New.
        lib.undo.undo();
        QCOMPARE(lib.filenames(), (QStringList{"top1.wav", "top2.wav"}));
        QCOMPARE(lib.record(inSub).title, std::optional<QString>(QStringLiteral("Renamed later")));
        QVERIFY(lib.store.node(lib.path(QStringLiteral("New"))));
        QCOMPARE(lib.store.dirtyFolders(), QSet<QString>{lib.path()}); // only the restored folder
        // Redo follows the same rule as undo: top1.wav goes again, while the title and the new
        // folder below stay.
        lib.undo.redo();
        QCOMPARE(lib.filenames(), QStringList{"top2.wav"});
        QCOMPARE(lib.record(inSub).title, std::optional<QString>(QStringLiteral("Renamed later")));
        QVERIFY(lib.store.node(lib.path(QStringLiteral("New"))));
    }

    void restoreOfAFolderThatLeftTheLibraryDoesNothing()
    {
        EditLibrary lib;
        installFourSongs(lib);
        lib.store.forgetClip(lib.clipID(songs(), 0), true);
        lib.settleUndoGroup();
        // Removes the root while the undo step that refers to its folder is still on the stack.
        lib.store.setRoots({});
        lib.undo.undo();
        QVERIFY(lib.store.roots().isEmpty());
        // The restore finds no folder to act on, so it must neither bring the root back nor
        // register a redo step.
        QVERIFY(!lib.undo.canRedo());
    }

    void withoutUndoManagerEditsStillHappen()
    {
        EditLibrary lib;
        // A null manager is a valid setting: edits must apply without trying to register a step.
        lib.store.setUndoManager(nullptr);
        installFourSongs(lib);
        // The edits build on each other: ABCD becomes BCDA, repeating the first clip gives BBCDA,
        // and forgetting the first B gives BCDA. The id is looked up anew before each call because
        // position 0 keeps changing.
        lib.store.reorderClips(lib.path(songs()), {0}, 4);
        lib.store.repeatCue(lib.clipID(songs(), 0));
        lib.store.forgetClip(lib.clipID(songs(), 0), true);
        QCOMPARE(lib.filenames(songs()), names(QStringLiteral("BCDA")));
        // The library's own undo manager still exists but is detached, so it must have received
        // nothing.
        QVERIFY(!lib.undo.canUndo());
    }
};

// Runs on a QCoreApplication, so no display is needed. The .moc include below is required because
// the Q_OBJECT class is defined in a source file rather than a header.
QTEST_GUILESS_MAIN(PlaylistEditsTest)
#include "PlaylistEditsTest.moc"
