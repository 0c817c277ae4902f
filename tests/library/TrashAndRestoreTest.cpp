/*
 * Deletes clip files through the store and compares three places after each step: the media
 * folder, the Trash with its files and info folders, and the playlist in memory and in the
 * sidecar. A typical case fills an EditLibrary, calls deleteClipFile, settles the undo group and
 * then undoes, so that the deletion is a step of its own. Sidecar writes go through the file
 * queue, which has to be drained before a sidecar is read. The Trash is shared by the cases, so it
 * is emptied before each one. Cases that look into it skip themselves when the media tree is on
 * another drive.
 */
#include "EditTestSupport.h"

#include "platform/Trash.h"

#include <QStandardPaths>
#include <QStorageInfo>
#include <QtTest>

#include <functional>

// Deleting a clip's file to the freedesktop Trash of the private XDG data folder, the undo that brings
// file and entry back, the redo that deletes again, and every refusal that must leave things as they are.
using Arrange = std::function<QUuid(EditLibrary &)>; // prepares the case and returns the clip to delete
// Lets a std::function be a column of a test table and be read back with QFETCH.
Q_DECLARE_METATYPE(Arrange)

class TrashAndRestoreTest : public QObject
{
    Q_OBJECT

    static QString songs() { return QStringLiteral("Songs"); }

    // Worked out on each call, so it follows the XDG data folder in force at that time.
    static QString homeTrash()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    }

    // QFileInfo::exists follows symbolic links: a link in the Trash whose target is gone reads as
    // absent here. The link cases therefore ask isSymLink instead.
    static bool inTrash(const QString &name)
    {
        return QFileInfo::exists(homeTrash() + QStringLiteral("/files/") + name);
    }
    // In the freedesktop layout, files/B.wav is described by info/B.wav.trashinfo. A proper delete
    // or restore handles both, so the two are checked separately.
    static bool trashInfoFor(const QString &name)
    {
        return QFileInfo::exists(homeTrash() + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
    }

    // Only the start of the message, as the reason after the colon differs from case to case.
    static QString couldNotMove(const QString &name)
    {
        return QStringLiteral("Could not move “") + name + "” to Trash: ";
    }

    // The tree lies on the drive of the home folder, so the Trash is the one under XDG_DATA_HOME.
    static bool trashIsPrivate(const EditLibrary &lib)
    {
        // A file on another volume goes to a Trash on that volume, not to the one in the home
        // folder, and the checks would look in the wrong place.
        return QStorageInfo(lib.disk.root()) == QStorageInfo(QDir::home()) &&
               homeTrash().startsWith(qEnvironmentVariable("XDG_DATA_HOME"));
    }

private Q_SLOTS:
    void initTestCase() { prepareStoreTests(); }
    void init()
    {
        resetPrivateState();
        // resetPrivateState clears the application's folder and settings, not the Trash. A B.wav
        // left there by an earlier case would make inTrash true too soon, or force the next B.wav
        // to take another name.
        QDir(homeTrash()).removeRecursively();
    }
    void cleanup()
    {
        // Sidecar writes the case left on the queue finish before the next case begins.
        ioQueue().drain();
        // QFile::remove does not delete a directory, so a real Trash folder stays until init
        // removes it.
        QFile::remove(homeTrash()); // the blocker of the refusal without a usable Trash
    }

    void deleteUndoRedoRoundTrip()
    {
        EditLibrary lib;
        lib.install({{songs(), {"A.wav", "B.wav", "C.wav"}}});
        if (!trashIsPrivate(lib))
            QSKIP("the temporary folder is on another drive than the home folder");
        const QUuid b = lib.clipID(songs(), 1);
        // The title shows whether undo brings back the old record: an entry made afresh from the
        // file name would not have it.
        lib.store.updateClipTitle(b, std::nullopt, QStringLiteral("Bell"));
        const QByteArray bytes = lib.disk.read(songs() + QStringLiteral("/B.wav"));
        // B is selected, so the deletion has to find another clip to select and the undo has to
        // select B again.
        lib.store.selectFolder(lib.path(songs()));
        lib.store.setSelectedClipID(b);

        QVERIFY(lib.store.deleteClipFile(b));
        QVERIFY(!lib.disk.exists(songs() + QStringLiteral("/B.wav")));
        QVERIFY(inTrash(QStringLiteral("B.wav")));
        QVERIFY(trashInfoFor(QStringLiteral("B.wav")));
        QCOMPARE(lib.filenames(songs()), (QStringList{"A.wav", "C.wav"}));
        // The name goes on the ignored list when the entry is removed. Undo has to take it off
        // again, which the loop below checks.
        QCOMPARE(lib.folder(songs()).sidecar.ignoredFilenames, QStringList{"B.wav"});
        QVERIFY(clipsMatchSidecar(lib.folder(songs())));
        // B was at index 1. The selection goes to A at index 0, not to C, which has moved up to
        // index 1.
        QCOMPARE(lib.store.selectedClipID(), std::optional<QUuid>(lib.clipID(songs(), 0)));
        // The sidecar write is handed to the file queue at once, not after the debounce.
        QVERIFY(!lib.store.isFlushPending());
        // The folder is clean as soon as the write is queued, before the file has changed. The
        // sidecar itself can be read only after the drain.
        QVERIFY(lib.store.dirtyFolders().isEmpty());
        ioQueue().drain();
        QCOMPARE(sidecarFilenames(lib.disk.path(songs())), (QStringList{"A.wav", "C.wav"}));
        QCOMPARE(lib.undo.undoActionName(), QStringLiteral("Delete File"));
        QVERIFY(!lib.store.banner());
        lib.settleUndoGroup();

        // The second round undoes the redo of the first. It passes only if the redo recorded where
        // it put the file in the Trash and registered an undo of its own.
        for (int round = 0; round < 2; ++round) {
            // Cleared first, so finding B selected afterwards is the work of the undo.
            lib.store.setSelectedClipID(std::nullopt);
            lib.undo.undo();
            QCOMPARE(lib.disk.read(songs() + QStringLiteral("/B.wav")), bytes);
            QVERIFY(!inTrash(QStringLiteral("B.wav")));
            QVERIFY(!trashInfoFor(QStringLiteral("B.wav"))); // no ghost entry in a file manager
            QCOMPARE(lib.filenames(songs()), (QStringList{"A.wav", "B.wav", "C.wav"}));
            QCOMPARE(lib.record(b).title, std::optional<QString>(QStringLiteral("Bell")));
            QVERIFY(lib.folder(songs()).sidecar.ignoredFilenames.isEmpty());
            QVERIFY(lib.store.clip(b)->cloud == CloudState::Local);
            QCOMPARE(lib.store.selectedClipID(), std::optional<QUuid>(b));
            QCOMPARE(QSettings().value(QStringLiteral("lastSelectedClipID")).toString(), uuidString(b));
            // The undo, like the deletion, queues its sidecar write at once.
            QVERIFY(!lib.store.isFlushPending());
            ioQueue().drain();
            QCOMPARE(sidecarFilenames(lib.disk.path(songs())), (QStringList{"A.wav", "B.wav", "C.wav"}));
            QCOMPARE(lib.undo.redoActionName(), QStringLiteral("Delete File"));

            lib.undo.redo();
            QVERIFY(!lib.disk.exists(songs() + QStringLiteral("/B.wav")));
            QVERIFY(inTrash(QStringLiteral("B.wav")));
            QCOMPARE(lib.filenames(songs()), (QStringList{"A.wav", "C.wav"}));
            QCOMPARE(lib.undo.undoActionName(), QStringLiteral("Delete File"));
        }
    }

    // Compare the round trip above, where undo stores lastSelectedClipID. Here the selection in
    // the store moves to B as well, but the settings stay without the key. They were cleared
    // before the case, so an older key cannot be mistaken for a new one.
    void restoreForARootFromALaunchArgumentWritesNoSelectionKey()
    {
        EditLibrary lib;
        lib.disk.addTone(songs() + QStringLiteral("/A.wav"), 0.05);
        lib.disk.addTone(songs() + QStringLiteral("/B.wav"), 0.05);
        QVERIFY(lib.addScannedRoot(false));
        if (!trashIsPrivate(lib))
            QSKIP("the temporary folder is on another drive than the home folder");
        const QUuid b = lib.clipID(songs(), 1);
        QVERIFY(lib.store.deleteClipFile(b));
        lib.settleUndoGroup();
        lib.undo.undo();
        QCOMPARE(lib.filenames(songs()), (QStringList{"A.wav", "B.wav"}));
        QCOMPARE(lib.store.selectedClipID(), std::optional<QUuid>(b));
        QVERIFY(!QSettings().contains(QStringLiteral("lastSelectedClipID")));
    }

    // Each row changes a library holding A.wav and B.wav and returns the clip to delete, together
    // with the start of the message the refusal must show.
    void refusalsChangeNothing_data()
    {
        QTest::addColumn<Arrange>("arrange");
        QTest::addColumn<QString>("bannerStart"); // empty: no message
        // An id that no clip has is refused without a message.
        QTest::newRow("unknown clip") << Arrange([](EditLibrary &) { return QUuid::createUuid(); }) << QString();
        QTest::newRow("shared with a repeat") << Arrange([](EditLibrary &l) {
            // The repeat is a second entry for the same file in the same playlist. Deleting the
            // file would leave that entry with nothing to play.
            l.store.repeatCue(l.clipID(songs(), 0));
            return l.clipID(songs(), 0);
        }) << QStringLiteral("This file is used by another cue.");
        QTest::newRow("shared across roots") << Arrange([](EditLibrary &l) {
            // A second root whose folder is the same disk folder under another id.
            const QUuid other = QUuid::createUuid();
            // The second root is the Songs folder itself, so its path is just its own id. Nothing
            // in the two paths matches, and the shared file can be found only by where it lies on
            // disk.
            const QString rel = uuidString(other);
            QList<MediaRoot> roots = l.store.roots();
            roots.append(MediaRoot{other, l.disk.url(songs()), makeFolder(l.disk.url(songs()), rel, {"A.wav"}),
                                   std::nullopt, std::nullopt});
            l.store.setRoots(roots);
            return l.clipID(songs(), 0);
        }) << QStringLiteral("This file is used by another cue.");
        QTest::newRow("name with a folder part") << Arrange([](EditLibrary &l) {
            LibraryNode folder = l.folder(songs());
            // From Songs this name leads to A.wav in the folder above. The item, the resolved
            // record and the URL are all changed together, so the name is the only odd thing about
            // the clip.
            folder.sidecar.items[0].filename = QStringLiteral("../A.wav");
            folder.clips[0].record = folder.sidecar.items[0];
            folder.clips[0].url = fileUrlInFolder(folder.url, folder.sidecar.items[0].filename);
            l.store.commitSidecarEdit(folder);
            return l.clipID(songs(), 0);
        }) << couldNotMove(QStringLiteral("../A.wav"));
        QTest::newRow("a folder at the path") << Arrange([](EditLibrary &l) {
            l.disk.remove(songs() + QStringLiteral("/A.wav"));
            // A directory now stands where the clip's file was. It must not go to the Trash in the
            // file's place, with whatever it might hold.
            l.disk.mkdir(songs() + QStringLiteral("/A.wav"));
            return l.clipID(songs(), 0);
        }) << couldNotMove(QStringLiteral("A.wav"));
        QTest::newRow("file gone") << Arrange([](EditLibrary &l) {
            l.disk.remove(songs() + QStringLiteral("/A.wav"));
            return l.clipID(songs(), 0);
        }) << couldNotMove(QStringLiteral("A.wav"));
        QTest::newRow("no Trash can be used") << Arrange([](EditLibrary &l) {
            // A file where the Trash folder would be: Qt finds no Trash and must not delete instead.
            QDir().mkpath(QFileInfo(homeTrash()).absolutePath());
            QFile blocker(homeTrash());
            blocker.open(QIODevice::WriteOnly);
            return l.clipID(songs(), 0);
        }) << couldNotMove(QStringLiteral("A.wav"));
    }
    void refusalsChangeNothing()
    {
        QFETCH(Arrange, arrange);
        QFETCH(QString, bannerStart);
        EditLibrary lib;
        lib.install({{songs(), {"A.wav", "B.wav"}}});
        // Runs before the state is recorded, so the row's own changes, such as the repeated cue,
        // belong to the state that must be kept.
        const QUuid clip = arrange(lib);
        const LibraryNode before = lib.folder(songs());
        const bool undoBefore = lib.undo.canUndo();
        // Compared with what it was, not with an empty set: the row that commits an edit leaves
        // the folder dirty before the deletion is tried.
        const QSet<QString> dirtyBefore = lib.store.dirtyFolders();
        lib.settleUndoGroup();
        const QString undoName = lib.undo.undoActionName();

        QVERIFY(!lib.store.deleteClipFile(clip));
        QCOMPARE(lib.folder(songs()), before);
        QCOMPARE(lib.undo.canUndo(), undoBefore);
        QCOMPARE(lib.undo.undoActionName(), undoName);
        QCOMPARE(lib.store.dirtyFolders(), dirtyBefore);
        if (bannerStart.isEmpty()) {
            QVERIFY(!lib.store.banner());
        } else {
            QVERIFY2(lib.store.banner().value_or(QString()).startsWith(bannerStart),
                     qPrintable(lib.store.banner().value_or(QStringLiteral("<none>"))));
            // A failed move must also say that the entry was kept. The message about another cue
            // has no such ending to check.
            if (bannerStart.startsWith(QStringLiteral("Could not move")))
                QVERIFY(lib.store.banner()->endsWith(QStringLiteral(". The clip is still in the playlist.")));
        }
        // Only B.wav is checked on disk, because some rows have removed or replaced A.wav
        // themselves.
        QVERIFY(lib.disk.exists(songs() + QStringLiteral("/B.wav")));
        // A relative path, so this looks in the working directory.
        QVERIFY(!QFileInfo::exists(QStringLiteral("files"))); // nothing went to a stray folder either
    }

    void symbolicLinkGoesAndItsTargetStays_data()
    {
        QTest::addColumn<bool>("targetThere");
        QTest::newRow("link to a file") << true;
        QTest::newRow("link whose target is gone") << false;
    }
    void symbolicLinkGoesAndItsTargetStays()
    {
        QFETCH(bool, targetThere);
        EditLibrary lib;
        lib.install({{songs(), {"A.wav"}}});
        if (!trashIsPrivate(lib))
            QSKIP("the temporary folder is on another drive than the home folder");
        const QString target = lib.disk.path(QStringLiteral("elsewhere/target.wav"));
        const QString link = lib.disk.path(songs() + QStringLiteral("/link.wav"));
        QVERIFY(lib.disk.addTone(QStringLiteral("elsewhere/target.wav"), 0.05));
        // The link holds an absolute target, so it reads the same from the Trash as from Songs,
        // and symLinkTarget can be compared directly in both places.
        QVERIFY(QFile::link(target, link));
        if (!targetThere)
            QVERIFY(QFile::remove(target));
        // Added after A.wav, which makes it clip 1. The group is settled next so that the later
        // undo takes back the deletion and not this step.
        lib.store.addToPlaylist(lib.path(songs()), QStringLiteral("link.wav"));
        lib.settleUndoGroup();

        QVERIFY2(lib.store.deleteClipFile(lib.clipID(songs(), 1)), qPrintable(lib.store.banner().value_or(QString())));
        // A plain exists check would say the link is gone whenever its target is, even if the link
        // were still there.
        QVERIFY(!QFileInfo(link).isSymLink());
        QCOMPARE(QFileInfo(homeTrash() + QStringLiteral("/files/link.wav")).symLinkTarget(), target);
        QVERIFY(trashInfoFor(QStringLiteral("link.wav")));
        // The target is there afterwards only if it was there before: neither deleted along with
        // the link nor made anew.
        QCOMPARE(lib.disk.exists(QStringLiteral("elsewhere/target.wav")), targetThere);
        QCOMPARE(lib.filenames(songs()), QStringList{"A.wav"});
        lib.settleUndoGroup();

        lib.undo.undo();
        // Undo puts back a link to the same target, not a copy of the target's contents.
        QCOMPARE(QFileInfo(link).symLinkTarget(), target);
        QVERIFY(!QFileInfo(homeTrash() + QStringLiteral("/files/link.wav")).isSymLink());
        QVERIFY(!trashInfoFor(QStringLiteral("link.wav")));
        QCOMPARE(lib.filenames(songs()), (QStringList{"A.wav", "link.wav"}));
    }

    void aLinkWhoseTargetIsGoneTakesAFreeNameInTheTrash()
    {
        EditLibrary lib;
        lib.install({{songs(), {"A.wav"}}});
        if (!trashIsPrivate(lib))
            QSKIP("the temporary folder is on another drive than the home folder");
        const QString link = lib.disk.path(songs() + QStringLiteral("/link.wav"));
        // No file of that name is ever made, so the link is broken from the start. The case calls
        // moveToTrash itself and leaves the store out.
        QVERIFY(QFile::link(lib.disk.path(QStringLiteral("nothing.wav")), link));
        // An item of that name is in the Trash already.
        QVERIFY(QDir().mkpath(homeTrash() + QStringLiteral("/files")));
        QVERIFY(QDir().mkpath(homeTrash() + QStringLiteral("/info")));
        QFile older(homeTrash() + QStringLiteral("/files/link.wav"));
        QVERIFY(older.open(QIODevice::WriteOnly));
        older.write("older");
        older.close();
        // The name is taken in both folders of the Trash, by a file and by its description, which
        // is left empty here.
        QFile olderInfo(homeTrash() + QStringLiteral("/info/link.wav.trashinfo"));
        QVERIFY(olderInfo.open(QIODevice::WriteOnly));
        olderInfo.close();

        const TrashResult trashed = moveToTrash(link);
        QVERIFY2(trashed.ok, qPrintable(trashed.error));
        QVERIFY(trashed.trashedPath != older.fileName());
        QVERIFY(QFileInfo(trashed.trashedPath).isSymLink());
        // The description is looked up by the name the link was given in the Trash, not by its old
        // one, because the two files of a pair share their name.
        QFile info(homeTrash() + QStringLiteral("/info/") + QFileInfo(trashed.trashedPath).fileName() +
                   QStringLiteral(".trashinfo"));
        QVERIFY(info.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(info.readAll());
        QVERIFY2(text.startsWith(QStringLiteral("[Trash Info]\nPath=")), qPrintable(text));
        // The original path is percent-encoded with its slashes kept: /tmp/a b/link.wav is written
        // as /tmp/a%20b/link.wav.
        QVERIFY2(text.contains(QString::fromLatin1(QUrl::toPercentEncoding(link, "/"))), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("\nDeletionDate=")));
        QFile kept(older.fileName());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The older item still has its own contents, so nothing was written over it.
        QCOMPARE(kept.readAll(), QByteArray("older"));
    }

    void undoAfterTheRootWasForgottenAsksForTheFolder()
    {
        EditLibrary lib;
        lib.install({{songs(), {"A.wav", "B.wav"}}});
        if (!trashIsPrivate(lib))
            QSKIP("the temporary folder is on another drive than the home folder");
        QVERIFY(lib.store.deleteClipFile(lib.clipID(songs(), 0)));
        lib.settleUndoGroup();
        // With no roots left, the undo has no playlist to put the entry back into. It must leave
        // the file in the Trash and not return it to a folder the store no longer knows.
        lib.store.setRoots({});
        lib.undo.undo();
        QCOMPARE(lib.store.banner(), std::optional<QString>(QStringLiteral(
                                         "Add the media folder again before restoring this clip from Trash.")));
        QVERIFY(inTrash(QStringLiteral("A.wav")));
        QVERIFY(!lib.disk.exists(songs() + QStringLiteral("/A.wav")));
        // An undo that did nothing must not offer a redo, which would delete a clip that never
        // came back.
        QVERIFY(!lib.undo.canRedo());
    }

    void undoRefusesToReplaceAFileAtTheOldPath()
    {
        EditLibrary lib;
        lib.install({{songs(), {"A.wav", "B.wav"}}});
        if (!trashIsPrivate(lib))
            QSKIP("the temporary folder is on another drive than the home folder");
        QVERIFY(lib.store.deleteClipFile(lib.clipID(songs(), 0)));
        lib.settleUndoGroup();
        // A new file has taken the old path since the deletion. The undo has to fail, as moving
        // the trashed file back would overwrite this one.
        QVERIFY(lib.disk.addFile(songs() + QStringLiteral("/A.wav"), "newer"));
        lib.undo.undo();
        QVERIFY(lib.store.banner().value_or(QString()).startsWith(
            QStringLiteral("Could not restore “A.wav” from Trash: ")));
        QCOMPARE(lib.disk.read(songs() + QStringLiteral("/A.wav")), QByteArray("newer"));
        QVERIFY(inTrash(QStringLiteral("A.wav")));
        // The entry stays out as well: file and entry come back together or not at all.
        QCOMPARE(lib.filenames(songs()), QStringList{"B.wav"});
        QVERIFY(!lib.undo.canRedo());
    }

    // Once the deleted file has left the Trash (emptied, or restored by a file manager), a file deleted
    // later from elsewhere can take its name there. Undo moves back only the item it trashed.
    void undoMovesBackOnlyTheItemItTrashed_data()
    {
        // In both rows the path the undo remembers still leads to a file, so finding something
        // there is not enough to go by.
        QTest::addColumn<bool>("anotherFileTookTheName");
        QTest::newRow("another file took its name in the Trash") << true;
        QTest::newRow("its description in the Trash is gone") << false;
    }
    void undoMovesBackOnlyTheItemItTrashed()
    {
        QFETCH(bool, anotherFileTookTheName);
        EditLibrary lib;
        lib.install({{songs(), {"A.wav", "B.wav"}}});
        if (!trashIsPrivate(lib))
            QSKIP("the temporary folder is on another drive than the home folder");
        QVERIFY(lib.store.deleteClipFile(lib.clipID(songs(), 0)));
        ioQueue().drain();
        lib.settleUndoGroup();
        // The Trash was empty when the case began, so the deleted file kept its own name there.
        const QString trashedFile = homeTrash() + QStringLiteral("/files/A.wav");
        const QString trashInfo = homeTrash() + QStringLiteral("/info/A.wav.trashinfo");
        const QByteArray otherBytes("another show's file");
        // Gone in both rows. In the first, the file goes too, and another A.wav is trashed in its
        // place, which brings a new description of the same name.
        QVERIFY(QFile::remove(trashInfo));
        if (anotherFileTookTheName) {
            QVERIFY(QFile::remove(trashedFile));
            QVERIFY(lib.disk.addFile(QStringLiteral("Other Show/A.wav"), otherBytes));
            const TrashResult other = moveToTrash(lib.disk.path(QStringLiteral("Other Show/A.wav")));
            QVERIFY2(other.ok, qPrintable(other.error));
            // Checks the setup: had the other file been given a different name, this row would not
            // test a mix-up at all.
            QCOMPARE(other.trashedPath, trashedFile);
        }
        // Taken after the deletion, so it is the playlist without A.wav that the failed undo must
        // leave alone.
        const LibraryNode before = lib.folder(songs());

        lib.undo.undo();
        QVERIFY2(
            lib.store.banner().value_or(QString()).startsWith(QStringLiteral("Could not restore “A.wav” from Trash: ")),
            qPrintable(lib.store.banner().value_or(QStringLiteral("<none>"))));
        QVERIFY(!lib.disk.exists(songs() + QStringLiteral("/A.wav")));
        QVERIFY(inTrash(QStringLiteral("A.wav")));
        // True only for the row where the other file brought its own description. The undo neither
        // removes that one nor makes a new one for the other row.
        QCOMPARE(trashInfoFor(QStringLiteral("A.wav")), anotherFileTookTheName);
        if (anotherFileTookTheName) {
            QFile other(trashedFile);
            QVERIFY(other.open(QIODevice::ReadOnly));
            QCOMPARE(other.readAll(), otherBytes);
        }
        QCOMPARE(lib.folder(songs()), before);
        QVERIFY(!lib.store.isFlushPending());
        ioQueue().drain();
        // Checked after a drain, so a write queued by the failed undo would show up in the
        // sidecar.
        QCOMPARE(sidecarFilenames(lib.disk.path(songs())), QStringList{"B.wav"});
        QVERIFY(!lib.undo.canRedo());
    }

    void withoutUndoManagerTheDeletionStands()
    {
        EditLibrary lib;
        // Detached before the deletion. The store must still delete the file and drop the entry,
        // and the library's own undo manager, no longer attached, gets nothing to undo.
        lib.store.setUndoManager(nullptr);
        lib.install({{songs(), {"A.wav"}}});
        QVERIFY(lib.store.deleteClipFile(lib.clipID(songs(), 0)));
        QVERIFY(lib.filenames(songs()).isEmpty());
        QVERIFY(!lib.undo.canUndo());
    }
};

// As the test class is defined in this source file, its moc output has to be included after it.
QTEST_GUILESS_MAIN(TrashAndRestoreTest)
#include "TrashAndRestoreTest.moc"
