/*
 * Copies clip files between playlists on real folders and checks the file, the new entry and the
 * undo step that come of it. The store runs the copy on a file queue and returns at once, so the
 * tests poll with a time limit until the file, entry or banner appears. The last test calls the
 * copy function directly, without a store, and goes through its results and errors one by one.
 */
#include "EditTestSupport.h"

#include "library/CopyClip.h"

#include <QSemaphore>
#include <QtConcurrent>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Copying a clip's file into another playlist on real files: the copy itself (under a temporary name,
// never a partial file under the target name), the new default entry, its undo and redo, and refusals.
class CopyToPlaylistTest : public QObject
{
    Q_OBJECT

    static QString songs() { return QStringLiteral("Songs"); }
    static QString other() { return QStringLiteral("Other"); }

    // Songs holds A and B; Other holds C. A carries metadata that a copy must not take along.
    static QUuid installSongsAndOther(EditLibrary &lib)
    {
        lib.install({{songs(), {"A.wav", "B.wav"}}, {other(), {"C.wav"}}});
        const QUuid a = lib.clipID(songs(), 0);
        // Every value differs from the default, so a copy that took over the record would show in
        // the checks of the first test.
        lib.store.updateClip(a, std::nullopt, [](ClipRecord &r) {
            r.title = QStringLiteral("Alpha");
            r.volume = 0.3;
            r.endFadeSeconds = 5;
            r.endAction = EndAction::Loop;
            r.pausePositionSeconds = 2;
        });
        return a;
    }

    // Hidden and system entries are included, so a leftover temporary file would show up even if
    // its name begins with a dot. Sorting by name gives a fixed order to compare.
    static QStringList folderEntries(const TempMediaTree &disk, const QString &folder)
    {
        return QDir(disk.path(folder)).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

private Q_SLOTS:
    void initTestCase() { prepareStoreTests(); }
    void init() { resetPrivateState(); }

    void copyAddsADefaultEntryAndUndoKeepsTheFile()
    {
        EditLibrary lib;
        const QUuid a = installSongsAndOther(lib);
        const LibraryNode before = lib.folder(other());
        lib.settleUndoGroup();

        lib.store.copyToPlaylist(*lib.store.clip(a), lib.path(other()));
        QTRY_COMPARE_WITH_TIMEOUT(lib.filenames(other()), (QStringList{"C.wav", "A.wav"}), 10000);
        QCOMPARE(lib.disk.read(other() + QStringLiteral("/A.wav")), lib.disk.read(songs() + QStringLiteral("/A.wav")));
        // The copy is appended, so it stands at index 1, behind C.wav.
        const ClipRecord copied = lib.folder(other()).sidecar.items[1];
        QVERIFY(copied.id != a);
        // With no title of its own, the new entry shows its filename; "Alpha" stays with the
        // original.
        QCOMPARE(clipDisplayTitle(copied), QStringLiteral("A.wav"));
        QCOMPARE(copied.volume, 1.0);
        QCOMPARE(copied.endFadeSeconds, 0.0);
        QVERIFY(copied.endAction == EndAction::Stop);
        QCOMPARE(copied.pausePositionSeconds, std::nullopt);
        QVERIFY(clipsMatchSidecar(lib.folder(other())));
        QVERIFY(lib.folder(other()).clips[1].cloud == CloudState::Local);
        QCOMPARE(lib.undo.undoActionName(), QStringLiteral("Copy to Playlist"));
        QVERIFY(!lib.store.banner());
        QVERIFY(lib.waitForScans());
        // No temporary copy is left behind.
        QCOMPARE(folderEntries(lib.disk, other()), (QStringList{".quillrun.json", "A.wav", "C.wav"}));
        lib.settleUndoGroup();

        lib.undo.undo();
        QCOMPARE(lib.filenames(other()), QStringList{"C.wav"});
        // Undo removes the entry but leaves the file, so the name has to go on the ignored list.
        // Without that the next scan would list A.wav again as a new file.
        QCOMPARE(lib.folder(other()).sidecar.ignoredFilenames, QStringList{"A.wav"});
        QVERIFY(lib.disk.exists(other() + QStringLiteral("/A.wav")));
        lib.store.rescan(lib.id); // a later scan does not list it again
        QVERIFY(lib.waitForScans());
        QCOMPARE(lib.filenames(other()), QStringList{"C.wav"});
        QCOMPARE(lib.undo.redoActionName(), QStringLiteral("Copy to Playlist"));
        lib.undo.redo();
        QCOMPARE(lib.filenames(other()), (QStringList{"C.wav", "A.wav"}));
        // The list was empty at the start, so the ignored name seen above can only have come from
        // the undo.
        QVERIFY(before.sidecar.ignoredFilenames.isEmpty());
    }

    void refusalsShowTheirMessage_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("banner");
        QTest::newRow("own playlist") << "own"
                                      << "Already in this playlist — skipped.";
        QTest::newRow("cloud placeholder") << "placeholder"
                                           << "Download it first.";
        // Only the beginning of the message is fixed, because a reason follows it. That is why the
        // test compares with startsWith.
        QTest::newRow("file gone since the scan") << "gone"
                                                  << "Copy failed: ";
    }
    void refusalsShowTheirMessage()
    {
        QFETCH(QString, kind);
        QFETCH(QString, banner);
        EditLibrary lib;
        const QUuid a = installSongsAndOther(lib);
        // A copy of the resolved clip: the placeholder row changes its state for this call only,
        // and the store still has the clip as local.
        ResolvedClip clip = *lib.store.clip(a);
        QString target = other();
        if (kind == "own")
            target = songs();
        if (kind == "placeholder")
            clip.cloud = CloudState::Remote;
        // The file goes without a scan, so the clip still counts as local and the failure shows
        // only when the copy tries to read it.
        if (kind == "gone")
            QVERIFY(lib.disk.remove(songs() + QStringLiteral("/A.wav")));
        const LibraryNode before = lib.folder(target);
        lib.store.copyToPlaylist(clip, lib.path(target));
        QTRY_VERIFY_WITH_TIMEOUT(lib.store.banner(), 10000);
        QVERIFY2(lib.store.banner()->startsWith(banner), qPrintable(*lib.store.banner()));
        QCOMPARE(lib.folder(target).sidecar, before.sidecar);
        QVERIFY(!lib.undo.canUndo());
        // The filter matches parts of names, so it would also catch a temporary file whose name
        // contains A.wav. The "own" row is left out because it targets Songs.
        if (kind != "own")
            QCOMPARE(folderEntries(lib.disk, other()).filter(QStringLiteral("A.wav")), QStringList());
    }

    void anEntryWithTheNameButNoFileGetsTheFile()
    {
        EditLibrary lib;
        const QUuid a = installSongsAndOther(lib);
        lib.store.addToPlaylist(lib.path(other()), QStringLiteral("A.wav")); // its file is not there
        // The id of the entry that has no file yet; the copy has to supply the file to this entry
        // and not append another one.
        const QUuid waiting = lib.clipID(other(), 1);
        QVERIFY(lib.store.clip(waiting)->cloud == CloudState::Missing);
        lib.store.copyToPlaylist(*lib.store.clip(a), lib.path(other()));
        // Waits for the file, since the list of names is the same before and after the copy and
        // would end the wait at once.
        QTRY_VERIFY_WITH_TIMEOUT(lib.disk.exists(other() + QStringLiteral("/A.wav")), 10000);
        QVERIFY(lib.waitForScans());
        QCOMPARE(lib.filenames(other()), (QStringList{"C.wav", "A.wav"}));
        QCOMPARE(lib.clipID(other(), 1), waiting);
        QVERIFY(lib.store.clip(waiting)->cloud == CloudState::Local);
    }

    void aTargetFolderGoneMeanwhileGetsTheFileButNoEntry()
    {
        EditLibrary lib;
        const QUuid a = installSongsAndOther(lib);
        QSemaphore hold;
        // Blocks the file queue until the semaphore is released, so the folder is certain to leave
        // the tree before the copy starts and the outcome does not depend on timing.
        ioQueue().post([&hold] { hold.acquire(); }); // the copy waits behind this
        lib.store.copyToPlaylist(*lib.store.clip(a), lib.path(other()));
        LibraryNode tree = lib.store.roots().first().node.value();
        tree.children.removeIf([](const LibraryNode &n) { return n.name == other(); });
        lib.store.setRoots({MediaRoot{lib.id, lib.disk.rootUrl(), tree, std::nullopt, std::nullopt}});
        hold.release();
        QTRY_VERIFY_WITH_TIMEOUT(lib.disk.exists(other() + QStringLiteral("/A.wav")), 10000);
        // The file can appear before the store has handled the end of the copy. Draining the queue
        // and then processing events lets that step run, so the checks for no banner and no undo
        // are not made too early.
        ioQueue().drain();
        QCoreApplication::processEvents();
        QVERIFY(!lib.store.node(lib.path(other())));
        QVERIFY(!lib.store.banner());
        QVERIFY(!lib.undo.canUndo());
    }

    void twoCopiesRunOneAfterTheOther()
    {
        EditLibrary lib;
        const QUuid a = installSongsAndOther(lib);
        const QUuid b = lib.clipID(songs(), 1);
        // Both copies are requested without waiting in between. The entries must still come out in
        // the order of the calls, A before B.
        lib.store.copyToPlaylist(*lib.store.clip(a), lib.path(other()));
        lib.store.copyToPlaylist(*lib.store.clip(b), lib.path(other()));
        QTRY_COMPARE_WITH_TIMEOUT(lib.filenames(other()).size(), 3, 10000);
        QVERIFY(lib.waitForScans());
        QCOMPARE(lib.filenames(other()), (QStringList{"C.wav", "A.wav", "B.wav"}));
    }

    void copyClipOutcomes()
    {
        TempMediaTree disk;
        QVERIFY(disk.addTone(QStringLiteral("Show/a.wav"), 0.05));
        QVERIFY(disk.mkdir(QStringLiteral("Show/Sub")));
        QVERIFY(disk.mkdir(QStringLiteral("Show 2")));
        const QUrl source = disk.url(QStringLiteral("Show/a.wav"));
        const QUrl show = disk.url(QStringLiteral("Show"));
        SidecarFile sidecar;
        // Differs from a.wav in letter case only, to show that an existing entry is found
        // regardless of case.
        sidecar.items.append(ClipRecord::newRecord(QStringLiteral("A.WAV")));

        // The arguments are the source, whether it is local, the target folder, the sidecar of
        // that folder and the root. Here only the second one stands in the way.
        QCOMPARE(copyClip(source, false, disk.url(QStringLiteral("Show/Sub")), {}, show),
                 CopyClipResult::refusedNotLocal());
        // "Show 2" begins with the name of the root "Show" but lies beside it, so it must count as
        // outside.
        QCOMPARE(copyClip(source, true, disk.url(QStringLiteral("Show 2")), {}, show),
                 CopyClipResult::refusedOutsideRoot());
        QCOMPARE(copyClip(source, true, show, {}, show), CopyClipResult::skippedExists());
        // The entry of that name, in any letter case, names the copy.
        QCOMPARE(copyClip(source, true, disk.url(QStringLiteral("Show/Sub")), sidecar, show),
                 CopyClipResult::copied(sidecar.items[0].id));
        QCOMPARE(disk.read(QStringLiteral("Show/Sub/a.wav")), disk.read(QStringLiteral("Show/a.wav")));
        QCOMPARE(QDir(disk.path(QStringLiteral("Show/Sub"))).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"a.wav"});
        // The root is widened to the whole temporary folder, so "Show 2" is allowed as a target
        // and the missing source is what fails.
        try {
            copyClip(disk.url(QStringLiteral("Show/none.wav")), true, disk.url(QStringLiteral("Show 2")), {},
                     disk.rootUrl());
            QFAIL("a source that is not there must throw");
        } catch (const CopyClipError &error) {
            QVERIFY(!error.description.isEmpty());
        }
        QVERIFY(QDir(disk.path(QStringLiteral("Show 2"))).entryList(QDir::Files | QDir::Hidden).isEmpty());

        // A named pipe is never opened: the file queue would wait for a writer for ever.
        const QByteArray pipe = QFile::encodeName(disk.path(QStringLiteral("pipe.wav")));
        QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
        // Declared before the guard, which refers to it. If the test ends early, the guard still
        // finds a valid future to wait for.
        QFuture<QString> copying;
        // Should the copy wait on the pipe, a writer that comes and goes lets it end before the
        // folders go away.
        const auto releasePipe = qScopeGuard([&] {
            for (int tries = 0; tries < 1000 && copying.isStarted() && !copying.isFinished(); ++tries) {
                // Without O_NONBLOCK this open would itself wait for a reader. With it, the open
                // fails while nobody reads; once it succeeds, closing the descriptor gives the
                // waiting reader an end of file.
                const int fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
                QThread::msleep(10);
            }
            copying.waitForFinished();
        });
        // Runs on another thread, so a copy that hangs on the pipe cannot hang the test. The
        // returned text is either "copied" or the description of the error.
        copying = QtConcurrent::run([&] {
            try {
                copyClip(disk.url(QStringLiteral("pipe.wav")), true, disk.url(QStringLiteral("Show 2")), {},
                         disk.rootUrl());
                return QStringLiteral("copied");
            } catch (const CopyClipError &error) {
                return error.description;
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(copying.isFinished(), 10000);
        QVERIFY(copying.result() != QStringLiteral("copied"));
        QVERIFY(!copying.result().isEmpty());
        // The refused pipe leaves no file in the target, neither under its own name nor under a
        // hidden one.
        QVERIFY(QDir(disk.path(QStringLiteral("Show 2"))).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
};

QTEST_GUILESS_MAIN(CopyToPlaylistTest)
#include "CopyToPlaylistTest.moc"
