/*
 * Scans temporary folders through a LibraryStore and checks the tree in memory, the sidecars on
 * disk and the number of scans. The store emits scanQueued when it posts a scan and scanInstalled
 * when it accepts a result; the tests count both and wait on the second while the event loop runs.
 * Counts are totals since the Library was built, so a wait for 2 means the first scan and one
 * more. Where timing matters, a job blocked on a semaphore holds up ioQueue, so that edits or
 * requests fall before a scan can finish. The write failure tests stop the watcher, block the
 * sidecar backups, scan, then unblock and scan again.
 */
#include "StoreTestSupport.h"

#include "library/LibraryWatcher.h"
#include "library/ScanWorker.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

// Background scans of real folders through the store: collapsing requests, dropping stale
// results, writing the sidecars that differ, keeping the selection valid, and the mends for
// failed writes and roots that cannot be scanned.
class ScanCoordinationTest : public QObject
{
    Q_OBJECT

    struct Library {
        // Members are destroyed in reverse order: first the spies, then the store they observe,
        // and the folder tree last, so the tree outlives the store that scans and watches it.
        TempMediaTree disk;
        QUuid id = QUuid::createUuid();
        std::unique_ptr<LibraryStore> store = std::make_unique<LibraryStore>();
        std::unique_ptr<QSignalSpy> queued;
        std::unique_ptr<QSignalSpy> installed;

        Library()
        {
            // The spies are attached before a root is installed, so the signals of the very first
            // scan are counted too.
            queued = std::make_unique<QSignalSpy>(store.get(), &LibraryStore::scanQueued);
            installed = std::make_unique<QSignalSpy>(store.get(), &LibraryStore::scanInstalled);
        }
        void install() { store->installRoot(MediaRoot{id, disk.rootUrl(), {}, {}, {}}, std::nullopt, false); }
        bool waitForInstalls(int count, int timeout = 10000)
        {
            // Waiting runs the event loop, which the store needs to receive results. The test is
            // for at least count, so a scan that has already finished satisfies it; tests that
            // need an exact number compare it separately.
            return QTest::qWaitFor([&] { return installed->count() >= count; }, timeout);
        }
        QString path(const QString &rest = {}) const
        {
            // Paths in the store start with the root's id: "Act 1" becomes the id, a slash and
            // "Act 1", while the id alone stands for the root folder itself.
            return rest.isEmpty() ? uuidString(id) : uuidString(id) + QLatin1Char('/') + rest;
        }
        std::optional<LibraryNode> node(const QString &rest = {}) const { return store->node(path(rest)); }
    };

private Q_SLOTS:
    void initTestCase() { prepareStoreTests(); }
    void init() { resetPrivateState(); }

    void firstScanWritesASidecarInEveryFolder()
    {
        Library lib;
        // Created in reverse, so the expected order a, b shows that entries are sorted by name and
        // not by time of creation.
        QVERIFY(lib.disk.addTone(QStringLiteral("Act 1/b.wav"), 0.1));
        QVERIFY(lib.disk.addTone(QStringLiteral("Act 1/a.wav"), 0.1));
        QVERIFY(lib.disk.mkdir(QStringLiteral("Empty")));
        lib.install();
        QVERIFY(lib.waitForInstalls(1));
        QCOMPARE(sidecarFilenames(lib.disk.path(QStringLiteral("Act 1"))), (QStringList{"a.wav", "b.wav"}));
        // A folder without media gets a sidecar as well, one with no items. Its presence is
        // checked before the next line dereferences it.
        QVERIFY(readSidecar(lib.disk.path(QStringLiteral("Empty"))).has_value());
        QVERIFY(readSidecar(lib.disk.path(QStringLiteral("Empty")))->items.isEmpty());
        QVERIFY(readSidecar(lib.disk.root()).has_value());
        QCOMPARE(lib.node(QStringLiteral("Act 1"))->clips.size(), 2);
        QVERIFY(!lib.store->banner());
        QVERIFY(lib.store->scansInFlight().isEmpty());
    }

    void unchangedSidecarIsNotRewritten()
    {
        Library lib;
        QVERIFY(lib.disk.addTone(QStringLiteral("Act 1/a.wav"), 0.1));
        lib.install();
        QVERIFY(lib.waitForInstalls(1));
        const QString sidecar = lib.disk.path(QStringLiteral("Act 1/.quillrun.json"));
        struct stat before {
        };
        QCOMPARE(::stat(QFile::encodeName(sidecar).constData(), &before), 0);

        lib.store->rescan(lib.id);
        QVERIFY(lib.waitForInstalls(2));
        struct stat after {
        };
        QCOMPARE(::stat(QFile::encodeName(sidecar).constData(), &after), 0);
        // Replacing the file would give it a new inode, so an equal number shows that the second
        // scan left the sidecar in place.
        QCOMPARE(after.st_ino, before.st_ino);

        // The counterpart: a new file makes the merged sidecar differ from the one on disk, and
        // now the scan does write it.
        QVERIFY(lib.disk.addTone(QStringLiteral("Act 1/c.wav"), 0.1));
        lib.store->rescan(lib.id);
        QVERIFY(lib.waitForInstalls(3));
        QCOMPARE(sidecarFilenames(lib.disk.path(QStringLiteral("Act 1"))), (QStringList{"a.wav", "c.wav"}));
    }

    void invalidSidecarIsReplacedByTheMergedOne()
    {
        Library lib;
        QVERIFY(lib.disk.addTone(QStringLiteral("a.wav"), 0.1));
        // A sidecar that does not parse must not stop the scan. The entries are built from the
        // folder's files, and the result replaces the broken file.
        QVERIFY(lib.disk.addFile(QStringLiteral(".quillrun.json"), "{ not json"));
        lib.install();
        QVERIFY(lib.waitForInstalls(1));
        QCOMPARE(sidecarFilenames(lib.disk.root()), QStringList{"a.wav"});
    }

    void requestsDuringAScanCollapseIntoOne()
    {
        Library lib;
        QVERIFY(lib.disk.addTone(QStringLiteral("a.wav"), 0.1));
        // The job holds a reference of its own, so the semaphore exists for as long as the job may
        // use it.
        auto release = std::make_shared<QSemaphore>(0);
        // Occupies the I/O queue until release is called, so the scan posted by install stays in
        // flight while the requests below arrive.
        ioQueue().post([release] { release->acquire(); });
        lib.install();
        lib.store->rescan(lib.id);
        lib.store->rescan(lib.id);
        lib.store->rescan(lib.id);
        // Install queued one scan. The three rescans only left the root marked in scanAgain, so
        // the count is 1 and not 4.
        QCOMPARE(lib.queued->count(), 1);
        QVERIFY(lib.store->scanAgain().contains(lib.id));
        release->release();
        QVERIFY(lib.waitForInstalls(2));
        QTest::qWait(1200); // nothing more: our own sidecar writes do not wake the watcher either
        // Three requests became a single follow-up: the first scan plus one makes 2, and the mark
        // is cleared once that scan is under way.
        QCOMPARE(lib.queued->count(), 2);
        QCOMPARE(lib.installed->count(), 2);
        QVERIFY(lib.store->scanAgain().isEmpty());
    }

    void editDuringAScanDropsTheResultAndScansAgain()
    {
        Library lib;
        QVERIFY(lib.disk.addTone(QStringLiteral("a.wav"), 0.1));
        lib.install();
        QVERIFY(lib.waitForInstalls(1));

        auto release = std::make_shared<QSemaphore>(0);
        ioQueue().post([release] { release->acquire(); });
        // This scan is queued before the edit below and held back by the semaphore, so the commit
        // falls within its run.
        lib.store->rescan(lib.id);
        LibraryNode edited = *lib.node();
        edited.sidecar.items[0].title = QStringLiteral("Edited while scanning");
        // The title is kept both in the sidecar item and in the clip's record. Both are set, since
        // commitSidecarEdit is handed the node as it stands.
        edited.clips[0].record.title = edited.sidecar.items[0].title;
        // From here on the scan in flight is out of date. Installing its result would put back the
        // tree from before the edit.
        lib.store->commitSidecarEdit(edited);
        release->release();

        // The three are the first scan, the one overtaken by the edit, and the one queued in its
        // place after its result was dropped.
        QTRY_COMPARE_WITH_TIMEOUT(lib.queued->count(), 3, 5000);
        QVERIFY(lib.waitForInstalls(2));
        QCOMPARE(lib.installed->count(), 2); // the stale result was never installed
        QCOMPARE(lib.node()->clips[0].record.title, std::optional<QString>("Edited while scanning"));
        // The edit must have reached the disk as well, or the replacing scan could have read the
        // old title from there.
        QCOMPARE(readSidecar(lib.disk.root())->items[0].title, std::optional<QString>("Edited while scanning"));
    }

    void editThenRescanWritesTheEditBeforeTheScanReadsIt()
    {
        Library lib;
        QVERIFY(lib.disk.addTone(QStringLiteral("a.wav"), 0.1));
        lib.install();
        QVERIFY(lib.waitForInstalls(1));
        LibraryNode edited = *lib.node();
        edited.sidecar.items[0].notes = QStringLiteral("cue at the bell");
        edited.clips[0].record.notes = edited.sidecar.items[0].notes;
        lib.store->commitSidecarEdit(edited);
        QTest::qWait(100);
        lib.store->rescan(lib.id);
        // Checked straight after the call, before the event loop runs again: rescan itself writes
        // the pending edit. Were that left to the timer, the scan could read the sidecar without
        // the notes and bring the old state back.
        QVERIFY(!lib.store->isFlushPending());
        QVERIFY(lib.waitForInstalls(2));
        QCOMPARE(lib.node()->clips[0].record.notes, QStringLiteral("cue at the bell"));
    }

    void resultOfAForgottenRootChangesNothing()
    {
        Library lib;
        QVERIFY(lib.disk.addTone(QStringLiteral("a.wav"), 0.1));
        auto release = std::make_shared<QSemaphore>(0);
        ioQueue().post([release] { release->acquire(); });
        lib.install();
        // Created after install, so the count below covers only what happens from forgetRoot
        // onwards.
        QSignalSpy roots(lib.store.get(), &LibraryStore::rootsChanged);
        lib.store->forgetRoot(lib.id);
        release->release();
        // Draining lets the held scan run to its end, and the short wait gives its result time to
        // arrive through the event loop, where the store has to discard it.
        QVERIFY(ioQueue().drain(5000));
        QTest::qWait(100);
        QCOMPARE(lib.installed->count(), 0);
        // The single change is the forgetting itself; a late result that was still installed would
        // add another.
        QCOMPARE(roots.count(), 1);
        QVERIFY(lib.store->roots().isEmpty());
        QVERIFY(lib.store->scansInFlight().isEmpty());
    }

    void selectionMovesToTheFirstFolderWithClips()
    {
        Library lib;
        // Comes before "B Songs" by name but holds no clips, so picking simply the first folder
        // would fail here.
        QVERIFY(lib.disk.mkdir(QStringLiteral("A Empty")));
        QVERIFY(lib.disk.addTone(QStringLiteral("B Songs/one.wav"), 0.1));
        lib.install();
        QVERIFY(lib.waitForInstalls(1));
        QCOMPARE(lib.store->selectedFolderRelPath(), std::optional<QString>(lib.path(QStringLiteral("B Songs"))));
        QCOMPARE(lib.store->selectedClipID(),
                 std::optional<QUuid>(lib.node(QStringLiteral("B Songs"))->clips[0].record.id));

        // The root folder itself selected, and a clip id that no folder holds.
        lib.store->setSelectedFolderRelPath(lib.path());
        // Both halves of the selection need mending: the root folder has no clips of its own, and
        // the id is unknown.
        lib.store->setSelectedClipID(QUuid::createUuid());
        lib.store->rescan(lib.id);
        QVERIFY(lib.waitForInstalls(2));
        QCOMPARE(lib.store->selectedFolderRelPath(), std::optional<QString>(lib.path(QStringLiteral("B Songs"))));
        QCOMPARE(lib.store->selectedClipID(),
                 std::optional<QUuid>(lib.node(QStringLiteral("B Songs"))->clips[0].record.id));

        // A selection elsewhere is left alone.
        lib.store->setSelectedFolderRelPath(lib.path(QStringLiteral("A Empty")));
        // The id still belongs to a clip in "B Songs" while "A Empty" is selected. Folder and clip
        // both exist, so the scan leaves them alone although they do not go together.
        const QUuid kept = *lib.store->selectedClipID();
        lib.store->rescan(lib.id);
        QVERIFY(lib.waitForInstalls(3));
        QCOMPARE(lib.store->selectedFolderRelPath(), std::optional<QString>(lib.path(QStringLiteral("A Empty"))));
        QCOMPARE(lib.store->selectedClipID(), std::optional<QUuid>(kept));
    }

    void promptsOfOtherRootsKeepTheirPlaces()
    {
        Library lib;
        QVERIFY(lib.disk.addTone(QStringLiteral("Src/take.wav"), 0.2));
        QVERIFY(lib.disk.mkdir(QStringLiteral("X")));
        QVERIFY(lib.disk.mkdir(QStringLiteral("Y")));
        lib.install();
        QVERIFY(lib.waitForInstalls(1));
        // The file turns up in two other folders: the operator has to choose.
        QVERIFY(
            QFile::copy(lib.disk.path(QStringLiteral("Src/take.wav")), lib.disk.path(QStringLiteral("X/take.wav"))));
        QVERIFY(
            QFile::copy(lib.disk.path(QStringLiteral("Src/take.wav")), lib.disk.path(QStringLiteral("Y/take.wav"))));
        // With the source gone and two equal copies elsewhere, neither copy is the obvious new
        // place, so the scan has to ask instead of moving the entry.
        QVERIFY(lib.disk.remove(QStringLiteral("Src/take.wav")));

        // Stands for a root other than the one scanned; the scan must not touch the prompts whose
        // path starts with this id.
        const QString other = uuidString(QUuid::createUuid());
        const RelinkPrompt first{ClipRecord::newRecord("o1.wav"), other, {}};
        const RelinkPrompt mine{ClipRecord::newRecord("old.wav"), lib.path(QStringLiteral("Src")), {}};
        const RelinkPrompt second{ClipRecord::newRecord("o2.wav"), other + QStringLiteral("/Sub"), {}};
        // The prompt of the scanned root is placed between the two foreign ones, so that a change
        // in their relative order would show.
        lib.store->setPendingRelinks({first, mine, second});
        lib.store->rescan(lib.id);
        QVERIFY(lib.waitForInstalls(2));
        const QList<RelinkPrompt> prompts = lib.store->pendingRelinks();
        // The scan replaces its own root's prompts: old.wav goes, the foreign ones stay in order,
        // and the new prompt for take.wav is appended. So first, mine, second becomes first,
        // second, take.wav.
        QCOMPARE(prompts.size(), 3);
        QCOMPARE(prompts[0], first);
        QCOMPARE(prompts[1], second);
        QCOMPARE(prompts[2].clip.filename, QStringLiteral("take.wav"));
        QCOMPARE(prompts[2].sourceRelPath, lib.path(QStringLiteral("Src")));
        // One candidate for each copy, in X and in Y.
        QCOMPARE(prompts[2].candidates.size(), 2);
    }

    void failedWriteStopsTheScanAndTheNextScanRetries()
    {
        Library lib;
        for (const QString &folder : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")})
            QVERIFY(lib.disk.addTone(folder + QStringLiteral("/one.wav"), 0.1));
        lib.install();
        QVERIFY(lib.waitForInstalls(1));
        lib.store->watcher(lib.id)->stop(); // only the store's own requests from here on

        // A second file in each folder makes three sidecars due for writing, so there is something
        // left to skip once the first write fails.
        for (const QString &folder : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")})
            QVERIFY(lib.disk.addTone(folder + QStringLiteral("/two.wav"), 0.1));
        QVERIFY(blockSidecarBackups()); // A's write fails, as the first
        lib.store->rescan(lib.id);
        QVERIFY(lib.waitForInstalls(2));

        QVERIFY(isSaveBanner(lib.store->banner(), QStringLiteral("/A")));
        // B and C come after A in the write order. Their sidecars still list just one.wav, which
        // shows that the scan stopped writing at the first failure.
        QCOMPARE(sidecarFilenames(lib.disk.path(QStringLiteral("B"))), QStringList{"one.wav"});
        QCOMPARE(sidecarFilenames(lib.disk.path(QStringLiteral("C"))), QStringList{"one.wav"});
        QCOMPARE(lib.node(QStringLiteral("B"))->clips.size(), 2); // installed as merged
        // Not dirty: a flush would write this scan's view over whatever is on disk by then.
        QVERIFY(lib.store->dirtyFolders().isEmpty());
        QTest::qWait(1000);
        // The two are the first scan and the explicit rescan. If a failed write queued a scan, a
        // folder that cannot be written would be scanned over and over.
        QCOMPARE(lib.queued->count(), 2); // no endless rescans of a failing root

        QVERIFY(unblockSidecarBackups());
        // No record of the failed writes is needed: the scan compares the merged entries with what
        // is on disk and finds the three sidecars still out of date.
        lib.store->rescan(lib.id);
        QVERIFY(lib.waitForInstalls(3));
        QCOMPARE(sidecarFilenames(lib.disk.path(QStringLiteral("B"))), (QStringList{"one.wav", "two.wav"}));
        QCOMPARE(sidecarFilenames(lib.disk.path(QStringLiteral("A"))), (QStringList{"one.wav", "two.wav"}));
    }

    void movedEntryIsNeverOnNeitherDisk()
    {
        Library lib;
        QVERIFY(lib.disk.addTone(QStringLiteral("From/take.wav"), 0.2));
        QVERIFY(lib.disk.addTone(QStringLiteral("From/stays.wav"), 0.1));
        QVERIFY(lib.disk.addTone(QStringLiteral("To/other.wav"), 0.1));
        lib.install();
        QVERIFY(lib.waitForInstalls(1));
        lib.store->watcher(lib.id)->stop();
        // Entries are sorted by name, so stays.wav is at 0 and take.wav at 1. The id is kept in
        // order to follow the entry to its new folder.
        const QUuid takeID = lib.node(QStringLiteral("From"))->sidecar.items[1].id;
        QCOMPARE(lib.node(QStringLiteral("From"))->sidecar.items[1].filename, QStringLiteral("take.wav"));

        // The file moves to the other folder, whose sidecar cannot be written.
        QVERIFY(lib.disk.rename(QStringLiteral("From/take.wav"), QStringLiteral("To/take.wav")));
        QVERIFY(blockSidecarBackups()); // every changed sidecar fails, the receiving one first
        lib.store->rescan(lib.id);
        QVERIFY(lib.waitForInstalls(2));

        // The receiving folder is written first; its failure leaves the losing folder untouched.
        QVERIFY(sidecarFilenames(lib.disk.path(QStringLiteral("From"))).contains(QStringLiteral("take.wav")));
        QVERIFY(lib.store->dirtyFolders().isEmpty());

        // The next scan finds the entry on From's disk and moves it again, receiving folder first.
        QVERIFY(unblockSidecarBackups());
        lib.store->rescan(lib.id);
        QVERIFY(lib.waitForInstalls(3));
        QVERIFY(!sidecarFilenames(lib.disk.path(QStringLiteral("From"))).contains(QStringLiteral("take.wav")));
        const auto to = readSidecar(lib.disk.path(QStringLiteral("To")));
        QVERIFY(to);
        // Matched by id, because a newly made entry for the same file would have the right name
        // but not the settings of the old one.
        QVERIFY(
            std::any_of(to->items.begin(), to->items.end(), [&](const ClipRecord &item) { return item.id == takeID; }));
    }

    void writeOrderPutsReceivingFoldersFirst()
    {
        const LibraryNode root = makeFolder(QUrl(), QString(), {"r.wav"});
        LibraryNode from = makeFolder(QUrl(), QStringLiteral("From"), {"a.wav"});
        LibraryNode to = makeFolder(QUrl(), QStringLiteral("To"), {"b.wav"});
        LibraryNode same = makeFolder(QUrl(), QStringLiteral("Same"), {"c.wav"});
        // The root and Same are on disk exactly as in memory, so they gain nothing and serve as
        // neutral folders.
        QHash<QString, SidecarFile> onDisk{{QString(), root.sidecar}, {QStringLiteral("Same"), same.sidecar}};
        SidecarFile fromOnDisk = from.sidecar;
        // Only the disk copy of From still lists moved.wav; the node in memory has already lost
        // it.
        fromOnDisk.items.append(ClipRecord::newRecord(QStringLiteral("moved.wav")));
        onDisk.insert(QStringLiteral("From"), fromOnDisk);
        onDisk.insert(QStringLiteral("To"), to.sidecar);
        // The same record is appended, id included, which marks it as an entry that moved and not
        // as a new one.
        to.sidecar.items.append(fromOnDisk.items.last()); // the entry moved from From to To
        const QList<LibraryNode> flat{root, from, to, same};
        const QSet<QString> all{QString(), QStringLiteral("From"), QStringLiteral("To"), QStringLiteral("Same")};
        // To gains an entry that its sidecar on disk lacks, so it goes first. The other three gain
        // none and follow in the order of flat: the root, From, Same.
        QCOMPARE(sidecarWriteOrder(flat, all, onDisk), (QStringList{"To", "", "From", "Same"}));
        // A folder without a sidecar on disk gains all of its entries.
        onDisk.remove(QStringLiteral("Same"));
        // Without a sidecar on disk, c.wav counts as gained, so Same now precedes From although
        // flat lists it later. Only the folders named in the set are returned.
        QCOMPARE(sidecarWriteOrder(flat, {QStringLiteral("From"), QStringLiteral("Same")}, onDisk),
                 (QStringList{"Same", "From"}));
    }

    void unavailableRootIsNeverScanned()
    {
        LibraryStore store;
        QSignalSpy queued(&store, &LibraryStore::scanQueued);
        const QUuid id = QUuid::createUuid();
        // The last field holds the reason why the root is unavailable. Its presence is what makes
        // rescan pass the root over.
        store.setRoots({MediaRoot{id,
                                  QUrl::fromLocalFile(QStringLiteral("/nowhere/Show")),
                                  {},
                                  {},
                                  QStringLiteral("Folder unavailable. Add it again to restore access.")}});
        store.rescan(id);
        // An id that belongs to no root is ignored in the same way, without a signal.
        store.rescan(QUuid::createUuid());
        QCOMPARE(queued.count(), 0);
        QVERIFY(store.scansInFlight().isEmpty());
    }

    void rootWhoseFolderVanishedIsNotRescannedInALoopAndKeepsItsTree()
    {
        Library lib;
        QVERIFY(lib.disk.addTone(QStringLiteral("a.wav"), 0.1));
        lib.install();
        QVERIFY(lib.waitForInstalls(1));
        QVERIFY(QDir(lib.disk.root()).removeRecursively());
        QTRY_VERIFY_WITH_TIMEOUT(lib.store->unavailableRoots().contains(lib.id), 5000); // the watcher saw it go
        QTest::qWait(1500);
        // The watcher may cause some scans while the folder disappears, so their number is not
        // fixed. It is sampled once things have calmed down, and a further second must add none.
        const int settled = lib.queued->count();
        QTest::qWait(1000);
        QCOMPARE(lib.queued->count(), settled);
        QCOMPARE(lib.node()->clips.size(), 1); // what was last read stays shown
        QVERIFY(lib.store->unavailableRoots().contains(lib.id));
        QVERIFY(lib.store->banner().has_value());
    }
};

QTEST_GUILESS_MAIN(ScanCoordinationTest)
#include "ScanCoordinationTest.moc"
