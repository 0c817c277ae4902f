/*
 * Checks that editing, undoing and redoing one field of a clip leaves the clip's other fields
 * alone, and that an edit which changes nothing leaves no trace. Each test builds its own
 * EditLibrary, looks up a clip id, edits through lib.store and reads the outcome back with
 * lib.record. The table-driven tests carry the edit itself as a function in the row, and the main
 * one pairs it with the change expected in the record. Undo groups are settled between edits that
 * must be separate steps, and the store is flushed before a sidecar is read from disk.
 */
#include "EditTestSupport.h"

#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>

// Field edits of one clip with undo and redo: each edit changes only its own field, in the sidecar
// entry and the resolved clip alike, and its undo reverts only that field.
using ClipEdit = std::function<void(LibraryStore &, const QUuid &, const std::optional<QString> &)>;
using RecordChange = std::function<void(ClipRecord &)>;
// QTest::addColumn and QFETCH carry these functions as test data, which needs a metatype for each.
// ClipEdit has to be an alias, since the commas in its template arguments would split the macro's
// argument.
Q_DECLARE_METATYPE(ClipEdit)
Q_DECLARE_METATYPE(RecordChange)

class ClipFieldEditsTest : public QObject
{
    Q_OBJECT

    static ZezUrurozer bookmark(const QString &name, double seconds)
    {
        // Every call makes a new id, so a test that compares bookmarks has to keep one value and
        // reuse it; two calls with the same name and time give different ids.
        return ZezUrurozer{QUuid::createUuid(), name, seconds, {}};
    }

    // A clip with every editable field set away from its default, so edits back to a default show too.
    static void decorate(EditLibrary &lib, const QUuid &clip)
    {
        // No action name is passed, so this preparation registers no undo step and a test can
        // still start from an empty undo stack.
        lib.store.updateClip(clip, std::nullopt, [](ClipRecord &r) {
            r.title = QStringLiteral("Opening");
            r.titleColor = ClipTitleColor::Blue;
            r.notes = QStringLiteral("cue after the bell");
            r.tags = {QStringLiteral("Act 1")};
            r.endAction = EndAction::Loop;
            r.volume = 0.8;
            r.endFadeSeconds = 4;
            // The id is random, so a test can only know the decorated record by reading it back
            // after this call.
            r.recordingID = QUuid::createUuid();
        });
    }

private Q_SLOTS:
    void initTestCase() { prepareStoreTests(); }
    // QTest runs this before each test function and again before each data row, so rows do not
    // inherit private state from one another.
    void init() { resetPrivateState(); }

    void editUndoRedo_data()
    {
        QTest::addColumn<QString>("actionName");
        QTest::addColumn<ClipEdit>("edit");
        QTest::addColumn<RecordChange>("expected");
        // The parameter types turn each lambda into a std::function before it is streamed: a row
        // stores a value under its own type, which must equal the type of the column.
        const auto row = [](const char *name, const QString &action, ClipEdit edit, RecordChange expected) {
            QTest::newRow(name) << action << edit << expected;
        };
        row(
            "title", "Clip Name",
            [](LibraryStore &s, const QUuid &c, const auto &a) { s.updateClipTitle(c, a, QStringLiteral("Finale")); },
            [](ClipRecord &r) { r.title = QStringLiteral("Finale"); });
        // An empty title is still a title: the optional holds an empty string here, while the next
        // row leaves it with no value. The two must stay distinct in the record.
        row(
            "title emptied, kept as typed", "Clip Name",
            [](LibraryStore &s, const QUuid &c, const auto &a) { s.updateClipTitle(c, a, QString()); },
            [](ClipRecord &r) { r.title = QString(); });
        row(
            "title removed", "Clip Name",
            [](LibraryStore &s, const QUuid &c, const auto &a) { s.updateClipTitle(c, a, std::nullopt); },
            [](ClipRecord &r) { r.title.reset(); });
        row(
            "colour", "Title Color",
            [](LibraryStore &s, const QUuid &c, const auto &a) { s.updateClipTitleColor(c, a, ClipTitleColor::Red); },
            [](ClipRecord &r) { r.titleColor = ClipTitleColor::Red; });
        row(
            "notes", "Clip Notes",
            [](LibraryStore &s, const QUuid &c, const auto &a) { s.updateClipNotes(c, a, QStringLiteral("new")); },
            [](ClipRecord &r) { r.notes = QStringLiteral("new"); });
        row(
            "tags parsed", "Edit Tags",
            [](LibraryStore &s, const QUuid &c, const auto &a) {
                // Splitting at the commas gives four parts. The blank one is dropped, and "live"
                // counts as a repeat of "Live" because case is ignored; the first spelling and the
                // order stay, which leaves Live and Intro.
                s.updateClipTags(c, a, QStringLiteral("Live, live, , Intro"));
            },
            [](ClipRecord &r) {
                r.tags = {QStringLiteral("Live"), QStringLiteral("Intro")};
            });
        row(
            "end action", "End Action",
            [](LibraryStore &s, const QUuid &c, const auto &a) { s.updateClipEndAction(c, a, EndAction::Next); },
            [](ClipRecord &r) { r.endAction = EndAction::Next; });
        // Unlike the fade rows below, the value comes back exactly as given, even above 1.
        row(
            "volume stored unclamped", "Clip Volume",
            [](LibraryStore &s, const QUuid &c, const auto &a) { s.updateClipVolume(c, a, 1.7); },
            [](ClipRecord &r) { r.volume = 1.7; });
        // Fades are kept within 0 to 120 seconds: -3 becomes 0 and, in the next row, 500 becomes
        // 120. The decorated clip starts at 4, so every fade row is a real change and does
        // register an undo step.
        row(
            "end fade below 0", "End Fade",
            [](LibraryStore &s, const QUuid &c, const auto &a) { s.updateClipEndFadeSeconds(c, a, -3); },
            [](ClipRecord &r) { r.endFadeSeconds = 0; });
        row(
            "end fade above 120", "End Fade",
            [](LibraryStore &s, const QUuid &c, const auto &a) { s.updateClipEndFadeSeconds(c, a, 500); },
            [](ClipRecord &r) { r.endFadeSeconds = 120; });
        // The upper bound itself is allowed and passes through unchanged.
        row(
            "end fade 120", "End Fade",
            [](LibraryStore &s, const QUuid &c, const auto &a) { s.updateClipEndFadeSeconds(c, a, 120); },
            [](ClipRecord &r) { r.endFadeSeconds = 120; });
        row(
            "end fade NaN", "End Fade",
            [](LibraryStore &s, const QUuid &c, const auto &a) {
                // NaN makes every ordered comparison false, so plain range checks could let it
                // through; the store is expected to turn it into 0.
                s.updateClipEndFadeSeconds(c, a, std::numeric_limits<double>::quiet_NaN());
            },
            [](ClipRecord &r) { r.endFadeSeconds = 0; });
        // Infinity ends as 0, not as 120 like the large finite value above: a value that is not
        // finite counts as no fade instead of the longest one.
        row(
            "end fade infinite", "End Fade",
            [](LibraryStore &s, const QUuid &c, const auto &a) {
                s.updateClipEndFadeSeconds(c, a, std::numeric_limits<double>::infinity());
            },
            [](ClipRecord &r) { r.endFadeSeconds = 0; });
        // One bookmark serves both the edit and the expectation, so their ids agree. The lambdas
        // capture it by copy because this function has returned by the time the rows run.
        const ZezUrurozer mark = bookmark(QStringLiteral("Chorus"), 12.5);
        row(
            "bookmark added", "Add Bookmark",
            [mark](LibraryStore &s, const QUuid &c, const auto &a) {
                s.updateClip(c, a, [mark](ClipRecord &r) { r.bookmarks.append(mark); });
            },
            [mark](ClipRecord &r) { r.bookmarks.append(mark); });
        row(
            "bookmarks replaced", "Edit Bookmark",
            [mark](LibraryStore &s, const QUuid &c, const auto &a) { s.updateClipBookmarks(c, a, {mark}); },
            [mark](ClipRecord &r) { r.bookmarks = {mark}; });
        // Created once for the same reason: an id made inside each lambda would never match the
        // other.
        const QUuid recording = QUuid::createUuid();
        row(
            "recording id", "Recording",
            [recording](LibraryStore &s, const QUuid &c, const auto &a) { s.updateClipRecordingID(c, a, recording); },
            [recording](ClipRecord &r) { r.recordingID = recording; });
        // The decorated clip has a recording id, so clearing it is a visible change.
        row(
            "recording id cleared", "Recording",
            [](LibraryStore &s, const QUuid &c, const auto &a) { s.updateClipRecordingID(c, a, std::nullopt); },
            [](ClipRecord &r) { r.recordingID.reset(); });
    }
    void editUndoRedo()
    {
        QFETCH(QString, actionName);
        QFETCH(ClipEdit, edit);
        QFETCH(RecordChange, expected);
        EditLibrary lib;
        lib.install({{QStringLiteral("Songs"), {"a.wav", "b.wav"}}});
        // The second of two clips, so an edit that landed on the folder's first entry would be
        // noticed. The index has to agree with items[1] in the disk check at the end.
        const QUuid clip = lib.clipID(QStringLiteral("Songs"), 1);
        decorate(lib, clip);
        const ClipRecord original = lib.record(clip);
        // The expectation is the decorated record with one change applied. Comparing whole records
        // then also catches an edit that disturbs another field.
        ClipRecord edited = original;
        expected(edited);
        QVERIFY(!lib.undo.canUndo());
        // Read after decorating, so the step of exactly one below belongs to the edit alone.
        const qint64 revision = lib.store.revisions().value(lib.id);

        edit(lib.store, clip, actionName);
        QCOMPARE(lib.record(clip), edited);
        QVERIFY(clipsMatchSidecar(lib.folder(QStringLiteral("Songs"))));
        QCOMPARE(lib.store.revisions().value(lib.id), revision + 1);
        QCOMPARE(lib.store.dirtyFolders(), QSet<QString>{lib.path(QStringLiteral("Songs"))});
        QCOMPARE(lib.undo.undoActionName(), actionName);
        // Closes the step before it is undone; the tests do this after a registered edit so that
        // the next action does not join its group.
        lib.settleUndoGroup();

        lib.undo.undo();
        QCOMPARE(lib.record(clip), original);
        QVERIFY(clipsMatchSidecar(lib.folder(QStringLiteral("Songs"))));
        QCOMPARE(lib.undo.redoActionName(), actionName);
        // Going back, forward and back again shows that undo and redo each register their
        // opposite. If either did not, the following call would have nothing to run.
        lib.undo.redo();
        QCOMPARE(lib.record(clip), edited);
        QCOMPARE(lib.undo.undoActionName(), actionName);
        lib.undo.undo();
        QCOMPARE(lib.record(clip), original);

        // The sidecar on disk follows the last state.
        QVERIFY(lib.store.flushNow());
        // The last action was an undo, so the flushed entry must equal the decorated record and
        // not the edited one.
        QCOMPARE(readSidecar(lib.disk.path(QStringLiteral("Songs")))->items[1], original);
    }

    void unchangedValueCommitsNothing_data()
    {
        QTest::addColumn<ClipEdit>("edit");
        // These rows repeat what decorate() stored, so the two must be changed together; a
        // different title there would make this a real edit.
        QTest::newRow("same title") << ClipEdit(
            [](LibraryStore &s, const QUuid &c, const auto &a) { s.updateClipTitle(c, a, QStringLiteral("Opening")); });
        // Trimming gives "Act 1" and the part after the comma is blank, so the parsed list equals
        // the stored one although the text differs.
        QTest::newRow("tag text parsing to the same list") << ClipEdit(
            [](LibraryStore &s, const QUuid &c, const auto &a) { s.updateClipTags(c, a, QStringLiteral(" Act 1,")); });
        QTest::newRow("fade clamped to the stored value")
            << ClipEdit([](LibraryStore &s, const QUuid &c, const auto &a) { s.updateClipEndFadeSeconds(c, a, 4); });
        QTest::newRow("change that changes nothing") << ClipEdit(
            [](LibraryStore &s, const QUuid &c, const auto &a) { s.updateClip(c, a, [](ClipRecord &) {}); });
        // The clip id passed in is ignored and a fresh one used, which no clip has. The edit must
        // then do nothing at all.
        QTest::newRow("unknown id") << ClipEdit([](LibraryStore &s, const QUuid &, const auto &a) {
            s.updateClipTitle(QUuid::createUuid(), a, QStringLiteral("x"));
        });
    }
    void unchangedValueCommitsNothing()
    {
        QFETCH(ClipEdit, edit);
        EditLibrary lib;
        lib.install({{QStringLiteral("Songs"), {"a.wav"}}});
        const QUuid clip = lib.clipID(QStringLiteral("Songs"), 0);
        decorate(lib, clip);
        // Decorating leaves the folder dirty. Without this flush the check for an empty dirty set
        // would fail before the edit had any part in it.
        QVERIFY(lib.store.flushNow());
        const qint64 revision = lib.store.revisions().value(lib.id);
        // Connected only after the preparation, so the signals from installing and decorating are
        // not counted.
        QSignalSpy roots(&lib.store, &LibraryStore::rootsChanged);

        edit(lib.store, clip, QStringLiteral("Edit"));
        QCOMPARE(roots.count(), 0);
        QCOMPARE(lib.store.revisions().value(lib.id), revision);
        QVERIFY(lib.store.dirtyFolders().isEmpty());
        QVERIFY(!lib.undo.canUndo());
    }

    void undoKeepsThePausePositionSavedMeanwhile()
    {
        EditLibrary lib;
        lib.install({{QStringLiteral("Songs"), {"a.wav"}}});
        const QUuid clip = lib.clipID(QStringLiteral("Songs"), 0);
        lib.store.updateClipTitle(clip, QStringLiteral("Clip Name"), QStringLiteral("New"));
        lib.settleUndoGroup();
        // Saved after the title step was registered, so that step knows nothing of it. An undo
        // that put back the whole earlier record would wipe the 42.5.
        lib.store.updateClipPausePosition(clip, 42.5);
        QCOMPARE(lib.undo.undoActionName(), QStringLiteral("Clip Name")); // the pause position added no step

        lib.undo.undo();
        QCOMPARE(lib.record(clip).title, std::nullopt);
        QCOMPARE(lib.record(clip).pausePositionSeconds, std::optional<double>(42.5));
        // Redo has to be equally narrow: it sets the title again and leaves the position.
        lib.undo.redo();
        QCOMPARE(lib.record(clip).title, std::optional<QString>(QStringLiteral("New")));
        QCOMPARE(lib.record(clip).pausePositionSeconds, std::optional<double>(42.5));
    }

    void eachUndoRevertsOnlyItsOwnStep()
    {
        EditLibrary lib;
        lib.install({{QStringLiteral("Songs"), {"a.wav"}}});
        const QUuid clip = lib.clipID(QStringLiteral("Songs"), 0);
        lib.store.updateClipTitleColor(clip, QStringLiteral("Title Color"), ClipTitleColor::Green);
        lib.settleUndoGroup();
        lib.store.updateClipNotes(clip, QStringLiteral("Clip Notes"), QStringLiteral("loud"));
        lib.settleUndoGroup();

        // Steps come off in reverse order: the notes go first while the colour stays green, then
        // the colour returns to its default.
        lib.undo.undo();
        QCOMPARE(lib.record(clip).notes, QString());
        QVERIFY(lib.record(clip).titleColor == ClipTitleColor::Green);
        lib.undo.undo();
        QVERIFY(lib.record(clip).titleColor == ClipTitleColor::Default);
        QVERIFY(!lib.undo.canUndo());
        // Redo replays them in the order they were made, colour first and then notes.
        lib.undo.redo();
        lib.undo.redo();
        QVERIFY(lib.record(clip).titleColor == ClipTitleColor::Green);
        QCOMPARE(lib.record(clip).notes, QStringLiteral("loud"));
    }

    void undoOfAClipThatLeftTheLibraryLeavesNoRedo()
    {
        EditLibrary lib;
        lib.install({{QStringLiteral("Songs"), {"a.wav", "b.wav"}}});
        const QUuid clip = lib.clipID(QStringLiteral("Songs"), 0);
        lib.store.updateClipTitle(clip, QStringLiteral("Clip Name"), QStringLiteral("New"));
        lib.settleUndoGroup();
        // Works on a copy of the folder and takes the clip out of both the sidecar entries and the
        // resolved clips, so the two lists still match when the copy is committed.
        LibraryNode without = lib.folder(QStringLiteral("Songs"));
        without.sidecar.items.removeFirst();
        without.clips.removeFirst();
        lib.store.commitSidecarEdit(without);
        // Taken after the removal was committed, so it measures only what the undo does.
        const qint64 revision = lib.store.revisions().value(lib.id);

        // The title step is still on the stack but its clip is gone. It must pass without a commit
        // and without registering a redo, which would have no clip to act on either.
        lib.undo.undo();
        QVERIFY(!lib.store.clip(clip));
        QCOMPARE(lib.store.revisions().value(lib.id), revision);
        QVERIFY(!lib.undo.canRedo());
    }

    void sidecarEntryWithoutResolvedClipIsStillEdited()
    {
        EditLibrary lib;
        lib.install({{QStringLiteral("Songs"), {"a.wav"}}});
        const QUuid clip = lib.clipID(QStringLiteral("Songs"), 0);
        LibraryNode unresolved = lib.folder(QStringLiteral("Songs"));
        // Only the resolved list is emptied; the sidecar entry with this id remains, and the edit
        // has to find the clip through it.
        unresolved.clips.clear();
        lib.store.commitSidecarEdit(unresolved);

        lib.store.updateClipNotes(clip, QStringLiteral("Clip Notes"), QStringLiteral("kept"));
        QCOMPARE(lib.folder(QStringLiteral("Songs")).sidecar.items[0].notes, QStringLiteral("kept"));
        // The edit must not bring a resolved clip back as a side effect.
        QVERIFY(lib.folder(QStringLiteral("Songs")).clips.isEmpty());
    }

    void volumeDragIsOneUndoStep()
    {
        EditLibrary lib;
        lib.install({{QStringLiteral("Songs"), {"a.wav"}}});
        const QUuid clip = lib.clipID(QStringLiteral("Songs"), 0);
        // Has to be captured before the first write of the drag, as it is the state the single
        // undo step will return to.
        const ClipRecord before = lib.record(clip);
        for (double v : {0.9, 0.7, 0.4}) {
            // Without an action name each intermediate value is committed but registers nothing,
            // so three moves leave the undo stack empty.
            lib.store.updateClipVolume(clip, std::nullopt, v);
            lib.settleUndoGroup();
        }
        QVERIFY(!lib.undo.canUndo());
        lib.store.updateClipPausePosition(clip, 3.0); // saved by playback during the drag
        // Compares the earlier record with the current one and registers one step for the whole
        // drag, from 1.0 straight to 0.4.
        lib.store.registerClipUndo(before, QStringLiteral("Clip Volume"));
        QCOMPARE(lib.record(clip).volume, 0.4); // registering writes nothing
        QCOMPARE(lib.undo.undoActionName(), QStringLiteral("Clip Volume"));
        lib.settleUndoGroup();

        lib.undo.undo();
        QCOMPARE(lib.record(clip).volume, 1.0);
        // The record captured before the drag lacks this position, yet the undo keeps it: the step
        // restores the volume and not the captured record as a whole.
        QCOMPARE(lib.record(clip).pausePositionSeconds, std::optional<double>(3.0));
        QVERIFY(!lib.undo.canUndo());
        lib.undo.redo();
        QCOMPARE(lib.record(clip).volume, 0.4);
    }

    void dragEndingWhereItBeganRegistersNothing()
    {
        EditLibrary lib;
        lib.install({{QStringLiteral("Songs"), {"a.wav"}}});
        const QUuid clip = lib.clipID(QStringLiteral("Songs"), 0);
        const ClipRecord before = lib.record(clip);
        lib.store.updateClipVolume(clip, std::nullopt, 0.3);
        // Back at the volume of a new clip, so the record equals the one captured and there is no
        // difference to register.
        lib.store.updateClipVolume(clip, std::nullopt, 1.0);
        lib.store.registerClipUndo(before, QStringLiteral("Clip Volume"));
        // This record was never installed, so the store has no clip with its id; that too must
        // register nothing.
        lib.store.registerClipUndo(ClipRecord::newRecord(QStringLiteral("gone.wav")), QStringLiteral("Clip Volume"));
        QVERIFY(!lib.undo.canUndo());
    }

    void pausePositionIsSavedAndClearedWithoutUndo()
    {
        EditLibrary lib;
        lib.install({{QStringLiteral("Songs"), {"a.wav"}}});
        const QUuid clip = lib.clipID(QStringLiteral("Songs"), 0);
        lib.store.updateClipPausePosition(clip, 12.0);
        QCOMPARE(lib.record(clip).pausePositionSeconds, std::optional<double>(12.0));
        QCOMPARE(lib.store.dirtyFolders(), QSet<QString>{lib.path(QStringLiteral("Songs"))});
        // Passing no value clears the position; like saving one, it adds no undo step.
        lib.store.updateClipPausePosition(clip, std::nullopt);
        QCOMPARE(lib.record(clip).pausePositionSeconds, std::nullopt);
        QVERIFY(!lib.undo.canUndo());
        QVERIFY(lib.store.flushNow());
        QCOMPARE(readSidecar(lib.disk.path(QStringLiteral("Songs")))->items[0].pausePositionSeconds, std::nullopt);
    }

    void bookmarksComeAndGoOneStepAtATime()
    {
        EditLibrary lib;
        lib.install({{QStringLiteral("Songs"), {"a.wav"}}});
        const QUuid clip = lib.clipID(QStringLiteral("Songs"), 0);
        // Both marks are created once, so the comparisons below also require undo and redo to
        // bring back the same ids.
        const ZezUrurozer a = bookmark(QStringLiteral("A"), 1.0);
        const ZezUrurozer b = bookmark(QStringLiteral("B"), 2.0);
        for (const ZezUrurozer &mark : {a, b}) {
            lib.store.updateClip(clip, QStringLiteral("Add Bookmark"),
                                 [&](ClipRecord &r) { r.bookmarks.append(mark); });
            // Without settling inside the loop, both additions could fall into one step and the
            // first undo would remove them together.
            lib.settleUndoGroup();
        }
        lib.undo.undo();
        QCOMPARE(lib.record(clip).bookmarks, QList<ZezUrurozer>{a});
        lib.undo.undo();
        QVERIFY(lib.record(clip).bookmarks.isEmpty());
        lib.undo.redo();
        QCOMPARE(lib.record(clip).bookmarks, QList<ZezUrurozer>{a});
        lib.undo.redo();
        // The extra parentheses keep the comma between the braces from being read as a separator
        // of the macro's arguments.
        QCOMPARE(lib.record(clip).bookmarks, (QList<ZezUrurozer>{a, b}));
    }

    void withoutUndoManagerEditsStillCommit()
    {
        EditLibrary lib;
        // lib.undo still exists but the store no longer uses it, so its empty stack at the end
        // shows that the named edit was committed without registering a step.
        lib.store.setUndoManager(nullptr);
        lib.install({{QStringLiteral("Songs"), {"a.wav"}}});
        const QUuid clip = lib.clipID(QStringLiteral("Songs"), 0);
        lib.store.updateClipTitle(clip, QStringLiteral("Clip Name"), QStringLiteral("New"));
        QCOMPARE(lib.record(clip).title, std::optional<QString>(QStringLiteral("New")));
        QCOMPARE(lib.store.dirtyFolders().size(), 1);
        QVERIFY(!lib.undo.canUndo());
    }

    void lookupsFindClipsInAnyFolderOfAnyRoot()
    {
        EditLibrary lib;
        // The empty name stands for the library's top folder, so one clip sits there and the other
        // a level below.
        lib.install({{QString(), {"top.wav"}}, {QStringLiteral("Songs"), {"a.wav"}}});
        const QUuid top = lib.clipID(QString(), 0);
        const QUuid song = lib.clipID(QStringLiteral("Songs"), 0);
        QCOMPARE(lib.store.clip(song)->folderRelPath, lib.path(QStringLiteral("Songs")));
        QCOMPARE(lib.store.clip(top)->folderRelPath, lib.path());
        QVERIFY(!lib.store.selectedClip());
        lib.store.setSelectedClipID(song);
        QCOMPARE(lib.store.selectedClip()->record.id, song);
        // The store accepts a selection that matches no clip; the lookup then gives nothing
        // instead of the clip selected before.
        lib.store.setSelectedClipID(QUuid::createUuid());
        QVERIFY(!lib.store.selectedClip());
    }
};

// A core application without a GUI is enough for these tests. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(ClipFieldEditsTest)
#include "ClipFieldEditsTest.moc"
