/*
 * Plays a travelling drive with plain renames: the folder Show becomes Show.away when the drive
 * leaves and gets its name back when it returns. One folder tree serves the whole run;
 * initTestCase fills it with short silent files, and init restores the names and removes the
 * sidecars before each case. The typical path is to scan, take the drive away, edit through
 * LibraryStore, change Show.away as the other computer would, bring the drive back, and then read
 * the sidecar from disk. A quit is played by destroying one store and letting a new one call
 * restoreRoots, so those cases add their root with true. The later cases cover failed writes, the
 * saved list of media roots, and sidecars that cannot be read.
 */
#include "StoreTestSupport.h"

#include "library/MediaRootList.h"
#include "library/ScanWorker.h"
#include "model/SidecarWriter.h"
#include "model/UndoManager.h"

#include <QtTest>

#include <sys/stat.h>

// A media drive carried between show computers: it goes away while edits wait for it, comes back
// changed by the other computer, and the application quits in between. Real folders, a real store.
class TravellingDriveTest : public QObject
{
    Q_OBJECT

    TempMediaTree m_disk;

    // The same path is returned whether or not the drive is there. While it is away nothing exists
    // at this path, so the other computer's changes have to name Show.away instead.
    QString show() const { return m_disk.path(QStringLiteral("Show")); }

    // Looks through the nodes of the whole store by folder name and passes over those without
    // clips. A null id means that nothing matched, so callers rely on Act 1 and Act 2 being
    // distinct names.
    static QUuid firstClip(const LibraryStore &store, const QString &folderName)
    {
        for (const LibraryNode &node : store.allNodes()) {
            if (node.name == folderName && !node.clips.isEmpty())
                return node.clips.first().record.id;
        }
        return {};
    }

    // The sidecar of the folder rewritten by another computer: title and notes of the first entry.
    static bool otherComputerEdits(const QString &folder, const QString &title, const QString &notes)
    {
        // The whole sidecar is read and written back, so that ids, pause positions and the other
        // entries stay as our store left them. Without a readable sidecar or an entry in it the
        // result is false, which the callers turn into a failed case.
        std::optional<SidecarFile> sidecar = readSidecar(folder);
        if (!sidecar || sidecar->items.isEmpty())
            return false;
        sidecar->items[0].title = title;
        sidecar->items[0].notes = notes;
        writeSidecarFile(*sidecar, QUrl::fromLocalFile(folder));
        return true;
    }

    // True means more than a successful rename: the store has finished scanning and lists its
    // first root as unavailable. Edits made after this call are therefore edits to a missing
    // drive. The store needs at least one root.
    bool goAway(LibraryStore &store)
    {
        if (!m_disk.rename(QStringLiteral("Show"), QStringLiteral("Show.away")))
            return false;
        // Asks for the scan at once, so that the case does not depend on when the store would
        // notice the loss by itself.
        store.rescan(store.roots().first().id);
        return waitForStoreScans(store) && store.unavailableRoots().contains(store.roots().first().id);
    }

    // Unlike goAway this asks for no rescan, so the store has to notice the return on its own. It
    // succeeds once the root is available, no scan runs and no folder is dirty, that is, once the
    // held edits have been handed over.
    bool comeBack(LibraryStore &store)
    {
        if (!m_disk.rename(QStringLiteral("Show.away"), QStringLiteral("Show")))
            return false;
        return QTest::qWaitFor(
            [&store] {
                // Both steps are repeated at each poll: queued disk work is finished first, then
                // this thread handles its pending events, which may lead to further disk work.
                ioQueue().drain();
                QCoreApplication::processEvents();
                return store.unavailableRoots().isEmpty() && store.scansInFlight().isEmpty() &&
                       store.dirtyFolders().isEmpty();
            },
            15000);
    }

private Q_SLOTS:
    // Qt Test runs this once, before the first case. Act 1 gets two files and Act 2 one, and later
    // checks count on that: items[0] of Act 1 is a.wav and items[1] is b.wav.
    void initTestCase()
    {
        prepareStoreTests();
        QVERIFY(m_disk.addSilence(QStringLiteral("Show/Act 1/a.wav"), 0.01));
        QVERIFY(m_disk.addSilence(QStringLiteral("Show/Act 1/b.wav"), 0.01));
        QVERIFY(m_disk.addSilence(QStringLiteral("Show/Act 2/c.wav"), 0.01));
    }

    // Qt Test runs this before each test function and each data row.
    void init()
    {
        // The renames below are not checked, because after a case that ended well their source
        // does not exist and they are expected to fail.
        resetPrivateState();
        // A case that failed half-way leaves the drive as the other computer had it.
        m_disk.rename(QStringLiteral("Show.away"), QStringLiteral("Show"));
        // Show has to have its own name back before this line and the next, since both put Act 1
        // into a path below Show.
        m_disk.rename(QStringLiteral("Show/Act One"), QStringLiteral("Show/Act 1"));
        m_disk.rename(QStringLiteral("Elsewhere/Act 1"), QStringLiteral("Show/Act 1"));
        for (const QString &folder :
             {QStringLiteral("Show"), QStringLiteral("Show/Act 1"), QStringLiteral("Show/Act 2")}) {
            const QString sidecar = m_disk.path(folder + QStringLiteral("/.quillrun.json"));
            QFile::remove(sidecar);
            // Some cases put a folder where the sidecar belongs. QFile::remove cannot delete that,
            // so the recursive removal takes care of it.
            QDir(sidecar).removeRecursively();
        }
    }

    // Each side changes different fields, and both changes must survive: the title and notes come
    // from the other computer, the pause position 12.5 from the edit held here.
    void heldEditGoesOntoTheOtherComputersChanges()
    {
        LibraryStore store;
        store.addRoot(QUrl::fromLocalFile(show()), false);
        QVERIFY(waitForStoreScans(store));
        const QUuid clip = firstClip(store, QStringLiteral("Act 1"));
        store.updateClipTitle(clip, QStringLiteral("Title"), QStringLiteral("Ours"));
        // The title has to be on disk before the drive leaves. If it were still waiting, it would
        // count as our change as well, and the other computer's title would meet a conflict
        // instead of simply being taken over.
        QVERIFY(store.flushNow());
        QCOMPARE(readSidecar(show() + QStringLiteral("/Act 1"))->items[0].title, QStringLiteral("Ours"));

        QVERIFY(goAway(store));
        store.updateClipPausePosition(clip, 12.5);
        store.flushDirtyFolders(true);
        // Lets the store settle after the flush while the folder is still missing, so that the
        // pause position is an edit held back before the other computer writes.
        QVERIFY(waitForStoreScans(store));
        QVERIFY(otherComputerEdits(m_disk.path(QStringLiteral("Show.away/Act 1")), QStringLiteral("Their title"),
                                   QStringLiteral("Their notes")));
        QVERIFY(comeBack(store));

        const SidecarFile onDisk = *readSidecar(show() + QStringLiteral("/Act 1"));
        QCOMPARE(onDisk.items[0].title, QStringLiteral("Their title"));
        QCOMPARE(onDisk.items[0].notes, QStringLiteral("Their notes"));
        QCOMPARE(onDisk.items[0].pausePositionSeconds, std::optional<double>(12.5));
        // The store's own copy must have taken over the other computer's title too, not just the
        // file.
        QCOMPARE(store.clip(clip)->record.title, QStringLiteral("Their title"));
    }

    // Conflicts are settled field by field. Both sides changed the title, so ours wins; the notes
    // were changed on the other side alone, so theirs stay. The title that lost must still be
    // found in a backup.
    void sameFieldChangedOnBothSidesKeepsOursAndBacksUpTheirs()
    {
        LibraryStore store;
        store.addRoot(QUrl::fromLocalFile(show()), false);
        QVERIFY(waitForStoreScans(store));
        const QUuid clip = firstClip(store, QStringLiteral("Act 1"));
        // No edit of ours has been made yet, so the title typed next is the one change waiting
        // when the drive returns.
        QVERIFY(goAway(store));
        store.updateClipTitle(clip, QStringLiteral("Title"), QStringLiteral("Ours while away"));
        QVERIFY(otherComputerEdits(m_disk.path(QStringLiteral("Show.away/Act 1")), QStringLiteral("Theirs"),
                                   QStringLiteral("Their notes")));
        QVERIFY(comeBack(store));
        const SidecarFile onDisk = *readSidecar(show() + QStringLiteral("/Act 1"));
        QCOMPARE(onDisk.items[0].title, QStringLiteral("Ours while away"));
        QCOMPARE(onDisk.items[0].notes, QStringLiteral("Their notes"));
        const QDir backups(sidecarBackupFolder(show() + QStringLiteral("/Act 1/.quillrun.json")));
        bool theirsKept = false;
        for (const QString &name : backups.entryList({QStringLiteral("*.quillrun.json")}, QDir::Files)) {
            QFile file(backups.filePath(name));
            // The raw bytes are searched for the other computer's title. Its notes, "Their notes",
            // do not contain "Theirs", so they cannot produce a match by themselves.
            theirsKept |= file.open(QIODevice::ReadOnly) && file.readAll().contains("Theirs");
        }
        QVERIFY(theirsKept);
    }

    void editsMadeWhileAwayOutliveAQuit()
    {
        {
            // The inner scope is the first run of the application: leaving it destroys the store,
            // and what was not put somewhere by then is lost.
            LibraryStore store;
            store.addRoot(QUrl::fromLocalFile(show()), true);
            QVERIFY(waitForStoreScans(store));
            const QUuid clip = firstClip(store, QStringLiteral("Act 2"));
            QVERIFY(goAway(store));
            store.updateClipNotes(clip, QStringLiteral("Notes"), QStringLiteral("Typed while the drive was away"));
            // The flush must report success although the drive is gone. The edit then has to
            // outlive the store, since the next one must write it.
            QVERIFY(store.flushNow());
        }
        // The drive is back before the second run begins, so the new store never sees it missing
        // and must still apply the held edit.
        QVERIFY(m_disk.rename(QStringLiteral("Show.away"), QStringLiteral("Show")));
        LibraryStore later;
        later.restoreRoots();
        // The sidecar is read anew at each try. The first half of the condition guards the second,
        // which would otherwise dereference an empty optional.
        QTRY_VERIFY_WITH_TIMEOUT(readSidecar(show() + QStringLiteral("/Act 2")) &&
                                     readSidecar(show() + QStringLiteral("/Act 2"))->items[0].notes ==
                                         QStringLiteral("Typed while the drive was away"),
                                 10000);
        QVERIFY(waitForStoreScans(later));
        // Once the edit is on disk its journal has to go. That may happen a little after the
        // sidecar is written, hence the wait.
        QTRY_VERIFY(QDir(appSupportDirectory() + QStringLiteral("/Held Edits")).isEmpty());
    }

    // A journal of held edits that cannot be read (cut short by a crash, grown too big, not UTF-8) is
    // never removed or replaced: it is kept aside and the operator is told.
    void unreadableJournalIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("cut short") << QByteArray("{\"root\":\"{00000000-0000-4000-8000-000000000001}\",\"fol");
        // The bytes FF and FE do not occur in valid UTF-8, while the JSON around them is complete.
        // This row therefore tests the encoding and not the structure.
        QTest::newRow("bad UTF-8") << QByteArray("{\"root\":\"\xff\xfe\",\"folders\":[]}");
        // The padding is 65 * 1024 * 1024 = 68157440 bytes, above the 67108864 bytes of 64 MiB.
        // The JSON is well formed, so its size is what sets this row apart.
        QTest::newRow("over 64 MiB") << QByteArray("{\"root\":\"x\",\"pad\":\"") + QByteArray(65 * 1024 * 1024, 'a') +
                                            QByteArray("\"}");
    }

    void unreadableJournalIsKeptAside()
    {
        QFETCH(QByteArray, bytes);
        QUuid id;
        {
            // This first run saves the root and yields its id, which the journal's file name is
            // built from.
            LibraryStore store;
            store.addRoot(QUrl::fromLocalFile(show()), true);
            QVERIFY(waitForStoreScans(store));
            id = store.roots().first().id;
        }
        const QString journals = appSupportDirectory() + QStringLiteral("/Held Edits");
        QVERIFY(QDir().mkpath(journals));
        // The file is named after the root's id, so the next store takes it for the journal of
        // this root.
        QFile journal(journals + QLatin1Char('/') + uuidString(id) + QStringLiteral(".json"));
        QVERIFY(journal.open(QIODevice::WriteOnly) && journal.write(bytes) == bytes.size());
        journal.close();
        {
            LibraryStore later;
            later.restoreRoots();
            QVERIFY(waitForStoreScans(later));
            QVERIFY(later.banner() && later.banner()->startsWith(QStringLiteral("Edits kept for a media folder")));
            // An unreadable journal must not block later work: a new edit to the same root still
            // has to reach its sidecar. This also gives the store an occasion to replace the
            // journal, which the count below would reveal.
            const QUuid clip = firstClip(later, QStringLiteral("Act 1"));
            later.updateClipTitle(clip, QStringLiteral("Title"), QStringLiteral("Written"));
            QVERIFY(later.flushNow());
        }
        // The files are compared by content and not by name, so the journal may have been renamed
        // when it was set aside. Exactly one match means that it was neither lost, altered nor
        // copied twice.
        int kept = 0;
        for (const QString &name : QDir(journals).entryList(QDir::Files)) {
            QFile file(journals + QLatin1Char('/') + name);
            kept += file.open(QIODevice::ReadOnly) && file.readAll() == bytes;
        }
        QCOMPARE(kept, 1);
        QCOMPARE(readSidecar(show() + QStringLiteral("/Act 1"))->items[0].title, QStringLiteral("Written"));
    }

    // A playlist that cannot be read shows the scan's own entries, under ids of the scan's making. An
    // edit made meanwhile goes to the disk's entry for the same file once it reads again; until then the
    // save banner stays, whatever other folder is written.
    void editOfAnUnreadablePlaylistReachesItsEntry()
    {
        LibraryStore store;
        store.addRoot(QUrl::fromLocalFile(show()), false);
        QVERIFY(waitForStoreScans(store));
        const QUuid id = store.roots().first().id;
        // The id from the readable sidecar is remembered here, because the edit must end up on the
        // entry with this id.
        const QUuid original = firstClip(store, QStringLiteral("Act 1"));
        const QString sidecar = show() + QStringLiteral("/Act 1/.quillrun.json");
        QFile saved(sidecar);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // The exact bytes are kept so that the very same playlist, ids included, can be put back
        // later.
        const QByteArray bytes = saved.readAll();
        saved.close();

        // A folder in the sidecar's place can neither be read as a playlist nor be overwritten by
        // one.
        QVERIFY(QFile::remove(sidecar) && QDir().mkdir(sidecar));
        store.rescan(id);
        QVERIFY(waitForStoreScans(store));
        QVERIFY(isSaveBanner(store.banner(), QStringLiteral("Show/Act 1")));
        // A successful write elsewhere is the risk tested here: it must neither clear the banner
        // about Act 1 nor add Act 2 to it.
        store.updateClipTitle(firstClip(store, QStringLiteral("Act 2")), QStringLiteral("Title"),
                              QStringLiteral("Elsewhere"));
        QVERIFY(store.flushNow());
        QCOMPARE(readSidecar(show() + QStringLiteral("/Act 2"))->items[0].title, QStringLiteral("Elsewhere"));
        QVERIFY(isSaveBanner(store.banner(), QStringLiteral("Show/Act 1")));
        QVERIFY(!store.banner()->contains(QStringLiteral("Act 2")));
        const QUuid shown = firstClip(store, QStringLiteral("Act 1"));
        // The saved ids cannot be read, so the scan had to make new ones. Without this difference
        // the case would not show that an edit finds its entry by file.
        QVERIFY(shown != original);
        store.updateClipTitle(shown, QStringLiteral("Title"), QStringLiteral("Typed while unreadable"));
        QVERIFY(store.flushNow());

        // The folder has to be gone before a file can be opened for writing at the same path.
        QVERIFY(QDir(sidecar).removeRecursively());
        QFile restored(sidecar);
        QVERIFY(restored.open(QIODevice::WriteOnly) && restored.write(bytes) == bytes.size());
        restored.close();
        store.rescan(id);
        // An empty dirty list shows that the waiting edit has been handed over after the rescan,
        // not just that the scan has ended.
        QTRY_VERIFY_WITH_TIMEOUT(store.dirtyFolders().isEmpty() && store.scansInFlight().isEmpty(), 10000);
        const SidecarFile act1 = *readSidecar(show() + QStringLiteral("/Act 1"));
        // Still two entries: the ones made by the scan were matched to those on disk and not added
        // beside them, which would have given four.
        QCOMPARE(act1.items.size(), 2);
        QCOMPARE(act1.items[0].id, original);
        QCOMPARE(act1.items[0].title, QStringLiteral("Typed while unreadable"));
        QCOMPARE(store.banner(), std::nullopt);
    }

    // Forgetting a root takes the edits that wait for its folder along (undo brings them back): they
    // never reach a folder added at that path later, over what another computer wrote there since.
    void forgottenRootTakesItsHeldEditsAlong()
    {
        // Two rounds run on one store. In the first, forgetting is undone and the edit must still
        // arrive; in the second it stands, and the edit must not reach a folder added later at the
        // same path.
        const QString journals = appSupportDirectory() + QStringLiteral("/Held Edits");
        {
            LibraryStore store;
            UndoManager undo;
            store.setUndoManager(&undo);
            store.addRoot(QUrl::fromLocalFile(show()), true);
            QVERIFY(waitForStoreScans(store));
            const QUuid id = store.roots().first().id;
            const QUuid clip = firstClip(store, QStringLiteral("Act 1"));
            QVERIFY(goAway(store));
            store.updateClipTitle(clip, QStringLiteral("Title"), QStringLiteral("Held, then undone"));
            store.flushDirtyFolders(true);
            QVERIFY(waitForStoreScans(store));
            // The journal has to exist first, or the check that forgetting empties the folder
            // would prove nothing.
            QTRY_VERIFY(!QDir(journals).isEmpty());

            // The single undo below must take back the forgetting and leave the title edit before
            // it in place. The event loop gets a turn between the two.
            QCoreApplication::processEvents();
            store.forgetRoot(id);
            QTRY_VERIFY(QDir(journals).isEmpty());
            QCoreApplication::processEvents();
            undo.undo();
            QCOMPARE(store.roots().size(), 1);
            // Undo has to restore the journal as well as the root, so that the edit would also
            // survive a quit at this point.
            QTRY_VERIFY(!QDir(journals).isEmpty());
            QVERIFY(comeBack(store));
            QCOMPARE(readSidecar(show() + QStringLiteral("/Act 1"))->items[0].title,
                     QStringLiteral("Held, then undone"));

            // The second round uses the same clip id, which is still valid because the undo
            // brought the root back with its entries.
            QVERIFY(goAway(store));
            store.updateClipTitle(clip, QStringLiteral("Title"), QStringLiteral("Forgotten"));
            store.flushDirtyFolders(true);
            QVERIFY(waitForStoreScans(store));
            QCoreApplication::processEvents();
            store.forgetRoot(id);
            // A flush after forgetting, followed by the end of the store, is the last chance for
            // the dropped edit to be journalled again. The empty folder at the end shows that it
            // was not.
            QVERIFY(store.flushNow());
        }
        QVERIFY(otherComputerEdits(m_disk.path(QStringLiteral("Show.away/Act 1")), QStringLiteral("Theirs, newer"),
                                   QString()));
        QVERIFY(m_disk.rename(QStringLiteral("Show.away"), QStringLiteral("Show")));
        LibraryStore later;
        // The forgotten root is added again by hand after the restore, at the same path. This is
        // where an edit left behind could be applied to the wrong playlist.
        later.restoreRoots();
        later.addRoot(QUrl::fromLocalFile(show()), true);
        QVERIFY(waitForStoreScans(later));
        // Forces out whatever might still wait before the title is compared; without it a late
        // write could go unseen.
        QVERIFY(later.flushNow());
        QCOMPARE(readSidecar(show() + QStringLiteral("/Act 1"))->items[0].title, QStringLiteral("Theirs, newer"));
        QVERIFY(QDir(journals).isEmpty());
    }

    // A repeat made while the drive is away, then a quit: written when the drive is back in a later
    // run, next to its source, which keeps its id and its saved pause position.
    void repeatMadeWhileAwayKeepsItsSourceAcrossAQuit()
    {
        // Declared outside the first run, because the id is compared after that store is gone.
        QUuid clip;
        {
            LibraryStore store;
            store.addRoot(QUrl::fromLocalFile(show()), true);
            QVERIFY(waitForStoreScans(store));
            clip = firstClip(store, QStringLiteral("Act 1"));
            store.updateClipPausePosition(clip, 12.5);
            // The pause position has to be on disk before the drive leaves, so that the repeat is
            // the one thing pending.
            QVERIFY(store.flushNow());
            QVERIFY(goAway(store));
            store.repeatCue(clip);
            QVERIFY(store.flushNow());
        }
        QVERIFY(m_disk.rename(QStringLiteral("Show.away"), QStringLiteral("Show")));
        LibraryStore later;
        later.restoreRoots();
        // Act 1 starts with two files, so three entries mean that the repeat has been written.
        QTRY_VERIFY_WITH_TIMEOUT(readSidecar(show() + QStringLiteral("/Act 1")) &&
                                     readSidecar(show() + QStringLiteral("/Act 1"))->items.size() == 3,
                                 10000);
        QVERIFY(waitForStoreScans(later));
        const SidecarFile act1 = *readSidecar(show() + QStringLiteral("/Act 1"));
        // The expected order is the source, its repeat, then b.wav moved down from index 1 to 2.
        // The repeat shares the source's file name and names the source's id as its recordingID.
        QCOMPARE(act1.items[0].id, clip);
        QCOMPARE(act1.items[0].pausePositionSeconds, std::optional<double>(12.5));
        QCOMPARE(act1.items[1].filename, act1.items[0].filename);
        QCOMPARE(act1.items[1].recordingID, std::optional<QUuid>(clip));
        QCOMPARE(act1.items[2].filename, QStringLiteral("b.wav"));
    }

    // The other computer renamed a playlist's folder, or took it off the drive, while an edit of ours
    // waited for the drive: the edit follows its entry to the renamed folder, or waits, journalled and
    // announced, until the folder is back; in the same run or after a quit.
    void editFollowsItsEntryToARenamedFolder_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::addColumn<bool>("folderTakenAway");
        QTest::newRow("renamed") << false << false;
        QTest::newRow("renamed, quit while away") << true << false;
        QTest::newRow("taken off the drive") << false << true;
        QTest::newRow("taken off the drive, quit while away") << true << true;
    }

    void editFollowsItsEntryToARenamedFolder()
    {
        QFETCH(bool, quit);
        QFETCH(bool, folderTakenAway);
        const QString journals = appSupportDirectory() + QStringLiteral("/Held Edits");
        // Held by pointer so that a quit can be played in mid-function: the store is destroyed and
        // a new one takes the same variable.
        auto store = std::make_unique<LibraryStore>();
        store->addRoot(QUrl::fromLocalFile(show()), true);
        QVERIFY(waitForStoreScans(*store));
        const QUuid clip = firstClip(*store, QStringLiteral("Act 1"));
        QVERIFY(goAway(*store));
        store->updateClipTitle(clip, QStringLiteral("Title"), QStringLiteral("Typed while away"));
        store->flushDirtyFolders(true);
        QVERIFY(waitForStoreScans(*store));
        // Quitting happens before the folder is moved, so in those rows the edit has nothing but
        // its journal to carry it to the next run.
        if (quit) {
            QVERIFY(store->flushNow());
            store.reset();
        }
        QVERIFY(m_disk.mkdir(QStringLiteral("Elsewhere")));
        // The change is made while the drive is away, as the other computer would make it.
        // Elsewhere lies outside Show, so a folder moved there is out of the root's reach.
        QVERIFY(folderTakenAway
                    ? m_disk.rename(QStringLiteral("Show.away/Act 1"), QStringLiteral("Elsewhere/Act 1"))
                    : m_disk.rename(QStringLiteral("Show.away/Act 1"), QStringLiteral("Show.away/Act One")));
        QVERIFY(m_disk.rename(QStringLiteral("Show.away"), QStringLiteral("Show")));
        if (quit) {
            store = std::make_unique<LibraryStore>();
            store->restoreRoots();
        }
        // Dirty folders are left out of this condition on purpose of the second half, where the
        // edit has to stay waiting. The store pointer is captured by reference, so the lambda also
        // works on the store created after a quit.
        const auto settled = [&] {
            ioQueue().drain();
            QCoreApplication::processEvents();
            return store->unavailableRoots().isEmpty() && store->scansInFlight().isEmpty() &&
                   store->roots().first().node && !store->isFlushPending();
        };
        if (!folderTakenAway) {
            QVERIFY(QTest::qWaitFor([&] { return settled() && store->dirtyFolders().isEmpty(); }, 15000));
            // The write may still be on its way to the disk when the store has handed it over.
            QTRY_VERIFY_WITH_TIMEOUT(readSidecar(show() + QStringLiteral("/Act One")) &&
                                         readSidecar(show() + QStringLiteral("/Act One"))->items[0].title ==
                                             QStringLiteral("Typed while away"),
                                     15000);
            const SidecarFile renamed = *readSidecar(show() + QStringLiteral("/Act One"));
            // The entry keeps its id under the new folder name, which is how the edit can be seen
            // to have followed the entry and not the path.
            QCOMPARE(renamed.items[0].id, clip);
            QCOMPARE(renamed.items[0].title, QStringLiteral("Typed while away"));
            QCOMPARE(store->clip(clip)->record.title, QStringLiteral("Typed while away"));
            QCOMPARE(store->banner(), std::nullopt);
            QTRY_VERIFY(QDir(journals).isEmpty());
            QVERIFY(m_disk.rename(QStringLiteral("Show/Act One"), QStringLiteral("Show/Act 1")));
            return;
        }

        // Nowhere on the drive: kept, journalled, and the operator is told which playlist waits.
        QVERIFY(QTest::qWaitFor(
            [&] { return settled() && !store->node(uuidString(store->roots().first().id) + QStringLiteral("/Act 1")); },
            15000));
        // A further flush is tried now that the Act 1 node is gone. The edit must stay dirty
        // instead of being dropped for want of a folder.
        store->flushDirtyFolders(true);
        QVERIFY(QTest::qWaitFor(settled, 15000));
        QVERIFY(!store->dirtyFolders().isEmpty());
        QVERIFY(store->banner() && store->banner()->contains(QStringLiteral("“Show/Act 1”")));
        QVERIFY(store->flushNow());
        store.reset();
        // Checked after the store is destroyed: the journal is then all that is left of the edit.
        QVERIFY(!QDir(journals).isEmpty());

        // The folder comes back between two runs, so the last store has to join the journal and
        // the returned playlist from disk alone.
        QVERIFY(m_disk.rename(QStringLiteral("Elsewhere/Act 1"), QStringLiteral("Show/Act 1")));
        LibraryStore later;
        later.restoreRoots();
        QTRY_VERIFY_WITH_TIMEOUT(readSidecar(show() + QStringLiteral("/Act 1")) &&
                                     readSidecar(show() + QStringLiteral("/Act 1"))->items[0].title ==
                                         QStringLiteral("Typed while away"),
                                 15000);
        QVERIFY(waitForStoreScans(later));
        QTRY_VERIFY(QDir(journals).isEmpty());
    }

    // Follows one folder through two failures and a success. The banner must come back after being
    // dismissed, name the failing folder alone while another is written, and vanish once the write
    // succeeds.
    void saveBannerAtEveryFailedWriteAndGoneAfterASuccess()
    {
        LibraryStore store;
        store.addRoot(QUrl::fromLocalFile(show()), false);
        QVERIFY(waitForStoreScans(store));
        const QUuid clip = firstClip(store, QStringLiteral("Act 1"));
        const QString sidecar = show() + QStringLiteral("/Act 1/.quillrun.json");
        QVERIFY(QFile::remove(sidecar));
        QVERIFY(QDir().mkdir(sidecar)); // a folder in the sidecar's place: every write fails
        // The expected message has to be announced before the write that causes it. Each call
        // covers one message, and Qt Test fails the case if it does not come.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^sidecar write failed ")));
        store.updateClipVolume(clip, QStringLiteral("Volume"), 0.5);
        store.flushDirtyFolders(true);
        QTRY_VERIFY(isSaveBanner(store.banner(), QStringLiteral("Show/Act 1")));

        store.setBanner(std::nullopt); // the operator dismissed it
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^sidecar write failed ")));
        // A new value makes the folder dirty again, so that a second write is tried and fails.
        store.updateClipVolume(clip, QStringLiteral("Volume"), 0.25);
        store.flushDirtyFolders(true);
        QTRY_VERIFY(isSaveBanner(store.banner(), QStringLiteral("Show/Act 1")));

        // Another folder written meanwhile: the banner still names the one that fails, and only it.
        const QUuid other = firstClip(store, QStringLiteral("Act 2"));
        store.updateClipVolume(other, QStringLiteral("Volume"), 0.3);
        store.flushDirtyFolders(true);
        QTRY_COMPARE(readSidecar(show() + QStringLiteral("/Act 2"))->items[0].volume, 0.3);
        QVERIFY(waitForStoreScans(store));
        QVERIFY(isSaveBanner(store.banner(), QStringLiteral("Show/Act 1")));
        QVERIFY(!store.banner()->contains(QStringLiteral("Act 2")));

        // With the obstacle gone, the next edit is enough to recover; no rescan is asked for.
        QVERIFY(QDir(sidecar).removeRecursively());
        store.updateClipVolume(clip, QStringLiteral("Volume"), 0.75);
        store.flushDirtyFolders(true);
        QTRY_VERIFY(!store.banner());
        QCOMPARE(readSidecar(show() + QStringLiteral("/Act 1"))->items[0].volume, 0.75);
    }

    // Several stores alive at once stand for several running applications that share one saved
    // list. Each save must merge with the file and not replace it.
    void twoInstancesKeepEachOthersMediaRoots()
    {
        TempMediaTree roots;
        for (const QString &name : {QStringLiteral("R1"), QStringLiteral("R2"), QStringLiteral("R3")})
            QVERIFY(roots.mkdir(name));
        {
            LibraryStore first;
            first.addRoot(roots.url(QStringLiteral("R1")), true);
            QVERIFY(waitForStoreScans(first));
        }
        LibraryStore a;
        LibraryStore b;
        a.restoreRoots();
        b.restoreRoots();
        a.addRoot(roots.url(QStringLiteral("R2")), true);
        b.addRoot(roots.url(QStringLiteral("R3")), true);
        QVERIFY(waitForStoreScans(a) && waitForStoreScans(b));
        // Reads the saved list from disk at each call, so it shows what the instances wrote and
        // not what either holds in memory. Only the last part of each path is kept.
        const auto listed = [] {
            QStringList paths;
            for (const SavedMediaRoot &root : loadMediaRoots().roots)
                paths.append(QFileInfo(root.displayPath).fileName());
            return paths;
        };
        // Both instances started with R1. The result has b's own R1 and R3 first and then R2,
        // which a had added and b did not know.
        QCOMPARE(listed(), (QStringList{"R1", "R3", "R2"}));
        // A root this instance forgets stays forgotten, whatever the other one wrote meanwhile.
        a.forgetRoot(a.roots().first().id);
        // With R1 gone, a's own R2 comes first and b's R3 is kept after it.
        QCOMPARE(listed(), (QStringList{"R2", "R3"}));

        // A root the other instance forgot is not brought back by this one's next save.
        LibraryStore c;
        LibraryStore d;
        c.restoreRoots();
        d.restoreRoots();
        QVERIFY(waitForStoreScans(c) && waitForStoreScans(d));
        d.forgetRoot(d.roots().first().id);
        // At this point c still holds R2 in memory, which makes its next save the critical one.
        QCOMPARE(listed(), (QStringList{"R3"}));
        c.addRoot(roots.url(QStringLiteral("R1")), true);
        QVERIFY(waitForStoreScans(c));
        // From c's R2, R3 and R1 the forgotten R2 is left out, giving R3 and R1.
        QCOMPARE(listed(), (QStringList{"R3", "R1"}));
    }

    // A list cut short (a kill while another instance wrote it) is kept aside at once and the operator
    // is told; starting again and again over it keeps one copy, not one a start.
    void mediaRootListCutShortIsKeptAsideAndSaidSo()
    {
        TempMediaTree roots;
        QVERIFY(roots.mkdir(QStringLiteral("R1")) && roots.mkdir(QStringLiteral("R2")));
        {
            LibraryStore first;
            first.addRoot(roots.url(QStringLiteral("R1")), true);
            first.addRoot(roots.url(QStringLiteral("R2")), true);
            QVERIFY(waitForStoreScans(first));
        }
        QFile list(mediaRootListPath());
        QVERIFY(list.open(QIODevice::ReadOnly));
        // Half of the list is kept, which cuts the JSON in the middle while leaving something
        // worth setting aside.
        const QByteArray cut = list.readAll().left(list.size() / 2);
        list.close();
        const auto copies = [] {
            return QDir(appSupportDirectory())
                .entryList({QStringLiteral("MediaRoots.json.unreadable-*")}, QDir::Files | QDir::Hidden);
        };
        // Each start is killed before the list is written again: it finds the same cut list.
        for (int start = 0; start < 3; ++start) {
            // The cut bytes are written again at each start, so that all three rounds meet the
            // same damaged list whatever the round before did to it.
            QFile again(mediaRootListPath());
            QVERIFY(again.open(QIODevice::WriteOnly | QIODevice::Truncate) && again.write(cut) == cut.size());
            again.close();
            LibraryStore store;
            // One warning is expected in each round, including those where the copy already
            // exists.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("kept a copy")));
            store.restoreRoots();
            QVERIFY(store.banner() &&
                    store.banner()->startsWith(QStringLiteral("The list of media folders could not be read in full")));
            // Checked within the loop: a second start with the same content must reuse the copy
            // and not add another.
            QCOMPARE(copies().size(), 1);
        }
        QFile copy(appSupportDirectory() + QLatin1Char('/') + copies().first());
        QVERIFY(copy.open(QIODevice::ReadOnly));
        // The copy must match the damaged list byte for byte, so that nothing still readable in it
        // is lost.
        QCOMPARE(copy.readAll(), cut);
    }

    // Age decides which temporary file is removed: one two minutes old goes, one made a moment ago
    // stays.
    void leftoverMediaRootListTemporariesGo()
    {
        const QString old = mediaRootListPath() + QStringLiteral(".tmp-0B9C6F0E-1111-4222-8333-444455556666");
        const QString fresh = mediaRootListPath() + QStringLiteral(".tmp-0B9C6F0E-1111-4222-8333-777788889999");
        for (const QString &path : {old, fresh}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QFile stale(old);
        // Qt can set a file time only on an open file, hence the opening before the change.
        QVERIFY(stale.open(QIODevice::ReadWrite));
        QVERIFY(stale.setFileTime(QDateTime::currentDateTime().addSecs(-120), QFileDevice::FileModificationTime));
        stale.close();
        TempMediaTree folder;
        QVERIFY(folder.mkdir(QStringLiteral("R")));
        LibraryStore store;
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral(".*")));
        // No restoreRoots is called here, so adding one saved root has to be enough for the old
        // file to be cleared away.
        store.addRoot(folder.url(QStringLiteral("R")), true);
        QVERIFY(waitForStoreScans(store));
        QVERIFY(!QFile::exists(old));
        QVERIFY(QFile::exists(fresh)); // perhaps another instance's write under way
    }

    void unreadableRootSidecarIsOneUnreadFolder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("named pipe") << QStringLiteral("fifo");
        QTest::newRow("folder") << QStringLiteral("folder");
        QTest::newRow("over 64 MiB") << QStringLiteral("huge");
    }
    // Whatever stands in the place of the root's own sidecar, the root must stay available, its
    // subfolders must still be scanned, and the banner must name the root.
    void unreadableRootSidecarIsOneUnreadFolder()
    {
        QFETCH(QString, kind);
        const QString sidecar = show() + QStringLiteral("/.quillrun.json");
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(sidecar).constData(), 0644), 0);
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(sidecar));
        else {
            QFile huge(sidecar);
            // Resizing sets the length without writing the content, so passing the 64 MiB limit
            // costs little time.
            QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(65 * 1024 * 1024));
        }
        LibraryStore store;
        store.addRoot(QUrl::fromLocalFile(show()), false);
        QVERIFY(waitForStoreScans(store));
        QTest::qWait(2500); // return checks run every second: the root must not flip to unavailable
        QVERIFY(waitForStoreScans(store));
        QVERIFY(store.unavailableRoots().isEmpty());
        QVERIFY(store.roots().first().node.has_value());
        QVERIFY(firstClip(store, QStringLiteral("Act 1")) != QUuid());
        QVERIFY(firstClip(store, QStringLiteral("Act 2")) != QUuid());
        QVERIFY(isSaveBanner(store.banner(), QStringLiteral("“Show")));
        // A failed check returns before this point; init then removes what is left before the next
        // case.
        if (kind == QLatin1String("folder"))
            QDir(sidecar).removeRecursively();
        else
            QFile::remove(sidecar);
    }
};

// Creates a main function with a QCoreApplication, so the cases have an event loop but need no
// display. The moc file is included below because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TravellingDriveTest)
#include "TravellingDriveTest.moc"
