#include "EditTestSupport.h"

#include <QSignalSpy>
#include <QtTest>

// The application's own file work below a media root (copies into playlists, moves to the Trash and
// back) is not news to the root's watcher: it asks for no rescan of its own. Changes by others
// still do.
class OwnFileChangesTest : public QObject
{
    Q_OBJECT

    static QString songs() { return QStringLiteral("Songs"); }

    // Long enough for the watcher's batch (0.5 s) and the rescan it would ask for.
    static bool quietFor(EditLibrary &lib)
    {
        QTest::qWait(1500);
        return lib.waitForScans();
    }

private Q_SLOTS:
    void initTestCase() { prepareStoreTests(); }
    void init() { resetPrivateState(); }

    void ownFileWorkAsksForNoRescan()
    {
        EditLibrary lib;
        QVERIFY(lib.disk.addTone(songs() + QStringLiteral("/A.wav"), 0.05));
        QVERIFY(lib.disk.addTone(songs() + QStringLiteral("/B.wav"), 0.05));
        QVERIFY(lib.disk.mkdir(QStringLiteral("Other")));
        QVERIFY(lib.addScannedRoot(false));
        QVERIFY(quietFor(lib));
        QSignalSpy queued(&lib.store, &LibraryStore::scanQueued);

        // A copy rescans once, by its own request.
        lib.store.copyToPlaylist(*lib.store.clip(lib.clipID(songs(), 0)), lib.path(QStringLiteral("Other")));
        QTRY_COMPARE_WITH_TIMEOUT(lib.filenames(QStringLiteral("Other")), QStringList{"A.wav"}, 10000);
        QVERIFY(quietFor(lib));
        QCOMPARE(queued.count(), 1);

        // Deleting a file and undoing it rescan nothing.
        queued.clear();
        QVERIFY(lib.store.deleteClipFile(lib.clipID(songs(), 1)));
        QVERIFY(quietFor(lib));
        QCOMPARE(queued.count(), 0);
        EditLibrary::settleUndoGroup();
        lib.undo.undo();
        QVERIFY(lib.disk.exists(songs() + QStringLiteral("/B.wav")));
        QVERIFY(quietFor(lib));
        QCOMPARE(queued.count(), 0);

        // The same kind of change by another program is seen.
        QVERIFY(lib.disk.rename(songs() + QStringLiteral("/B.wav"), QStringLiteral("Other/B.wav")));
        QTRY_VERIFY_WITH_TIMEOUT(queued.count() > 0, 5000);
    }

    // What the ledger knows of a file we moved to the Trash answers for our own move only: another
    // program that puts a file of that name back and deletes it again is seen both times.
    void foreignDeletionWhereWeTrashedIsSeen()
    {
        EditLibrary lib;
        QVERIFY(lib.disk.addTone(songs() + QStringLiteral("/A.wav"), 0.05));
        QVERIFY(lib.disk.addTone(songs() + QStringLiteral("/B.wav"), 0.05));
        QVERIFY(lib.addScannedRoot(false));
        QVERIFY(quietFor(lib));
        QVERIFY(lib.store.deleteClipFile(lib.clipID(songs(), 1)));
        QVERIFY(quietFor(lib));
        QSignalSpy queued(&lib.store, &LibraryStore::scanQueued);

        QVERIFY(lib.disk.addTone(songs() + QStringLiteral("/B.wav"), 0.05));
        QTRY_VERIFY_WITH_TIMEOUT(queued.count() > 0, 5000);
        QVERIFY(quietFor(lib));
        queued.clear();
        QVERIFY(lib.disk.remove(songs() + QStringLiteral("/B.wav")));
        QTRY_VERIFY_WITH_TIMEOUT(queued.count() > 0, 5000);
    }
};

QTEST_GUILESS_MAIN(OwnFileChangesTest)
#include "OwnFileChangesTest.moc"
