/*
 * Runs a real LibraryStore on temporary folders and checks three paths: folders dropped as media
 * roots, audio files dropped on a playlist, and a clip's file downloaded on request. Each library
 * test builds its disk tree first, then the store's tree by scan or by hand, calls the store, and
 * polls for the result, because copies and downloads finish later through the event loop. Outcomes
 * are read from the banner, the root list, the sidecar on disk and the scanQueued signal. The fake
 * file manager is shared by the whole run, so its record outlives a single test row. Two tests go
 * straight to the Hydrator, one to read links and one to hold its queue.
 */
#include "EditTestSupport.h"

#include "library/Hydrator.h"
#include "platform/SerialQueue.h"

#include <QDBusConnection>
#include <QProcess>
#include <QSemaphore>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Stands in for the desktop's file manager on a private session bus and records what it was asked to
// show.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // One entry per call, in order of arrival, each holding that call's whole URI list. It keeps
    // growing across data rows until a test clears it.
    QList<QStringList> shown;

public Q_SLOTS:
    // Reached over D-Bus in this object's thread, so a call is recorded only while the test
    // processes events, as the QTRY macros do.
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        Q_UNUSED(startupId);
        shown.append(uris);
    }
};

// The store's side of drops (folders become media roots, audio files are copied into the playlist
// they landed on) and downloading a clip's file on request, on real folders and files.
class DropsAndDownloadTest : public QObject
{
    Q_OBJECT

    static QString songs() { return QStringLiteral("Songs"); }
    static QString dropText()
    {
        return QStringLiteral("Drop a media folder here. Individual files and app packages are not media folders.");
    }

    // The root id is the first argument of each recorded signal. Order and duplicates are kept, so
    // a root queued twice shows up as two ids.
    static QList<QUuid> queuedRoots(const QSignalSpy &spy)
    {
        QList<QUuid> ids;
        for (const QList<QVariant> &signal : spy)
            ids.append(signal.first().value<QUuid>());
        return ids;
    }

    QProcess m_bus;
    // Stays false when any step of the bus start fails. Tests that don't need the file manager
    // still run then.
    bool m_busUp = false;
    FakeFileManager m_fileManager;

    // A session bus of this test's own, named in the environment before anything uses the session
    // bus, with the fake file manager on it.
    void startPrivateBus()
    {
        // With --nofork the daemon stays this QProcess's own child, so terminating the process
        // ends the bus. --print-address=1 writes the address to standard output, where it is read
        // below.
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_bus.waitForStarted(10000) || !m_bus.waitForReadyRead(10000))
            return;
        const QByteArray address = m_bus.readLine().trimmed();
        if (address.isEmpty())
            return;
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        // Qt keeps the connection under its name after this local handle is gone, until
        // disconnectFromBus is called. The name also sets it apart from the default session
        // connection.
        QDBusConnection fileManager =
            QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("fake-file-manager"));
        // The steps short-circuit: the service name is claimed only on a live connection, and the
        // object is exported only once the name is held. The exported object is a member, so it
        // outlives the registration.
        m_busUp = fileManager.isConnected() &&
                  fileManager.registerService(QStringLiteral("org.freedesktop.FileManager1")) &&
                  fileManager.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &m_fileManager,
                                             QDBusConnection::ExportAllSlots);
    }

private Q_SLOTS:
    void initTestCase()
    {
        prepareStoreTests();
        startPrivateBus();
    }
    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
        // The process is not running if the daemon failed to start or has already exited, and then
        // there is nothing to stop.
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.terminate();
            m_bus.waitForFinished(10000);
        }
    }
    // QtTest calls this before every data row, not just once per test function.
    void init() { resetPrivateState(); }

    void droppingFolders_data()
    {
        QTest::addColumn<QStringList>("dropped"); // paths in the outside tree; "web" for a web address
        QTest::addColumn<int>("rootsAdded");
        QTest::addColumn<QString>("banner"); // empty: none
        QTest::newRow("a folder") << QStringList{"Show"} << 1 << QString();
        // This row and the next hold the same items in opposite order: a rejected file must
        // neither stop the folder after it nor have its message cleared by the folder before it.
        QTest::newRow("a file and a folder") << QStringList{"notes.txt", "Show"} << 1 << dropText();
        QTest::newRow("a folder and a file") << QStringList{"Show", "notes.txt"} << 1 << dropText();
        QTest::newRow("a web address") << QStringList{"web"} << 0 << dropText();
        // "inside" is a marker like "web": it resolves to the Songs folder on the library's own
        // disk, which the scanned root already contains.
        QTest::newRow("a folder inside the root")
            << QStringList{"inside"} << 0
            << QStringLiteral("That folder is already covered by a media root. Choose an unrelated folder.");
    }
    void droppingFolders()
    {
        QFETCH(QStringList, dropped);
        QFETCH(int, rootsAdded);
        QFETCH(QString, banner);
        EditLibrary lib;
        lib.disk.addTone(songs() + QStringLiteral("/A.wav"), 0.05);
        QVERIFY(lib.addScannedRoot());
        TempMediaTree outside;
        outside.addTone(QStringLiteral("Show/x.wav"), 0.05);
        outside.addFile(QStringLiteral("notes.txt"), "text");
        QList<QUrl> urls;
        for (const QString &item : dropped) {
            urls.append(item == "web"      ? QUrl(QStringLiteral("https://example.invalid/Show"))
                        : item == "inside" ? lib.disk.url(songs())
                                           : outside.url(item));
        }
        // With an older message in place, a row that expects no banner also proves that a
        // successful drop clears what was there.
        lib.store.setBanner(QStringLiteral("an older message"));
        lib.store.dropFolders(urls);
        // Compared without waiting: roots must be in the list when dropFolders returns, even
        // though their scans run later. The 1 is the library's own root, so a row adding one
        // expects 2.
        QCOMPARE(lib.store.roots().size(), 1 + rootsAdded);
        QCOMPARE(lib.store.banner(), banner.isEmpty() ? std::nullopt : std::optional<QString>(banner));
        // The outside tree is destroyed before the library, so scans of it must finish while its
        // folders still exist.
        QVERIFY(lib.waitForScans());
    }

    void droppingOneURL_data()
    {
        QTest::addColumn<QString>("file");   // in the outside tree
        QTest::addColumn<QString>("folder"); // the playlist it lands on: "Songs", "" or "gone"
        QTest::addColumn<QString>("banner");
        QTest::addColumn<QStringList>("expected"); // the playlist afterwards
        const QStringList before{"A.wav", "B.wav"};
        QTest::newRow("audio file, capital extension")
            << "Take.WAV" << songs() << QString() << (before + QStringList{"Take.WAV"});
        QTest::newRow("text file") << "notes.txt" << songs() << "“notes.txt” is not a supported audio file." << before;
        QTest::newRow("no playlist open") << "Take.WAV"
                                          << ""
                                          << "Open a playlist before dropping audio files." << before;
        // "gone" becomes a well-formed path under the root that has no folder behind it, unlike
        // the empty path of the row above.
        QTest::newRow("playlist just removed") << "Take.WAV"
                                               << "gone"
                                               << "Open a playlist before dropping audio files." << before;
        QTest::newRow("already in the playlist")
            << "A.wav" << songs() << "Already in this playlist — skipped." << before;
        QTest::newRow("in the folder without an entry")
            << "extra.wav" << songs() << QString() << (before + QStringList{"extra.wav"});
        // The expected banner is compared as a prefix, so the reason after the colon may vary by
        // system.
        QTest::newRow("file not there") << "none.wav" << songs() << "Could not copy “none.wav”: " << before;
    }
    void droppingOneURL()
    {
        QFETCH(QString, file);
        QFETCH(QString, folder);
        QFETCH(QString, banner);
        QFETCH(QStringList, expected);
        EditLibrary lib;
        lib.disk.addTone(songs() + QStringLiteral("/A.wav"), 0.05);
        lib.disk.addTone(songs() + QStringLiteral("/B.wav"), 0.05);
        // The 880 is not passed for the outside file of the same name. The byte comparison at the
        // end relies on the two files differing.
        lib.disk.addTone(songs() + QStringLiteral("/extra.wav"), 0.05, 880);
        QVERIFY(lib.addScannedRoot());
        lib.store.forgetClip(lib.clipID(songs(), 2), false); // extra.wav stays, without an entry
        QCOMPARE(lib.filenames(songs()), (QStringList{"A.wav", "B.wav"}));
        const QByteArray extraBytes = lib.disk.read(songs() + QStringLiteral("/extra.wav"));
        TempMediaTree outside;
        for (const char *name : {"Take.WAV", "A.wav", "extra.wav"})
            outside.addTone(name, 0.05);
        outside.addFile(QStringLiteral("notes.txt"), "text");

        // Closes the undo group left open by the setup, so the name read next is a settled
        // baseline for the comparison after the drop.
        lib.settleUndoGroup();
        const QString undoName = lib.undo.undoActionName();
        // An empty folder must give an empty path here. lib.path("") would return the root's id,
        // which names the root folder's own playlist.
        const QString path = folder.isEmpty() ? QString() : lib.path(folder);
        lib.store.handleDroppedURL(outside.url(file), path);
        // A rejected drop leaves the list as it was, so waiting for the list would succeed at
        // once, before the store had answered. Those rows wait for the banner instead.
        if (banner.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(lib.filenames(songs()), expected, 10000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(lib.store.banner().value_or(QString()).startsWith(banner), 10000);
        QVERIFY(lib.waitForScans());
        // Checked again after the scans, which could otherwise add the copied file a second time
        // or drop its entry.
        QCOMPARE(lib.filenames(songs()), expected);
        // Pending edits must be written out before the sidecar is read from disk.
        QVERIFY(lib.store.flushNow());
        QCOMPARE(sidecarFilenames(lib.disk.path(songs())), expected);                // the sidecar on disk lists it too
        QCOMPARE(lib.disk.read(songs() + QStringLiteral("/extra.wav")), extraBytes); // never overwritten
        QCOMPARE(lib.undo.undoActionName(), undoName);                               // a drop is no undo step
        // Index 2 is the appended entry, after A.wav at 0 and B.wav at 1. The capital extension
        // must survive the copy.
        if (file == "Take.WAV" && banner.isEmpty()) {
            QVERIFY(lib.disk.exists(songs() + QStringLiteral("/Take.WAV")));
            QVERIFY(lib.store.clip(lib.clipID(songs(), 2))->cloud == CloudState::Local);
        }
    }

    void droppingAFolderOnAPlaylistAddsARoot()
    {
        EditLibrary lib;
        lib.disk.addTone(songs() + QStringLiteral("/A.wav"), 0.05);
        QVERIFY(lib.addScannedRoot());
        TempMediaTree outside;
        outside.addTone(QStringLiteral("x.wav"), 0.05);
        // The target playlist is valid, yet the folder must become a second root rather than land
        // in Songs.
        lib.store.handleDroppedURL(outside.rootUrl(), lib.path(songs()), true);
        QCOMPARE(lib.store.roots().size(), 2);
        QVERIFY(!lib.store.banner());
        QVERIFY(lib.waitForScans());
    }

    void downloadingALocalFileRescansEveryRoot()
    {
        EditLibrary lib;
        lib.disk.addTone(songs() + QStringLiteral("/A.wav"), 0.05);
        QVERIFY(lib.addScannedRoot());
        TempMediaTree second;
        second.addTone(QStringLiteral("x.wav"), 0.05);
        lib.store.addRoot(second.rootUrl(), true);
        QVERIFY(lib.waitForScans());

        // Created after the earlier scans have settled, so the scans from adding the two roots are
        // not counted.
        QSignalSpy queued(&lib.store, &LibraryStore::scanQueued);
        lib.store.hydrateClip(lib.clipID(songs(), 0));
        QTRY_COMPARE_WITH_TIMEOUT(queued.count(), 2, 10000);
        // A count of 2 could also be one root queued twice; comparing ids proves one scan for each
        // root, in list order.
        QCOMPARE(queuedRoots(queued), (QList<QUuid>{lib.store.roots()[0].id, lib.store.roots()[1].id}));
        QVERIFY(!lib.store.banner());
        QVERIFY(lib.waitForScans());
    }

    void aFailedDownloadIsReportedAndShown_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("shown"); // whether the file manager is asked to show the clip's file
        QTest::newRow("file gone") << "gone" << true;
        // Opening for reading is allowed here, but reading fails: still no download.
        QTest::newRow("unreadable content") << "folder" << true;
        // Never opened: the file queue would wait for a writer for ever.
        QTest::newRow("a named pipe in its place") << "pipe" << true;
        // No file URL at all: nothing to show, and above all not the working directory.
        QTest::newRow("name with a folder part") << "path" << false;
    }
    void aFailedDownloadIsReportedAndShown()
    {
        QFETCH(QString, kind);
        QFETCH(bool, shown);
        // Drops what earlier rows recorded, since the list is compared in full below.
        m_fileManager.shown.clear();
        EditLibrary lib;
        // No scan runs with a tree installed by hand, so both clips keep their entries after their
        // files are deleted.
        lib.install({{songs(), {"A.wav", "B.wav"}}});
        lib.disk.remove(songs() + QStringLiteral("/A.wav"));
        lib.disk.remove(songs() + QStringLiteral("/B.wav"));
        if (kind == "folder")
            lib.disk.mkdir(songs() + QStringLiteral("/A.wav"));
        const QByteArray pipe = QFile::encodeName(lib.disk.path(songs() + QStringLiteral("/A.wav")));
        if (kind == "pipe")
            QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
        // Should a read wait on the pipe, a writer that comes and goes lets it end.
        const auto releasePipe = qScopeGuard([&] {
            if (kind != "pipe")
                return;
            // Opening a pipe for writing with O_NONBLOCK fails at once when nobody is reading, so
            // the guard itself cannot hang. It runs before the library's destructor, which drains
            // the file queue and would otherwise wait on a stuck read.
            const int fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        });
        if (kind == "path") {
            // Works on a copy of the folder. The sidecar item and the clip's record are changed
            // together so they stay equal, and the commit puts the copy back into the store.
            LibraryNode folder = lib.folder(songs());
            folder.sidecar.items[0].filename = QStringLiteral("../A.wav");
            folder.clips[0].record = folder.sidecar.items[0];
            folder.clips[0].url = fileUrlInFolder(folder.url, folder.sidecar.items[0].filename);
            lib.store.commitSidecarEdit(folder);
        }
        const QUrl a = lib.store.clip(lib.clipID(songs(), 0))->url;
        const QUrl b = lib.store.clip(lib.clipID(songs(), 1))->url;
        QSignalSpy queued(&lib.store, &LibraryStore::scanQueued);
        lib.store.hydrateClip(lib.clipID(songs(), 0));
        QTRY_COMPARE_WITH_TIMEOUT(lib.store.banner(),
                                  std::optional<QString>(QStringLiteral("Could not download this file.")), 10000);
        // A successful download queues a rescan of the roots; a failed one must queue none.
        QCOMPARE(queued.count(), 0);
        // Checked only here, so the banner and the absence of rescans are tested even without a
        // bus.
        QVERIFY2(m_busUp, "no private session bus could be started to stand in for the file manager (dbus-daemon)");
        // B's download fails after A's; the file manager hears of them in that order.
        lib.store.hydrateClip(lib.clipID(songs(), 1));
        // B serves as an end marker: once its request has arrived, a missing request for A means
        // none was sent, not that it is late.
        QTRY_VERIFY_WITH_TIMEOUT(
            !m_fileManager.shown.isEmpty() && m_fileManager.shown.last() == QStringList{b.toString()}, 10000);
        // For "gone" the record must be A's list, then B's; for "path" it is B's list alone.
        QList<QStringList> expected{{b.toString()}};
        if (shown)
            expected.prepend({a.toString()});
        QCOMPARE(m_fileManager.shown, expected);
        QCOMPARE(queued.count(), 0); // nothing is retried
    }

    void aDownloadOfALinkReadsItsTarget_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("local");
        QTest::newRow("a file") << "file" << true;
        QTest::newRow("a file reached through a second link") << "chain" << true;
        QTest::newRow("nothing") << "dangling" << false;
        QTest::newRow("a named pipe") << "pipe" << false;
    }
    void aDownloadOfALinkReadsItsTarget()
    {
        QFETCH(QString, target);
        QFETCH(bool, local);
        TempMediaTree disk;
        QVERIFY(disk.addTone(QStringLiteral("Elsewhere/take.wav"), 0.05));
        const QString file = disk.path(QStringLiteral("Elsewhere/take.wav"));
        const QString pipe = disk.path(QStringLiteral("Elsewhere/pipe.wav"));
        // The pipe has no writer, so opening it for a blocking read would hang this test, which
        // calls the reader directly.
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QVERIFY(disk.mkdir(QStringLiteral("Show")));
        const QString link = disk.path(QStringLiteral("Show/take.wav"));
        if (target == "file")
            QVERIFY(QFile::link(file, link));
        else if (target == "chain")
            QVERIFY(QFile::link(file, disk.path(QStringLiteral("Elsewhere/hop.wav"))) &&
                    QFile::link(disk.path(QStringLiteral("Elsewhere/hop.wav")), link));
        else if (target == "dangling")
            QVERIFY(QFile::link(disk.path(QStringLiteral("Elsewhere/gone.wav")), link));
        else
            QVERIFY(QFile::link(pipe, link));
        QString error;
        // The result must be true just when the chain of links ends at a regular file, and the
        // error text must be empty in exactly those rows.
        QCOMPARE(Hydrator::readWholeFile(link, &error, FileWorkCancel::ticket()), local);
        QCOMPARE(error.isEmpty(), local);
    }

    void aDownloadOfAnUnknownClipDoesNothing()
    {
        EditLibrary lib;
        lib.install({{songs(), {"A.wav"}}});
        // A fresh id matches no clip in the library.
        lib.store.hydrateClip(QUuid::createUuid());
        ioQueue().drain();
        QCoreApplication::processEvents();
        QVERIFY(!lib.store.banner());
    }

    void aDownloadFinishingAfterTheStoreWentChangesNothing()
    {
        TempMediaTree disk;
        disk.addTone(QStringLiteral("A.wav"), 0.05);
        const QUuid id = QUuid::createUuid();
        // Allocated on the heap so the test can destroy it while its download is still queued.
        auto *store = new LibraryStore;
        store->setRoots({MediaRoot{id, disk.rootUrl(), makeFolder(disk.rootUrl(), uuidString(id), {"A.wav"}),
                                   std::nullopt, std::nullopt}});
        // Starts with no permits, so the job posted next blocks until the release below.
        QSemaphore hold;
        Hydrator::downloadQueue().post([&hold] { hold.acquire(); }); // keeps the download waiting
        store->hydrateClip(store->roots().first().node->clips.first().record.id);
        delete store;
        hold.release();
        // The queue must finish first, so that any completion it posts is already waiting when
        // events are processed. This also ends the job that refers to the local semaphore.
        QVERIFY(Hydrator::downloadQueue().drain(10000));
        QCoreApplication::processEvents(); // the completion finds no store and does nothing
    }
};

// Provides an event loop without a display, which is enough for queued signals, timers and D-Bus.
QTEST_GUILESS_MAIN(DropsAndDownloadTest)
#include "DropsAndDownloadTest.moc"
