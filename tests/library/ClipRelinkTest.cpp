/*
 * Points entries whose file is missing at other files, with a store working on real temporary
 * folders, and checks the result in memory and on disk. Many tests start from one fixture, which
 * leaves a titled entry without its file and a prompt pending, then relink it and compare the
 * folder tree, pending prompts, banner, undo stack and sidecars. Scans finish after the call that
 * queues them, so a test waits for them before it judges what they did. The last tests scan their
 * folders instead of installing a tree, because they depend on what the sidecar files hold between
 * steps.
 */
#include "EditTestSupport.h"

#include "model/FolderScan.h"
#include "model/SidecarWriter.h"

#include <QtTest>

#include <functional>

#include <sys/stat.h>

// Relinking a missing clip on real files: the prompt queue, a file in the entry's own folder, in another
// folder and in the root folder, files outside the root, and the destination's other entry for the file.
using RecordChange = std::function<void(ClipRecord &)>;
// Makes the function type known to the meta-type system, so a data row can store a change to a
// record and QFETCH can hand it back with its type.
Q_DECLARE_METATYPE(RecordChange)

class ClipRelinkTest : public QObject
{
    Q_OBJECT

    static QString songs() { return QStringLiteral("Songs"); }
    static QString other() { return QStringLiteral("Other"); }

    // top.wav in the root folder, Songs with A and B, Other with C. A's file is gone from the disk and
    // the entry carries a title; a prompt for it is pending.
    static QUuid installWithMissingA(EditLibrary &lib)
    {
        // Tests address entries by position: index 0 in Songs is A, index 1 is B, and index 0 in
        // Other is C.
        lib.install({{QString(), {"top.wav"}}, {songs(), {"A.wav", "B.wav"}}, {other(), {"C.wav"}}});
        const QUuid a = lib.clipID(songs(), 0);
        // The title marks the entry: a relink has to carry "Alpha" along with the id, whichever
        // folder the entry ends up in.
        lib.store.updateClipTitle(a, std::nullopt, QStringLiteral("Alpha"));
        lib.disk.remove(songs() + QStringLiteral("/A.wav"));
        // The clip is looked up again here, after the title edit, so the prompt holds the record
        // with its title and not an older state.
        lib.store.promptRelink(*lib.store.clip(a));
        return a;
    }

    // Lists identity and order. Filenames would not do where one entry replaces another for the
    // same file, as both read C.wav.
    static QStringList ids(const LibraryNode &folder)
    {
        QStringList out;
        for (const ClipRecord &item : folder.sidecar.items)
            out.append(uuidString(item.id));
        return out;
    }

private Q_SLOTS:
    void initTestCase() { prepareStoreTests(); }
    void init() { resetPrivateState(); }

    // Follows the queue through one sequence: it starts as [b], becomes [a, b] when a is prompted,
    // and keeps that size and order when a and b are prompted again. Removing the first prompt
    // then leaves [b].
    void promptQueue()
    {
        EditLibrary lib;
        lib.install({{songs(), {"A.wav", "B.wav"}}});
        lib.store.removeFirstPendingRelink(); // empty: nothing
        QVERIFY(lib.store.pendingRelinks().isEmpty());
        const ResolvedClip a = *lib.store.clip(lib.clipID(songs(), 0));
        const ResolvedClip b = *lib.store.clip(lib.clipID(songs(), 1));
        // Stands in for a prompt raised by a scan, which is why it carries a candidate; the
        // prompts made by promptRelink below start with an empty candidate list.
        lib.store.setPendingRelinks({RelinkPrompt{b.record, b.folderRelPath, {RelinkCandidate{{}, "x.wav"}}}});
        lib.store.promptRelink(a);
        lib.store.promptRelink(a);
        lib.store.promptRelink(b); // a scan prompt for it is pending already
        QCOMPARE(lib.store.pendingRelinks().size(), 2);
        // A newly prompted clip goes to the front, ahead of the prompt that was waiting, so it is
        // the one removed first.
        QCOMPARE(lib.store.pendingRelinks()[0], (RelinkPrompt{a.record, lib.path(songs()), {}}));
        QCOMPARE(lib.store.pendingRelinks()[1].clip.id, b.record.id);
        lib.store.removeFirstPendingRelink();
        QCOMPARE(lib.store.pendingRelinks().size(), 1);
        QCOMPARE(lib.store.pendingRelinks()[0].clip.id, b.record.id);
    }

    void relinkInTheSameFolder()
    {
        EditLibrary lib;
        const QUuid a = installWithMissingA(lib);
        // Added to the disk after the install, so Songs has no entry for New.wav when the relink
        // names it.
        QVERIFY(lib.disk.addTone(songs() + QStringLiteral("/New.wav"), 0.05));
        LibraryNode folder = lib.folder(songs());
        // The ignored name differs from New.wav in letter case only. Relinking to the file has to
        // drop it from the list all the same, so the comparison must not depend on case.
        folder.sidecar.ignoredFilenames = {QStringLiteral("NEW.WAV")};
        lib.store.commitSidecarEdit(folder);
        // Taken after the ignored name is committed, since undoing the relink has to lead back to
        // exactly this state.
        const LibraryNode before = lib.folder(songs());
        // Closes the group of preparing edits, so the undo below takes back the relink alone and
        // not the title or the ignored name with it.
        lib.settleUndoGroup();

        // The call takes the record, the store path of the folder that holds it now, and the URL
        // of the chosen file; the destination folder follows from that URL.
        lib.store.relinkClip(lib.record(a), lib.path(songs()), lib.disk.url(songs() + QStringLiteral("/New.wav")));
        LibraryNode after = lib.folder(songs());
        // The entry is changed in place: same id, same position, same title, and only the filename
        // is new.
        QCOMPARE(after.sidecar.items[0].id, a);
        QCOMPARE(after.sidecar.items[0].filename, QStringLiteral("New.wav"));
        QCOMPARE(after.sidecar.items[0].title, std::optional<QString>(QStringLiteral("Alpha")));
        QVERIFY(after.sidecar.ignoredFilenames.isEmpty());
        QVERIFY(clipsMatchSidecar(after));
        QVERIFY(after.clips[0].cloud == CloudState::Local);
        QVERIFY(lib.store.pendingRelinks().isEmpty());
        QCOMPARE(lib.undo.undoActionName(), QStringLiteral("Relink Clip"));
        // The relink does not leave its write for a later flush: when the call returns, no flush
        // is pending and no folder is marked dirty.
        QVERIFY(!lib.store.isFlushPending());
        QVERIFY(lib.store.dirtyFolders().isEmpty());

        // The rescan resolves the entry against the disk and keeps it.
        QVERIFY(lib.waitForScans());
        QCOMPARE(lib.record(a).filename, QStringLiteral("New.wav"));
        QVERIFY(lib.store.clip(a)->cloud == CloudState::Local);
        // On disk New.wav stands where A.wav stood, and the scan has not listed the file a second
        // time as a new entry.
        QCOMPARE(sidecarFilenames(lib.disk.path(songs())), (QStringList{"New.wav", "B.wav"}));
        lib.settleUndoGroup();

        lib.undo.undo();
        QCOMPARE(lib.folder(songs()).sidecar.items, before.sidecar.items);
        // Undo brings back the ignored name as well, in its first spelling, because it belongs to
        // the same step as the filename.
        QCOMPARE(lib.folder(songs()).sidecar.ignoredFilenames, QStringList{"NEW.WAV"});
        lib.undo.redo();
        QCOMPARE(lib.record(a).filename, QStringLiteral("New.wav"));
    }

    // The move changes two playlists: Songs goes from [A, B] to [B], while Other still lists one
    // C.wav, now under the id of A.
    void relinkIntoAnotherFolderIsOneUndo()
    {
        EditLibrary lib;
        const QUuid a = installWithMissingA(lib);
        const LibraryNode songsBefore = lib.folder(songs());
        const LibraryNode otherBefore = lib.folder(other());
        lib.settleUndoGroup();

        lib.store.relinkClip(lib.record(a), lib.path(songs()), lib.disk.url(other() + QStringLiteral("/C.wav")));
        QCOMPARE(lib.filenames(songs()), QStringList{"B.wav"});
        // The destination's default entry for C.wav gives way to the relinked one.
        QCOMPARE(lib.filenames(other()), QStringList{"C.wav"});
        // The list of names in Other is the same before and after, so only the id shows that the
        // entry has been replaced.
        QCOMPARE(lib.folder(other()).sidecar.items[0].id, a);
        QCOMPARE(lib.record(a).title, std::optional<QString>(QStringLiteral("Alpha")));
        QVERIFY(clipsMatchSidecar(lib.folder(songs())));
        QVERIFY(clipsMatchSidecar(lib.folder(other())));
        QCOMPARE(lib.store.clip(a)->folderRelPath, lib.path(other()));
        QVERIFY(lib.store.pendingRelinks().isEmpty());
        QVERIFY(lib.waitForScans());
        QCOMPARE(sidecarFilenames(lib.disk.path(other())), QStringList{"C.wav"});
        lib.settleUndoGroup();

        lib.undo.undo(); // both playlists in one step
        // Ids are compared because Other reads C.wav in both states; they prove that its former
        // entry is back and that A is first in Songs again.
        QCOMPARE(ids(lib.folder(songs())), ids(songsBefore));
        QCOMPARE(ids(lib.folder(other())), ids(otherBefore));
        // Whatever is left to undo must be an earlier edit. A second "Relink Clip" step would mean
        // that the two playlists had been recorded separately.
        QVERIFY(!lib.undo.canUndo() || lib.undo.undoActionName() != QStringLiteral("Relink Clip"));
        lib.undo.redo();
        QCOMPARE(lib.filenames(songs()), QStringList{"B.wav"});
        QCOMPARE(lib.folder(other()).sidecar.items[0].id, a);
    }

    // Each row gives the entry for C.wav a single detail, and one is enough to refuse the relink,
    // since replacing the entry would lose it. A new field that an operator can set needs a row
    // here.
    void destinationEntryWithDetailsRefusesTheRelink_data()
    {
        QTest::addColumn<RecordChange>("change");
        QTest::addColumn<bool>("refused");
        QTest::newRow("title") << RecordChange([](ClipRecord &r) { r.title = QStringLiteral("Keep"); }) << true;
        QTest::newRow("notes") << RecordChange([](ClipRecord &r) { r.notes = QStringLiteral("n"); }) << true;
        QTest::newRow("tags") << RecordChange([](ClipRecord &r) { r.tags = {QStringLiteral("t")}; }) << true;
        QTest::newRow("bookmark") << RecordChange([](ClipRecord &r) {
            r.bookmarks = {ZezUrurozer{QUuid::createUuid(), QStringLiteral("m"), 1, {}}};
        }) << true;
        QTest::newRow("pause position") << RecordChange([](ClipRecord &r) { r.pausePositionSeconds = 3; }) << true;
        QTest::newRow("recording id") << RecordChange([](ClipRecord &r) { r.recordingID = QUuid::createUuid(); })
                                      << true;
        QTest::newRow("colour") << RecordChange([](ClipRecord &r) { r.titleColor = ClipTitleColor::Red; }) << true;
        QTest::newRow("volume") << RecordChange([](ClipRecord &r) { r.volume = 0.5; }) << true;
        QTest::newRow("fade") << RecordChange([](ClipRecord &r) { r.endFadeSeconds = 2; }) << true;
        QTest::newRow("end action") << RecordChange([](ClipRecord &r) { r.endAction = EndAction::Loop; }) << true;
        // Duration, file size and the time of adding do not count as details of the operator, so
        // an entry with nothing else may be replaced.
        QTest::newRow("as a scan makes it") << RecordChange([](ClipRecord &r) {
            r.lastKnownDuration = 0.05;
            r.lastKnownFileSize = 4000;
            r.addedAt = 1.7e9;
        }) << false;
    }
    void destinationEntryWithDetailsRefusesTheRelink()
    {
        QFETCH(RecordChange, change);
        QFETCH(bool, refused);
        EditLibrary lib;
        const QUuid a = installWithMissingA(lib);
        const QUuid c = lib.clipID(other(), 0);
        // Applied before the snapshot below, so the comparison after a refusal includes the
        // changed detail.
        lib.store.updateClip(c, std::nullopt, change);
        const QList<MediaRoot> before = lib.store.roots();
        lib.settleUndoGroup();
        // The preparing edits may already have left something to undo, so a refusal is checked
        // against this value and not against false.
        const bool couldUndo = lib.undo.canUndo();

        lib.store.relinkClip(lib.record(a), lib.path(songs()), lib.disk.url(other() + QStringLiteral("/C.wav")));
        // In the accepted case the entry c is gone from the store altogether, and a takes its
        // place as the first entry of Other.
        if (!refused) {
            QVERIFY(!lib.store.clip(c));
            QCOMPARE(lib.folder(other()).sidecar.items[0].id, a);
            return;
        }
        QCOMPARE(lib.store.banner(), std::optional<QString>(QStringLiteral(
                                         "“C.wav” already has an entry with its own details in that playlist. "
                                         "Remove that entry first or choose another file.")));
        // Comparing the whole tree covers both playlists: A must not have left Songs, and C must
        // be as it was.
        QCOMPARE(lib.store.roots().first().node, before.first().node);
        QCOMPARE(lib.store.pendingRelinks().size(), 1); // the prompt stays
        QCOMPARE(lib.undo.canUndo(), couldUndo);
        // A refused relink ends before any scan is queued, unlike an accepted one.
        QVERIFY(lib.store.scansInFlight().isEmpty());
    }

    // Later/x.wav lies inside the root, but the tree has no node for its folder that could receive
    // the entry. The entry therefore stays in Songs as A.wav, while the prompt counts as answered
    // and a rescan is started.
    void aFolderTheScanHasNotSeenLeavesTheEntryButAnswersThePrompt()
    {
        EditLibrary lib;
        const QUuid a = installWithMissingA(lib);
        QVERIFY(lib.disk.addTone(QStringLiteral("Later/x.wav"), 0.05));
        lib.store.relinkClip(lib.record(a), lib.path(songs()), lib.disk.url(QStringLiteral("Later/x.wav")));
        QCOMPARE(lib.store.clip(a)->folderRelPath, lib.path(songs()));
        QCOMPARE(lib.record(a).filename, QStringLiteral("A.wav"));
        QVERIFY(lib.store.pendingRelinks().isEmpty());
        QVERIFY(!lib.store.scansInFlight().isEmpty()); // the rescan finds the new folder
        QVERIFY(lib.waitForScans());
        // Once the scan has run the folder has a node, so the path resolves.
        QVERIFY(lib.store.node(lib.path(QStringLiteral("Later"))));
    }

    void relinkToTheRootFolder()
    {
        EditLibrary lib;
        const QUuid a = installWithMissingA(lib);
        lib.store.relinkClip(lib.record(a), lib.path(songs()), lib.disk.url(QStringLiteral("top.wav")));
        QCOMPARE(lib.store.clip(a)->folderRelPath, uuidString(lib.id)); // the bare root id
        // The default entry for top.wav gave way, so the root still lists the name once, and the
        // id checked next tells whose entry it is.
        QCOMPARE(lib.filenames(), QStringList{"top.wav"});
        QCOMPARE(lib.folder().sidecar.items[0].id, a);
    }

    // The folder of a candidate is relative to the root, with an empty string for the root itself,
    // whereas store paths begin with the root id; lib.path turns the first form into the second.
    void acceptingACandidate_data()
    {
        QTest::addColumn<QString>("candidateFolder"); // inside the root, "" for the root folder
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("expectedFolder");
        QTest::newRow("root folder") << QString() << "top.wav" << QString();
        QTest::newRow("other folder") << other() << "C.wav" << other();
    }
    void acceptingACandidate()
    {
        QFETCH(QString, candidateFolder);
        QFETCH(QString, filename);
        QFETCH(QString, expectedFolder);
        EditLibrary lib;
        const QUuid a = installWithMissingA(lib);
        // The call names no clip. It takes the entry from the pending prompt, here the one the
        // fixture queued for A, and uses the given candidate although the prompt was created
        // without any.
        lib.store.acceptRelinkCandidate(RelinkCandidate{candidateFolder, filename});
        QCOMPARE(lib.store.clip(a)->folderRelPath, lib.path(expectedFolder));
        QCOMPARE(lib.record(a).filename, filename);
        QVERIFY(lib.store.pendingRelinks().isEmpty());
    }

    void filesOutsideTheRootAreRefused_data()
    {
        QTest::addColumn<QString>("where"); // "sibling", "other tree", "web"
        // The path of "Show 2/a.wav" begins with the same characters as the root "Show", so a
        // plain prefix comparison would accept it. The check has to respect the boundary between
        // folder names.
        QTest::newRow("a folder whose name starts with the root's") << "sibling";
        QTest::newRow("another tree") << "other tree";
        QTest::newRow("not a file URL") << "web";
    }
    void filesOutsideTheRootAreRefused()
    {
        QFETCH(QString, where);
        EditLibrary lib;
        // The root is the folder Show; "Show 2" lies beside it.
        QVERIFY(lib.disk.addTone(QStringLiteral("Show/a.wav"), 0.05));
        QVERIFY(lib.disk.addTone(QStringLiteral("Show 2/a.wav"), 0.05));
        // The clip lies directly in the root folder, so its folder path is the root id with
        // nothing after it.
        const QString rel = uuidString(lib.id);
        // The root is set by hand one level below the temporary folder, which leaves room for a
        // sibling beside it.
        lib.store.setRoots(
            {MediaRoot{lib.id, lib.disk.url(QStringLiteral("Show")),
                       makeFolder(lib.disk.url(QStringLiteral("Show")), rel, {"a.wav"}), std::nullopt, std::nullopt}});
        const ResolvedClip clip = lib.store.roots().first().node->clips.first();
        // Queued so that the test can show that a refused file leaves the question open.
        lib.store.promptRelink(clip);
        TempMediaTree elsewhere;
        QVERIFY(elsewhere.addTone(QStringLiteral("a.wav"), 0.05));
        const QUrl url = where == "sibling"      ? lib.disk.url(QStringLiteral("Show 2/a.wav"))
                         : where == "other tree" ? elsewhere.url(QStringLiteral("a.wav"))
                                                 : QUrl(QStringLiteral("https://example.invalid/a.wav"));
        const auto before = lib.store.roots().first().node;
        // All three rows must end alike: the same banner, an unchanged tree, the prompt still
        // pending and nothing to undo.
        lib.store.relinkClip(clip.record, rel, url);
        QCOMPARE(lib.store.banner(), std::optional<QString>(QStringLiteral("File must be in the library folder.")));
        QCOMPARE(lib.store.roots().first().node, before);
        QCOMPARE(lib.store.pendingRelinks().size(), 1);
        QVERIFY(!lib.undo.canUndo());
    }

    // The relink touches only the first root, yet a scan has to be queued for the second one too.
    void everyRootIsRescanned()
    {
        EditLibrary lib;
        lib.disk.addTone(songs() + QStringLiteral("/A.wav"), 0.05);
        lib.disk.addTone(songs() + QStringLiteral("/B.wav"), 0.05);
        QVERIFY(lib.addScannedRoot());
        TempMediaTree second;
        second.addTone(QStringLiteral("x.wav"), 0.05);
        lib.store.addRoot(second.rootUrl(), true);
        QVERIFY(lib.waitForScans());
        const QUuid secondID = lib.store.roots().last().id;
        const QUuid a = lib.clipID(songs(), 0);

        // Attached after the first scans have finished, so it records only those that the relink
        // queues.
        QSignalSpy queued(&lib.store, &LibraryStore::scanQueued);
        lib.store.relinkClip(lib.record(a), lib.path(songs()), lib.disk.url(songs() + QStringLiteral("/B.wav")));
        QList<QUuid> scanned;
        // The first argument of each signal is the id of the root to be scanned; other roots or
        // repeated ids would do no harm here.
        for (const QList<QVariant> &signal : std::as_const(queued))
            scanned.append(signal.first().value<QUuid>());
        QVERIFY(scanned.contains(lib.id));
        QVERIFY(scanned.contains(secondID));
        // The second folder tree is declared after the library and so is destroyed before it;
        // waiting here lets the scans end while its files still exist.
        QVERIFY(lib.waitForScans());
    }

    // A relink move into a playlist that cannot be read (its file is no regular file): the playlist
    // the entry leaves is not written without it meanwhile, and once the other reads again the move
    // is written whole: the entry lives in one playlist on disk at every moment, with its details.
    void relinkMoveIntoAnUnreadablePlaylistWaitsWhole()
    {
        EditLibrary lib;
        QVERIFY(lib.disk.addTone(songs() + QStringLiteral("/A.wav"), 0.05));
        QVERIFY(lib.disk.addTone(songs() + QStringLiteral("/B.wav"), 0.05));
        QVERIFY(lib.disk.addTone(other() + QStringLiteral("/C.wav"), 0.05));
        QVERIFY(lib.addScannedRoot(false));
        const QUuid a = lib.clipID(songs(), 0);
        lib.store.updateClipTitle(a, std::nullopt, QStringLiteral("Alpha"));
        // Puts the titled entry into the sidecar of Songs before the test begins to disturb the
        // files.
        QVERIFY(lib.store.flushNow());
        // Reads the file anew at each call, so it reports the disk and not the store. A sidecar
        // that gives no result counts as not holding the entry.
        const auto holds = [&a](const QString &folder) {
            const auto sidecar = readSidecar(folder);
            return sidecar && std::any_of(sidecar->items.begin(), sidecar->items.end(),
                                          [&a](const ClipRecord &item) { return item.id == a; });
        };

        const QString otherSidecar = lib.disk.path(other() + QStringLiteral("/.quillrun.json"));
        QVERIFY(QFile::remove(otherSidecar));
        // A named pipe takes the place of the sidecar: the name exists, so the playlist does not
        // look merely absent, but there is no content to read from it.
        QVERIFY(::mkfifo(QFile::encodeName(otherSidecar).constData(), 0644) == 0);
        QVERIFY(lib.disk.rename(songs() + QStringLiteral("/A.wav"), other() + QStringLiteral("/A.wav")));
        lib.store.rescan(lib.id);
        QVERIFY(lib.waitForScans());
        // The audio file has moved to Other, but the scan leaves the entry in Songs as long as the
        // playlist of Other cannot be read.
        QCOMPARE(lib.store.clip(a)->folderRelPath, lib.path(songs()));
        lib.store.relinkClip(lib.record(a), lib.path(songs()), lib.disk.url(other() + QStringLiteral("/A.wav")));
        QVERIFY(lib.waitForScans());
        QVERIFY(lib.store.flushNow());
        // The decisive check: after the relink and a forced flush, the file of Songs still has the
        // entry. Had Songs been written without it now, no playlist on disk would hold the entry.
        QVERIFY(holds(lib.disk.path(songs())));

        // With the pipe gone the sidecar can be written again. The next scan and flush complete
        // the move, adding the entry to Other and taking it out of Songs.
        QVERIFY(QFile::remove(otherSidecar));
        lib.store.rescan(lib.id);
        QVERIFY(lib.waitForScans());
        QVERIFY(lib.store.flushNow());
        QVERIFY(holds(lib.disk.path(other())));
        QVERIFY(!holds(lib.disk.path(songs())));
        QCOMPARE(lib.store.clip(a)->record.title, std::optional<QString>(QStringLiteral("Alpha")));
    }

    // sting.wav left SessionA and turned up in SessionB and SessionC: the first scan asks the operator.
    // Later scans do not ask again (both files are entries of their folders by then), yet the prompt
    // stays until the operator answers it or the clip plays again.
    // A relink move cut short between its two writes (a kill after the receiving folder was written,
    // before the leaving one): at the next start the entry lives in one playlist, the one whose file
    // is there, with its details, and an edit of its row goes to that playlist.
    void relinkMoveCutShortLeavesTheEntryInOnePlaylist()
    {
        EditLibrary lib;
        QVERIFY(lib.disk.addTone(songs() + QStringLiteral("/A.wav"), 0.05));
        QVERIFY(lib.disk.addTone(songs() + QStringLiteral("/B.wav"), 0.05));
        QVERIFY(lib.disk.addTone(other() + QStringLiteral("/C.wav"), 0.05));
        QVERIFY(lib.addScannedRoot(false));
        const QUuid a = lib.clipID(songs(), 0);
        lib.store.updateClipTitle(a, std::nullopt, QStringLiteral("Alpha"));
        QVERIFY(lib.store.flushNow());
        // Keeps the bytes of Songs while it still lists A, to be put back later as the half that
        // the interrupted move never wrote.
        const QByteArray songsBeforeTheMove = lib.disk.read(songs() + QStringLiteral("/.quillrun.json"));

        QVERIFY(lib.disk.rename(songs() + QStringLiteral("/A.wav"), other() + QStringLiteral("/A.wav")));
        QVERIFY(lib.waitForScans());
        // The scan may have moved the entry after its file already, so the relink is made only if
        // it is still in Songs. The test goes on from Other in both cases.
        if (lib.store.clip(a)->folderRelPath == lib.path(songs()))
            lib.store.relinkClip(lib.record(a), lib.path(songs()), lib.disk.url(other() + QStringLiteral("/A.wav")));
        QVERIFY(lib.waitForScans());
        QVERIFY(lib.store.flushNow());
        // Other must hold C and A on disk at this point, or restoring Songs below would not give
        // the state of a half-finished move.
        QVERIFY(readSidecar(lib.disk.path(other()))->items.size() == 2);
        // The first store lets go of the folder before its files are changed by hand and opened by
        // a second store.
        lib.store.forgetRoot(lib.id);
        QVERIFY(lib.store.flushNow());

        // The disk as the kill left it: the leaving playlist still holds the entry.
        QFile leaving(lib.disk.path(songs() + QStringLiteral("/.quillrun.json")));
        QVERIFY(leaving.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(leaving.write(songsBeforeTheMove), songsBeforeTheMove.size());
        leaving.close();

        // A new store plays the next start: it finds the same id in the sidecars of both Songs and
        // Other.
        LibraryStore later;
        later.addRoot(lib.disk.rootUrl(), false);
        QVERIFY(waitForStoreScans(later));
        const auto holds = [&a](const QString &folder) {
            const auto sidecar = readSidecar(folder);
            return sidecar && std::any_of(sidecar->items.begin(), sidecar->items.end(),
                                          [&a](const ClipRecord &item) { return item.id == a; });
        };
        // No flush comes before this check, so the scan at the start must itself have rewritten
        // Songs without the entry. Other keeps it because A.wav lies there.
        QVERIFY(!holds(lib.disk.path(songs())));
        QVERIFY(holds(lib.disk.path(other())));
        // Counts the rows in memory over all folders, since a leftover row with the same id would
        // leave it open which one an edit by id reaches.
        int rows = 0;
        for (const LibraryNode &node : later.allNodes())
            rows += int(std::count_if(node.clips.begin(), node.clips.end(),
                                      [&a](const ResolvedClip &clip) { return clip.record.id == a; }));
        QCOMPARE(rows, 1);
        QCOMPARE(later.clip(a)->record.title, std::optional<QString>(QStringLiteral("Alpha")));
        QCOMPARE(later.clip(a)->cloud, CloudState::Local);

        // Editing by id shows which row the store takes as the entry: the new title has to arrive
        // in the file of Other.
        later.updateClipTitle(a, std::nullopt, QStringLiteral("Edited on the live row"));
        QVERIFY(later.flushNow());
        const SidecarFile otherOnDisk = *readSidecar(lib.disk.path(other()));
        QVERIFY(std::any_of(otherOnDisk.items.begin(), otherOnDisk.items.end(), [&a](const ClipRecord &item) {
            return item.id == a && item.title == QStringLiteral("Edited on the live row");
        }));
        // Checked again because the flush for the edit could have brought the entry back into
        // Songs.
        QVERIFY(!holds(lib.disk.path(songs())));
    }

    void scanPromptStaysUntilItsClipIsRelinked()
    {
        EditLibrary lib;
        // Two files of the same name and length fit the missing entry equally well, so the scan
        // has no single match and has to ask.
        QVERIFY(lib.disk.addTone(QStringLiteral("SessionB/sting.wav"), 0.5));
        QVERIFY(lib.disk.addTone(QStringLiteral("SessionC/sting.wav"), 0.5));
        QVERIFY(lib.disk.mkdir(QStringLiteral("SessionA")));
        // The entry gets the measured duration and size of a real file, as if it had been scanned
        // before the file went missing; the scan can then match both copies to it.
        const DiskAudio sting = probeDiskAudio(lib.disk.url(QStringLiteral("SessionB")), QStringLiteral("sting.wav"));
        ClipRecord record = ClipRecord::newRecord(QStringLiteral("sting.wav"));
        record.lastKnownDuration = sting.duration;
        record.lastKnownFileSize = sting.fileSize;
        SidecarFile sidecar;
        sidecar.items = {record};
        sidecar.renumberItemSlots();
        // Written before the root is added, so the very first scan finds an entry in SessionA
        // without its file.
        writeSidecarFile(sidecar, lib.disk.url(QStringLiteral("SessionA")));
        QVERIFY(lib.addScannedRoot(false));
        QVERIFY(lib.waitForScans());
        QCOMPARE(lib.store.pendingRelinks().size(), 1);
        const RelinkPrompt prompt = lib.store.pendingRelinks().first();
        QCOMPARE(prompt.clip.id, record.id);
        QCOMPARE(prompt.candidates.size(), 2);

        // The extra file shows that the second scan really took in the folder: other.wav must
        // appear in the list before the unchanged prompt means anything.
        QVERIFY(lib.disk.addTone(QStringLiteral("SessionB/other.wav"), 0.05));
        lib.store.rescan(lib.id);
        QVERIFY(lib.waitForScans());
        QCOMPARE(lib.filenames(QStringLiteral("SessionB")), (QStringList{"sting.wav", "other.wav"}));
        // Whole prompts are compared, so the two candidates have to survive the second scan as
        // well as the clip.
        QCOMPARE(lib.store.pendingRelinks(), QList<RelinkPrompt>{prompt});

        // The file is back where the entry looks for it: nothing to answer any more.
        QVERIFY(QFile::copy(lib.disk.path(QStringLiteral("SessionB/sting.wav")),
                            lib.disk.path(QStringLiteral("SessionA/sting.wav"))));
        lib.store.rescan(lib.id);
        QVERIFY(lib.waitForScans());
        QVERIFY(lib.store.pendingRelinks().isEmpty());
    }
};

// Runs the tests under QCoreApplication, so no display is needed. The include below brings in the
// meta-object code for the class, which Q_OBJECT requires when a class is defined in a source
// file.
QTEST_GUILESS_MAIN(ClipRelinkTest)
#include "ClipRelinkTest.moc"
