/*
 * Drives a LibraryStore on temporary folders and checks it through its roots, selection and
 * banner, and through what it leaves on disk. Adding or restoring a root changes the store at
 * once, while the scan result arrives later through the event loop, so tests check first, then
 * wait on signal spies and check again. The JSON list and QSettings are the state shared between
 * stores: a second store built on them stands for the next launch. Spies have to exist before the
 * action they count, and undo steps are kept apart by running the event loop between actions.
 */
#include "StoreTestSupport.h"

#include "library/LibraryWatcher.h"
#include "library/MediaRootList.h"
#include "platform/BookmarkData.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Adding, restoring and forgetting media roots with undo, the media-root list across launches,
// and the watcher's rescans through the store.
class LibraryStoreRootsTest : public QObject
{
    Q_OBJECT

    static QString listPath() { return appSupportDirectory() + QStringLiteral("/MediaRoots.json"); }

    // Gives an empty array for a missing or unreadable file as well as for a saved empty list, so
    // a test that cares about the difference has to check that the file exists too.
    static QJsonArray savedList()
    {
        QFile file(listPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).array();
    }

    // The count is the total since the spy was built, not the number of further installs: after
    // waiting for 1, the next scan is awaited with 2. Returns at once when the total is already
    // reached, and false after ten seconds without it.
    static bool waitForInstalls(QSignalSpy &installed, int count)
    {
        return QTest::qWaitFor([&] { return installed.count() >= count; }, 10000);
    }

    // Called between store actions that must be undone separately; one pass of the event loop lets
    // the undo manager close the open group. Without it two adds in a row could end up in one
    // step.
    static void settleUndoGroup() { QCoreApplication::processEvents(); }

private Q_SLOTS:
    void initTestCase() { prepareStoreTests(); }
    // Qt Test runs this before each test function and again before each data row, so a list or
    // selection key left by one case does not reach the next.
    void init() { resetPrivateState(); }

    void addedRootIsInstalledRememberedAndSelected()
    {
        TempMediaTree disk;
        QVERIFY(disk.addTone(QStringLiteral("Show/Act 1/a.wav"), 0.1));
        LibraryStore store;
        UndoManager undo;
        store.setUndoManager(&undo);
        // A spy counts only what is emitted after it is built, so it has to come before the add.
        QSignalSpy installed(&store, &LibraryStore::scanInstalled);
        store.addRoot(disk.url(QStringLiteral("Show")), true);
        // From here to the wait no event is processed, so these checks pin down what addRoot does
        // before it returns: the root, its bookmark, its watcher, the selection, the undo step and
        // the saved list.
        QCOMPARE(store.roots().size(), 1);
        const MediaRoot root = store.roots().first();
        QVERIFY(root.saved);
        QCOMPARE(root.saved->id, root.id);
        QCOMPARE(root.saved->displayPath, disk.path(QStringLiteral("Show")));
        QCOMPARE(resolveBookmarkData(root.saved->bookmark)->path, disk.path(QStringLiteral("Show")));
        QCOMPARE(store.revisions().value(root.id), 1);
        QVERIFY(store.watcher(root.id));
        // With no tree installed yet there is no folder below the root to choose, so the root
        // itself is selected and no clip is.
        QCOMPARE(store.selectedFolderRelPath(), std::optional<QString>(uuidString(root.id)));
        QCOMPARE(store.selectedClipID(), std::nullopt);
        QCOMPARE(undo.undoActionName(), QStringLiteral("Add Media Root"));
        QCOMPARE(savedList().size(), 1);
        QCOMPARE(savedList()[0].toObject().value(QStringLiteral("id")).toString(), uuidString(root.id));

        QVERIFY(waitForInstalls(installed, 1));
        // The install moves the selection to the first folder with clips. Show holds none
        // directly, so it lands on Act 1; the path starts with the root's id, not with the folder
        // name Show.
        QCOMPARE(store.selectedFolderRelPath(), std::optional<QString>(uuidString(root.id) + "/Act 1"));
        QVERIFY(store.selectedClipID());
    }

    // The rows spell the one folder Show in different ways; the last goes through a link the test
    // makes, so comparing cleaned path text alone would not match it.
    void sameFolderAgainAddsNothing_data()
    {
        QTest::addColumn<QString>("spelling");
        QTest::newRow("trailing slash") << QStringLiteral("Show/");
        QTest::newRow("dot component") << QStringLiteral("./Show/.");
        QTest::newRow("symbolic link") << QStringLiteral("Link");
    }
    void sameFolderAgainAddsNothing()
    {
        QFETCH(QString, spelling);
        TempMediaTree disk;
        QVERIFY(disk.addTone(QStringLiteral("Show/Cues/a.wav"), 0.1));
        QVERIFY(QFile::link(disk.path(QStringLiteral("Show")), disk.path(QStringLiteral("Link"))));
        LibraryStore store;
        UndoManager undo;
        store.setUndoManager(&undo);
        QSignalSpy installed(&store, &LibraryStore::scanInstalled);
        store.addRoot(disk.url(QStringLiteral("Show")), true);
        QVERIFY(waitForInstalls(installed, 1));
        settleUndoGroup();

        // The spelling is appended as it stands, so the second row asks for the temporary root
        // followed by "/./Show/.".
        store.addRoot(QUrl::fromLocalFile(disk.root() + QLatin1Char('/') + spelling), true);
        QCOMPARE(store.roots().size(), 1);
        // Adding the same folder again is no error, unlike adding one inside or above a root,
        // which raises the banner.
        QVERIFY(!store.banner());
        settleUndoGroup();
        undo.undo(); // the only step is still the first add
        QVERIFY(store.roots().isEmpty());
        // Had the second add registered a step of its own, that step would have been undone above
        // and the first add would still be waiting here.
        QVERIFY(!undo.canUndo());
    }

    void sameFolderSelectsItsFirstFolderWithClips()
    {
        TempMediaTree disk;
        QVERIFY(disk.addTone(QStringLiteral("Show/Cues/a.wav"), 0.1));
        LibraryStore store;
        QSignalSpy installed(&store, &LibraryStore::scanInstalled);
        store.addRoot(disk.url(QStringLiteral("Show")), true);
        QVERIFY(waitForInstalls(installed, 1));
        // The install has already selected Cues, so the selection is moved up to the root first;
        // otherwise the final check would pass even if the second add did nothing.
        store.selectFolder(uuidString(store.roots()[0].id));
        store.addRoot(disk.url(QStringLiteral("Show/")), true);
        QCOMPARE(store.selectedFolderRelPath(), std::optional<QString>(uuidString(store.roots()[0].id) + "/Cues"));
    }

    // Show2 begins with the text "Show" but lies beside it, so the overlap test has to compare
    // whole path components rather than a plain string prefix.
    void overlappingFoldersAreRefused_data()
    {
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("inside") << QStringLiteral("Show/Act 1") << false;
        QTest::newRow("parent") << QString() << false;
        QTest::newRow("sibling with the same prefix") << QStringLiteral("Show2") << true;
    }
    void overlappingFoldersAreRefused()
    {
        QFETCH(QString, second);
        QFETCH(bool, accepted);
        TempMediaTree disk;
        QVERIFY(disk.mkdir(QStringLiteral("Show/Act 1")));
        QVERIFY(disk.mkdir(QStringLiteral("Show2")));
        LibraryStore store;
        store.addRoot(disk.url(QStringLiteral("Show")), true);
        // The parent row leaves the name empty, which picks the temporary tree's own folder, the
        // one that holds Show.
        store.addRoot(second.isEmpty() ? disk.rootUrl() : disk.url(second), true);
        QCOMPARE(store.roots().size(), accepted ? 2 : 1);
        QCOMPARE(store.banner(),
                 accepted ? std::nullopt
                          : std::optional<QString>(
                                "That folder is already covered by a media root. Choose an unrelated folder."));
        // The roots' first scans work in the folder, which goes with this function.
        QVERIFY(waitForStoreScans(store));
    }

    void missingFolderCannotBeRemembered()
    {
        TempMediaTree disk;
        LibraryStore store;
        // The folder is never created, so no bookmark can be made for it and the root is refused.
        // The banner ends with a reason that may vary, so only its fixed start is compared.
        store.addRoot(disk.url(QStringLiteral("absent")), true);
        QVERIFY(store.roots().isEmpty());
        QVERIFY(store.banner()->startsWith(QStringLiteral("Could not remember access to this folder: ")));
    }

    void firstLaunchWritesAnEmptyList()
    {
        LibraryStore store;
        store.restoreRoots();
        QVERIFY(store.roots().isEmpty());
        // Needed beside the next check, because savedList() also returns an empty array when there
        // is no file.
        QVERIFY(QFile::exists(listPath()));
        QCOMPARE(savedList(), QJsonArray());
    }

    void rootsAndSelectionComeBackNextLaunch()
    {
        TempMediaTree disk;
        QVERIFY(disk.addTone(QStringLiteral("One/Cues/a.wav"), 0.1));
        QVERIFY(disk.addTone(QStringLiteral("Two/b.wav"), 0.1));
        QUuid clip;
        QList<QUuid> ids;
        {
            // This store lives in its own block so that it is destroyed before the next one
            // starts, as at the end of a launch.
            LibraryStore store;
            QSignalSpy installed(&store, &LibraryStore::scanInstalled);
            store.addRoot(disk.url(QStringLiteral("One")), true);
            store.addRoot(disk.url(QStringLiteral("Two")), true);
            QVERIFY(waitForInstalls(installed, 2));
            ids = {store.roots()[0].id, store.roots()[1].id};
            store.selectFolder(uuidString(ids[1]));
            clip = *store.selectedClipID();
            // The clip key is written by the test itself, whereas the folder selection is left for
            // the store to remember.
            QSettings().setValue(QStringLiteral("lastSelectedClipID"), uuidString(clip));
        }
        LibraryStore store;
        QSignalSpy installed(&store, &LibraryStore::scanInstalled);
        store.restoreRoots();
        QCOMPARE(store.roots().size(), 2);
        QCOMPARE(store.roots()[0].id, ids[0]);
        QCOMPARE(store.roots()[1].id, ids[1]);
        QCOMPARE(store.selectedFolderRelPath(), std::optional<QString>(uuidString(ids[1])));
        // Checked before the scans have been waited for and again after both installs: the
        // restored clip must be selected without a tree, and the arriving tree must not replace it
        // with another choice.
        QCOMPARE(store.selectedClipID(), std::optional<QUuid>(clip));
        QVERIFY(waitForInstalls(installed, 2));
        QCOMPARE(store.selectedClipID(), std::optional<QUuid>(clip));
    }

    void selectionOfAnUnknownRootIsNotRestored()
    {
        // Both ids are freshly made, so they match no root or clip; a stored selection counts only
        // if its root is in the restored list.
        QSettings().setValue(QStringLiteral("lastSelectedFolderRelPath"), uuidString(QUuid::createUuid()));
        QSettings().setValue(QStringLiteral("lastSelectedClipID"), uuidString(QUuid::createUuid()));
        LibraryStore store;
        store.restoreRoots();
        QCOMPARE(store.selectedFolderRelPath(), std::nullopt);
        QCOMPARE(store.selectedClipID(), std::nullopt);
    }

    // The older form is a file with the bare bookmark bytes plus a display path in QSettings.
    // Restoring turns them into a one-entry list with an id, and the second store must come up
    // with that same id.
    void olderSingleRootFileMigrates()
    {
        TempMediaTree disk;
        QVERIFY(disk.addTone(QStringLiteral("Show/a.wav"), 0.1));
        QFile legacy(appSupportDirectory() + QStringLiteral("/LibraryRoot.bookmark"));
        QVERIFY(legacy.open(QIODevice::WriteOnly));
        legacy.write(*createBookmarkData(disk.path(QStringLiteral("Show"))));
        legacy.close();
        // Differs from the real path on purpose, so the check below shows that the display path
        // came from the settings and was not worked out from the bookmark.
        QSettings().setValue(QStringLiteral("libraryDisplayPath"), QStringLiteral("~/Show"));

        QUuid id;
        {
            LibraryStore store;
            store.restoreRoots();
            QCOMPARE(store.roots().size(), 1);
            id = store.roots()[0].id;
            QCOMPARE(store.roots()[0].url, disk.url(QStringLiteral("Show")));
            QCOMPARE(store.roots()[0].saved->displayPath, QStringLiteral("~/Show"));
            QCOMPARE(savedList().size(), 1);
            QCOMPARE(savedList()[0].toObject().value(QStringLiteral("id")).toString(), uuidString(id));
        }
        LibraryStore store;
        store.restoreRoots();
        QCOMPARE(store.roots()[0].id, id); // later launches read the list
        QVERIFY(legacy.exists());          // the older file is never touched
    }

    void unavailableRootIsListedNotScannedAndKept()
    {
        TempMediaTree disk;
        QVERIFY(disk.addTone(QStringLiteral("Gone/a.wav"), 0.1));
        QVERIFY(disk.addTone(QStringLiteral("Here/b.wav"), 0.1));
        const SavedMediaRoot gone{QUuid::createUuid(), *createBookmarkData(disk.path(QStringLiteral("Gone"))),
                                  disk.path(QStringLiteral("Gone"))};
        const SavedMediaRoot here{QUuid::createUuid(), *createBookmarkData(disk.path(QStringLiteral("Here"))),
                                  disk.path(QStringLiteral("Here"))};
        saveMediaRoots({gone, here});
        // Removed only after the bookmarks were made, so the entry is well formed but its folder
        // can no longer be found.
        QVERIFY(QDir(disk.path(QStringLiteral("Gone"))).removeRecursively());
        // The raw bytes are kept rather than the parsed list, so that even a rewrite with the same
        // entries in another layout would show.
        const QByteArray before = [] {
            QFile f(listPath());
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();

        LibraryStore store;
        QSignalSpy queued(&store, &LibraryStore::scanQueued);
        store.restoreRoots();
        QCOMPARE(store.roots().size(), 2);
        const MediaRoot listed = store.roots()[0];
        QCOMPARE(listed.error, std::optional<QString>("Folder unavailable. Add it again to restore access."));
        // The bookmark no longer leads to a folder, so the root's address comes from the saved
        // display path, and the saved entry stays as it was for a later attempt.
        QCOMPARE(listed.url, disk.url(QStringLiteral("Gone")));
        QCOMPARE(listed.saved, std::optional<SavedMediaRoot>(gone));
        QVERIFY(!store.watcher(listed.id));
        QVERIFY(!store.revisions().contains(listed.id));
        // Two roots are listed but only one scan is queued, the one for Here.
        QCOMPARE(queued.count(), 1);
        QCOMPARE(queued.first().first().value<QUuid>(), here.id);
        QFile f(listPath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);

        // Refresh asks every root: the unavailable one stays unscanned.
        for (const MediaRoot &root : store.roots())
            store.rescan(root.id);
        // Leaves time for a scan queued by mistake to show up before its absence is checked.
        QTest::qWait(200);
        QVERIFY(!store.scansInFlight().contains(listed.id));
    }

    void unavailableRootComesBackWhenAddedAgain()
    {
        TempMediaTree disk;
        QVERIFY(disk.mkdir(QStringLiteral("Gone")));
        // The folder exists but the bookmark bytes are unusable, so the display path is all that
        // ties this entry to the folder added below.
        const SavedMediaRoot gone{QUuid::createUuid(), "not a bookmark", disk.path(QStringLiteral("Gone"))};
        const SavedMediaRoot other{QUuid::createUuid(), "not a bookmark either", QStringLiteral("/elsewhere")};
        saveMediaRoots({gone, other});
        LibraryStore store;
        QSignalSpy installed(&store, &LibraryStore::scanInstalled);
        store.restoreRoots();
        QVERIFY(store.roots()[0].error);

        store.addRoot(disk.url(QStringLiteral("Gone")), true);
        QCOMPARE(store.roots().size(), 2);
        // The entry is repaired in place: it keeps its id and its position ahead of the other
        // root, so folder paths that begin with that id stay valid. Only the error goes and the
        // bookmark is made anew.
        const MediaRoot back = store.roots()[0];
        QCOMPARE(back.id, gone.id);
        QVERIFY(!back.error);
        QVERIFY(store.watcher(back.id));
        QVERIFY(resolveBookmarkData(back.saved->bookmark));
        QCOMPARE(store.selectedFolderRelPath(), std::optional<QString>(uuidString(gone.id)));
        // One install is enough, since the other root is still unavailable and gets no scan.
        QVERIFY(waitForInstalls(installed, 1));
        // As it is now: once the scan has marked the folder, the bookmark says so.
        QVERIFY(bookmarkFolderIsMarked(store.roots()[0].saved->bookmark));
        // The list on disk has to follow the bookmark renewed after the scan, not keep the one
        // from the add. Bookmarks are stored there as base64 text.
        QCOMPARE(savedList()[0].toObject().value(QStringLiteral("bookmark")).toString(),
                 QString::fromLatin1(store.roots()[0].saved->bookmark.toBase64()));
    }

    void damagedListKeepsGoodEntriesAndACopy()
    {
        TempMediaTree disk;
        QVERIFY(disk.mkdir(QStringLiteral("Show")));
        const SavedMediaRoot good{QUuid::createUuid(), *createBookmarkData(disk.path(QStringLiteral("Show"))),
                                  disk.path(QStringLiteral("Show"))};
        QJsonArray array = QJsonDocument::fromJson(encodeMediaRoots({good})).array();
        // Valid JSON but not a valid entry: its id is no UUID and it has no bookmark. The damage
        // is thus to one element, and the good one beside it must survive.
        array.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("broken")}});
        const QByteArray damaged = QJsonDocument(array).toJson(QJsonDocument::Compact);
        QFile file(listPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(damaged);
        file.close();

        LibraryStore store;
        // Has to be set before the call that logs. It also works as a check, since Qt Test fails
        // the test if the expected warning never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("kept a copy")));
        store.restoreRoots();
        QCOMPARE(store.roots().size(), 1);
        QCOMPARE(store.roots()[0].id, good.id);
        // The list had two elements and is rewritten with the good one alone, which is why the
        // copy below must hold the damaged bytes unchanged.
        QCOMPARE(savedList().size(), 1);
        const QStringList copies =
            QDir(appSupportDirectory()).entryList({QStringLiteral("MediaRoots.json.unreadable-*")}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QFile copy(appSupportDirectory() + QLatin1Char('/') + copies.first());
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), damaged);
    }

    void listThatIsNoRegularFileIsNeverWaitedOnNorReplaced()
    {
        // A FIFO where the list belongs: reading it to keep its bytes would block the GUI thread for good.
        QVERIFY(QDir().mkpath(appSupportDirectory()));
        // mkfifo does not create parent directories, hence the mkpath before it. savedList() is
        // not used in this test, because opening a FIFO for reading waits for a writer.
        QVERIFY(::mkfifo(QFile::encodeName(listPath()).constData(), 0600) == 0);
        TempMediaTree disk;
        QVERIFY(disk.mkdir(QStringLiteral("Show")));

        LibraryStore store;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("media root list read failed")));
        store.restoreRoots();
        // The add logs twice: saving looks at the existing list first, cannot read it, and then
        // declines to replace it. The root is still added in memory.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("media root list read failed")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not replacing it")));
        store.addRoot(QUrl::fromLocalFile(disk.path(QStringLiteral("Show"))), true);
        QCOMPARE(store.roots().size(), 1);
        // Something is still at the path and it is not a regular file, so the FIFO was not swapped
        // for a new list.
        QVERIFY(QFileInfo(listPath()).exists() && !QFileInfo(listPath()).isFile());
        QVERIFY(::unlink(QFile::encodeName(listPath()).constData()) == 0);
    }

    void forgettingTheSelectedRootMovesTheSelection()
    {
        TempMediaTree disk;
        QVERIFY(disk.addTone(QStringLiteral("One/a.wav"), 0.1));
        // Two holds a folder without clips beside Songs, so the later move of the selection has to
        // pass over Empty.
        QVERIFY(disk.mkdir(QStringLiteral("Two/Empty")));
        QVERIFY(disk.addTone(QStringLiteral("Two/Songs/b.wav"), 0.1));
        QVERIFY(disk.addTone(QStringLiteral("Three/c.wav"), 0.1));
        LibraryStore store;
        QSignalSpy installed(&store, &LibraryStore::scanInstalled);
        store.addRoot(disk.url(QStringLiteral("One")), true);
        store.addRoot(disk.url(QStringLiteral("Two")), true);
        store.addRoot(disk.url(QStringLiteral("Three")), true);
        QVERIFY(waitForInstalls(installed, 3));
        const QUuid one = store.roots()[0].id;
        const QUuid two = store.roots()[1].id;
        const QUuid three = store.roots()[2].id;

        // Forgetting a root that does not hold the selection leaves it and the keys alone.
        store.selectFolder(uuidString(one));
        // This text is no clip id, so any write to the key by the store would be noticed.
        QSettings().setValue(QStringLiteral("lastSelectedClipID"), QStringLiteral("kept"));
        store.forgetRoot(three);
        QCOMPARE(store.selectedFolderRelPath(), std::optional<QString>(uuidString(one)));
        QCOMPARE(QSettings().value(QStringLiteral("lastSelectedClipID")).toString(), QStringLiteral("kept"));

        // The selection goes to the first folder with clips in a remaining root. Three is already
        // gone, so that is Songs in Two, with its first clip, and both keys are rewritten to
        // match.
        store.forgetRoot(one);
        const QString songs = uuidString(two) + QStringLiteral("/Songs");
        QCOMPARE(store.selectedFolderRelPath(), std::optional<QString>(songs));
        QCOMPARE(store.selectedClipID(), std::optional<QUuid>(store.node(songs)->clips[0].record.id));
        QCOMPARE(QSettings().value(QStringLiteral("lastSelectedFolderRelPath")).toString(), songs);
        QCOMPARE(QSettings().value(QStringLiteral("lastSelectedClipID")).toString(),
                 uuidString(*store.selectedClipID()));
        QCOMPARE(savedList().size(), 1);

        store.forgetRoot(two);
        QCOMPARE(store.selectedFolderRelPath(), std::nullopt);
        QCOMPARE(store.selectedClipID(), std::nullopt);
        // With no root left the keys are removed, not set to an empty value.
        QVERIFY(!QSettings().contains(QStringLiteral("lastSelectedFolderRelPath")));
        QVERIFY(!QSettings().contains(QStringLiteral("lastSelectedClipID")));
        QCOMPARE(savedList(), QJsonArray());
    }

    void forgettingDropsTheRootsPromptsAndWatcher()
    {
        TempMediaTree disk;
        QVERIFY(disk.mkdir(QStringLiteral("Show")));
        LibraryStore store;
        store.addRoot(disk.url(QStringLiteral("Show")), true);
        const QUuid id = store.roots()[0].id;
        // A prompt belongs to a root through the id its folder path starts with: this one lies
        // below the root, the other names a random id and must stay.
        const RelinkPrompt mine{ClipRecord::newRecord("a.wav"), uuidString(id) + "/x", {}};
        const RelinkPrompt other{ClipRecord::newRecord("b.wav"), uuidString(QUuid::createUuid()), {}};
        store.setPendingRelinks({mine, other});
        store.forgetRoot(id);
        QCOMPARE(store.pendingRelinks(), QList<RelinkPrompt>{other});
        QVERIFY(!store.watcher(id));
        QVERIFY(store.revisions().contains(id)); // left as it was
    }

    // The order of roots through the steps: One, Two after the adds; One after undo; One, Two
    // after redo; Two after forgetting One; One, Two after undo; Two after the last redo. A
    // restored root returns to its old position.
    void undoAndRedoOfAddAndForget()
    {
        TempMediaTree disk;
        QVERIFY(disk.addTone(QStringLiteral("One/a.wav"), 0.1));
        QVERIFY(disk.addTone(QStringLiteral("Two/b.wav"), 0.1));
        LibraryStore store;
        UndoManager undo;
        store.setUndoManager(&undo);
        QSignalSpy installed(&store, &LibraryStore::scanInstalled);
        store.addRoot(disk.url(QStringLiteral("One")), true);
        settleUndoGroup();
        store.addRoot(disk.url(QStringLiteral("Two")), true);
        settleUndoGroup();
        QVERIFY(waitForInstalls(installed, 2));
        const QUuid one = store.roots()[0].id;
        const QUuid two = store.roots()[1].id;

        undo.undo(); // forgets Two
        QCOMPARE(store.roots().size(), 1);
        QVERIFY(undo.canRedo());
        undo.redo(); // Two comes back at the end
        QCOMPARE(store.roots().size(), 2);
        QCOMPARE(store.roots()[1].id, two);

        store.forgetRoot(one);
        settleUndoGroup();
        QCOMPARE(undo.undoActionName(), QStringLiteral("Forget Media Root"));
        undo.undo(); // One comes back first, with its last tree until the rescan replaces it
        QCOMPARE(store.roots().size(), 2);
        QCOMPARE(store.roots()[0].id, one);
        // Checked right after the undo, before any wait, so the tree can only be the one kept from
        // before the root was forgotten.
        QVERIFY(store.roots()[0].node);
        QVERIFY(store.watcher(one));
        QCOMPARE(store.selectedFolderRelPath(), std::optional<QString>(uuidString(one)));
        QCOMPARE(QSettings().value(QStringLiteral("lastSelectedFolderRelPath")).toString(), uuidString(one));
        QCOMPARE(savedList().size(), 2);
        QCOMPARE(savedList()[0].toObject().value(QStringLiteral("id")).toString(), uuidString(one));
        undo.redo();
        QCOMPARE(store.roots().size(), 1);
        // The undo's rescan works in the folder, which goes with this function.
        QVERIFY(waitForStoreScans(store));
    }

    void undoOfForgettingAnUnavailableRootInstallsIt()
    {
        TempMediaTree disk;
        // Neither the folder nor a usable bookmark exists, so the root is restored with an error
        // and without a scan.
        const SavedMediaRoot gone{QUuid::createUuid(), "no bookmark", disk.path(QStringLiteral("Gone"))};
        saveMediaRoots({gone});
        LibraryStore store;
        UndoManager undo;
        store.setUndoManager(&undo);
        QSignalSpy queued(&store, &LibraryStore::scanQueued);
        store.restoreRoots();
        store.forgetRoot(gone.id);
        settleUndoGroup();
        undo.undo();
        QCOMPARE(store.roots().size(), 1);
        QVERIFY(store.roots()[0].error);
        // Undo goes further than restoreRoots does for such a root: it installs a watcher, gives
        // it a revision and queues a scan, the only one counted below, although the error stays.
        QVERIFY(store.watcher(gone.id));
        QVERIFY(store.revisions().contains(gone.id));
        QCOMPARE(queued.count(), 1);
    }

    void launchArgumentRunRemembersNothing()
    {
        TempMediaTree disk;
        QVERIFY(disk.addTone(QStringLiteral("Arg/a.wav"), 0.1));
        QVERIFY(disk.addTone(QStringLiteral("Other/b.wav"), 0.1));
        LibraryStore store;
        UndoManager undo;
        store.setUndoManager(&undo);
        QSignalSpy installed(&store, &LibraryStore::scanInstalled);
        // The false marks a root that is not to be remembered. It turns saving off for the store
        // as a whole, not just for this root.
        store.addRoot(disk.url(QStringLiteral("Arg")), false);
        QVERIFY(!store.persistsRoots());
        QVERIFY(!store.roots()[0].saved);
        settleUndoGroup();
        // Passes true, yet must still write nothing, because the first add has already turned
        // saving off.
        store.addRoot(disk.url(QStringLiteral("Other")), true);
        settleUndoGroup();
        QVERIFY(waitForInstalls(installed, 2));
        // Selecting, forgetting and undoing would each write the list or the selection keys in a
        // normal run, so all are exercised before their absence is checked.
        store.selectFolder(uuidString(store.roots()[1].id));
        store.forgetRoot(store.roots()[1].id);
        settleUndoGroup();
        undo.undo();
        store.forgetRoot(store.roots()[0].id);
        QVERIFY(!QFile::exists(listPath()));
        QVERIFY(!QSettings().contains(QStringLiteral("lastSelectedFolderRelPath")));
        QVERIFY(!QSettings().contains(QStringLiteral("lastSelectedClipID")));
    }

    void ownWritesDoNotRescanButForeignChangesDo()
    {
        TempMediaTree disk;
        QVERIFY(disk.addTone(QStringLiteral("Show/Songs/a.wav"), 0.1));
        LibraryStore store;
        QSignalSpy installed(&store, &LibraryStore::scanInstalled);
        QSignalSpy queued(&store, &LibraryStore::scanQueued);
        store.addRoot(disk.url(QStringLiteral("Show")), true);
        QVERIFY(waitForInstalls(installed, 1));
        // Watcher events can arrive late, so the count is read only after a pause long enough for
        // the scan's own writes to be reported.
        QTest::qWait(800);
        QCOMPARE(queued.count(), 1); // the first scan's own sidecar writes woke nothing

        const QString songs = uuidString(store.roots()[0].id) + QStringLiteral("/Songs");
        // Works on a copy of the node. The volume is set in both the sidecar item and the clip
        // record, so the two agree when the copy is committed.
        LibraryNode edited = *store.node(songs);
        edited.sidecar.items[0].volume = 0.3;
        edited.clips[0].record.volume = 0.3;
        store.commitSidecarEdit(edited);
        // The sidecar reaches the disk some time after the commit, so the file is polled. Only
        // then does the pause below give the watcher a fair chance to react to the write.
        QTRY_COMPARE_WITH_TIMEOUT(readSidecar(disk.path(QStringLiteral("Show/Songs")))->items[0].volume, 0.3, 3000);
        QTest::qWait(1000);
        QCOMPARE(queued.count(), 1);

        // Written by the test and not through the store, so this is the change that must raise the
        // count, from 1 to 2, and bring the second clip into the tree.
        QVERIFY(disk.addTone(QStringLiteral("Show/Songs/new.wav"), 0.1));
        QTRY_COMPARE_WITH_TIMEOUT(queued.count(), 2, 3000);
        QVERIFY(waitForInstalls(installed, 2));
        QCOMPARE(store.node(songs)->clips.size(), 2);
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(LibraryStoreRootsTest)
#include "LibraryStoreRootsTest.moc"
