/*
 * Runs a LibraryWatcher on temporary folders and counts how often it calls back. The fixture
 * builds a tree, starts the watcher and drains ioQueue; after that a test changes files, lets the
 * event loop run and compares the count. Sidecars written through OwnSidecarWrites on that queue
 * must leave the count alone, while direct changes through TempMediaTree or QDir play the part of
 * other programs. Silence can only be shown by waiting, so the checks for it wait longer than the
 * watcher's batching delay of about half a second.
 */
#include "library/LibraryWatcher.h"
#include "library/OwnSidecarWrites.h"
#include "model/SidecarCodec.h"
#include "model/SidecarWriter.h"
#include "platform/InotifyWatcher.h"
#include "platform/SerialQueue.h"
#include "support/TempMediaTree.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>

// The watcher of a media root, with a real inotify instance on real folders: changes made by
// others reach the store once per batch, our own sidecar writes do not.
class LibraryWatcherTest : public QObject
{
    Q_OBJECT

    struct Fixture {
        TempMediaTree tree;
        // The callback captures the pointer by value, so the counter lives as long as any copy of
        // the callback, even beyond the fixture. Being atomic, it counts correctly from whichever
        // thread the call comes.
        std::shared_ptr<std::atomic<int>> changes = std::make_shared<std::atomic<int>>(0);
        // Declared after the tree and therefore destroyed before it, so the folders outlast their
        // watcher.
        std::unique_ptr<LibraryWatcher> watcher;

        explicit Fixture(int budget = -1)
        {
            // The starting content exists before the watcher does, so making it does not add to
            // the count.
            tree.mkdir(QStringLiteral("Act 1/Cues"));
            tree.addTone(QStringLiteral("Act 1/intro.wav"), 0.1);
            watcher = std::make_unique<LibraryWatcher>(tree.rootUrl(), [changes = changes] { ++*changes; });
            // Set before start, because placing the watches is part of what start sets going.
            watcher->setWatchBudget(budget);
            watcher->start();
            ioQueue().drain(); // the watches are in place once the queue has run the start
        }
        int count() const { return *changes; }
    };

    // Writes a sidecar with one item along the application's own path. runAndWait returns only
    // when the write is done, so the lambda may capture the locals by reference.
    static void writeOwnSidecar(const QUrl &folder, const QString &filename)
    {
        SidecarFile sidecar;
        sidecar.items.append(ClipRecord::newRecord(filename));
        sidecar.renumberItemSlots();
        ioQueue().runAndWait([&] { OwnSidecarWrites::instance().write(sidecar, folder); });
    }

private Q_SLOTS:
    void initTestCase() { usePrivateXdgFolders(); }

    void ownSidecarWritesTriggerNothing()
    {
        Fixture f;
        writeOwnSidecar(f.tree.rootUrl(), QStringLiteral("a.wav"));
        writeOwnSidecar(f.tree.url(QStringLiteral("Act 1")), QStringLiteral("b.wav"));
        writeOwnSidecar(f.tree.url(QStringLiteral("Act 1")), QStringLiteral("c.wav")); // replaces, with backup
        QTest::qWait(900);
        QCOMPARE(f.count(), 0);
        QVERIFY(f.tree.exists(QStringLiteral("Act 1/.quillrun.json")));
    }

    void failedOwnWriteTriggersNothing()
    {
        Fixture f;
        // A folder in the sidecar's place makes the replacement fail after the temporary file was made.
        QVERIFY(f.tree.mkdir(QStringLiteral("Act 1/Cues/.quillrun.json")));
        // Making the blocking folder is itself a foreign change. Its batch has to arrive before
        // the baseline is read, which is why the end compares with before and not with 0.
        QTest::qWait(700);
        const int before = f.count();
        SidecarFile sidecar;
        bool failed = false;
        ioQueue().runAndWait([&] {
            try {
                OwnSidecarWrites::instance().write(sidecar, f.tree.url(QStringLiteral("Act 1/Cues")));
            } catch (const SidecarWriteError &) {
                // Caught inside the lambda and turned into a flag, so the exception never leaves
                // the work run on the queue.
                failed = true;
            }
        });
        QVERIFY(failed);
        QTest::qWait(900);
        QCOMPARE(f.count(), before);
    }

    void foreignSidecarChangeTriggersOnceAfterTheLatency()
    {
        Fixture f;
        writeOwnSidecar(f.tree.url(QStringLiteral("Act 1")), QStringLiteral("b.wav"));
        // Gives our own write a batch window to itself; the count of 1 further down can then come
        // only from the foreign file.
        QTest::qWait(700);
        QCOMPARE(f.count(), 0);
        // Another computer's copy of the sidecar arrives through the cloud drive.
        QElapsedTimer clock;
        clock.start();
        QVERIFY(f.tree.addFile(QStringLiteral("Act 1/.quillrun.json"), "{\"items\":[]}"));
        QTRY_COMPARE_WITH_TIMEOUT(f.count(), 1, 3000);
        // A lower bound shows that the report is held back rather than sent at once; 450 ms leaves
        // a little slack below the half second.
        QVERIFY2(clock.elapsed() >= 450, qPrintable(QString::number(clock.elapsed())));
        QTest::qWait(700);
        QCOMPARE(f.count(), 1);
    }

    void foreignChangeRightAfterOurWriteStillTriggers()
    {
        Fixture f;
        writeOwnSidecar(f.tree.rootUrl(), QStringLiteral("a.wav"));
        // There is no wait after our own write, so this change to the same file follows close
        // behind. Ignoring events by file name or by a quiet period alone would lose it.
        QVERIFY(f.tree.addFile(QStringLiteral(".quillrun.json"), "{\"items\":[],\"displayName\":\"theirs\"}"));
        QTRY_COMPARE_WITH_TIMEOUT(f.count(), 1, 3000);
    }

    void burstOfChangesIsOneBatch()
    {
        Fixture f;
        // Twenty new files, one removal and one move between two watched folders are 22 operations
        // for a single callback.
        for (int i = 0; i < 20; ++i)
            QVERIFY(f.tree.addTone(QStringLiteral("Act 1/take %1.wav").arg(i), 0.01));
        QVERIFY(f.tree.remove(QStringLiteral("Act 1/take 3.wav")));
        QVERIFY(f.tree.rename(QStringLiteral("Act 1/take 4.wav"), QStringLiteral("Act 1/Cues/take 4.wav")));
        QTRY_COMPARE_WITH_TIMEOUT(f.count(), 1, 3000);
        QTest::qWait(800);
        QCOMPARE(f.count(), 1);
    }

    void foldersAddedLaterAreWatched()
    {
        Fixture f;
        // Creates two levels at once. An inotify watch covers one folder only, so "Scene 1" may
        // exist before "Act 2" is watched, and the watcher has to look inside new folders itself.
        QVERIFY(f.tree.mkdir(QStringLiteral("Act 2/Scene 1")));
        QTRY_COMPARE_WITH_TIMEOUT(f.count(), 1, 3000);
        QTest::qWait(700);
        QVERIFY(f.tree.addTone(QStringLiteral("Act 2/Scene 1/late.wav"), 0.01));
        QTRY_COMPARE_WITH_TIMEOUT(f.count(), 2, 3000);

        // A folder moved in from outside the tree brings its subfolders along.
        TempMediaTree outside;
        QVERIFY(outside.mkdir(QStringLiteral("Act 3/Deep")));
        // The rename reports "Act 3" alone and says nothing of "Deep", which must be found by
        // walking the folder that arrived.
        QVERIFY(QDir().rename(outside.path(QStringLiteral("Act 3")), f.tree.path(QStringLiteral("Act 3"))));
        QTRY_COMPARE_WITH_TIMEOUT(f.count(), 3, 3000);
        QTest::qWait(700);
        QVERIFY(f.tree.addTone(QStringLiteral("Act 3/Deep/moved.wav"), 0.01));
        QTRY_COMPARE_WITH_TIMEOUT(f.count(), 4, 3000);
    }

    void folderMovedOutStopsReporting()
    {
        Fixture f;
        TempMediaTree outside;
        // An inotify watch stays with the folder, not with its path, so the watches on "Act 1" and
        // "Cues" would go on reporting from the new place unless removed. The count of 1 is the
        // move itself.
        QVERIFY(QDir().rename(f.tree.path(QStringLiteral("Act 1")), outside.path(QStringLiteral("Act 1"))));
        QTRY_COMPARE_WITH_TIMEOUT(f.count(), 1, 3000);
        QTest::qWait(700);
        QVERIFY(outside.addTone(QStringLiteral("Act 1/Cues/elsewhere.wav"), 0.01));
        QTest::qWait(1000);
        QCOMPARE(f.count(), 1);
    }

    void rootReachedThroughALinkIsWatched()
    {
        TempMediaTree disk;
        QVERIFY(disk.mkdir(QStringLiteral("Real/Sub")));
        QVERIFY(QFile::link(disk.path(QStringLiteral("Real")), disk.path(QStringLiteral("Link"))));
        auto changes = std::make_shared<std::atomic<int>>(0);
        // Made by hand because the fixture watches its tree's own root. The watcher gets the link,
        // while the file below is added through the real path.
        LibraryWatcher watcher(disk.url(QStringLiteral("Link")), [changes] { ++*changes; });
        watcher.start();
        ioQueue().drain();
        QVERIFY(disk.addTone(QStringLiteral("Real/a.wav"), 0.01));
        QTRY_COMPARE_WITH_TIMEOUT(changes->load(), 1, 3000);
    }

    void stoppedWatcherIsSilent()
    {
        Fixture f;
        f.watcher->stop();
        // Lets whatever stop has queued finish before the file is added.
        ioQueue().drain();
        QVERIFY(f.tree.addTone(QStringLiteral("Act 1/after.wav"), 0.01));
        QTest::qWait(1000);
        QCOMPARE(f.count(), 0);
    }

    void runningOutOfWatchesIsLoggedAndTheRootStillWatched()
    {
        // Announced before the fixture, whose constructor sets off the warning. QTest also fails
        // the test if the message never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("inotify watch limit reached")));
        Fixture f(1); // only the root folder gets a watch
        QVERIFY(f.tree.addTone(QStringLiteral("Act 1/Cues/unseen.wav"), 0.01));
        QTest::qWait(1000);
        QCOMPARE(f.count(), 0);
        QVERIFY(f.tree.addTone(QStringLiteral("top.wav"), 0.01));
        QTRY_COMPARE_WITH_TIMEOUT(f.count(), 1, 3000);
    }
};

QTEST_GUILESS_MAIN(LibraryWatcherTest)
#include "LibraryWatcherTest.moc"
