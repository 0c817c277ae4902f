#include "StoreTestSupport.h"

#include "library/Hydrator.h"
#include "library/MediaRootList.h"
#include "model/SidecarWriter.h"
#include "platform/BookmarkData.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <unistd.h>

// What the operator wrote survives a media folder that goes away and comes back, scans whose writes
// fail, and a quit while the file queue is busy: real folders, a real store, the real writer.
class LibraryDataSafetyTest : public QObject
{
    Q_OBJECT

    // Two media roots, "Show" (a clip in its root folder and one in "Act 1") and "Other".
    struct Library {
        TempMediaTree disk;
        LibraryStore store;
        QUuid show;
        QUuid other;

        bool setUp()
        {
            if (!disk.addTone(QStringLiteral("Show/intro.wav"), 0.05) ||
                !disk.addTone(QStringLiteral("Show/Act 1/cue.wav"), 0.05) ||
                !disk.addTone(QStringLiteral("Other/x.wav"), 0.05))
                return false;
            store.addRoot(disk.url(QStringLiteral("Show")), false);
            store.addRoot(disk.url(QStringLiteral("Other")), false);
            if (store.roots().size() != 2)
                return false;
            show = store.roots()[0].id;
            other = store.roots()[1].id;
            return settle();
        }

        // Every scan asked for so far installed, every flush written.
        bool settle() { return waitForStoreScans(store); }

        // Gives every clip of the show a title, on disk.
        void titleEveryClip()
        {
            for (const LibraryNode &node : store.allNodes()) {
                for (const ResolvedClip &clip : node.clips)
                    store.updateClipTitle(clip.record.id, std::nullopt,
                                          QStringLiteral("Title of ") + clip.record.filename);
            }
            store.flushDirtyFolders(true);
            settle();
        }

        // id and title of every entry of the show's two sidecars, as on disk.
        QMap<QString, QString> showOnDisk() const
        {
            QMap<QString, QString> entries;
            for (const QString &folder : {QStringLiteral("Show"), QStringLiteral("Show/Act 1")}) {
                if (const auto sidecar = readSidecar(disk.path(folder))) {
                    for (const ClipRecord &item : sidecar->items)
                        entries.insert(uuidString(item.id), item.title.value_or(QString()));
                }
            }
            return entries;
        }

        QUuid clipIn(const QUuid &root) const
        {
            for (const MediaRoot &each : store.roots()) {
                if (each.id == root && each.node) {
                    for (const LibraryNode &node : each.node->flattened()) {
                        if (!node.clips.isEmpty())
                            return node.clips.first().record.id;
                    }
                }
            }
            return {};
        }
    };

private Q_SLOTS:
    void initTestCase() { prepareStoreTests(); }
    void init() { resetPrivateState(); }

    void rootRenamedAwayAndBackKeepsItsPlaylists_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("an edit in another root") << "edit";
        QTest::newRow("a refresh") << "refresh";
        QTest::newRow("a quit") << "quit";
    }
    void rootRenamedAwayAndBackKeepsItsPlaylists()
    {
        QFETCH(QString, then);
        Library lib;
        QVERIFY(lib.setUp());
        lib.titleEveryClip();
        const QMap<QString, QString> before = lib.showOnDisk();
        QCOMPARE(before.size(), 2);

        QVERIFY(lib.disk.rename(QStringLiteral("Show"), QStringLiteral("Show.away")));
        lib.store.rescan(lib.show);
        QVERIFY(lib.settle());
        QVERIFY(lib.disk.rename(QStringLiteral("Show.away"), QStringLiteral("Show")));

        if (then == "edit") {
            lib.store.updateClipTitle(lib.clipIn(lib.other), std::nullopt, QStringLiteral("Changed"));
            QTRY_VERIFY_WITH_TIMEOUT(lib.store.dirtyFolders().isEmpty(), 5000);
            QVERIFY(lib.settle());
        } else if (then == "refresh") {
            for (const MediaRoot &root : lib.store.roots())
                lib.store.rescan(root.id);
            QVERIFY(lib.settle());
        } else {
            QVERIFY(lib.store.flushNow());
        }
        QCOMPARE(lib.showOnDisk(), before);
    }

    void aRootThatComesBackIsWatchedAgain()
    {
        Library lib;
        QVERIFY(lib.setUp());
        lib.titleEveryClip();
        const QMap<QString, QString> before = lib.showOnDisk();

        // Unplugged: the folder goes; a copy of it comes back later, as a drive mounted again does.
        QVERIFY(lib.disk.rename(QStringLiteral("Show"), QStringLiteral("Show.away")));
        QTRY_VERIFY_WITH_TIMEOUT(lib.store.banner().has_value(), 5000); // the watcher saw it go
        QVERIFY(lib.settle());
        // Heartbeat saves and edits elsewhere do not raise the message again once it is dismissed.
        lib.store.setBanner(std::nullopt);
        for (int beat = 0; beat < 3; ++beat) {
            lib.store.updateClipPausePosition(lib.clipIn(lib.show), 2.0 + beat);
            lib.store.updateClipTitle(lib.clipIn(lib.other), std::nullopt, QStringLiteral("Beat %1").arg(beat));
            lib.store.flushDirtyFolders(true);
            QVERIFY(lib.settle());
        }
        QVERIFY(!lib.store.banner());

        QProcess copy;
        copy.start(QStringLiteral("cp"), {QStringLiteral("-a"), lib.disk.path(QStringLiteral("Show.away")),
                                          lib.disk.path(QStringLiteral("Show"))});
        QVERIFY(copy.waitForFinished(10000));
        QCOMPARE(copy.exitCode(), 0);
        // Rescanned without a request; the pause position saved while it was away reached the disk.
        QTRY_VERIFY_WITH_TIMEOUT(lib.store.unavailableRoots().isEmpty() && lib.store.dirtyFolders().isEmpty(), 10000);
        QVERIFY(lib.settle());
        QCOMPARE(lib.showOnDisk(), before);
        const QUuid heard = lib.clipIn(lib.show);
        QTRY_COMPARE_WITH_TIMEOUT(lib.store.clip(heard)->record.pausePositionSeconds, std::optional<double>(4.0), 5000);

        // A file added later shows up by itself: the new folder is watched.
        QVERIFY(lib.disk.addTone(QStringLiteral("Show/Act 1/late.wav"), 0.05));
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const auto act = lib.store.node(uuidString(lib.show) + QStringLiteral("/Act 1"));
                return act && act->clips.size() == 2;
            }(),
            10000);
    }

    void aRootAbsentAtStartUpIsTakenBackWhenItsFolderReturns()
    {
        Library lib;
        QVERIFY(lib.setUp());
        lib.titleEveryClip();
        const QMap<QString, QString> before = lib.showOnDisk();
        QCOMPARE(before.size(), 2);
        const QUuid heard = lib.clipIn(lib.show);
        const std::optional<QString> title = lib.store.clip(heard)->record.title;
        QVERIFY(title);
        const QString showPath = lib.disk.path(QStringLiteral("Show"));
        saveMediaRoots({SavedMediaRoot{lib.show, *createBookmarkData(showPath), showPath}});
        // That run ends: nothing of it watches the folder any more.
        lib.store.forgetRoot(lib.show);
        lib.store.forgetRoot(lib.other);
        QVERIFY(lib.settle());
        QVERIFY(lib.disk.rename(QStringLiteral("Show"), QStringLiteral("Show.away")));

        // The next start: the saved root is listed, unavailable, with nothing read or written.
        LibraryStore store;
        QSignalSpy installed(&store, &LibraryStore::scanInstalled);
        store.restoreRoots();
        QCOMPARE(store.roots().size(), 1);
        QCOMPARE(store.roots()[0].id, lib.show);
        QVERIFY(store.roots()[0].error);
        QVERIFY(!store.roots()[0].node);
        QTest::qWait(2 * LibraryStore::kReturnCheckMs);
        QVERIFY(store.roots()[0].error);
        QCOMPARE(installed.count(), 0);

        // The drive is mounted again: the root reads its playlists by itself.
        QVERIFY(lib.disk.rename(QStringLiteral("Show.away"), QStringLiteral("Show")));
        QTRY_VERIFY_WITH_TIMEOUT(installed.count() >= 1, 10000);
        QCOMPARE(store.roots().size(), 1);
        const MediaRoot back = store.roots()[0];
        QCOMPARE(back.id, lib.show);
        QVERIFY(!back.error);
        QVERIFY(back.node);
        QVERIFY(store.watcher(back.id));
        QCOMPARE(store.clip(heard)->record.title, title);
        QVERIFY(waitForStoreScans(store));
        QCOMPARE(lib.showOnDisk(), before);

        // A file added later shows up without a Refresh: the folder is watched.
        QVERIFY(lib.disk.addTone(QStringLiteral("Show/Act 1/late.wav"), 0.05));
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const auto act = store.node(uuidString(lib.show) + QStringLiteral("/Act 1"));
                return act && act->clips.size() == 2;
            }(),
            10000);
    }

    void sidecarChangedAfterAFailedScanWriteIsNotOverwritten()
    {
        Library lib;
        QVERIFY(lib.setUp());
        lib.titleEveryClip();
        // The backup of a changed sidecar cannot be written, so the scan's write fails.
        QVERIFY(blockSidecarBackups());
        QVERIFY(lib.disk.addTone(QStringLiteral("Show/Act 1/new.wav"), 0.05));
        lib.store.rescan(lib.show);
        QVERIFY(lib.settle());
        QVERIFY(isSaveBanner(lib.store.banner(), QStringLiteral("Show/Act 1")));

        // Another program changes the sidecar meanwhile.
        const QString act = lib.disk.path(QStringLiteral("Show/Act 1"));
        SidecarFile theirs = *readSidecar(act);
        theirs.items[0].title = QStringLiteral("Their title");
        QFile file(act + QStringLiteral("/.quillrun.json"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(serializeSidecar(theirs));
        file.close();
        QVERIFY(unblockSidecarBackups());

        lib.store.updateClipTitle(lib.clipIn(lib.other), std::nullopt, QStringLiteral("Changed"));
        QTest::qWait(1500); // the debounced flush, and the watcher's rescan, have run
        QVERIFY(lib.settle());
        QCOMPARE(readSidecar(act)->items[0].title, std::optional<QString>(QStringLiteral("Their title")));
    }

    void editOfAnUnreadFolderIsNeverWritten()
    {
        Library lib;
        QVERIFY(lib.setUp());
        // Something that is not a file where the sidecar was: what the scan shows is not the playlist.
        const QString act = lib.disk.path(QStringLiteral("Show/Act 1"));
        QVERIFY(QFile::remove(act + QStringLiteral("/.quillrun.json")));
        QVERIFY(QDir().mkdir(act + QStringLiteral("/.quillrun.json")));
        lib.store.rescan(lib.show);
        QVERIFY(lib.settle());
        const QString actPath = uuidString(lib.show) + QStringLiteral("/Act 1");
        QVERIFY(lib.store.unreadFolders().contains(actPath));
        lib.store.setBanner(std::nullopt);
        const LibraryNode folder = *lib.store.node(actPath);
        lib.store.updateClipTitle(folder.clips.first().record.id, std::nullopt, QStringLiteral("Unsaved"));
        QVERIFY(isSaveBanner(lib.store.banner(), QStringLiteral("Show/Act 1")));
        QVERIFY(lib.store.flushNow());
        QVERIFY(QFileInfo(act + QStringLiteral("/.quillrun.json")).isDir());
        // The edit is kept, not dropped: it is written once the folder reads again.
        QVERIFY(lib.store.dirtyFolders().contains(actPath));
        QVERIFY(!lib.store.pendingChanges(actPath).isEmpty());
    }

    void quitCancelsADownloadAndWritesTheEdit()
    {
        Library lib;
        // A placeholder far larger than can be read before the quit: the download is in flight.
        QVERIFY(lib.disk.addPlaceholder(QStringLiteral("Show/Act 1/huge.wav"), qint64(64) << 30));
        QVERIFY(lib.setUp());
        const auto huge = [&] {
            for (const LibraryNode &node : lib.store.allNodes()) {
                for (const ResolvedClip &clip : node.clips) {
                    if (clip.record.filename == QStringLiteral("huge.wav"))
                        return clip;
                }
            }
            return ResolvedClip{};
        }();
        QCOMPARE(huge.cloud, CloudState::Remote);
        QSignalSpy banner(&lib.store, &LibraryStore::bannerChanged);
        lib.store.hydrateClip(huge.record.id);
        QTest::qWait(200);
        const QUuid edited = lib.clipIn(lib.show);
        lib.store.updateClipTitle(edited, std::nullopt, QStringLiteral("Written at quit"));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(lib.store.flushNow());
        // The edit is on disk when the quit returns.
        QCOMPARE(readSidecar(lib.disk.path(QStringLiteral("Show")))->items[0].title,
                 std::optional<QString>(QStringLiteral("Written at quit")));
        // The download stops between two chunks and tells nobody: no banner, no file manager.
        QVERIFY(Hydrator::downloadQueue().drain(30000));
        QCoreApplication::processEvents();
        QCOMPARE(banner.count(), 0);
    }

    void quitCancelsACopyAndLeavesNoPartialFile()
    {
        Library lib;
        // A local file (one block of data, then a long hole) that takes long to copy.
        QVERIFY(lib.disk.addTone(QStringLiteral("Source/big.wav"), 0.05));
        QFile big(lib.disk.path(QStringLiteral("Source/big.wav")));
        QVERIFY(big.open(QIODevice::ReadWrite));
        QVERIFY(big.resize(qint64(64) << 30));
        big.close();
        QVERIFY(lib.setUp());
        const QString target = uuidString(lib.show) + QStringLiteral("/Act 1");
        ResolvedClip source;
        source.record = ClipRecord::newRecord(QStringLiteral("big.wav"));
        source.url = lib.disk.url(QStringLiteral("Source/big.wav"));
        source.cloud = CloudState::Local;
        lib.store.copyToPlaylist(source, target);
        QTest::qWait(200);
        lib.store.updateClipTitle(lib.clipIn(lib.show), std::nullopt, QStringLiteral("Written at quit"));
        QVERIFY(lib.store.flushNow());
        QCOMPARE(readSidecar(lib.disk.path(QStringLiteral("Show")))->items[0].title,
                 std::optional<QString>(QStringLiteral("Written at quit")));
        // The quit does not wait for the copy; the copy stops at its next chunk and cleans up, as it does
        // while the file queue ends with the application.
        QVERIFY(ioQueue().drain(10000));
        const QStringList left =
            QDir(lib.disk.path(QStringLiteral("Show/Act 1"))).entryList(QDir::Files | QDir::Hidden | QDir::System);
        QCOMPARE(left, (QStringList{".quillrun.json", "cue.wav"}));
    }
};

QTEST_GUILESS_MAIN(LibraryDataSafetyTest)
#include "LibraryDataSafetyTest.moc"
