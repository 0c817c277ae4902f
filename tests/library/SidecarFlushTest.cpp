/*
 * Drives a LibraryStore over temporary folders and checks when a committed edit reaches a folder's
 * .quillrun.json, and what the store reports meanwhile. A store case takes a changed copy of a
 * folder node, commits it, then lets the debounce run or forces the flush, and reads the result
 * back from disk. Writes are also watched from outside through inotify, so a second write of the
 * same content would be noticed. The cases on pauses and on moved entries leave the store out and
 * hand their own FolderWrite lists to writeDirtySidecars. Between cases the file queue is drained
 * and the settings are cleared.
 */
#include "StoreTestSupport.h"

#include "library/SidecarFlush.h"
#include "model/SidecarWriter.h"
#include "platform/InotifyWatcher.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <sys/inotify.h>

#include <thread>

// Committed edits, the debounced flush, its pacing, failed writes and the flush at quit, against
// real folders. Trees are installed by hand so that no scan runs.
class SidecarFlushTest : public QObject
{
    Q_OBJECT

    struct Library {
        // Declared before the store, so it is destroyed after it: the store never outlives the
        // tree object its root was built from.
        TempMediaTree disk;
        QUuid id = QUuid::createUuid();
        LibraryStore store;

        // Makes a real directory for each name, but the clip in it ("Songs.wav" in "Songs") exists
        // only in the node. No sidecar is on disk until a flush writes one.
        explicit Library(const QStringList &folders = {QStringLiteral("Songs")})
        {
            QList<LibraryNode> children;
            for (const QString &folder : folders) {
                disk.mkdir(folder);
                children.append(makeFolder(disk.url(folder), path(folder), {folder + QStringLiteral(".wav")}));
            }
            const LibraryNode tree = makeFolder(disk.rootUrl(), path(), {}, children);
            store.setRoots({MediaRoot{id, disk.rootUrl(), tree, std::nullopt, std::nullopt}});
        }
        // Paths in the store start with the root's id: the id alone is the root folder, and the
        // id, a slash and "Songs" is the folder below it.
        QString path(const QString &rest = {}) const
        {
            return rest.isEmpty() ? uuidString(id) : uuidString(id) + QLatin1Char('/') + rest;
        }
        // The folder's node with its first clip's volume changed.
        LibraryNode edited(const QString &folder, double volume) const
        {
            // A copy, so the store sees nothing until it is committed. The folder must be in the
            // installed tree and have a clip, as neither is checked here. The volume is held in
            // both the sidecar item and the resolved clip, and the two must stay equal.
            LibraryNode node = *store.node(path(folder));
            node.sidecar.items[0].volume = volume;
            node.clips[0].record.volume = volume;
            return node;
        }
    };

    // Counts the sidecars renamed into place in one folder.
    struct WriteCounter {
        int writes = 0;
        QList<qint64> times;
        QElapsedTimer clock;
        // Declared after the counters and the clock, so it is destroyed before them, and its
        // callback writes to them through this.
        InotifyWatcher watcher;
        explicit WriteCounter(const QString &folder)
            : watcher(folder, 1, [this](const QList<FsEvent> &batch) {
                  for (const FsEvent &event : batch) {
                      // Only a rename onto the final name counts. Creating or filling some other
                      // file in the folder, such as a temporary one, does not.
                      if (event.name == QStringLiteral(".quillrun.json") && (event.mask & IN_MOVED_TO)) {
                          ++writes;
                          times.append(clock.elapsed());
                      }
                  }
              })
        {
            // The clock has to run before the watcher does, because the callback reads elapsed(),
            // which is undefined on a timer that was never started.
            clock.start();
            watcher.start();
        }
    };

private Q_SLOTS:
    void initTestCase() { prepareStoreTests(); }
    void init() { resetPrivateState(); }

    void burstOfEditsIsOneWriteAfterTheDebounce()
    {
        Library lib;
        WriteCounter counter(lib.disk.path(QStringLiteral("Songs")));
        QSignalSpy tasks(&lib.store, &LibraryStore::flushTaskChanged);
        const qint64 before = lib.store.revisions().value(lib.id);
        // Volumes run from 1/20 = 0.05 to 10/20 = 0.5, so finding 0.5 on disk shows that the last
        // edit of the burst was the one written.
        for (int i = 1; i <= 10; ++i) {
            lib.store.commitSidecarEdit(lib.edited(QStringLiteral("Songs"), i / 20.0));
            QTest::qWait(30);
        }
        // Read after the final 30 ms wait, so the delay checked below is at least 30 ms shorter
        // than the true gap since the last commit. A write 500 ms after that commit gives 470 at
        // most, which the lower bound of 450 lets through.
        const qint64 lastEdit = counter.clock.elapsed();
        QCOMPARE(lib.store.revisions().value(lib.id), before + 10);
        // Revisions count each commit, while the dirty folders are a set: ten edits of one folder
        // leave one entry.
        QCOMPARE(lib.store.dirtyFolders(), QSet<QString>{lib.path(QStringLiteral("Songs"))});
        QCOMPARE(lib.store.node(lib.path(QStringLiteral("Songs")))->sidecar.items[0].volume, 0.5);
        QCOMPARE(tasks.count(), 10);
        QVERIFY(lib.store.isFlushPending());

        QTRY_COMPARE_WITH_TIMEOUT(counter.writes, 1, 3000);
        // Stays on past the first write, so that a second one from an earlier edit's timer would
        // be counted.
        QTest::qWait(300);
        QCOMPARE(counter.writes, 1);
        const qint64 delay = counter.times.first() - lastEdit;
        QVERIFY2(delay >= 450 && delay < 1500, qPrintable(QString::number(delay)));
        QVERIFY(lib.store.dirtyFolders().isEmpty());
        QCOMPARE(readSidecar(lib.disk.path(QStringLiteral("Songs")))->items[0].volume, 0.5);
    }

    void editOutsideEveryRootChangesNothing()
    {
        Library lib;
        QSignalSpy roots(&lib.store, &LibraryStore::rootsChanged);
        // The URL is that of a folder in the library, but the path starts with an id no root has.
        // The edit must be dropped on the strength of the path, even though the URL would match.
        LibraryNode stray = makeFolder(lib.disk.url(QStringLiteral("Songs")),
                                       uuidString(QUuid::createUuid()) + QStringLiteral("/Songs"), {"x.wav"});
        lib.store.commitSidecarEdit(stray);
        QCOMPARE(roots.count(), 0);
        QVERIFY(lib.store.revisions().isEmpty());
        QVERIFY(lib.store.dirtyFolders().isEmpty());
        QVERIFY(!lib.store.isFlushPending());
    }

    void editOfFolderMissingFromTheTreeIsSkippedByTheWriter()
    {
        Library lib;
        // The root is known, but the folder is neither in the tree nor on disk. The commit still
        // raises the revision and marks it dirty; the flush then has to clear that mark without
        // creating the folder or showing a banner.
        const LibraryNode ghost = makeFolder(lib.disk.url(QStringLiteral("Gone")), lib.path(QStringLiteral("Gone")));
        lib.store.commitSidecarEdit(ghost);
        QCOMPARE(lib.store.revisions().value(lib.id), 1);
        QVERIFY(lib.store.dirtyFolders().contains(lib.path(QStringLiteral("Gone"))));
        QVERIFY(lib.store.flushNow());
        QVERIFY(!lib.disk.exists(QStringLiteral("Gone")));
        QVERIFY(lib.store.dirtyFolders().isEmpty());
        QVERIFY(!lib.store.banner());
    }

    void unforcedWritesPauseAfterEverySecond_data()
    {
        QTest::addColumn<int>("folders");
        QTest::addColumn<bool>("force");
        // How many sidecars were on disk at each pause, in order.
        QTest::addColumn<QList<int>>("pausesAfter");
        QTest::newRow("five") << 5 << false << QList<int>{2, 4};
        // The pause follows every second write even when nothing is left to write, hence the 4
        // here. A single folder never reaches a pause.
        QTest::newRow("four") << 4 << false << QList<int>{2, 4};
        QTest::newRow("one") << 1 << false << QList<int>{};
        QTest::newRow("five forced") << 5 << true << QList<int>{};
    }
    void unforcedWritesPauseAfterEverySecond()
    {
        QFETCH(int, folders);
        QFETCH(bool, force);
        QFETCH(QList<int>, pausesAfter);
        TempMediaTree disk;
        QList<FolderWrite> writes;
        for (int i = 0; i < folders; ++i) {
            const QString name = QStringLiteral("F%1").arg(i);
            disk.mkdir(name);
            const LibraryNode folder = makeFolder(disk.url(name), name, {"a.wav"});
            writes.append(FolderWrite{name, folder.url, QUuid(), wholeSidecarChanges(folder.sidecar), folder.sidecar});
        }
        // Looks at the disk instead of a counter, so a pause made before its second file was in
        // place would record 1, not 2.
        const auto written = [&] {
            int n = 0;
            for (int i = 0; i < folders; ++i)
                n += disk.exists(QStringLiteral("F%1/.quillrun.json").arg(i));
            return n;
        };
        QList<int> pauses;
        // The pause is a callback that only notes the count, so no time is spent waiting, and the
        // pauses can be compared as a list.
        const SidecarFlushOutcome outcome = writeDirtySidecars(writes, {}, force, [&] { pauses.append(written()); });
        QCOMPARE(pauses, pausesAfter);
        QCOMPARE(written(), folders);
        QCOMPARE(outcome.written.size(), folders);
        QVERIFY(outcome.failed.isEmpty());
    }

    void flushNowWritesEverythingBeforeReturning()
    {
        const QStringList folders{"A", "B", "C", "D", "E"};
        // Five folders would pause twice in an unforced flush. The sidecars are read straight
        // after flushNow, with no event loop run in between, so they must be complete when it
        // returns.
        Library lib(folders);
        for (const QString &folder : folders)
            lib.store.commitSidecarEdit(lib.edited(folder, 0.5));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(lib.store.flushNow());
        QVERIFY2(clock.elapsed() < 1000, "a forced flush never pauses");
        QVERIFY(!lib.store.isFlushPending());
        for (const QString &folder : folders)
            QCOMPARE(readSidecar(lib.disk.path(folder))->items[0].volume, 0.5);
    }

    void failedWriteShowsBannerAndStaysDirtyUntilTheNextFlush()
    {
        Library lib({QStringLiteral("Songs"), QStringLiteral("Other")});
        // A folder in the sidecar's place makes its write fail, as a read-only disk would.
        QVERIFY(lib.disk.mkdir(QStringLiteral("Songs/.quillrun.json")));
        // Expects the log line as well as hiding it: Qt Test fails the case if no such message
        // comes.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^sidecar write failed ")));
        lib.store.commitSidecarEdit(lib.edited(QStringLiteral("Songs"), 0.25));
        // True although the only write failed, so the result does not tell whether everything was
        // saved. The banner and the dirty folders do.
        QVERIFY(lib.store.flushNow());
        QTRY_VERIFY(isSaveBanner(lib.store.banner(), QStringLiteral("/Songs")));
        QVERIFY(!lib.store.banner()->contains(QStringLiteral("Other")));
        QCOMPARE(lib.store.dirtyFolders(), QSet<QString>{lib.path(QStringLiteral("Songs"))});
        QVERIFY(!lib.store.isFlushPending()); // no retry timer of its own

        // The next edit anywhere flushes the failed folder too.
        QVERIFY(QDir(lib.disk.path(QStringLiteral("Songs/.quillrun.json"))).removeRecursively());
        lib.store.commitSidecarEdit(lib.edited(QStringLiteral("Other"), 0.75));
        QTRY_VERIFY_WITH_TIMEOUT(readSidecar(lib.disk.path(QStringLiteral("Songs"))).has_value(), 3000);
        // 0.25 is the edit whose write failed earlier. Only Other was edited since, so the value
        // was kept in the store.
        QCOMPARE(readSidecar(lib.disk.path(QStringLiteral("Songs")))->items[0].volume, 0.25);
        QTRY_VERIFY(readSidecar(lib.disk.path(QStringLiteral("Other"))).has_value());
        QVERIFY(lib.store.dirtyFolders().isEmpty());
    }

    // An entry moved from one playlist to another (a relink move) whose gaining playlist is not
    // written: the playlist it leaves is not written either, so on disk the entry stays in the one it
    // left, never in neither. Both wait, dirty, for the next flush.
    void moveNotWrittenToItsGainingPlaylistLeavesTheLosingOneAsItWas_data()
    {
        QTest::addColumn<bool>("gainingRootAway");
        QTest::newRow("gaining write fails") << false;
        QTest::newRow("gaining folder's root away") << true;
    }

    void moveNotWrittenToItsGainingPlaylistLeavesTheLosingOneAsItWas()
    {
        QFETCH(bool, gainingRootAway);
        TempMediaTree disk;
        QVERIFY(disk.mkdir(QStringLiteral("Songs")) && disk.mkdir(QStringLiteral("Other")));
        const LibraryNode songs =
            makeFolder(disk.url(QStringLiteral("Songs")), QStringLiteral("Songs"), {"A.wav", "B.wav"});
        const LibraryNode other = makeFolder(disk.url(QStringLiteral("Other")), QStringLiteral("Other"), {"C.wav"});
        // Songs gets a sidecar on disk first, so there are bytes to compare at the end.
        writeSidecarFile(songs.sidecar, songs.url);
        const QByteArray songsBefore = disk.read(QStringLiteral("Songs/.quillrun.json"));
        SidecarFile songsAfter = songs.sidecar;
        songsAfter.items.removeFirst();
        songsAfter.renumberItemSlots();
        SidecarFile otherAfter = other.sidecar;
        // The same record, id included, leaves Songs and joins Other. Slots are renumbered after
        // each change to a list.
        otherAfter.items.append(songs.sidecar.items.first());
        otherAfter.renumberItemSlots();

        const QUuid otherRoot = QUuid::createUuid();
        QHash<QUuid, RootCheck> roots;
        if (gainingRootAway) {
            // The root's path is a directory that was never made, so the root counts as away and
            // no write to Other is tried.
            roots.insert(otherRoot,
                         RootCheck{disk.path(QStringLiteral("Unplugged")), std::nullopt, {}, otherRoot, true});
        } else {
            QVERIFY(disk.mkdir(QStringLiteral("Other/.quillrun.json"))); // its write fails, as a read-only disk's would
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^sidecar write failed ")));
        }
        // The gaining folder comes first in the list, and only its root can have an entry in
        // roots.
        const QList<FolderWrite> writes{FolderWrite{QStringLiteral("Other"), other.url, otherRoot,
                                                    sidecarChanges(other.sidecar, otherAfter), other.sidecar},
                                        FolderWrite{QStringLiteral("Songs"), songs.url, QUuid::createUuid(),
                                                    sidecarChanges(songs.sidecar, songsAfter), songs.sidecar}};
        const SidecarFlushOutcome outcome = writeDirtySidecars(writes, roots, true, [] {});
        QVERIFY(outcome.written.isEmpty());
        QCOMPARE(outcome.failed.contains(QStringLiteral("Songs")), true);
        // Other is reported as failed or as away, depending on the row, but Songs is reported as
        // failed in both.
        QCOMPARE(outcome.failed.contains(QStringLiteral("Other")) || outcome.away.contains(QStringLiteral("Other")),
                 true);
        QCOMPARE(disk.read(QStringLiteral("Songs/.quillrun.json")), songsBefore);
    }

    void flushOfNothingQueuesAWriterThatDoesNothing()
    {
        Library lib;
        lib.store.flushDirtyFolders(false);
        QVERIFY(ioQueue().drain(2000));
        QVERIFY(!lib.disk.exists(QStringLiteral("Songs/.quillrun.json")));
    }

    void flushNowWritesPastABusyQueue()
    {
        // Work that is not cancellable (a sidecar read) holds the queue for a while: the flush at quit
        // does not wait for it, it writes the edit itself and returns with the edit on disk.
        Library lib;
        // Shared by the queued job and the thread, so the semaphore lives until the later of the
        // two lets go of it.
        auto release = std::make_shared<QSemaphore>(0);
        ioQueue().post([release] { release->acquire(); });
        lib.store.commitSidecarEdit(lib.edited(QStringLiteral("Songs"), 0.5));
        std::thread releaser([release] {
            std::this_thread::sleep_for(std::chrono::milliseconds(6000));
            release->release();
        });
        QVERIFY(lib.store.flushNow());
        // A running std::thread must be joined before it is destroyed. After the join the queued
        // job has its permit and can end.
        releaser.join();
        QCOMPARE(readSidecar(lib.disk.path(QStringLiteral("Songs")))->items[0].volume, 0.5);
    }
};

// Runs the cases under a QCoreApplication without a GUI, which gives the debounce its event loop.
// The moc output is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(SidecarFlushTest)
#include "SidecarFlushTest.moc"
