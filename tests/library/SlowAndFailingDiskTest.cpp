#include "EditTestSupport.h"

#include "library/FileWorkCancel.h"
#include "library/Hydrator.h"
#include "library/ScanWorker.h"
#include "model/SidecarWriter.h"
#include "support/faults/FileSystemFaults.h"

#include <QSignalSpy>
#include <QtTest>

#include <cerrno>

// The store on a disk that fails or is slow, with the faults put in the C library's calls: a listing
// that fails once is never written as an empty folder, and a quit never waits for a long scan or a
// download.
class SlowAndFailingDiskTest : public QObject
{
    Q_OBJECT

    static QString show() { return QStringLiteral("Show"); }

    static std::optional<QString> titleOnDisk(const QString &folder, const QString &filename)
    {
        if (const auto sidecar = readSidecar(folder)) {
            for (const ClipRecord &item : sidecar->items) {
                if (item.filename == filename)
                    return item.title;
            }
        }
        return std::nullopt;
    }

    static QUuid clipNamed(const LibraryNode &folder, const QString &filename)
    {
        for (const ClipRecord &item : folder.sidecar.items) {
            if (item.filename == filename)
                return item.id;
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase() { prepareStoreTests(); }
    void init() { resetPrivateState(); }
    void cleanup()
    {
        FileSystemFaults::reset();
        FileWorkCancel::cancelAll();
        Hydrator::downloadQueue().drain();
        ioQueue().drain();
    }

    void listingThatFailsOnceIsNotWritten_data()
    {
        QTest::addColumn<int>("error");
        QTest::newRow("I/O error") << EIO;
        QTest::newRow("too many open files") << EMFILE;
    }

    void listingThatFailsOnceIsNotWritten()
    {
        QFETCH(int, error);
        EditLibrary lib;
        QVERIFY(writeArrangedShow(lib.disk));
        QVERIFY(lib.addScannedRoot(false));
        QVERIFY(lib.waitForScans());
        const QByteArray saved = lib.disk.read(show() + QStringLiteral("/.quillrun.json"));
        QCOMPARE(lib.filenames(show()), (QStringList{"b.wav", "a.wav"}));

        FileSystemFaults::failNextListing(lib.disk.path(show()), error);
        lib.store.rescan(lib.id);
        QVERIFY(lib.waitForScans());
        QVERIFY(lib.store.unreadFolders().contains(lib.path(show())));
        QVERIFY(isSaveBanner(lib.store.banner(), show()));
        QCOMPARE(lib.disk.read(show() + QStringLiteral("/.quillrun.json")), saved);
        // What the operator sees is the saved playlist, not an empty folder.
        QCOMPARE(lib.filenames(show()), (QStringList{"b.wav", "a.wav"}));
        QCOMPARE(childNames(lib.folder(show())), (QStringList{"Act 2", "Act 1"}));
        QCOMPARE(lib.filenames(show() + QStringLiteral("/Act 1")), QStringList{"x.wav"});

        // Read in full the next time: nothing forgotten comes back, the order of the folders stays.
        lib.store.rescan(lib.id);
        QVERIFY(lib.waitForScans());
        QVERIFY(lib.store.unreadFolders().isEmpty());
        QCOMPARE(lib.filenames(show()), (QStringList{"b.wav", "a.wav"}));
        QCOMPARE(childNames(lib.folder(show())), (QStringList{"Act 2", "Act 1"}));
        const auto onDisk = readSidecar(lib.disk.path(show()));
        QVERIFY(onDisk);
        QCOMPARE(onDisk->ignoredFilenames, QStringList{"c.wav"});
        QCOMPARE(onDisk->childFolders, (QStringList{"Act 2", "Act 1"}));
    }

    // 200 folders at 20 ms a listing: the quit's flush does not wait for the scan to list them all,
    // and the edit made meanwhile in another root is on disk when it returns.
    void quitDuringSlowScanWritesTheEditAndStopsTheScan()
    {
        EditLibrary lib;
        constexpr int kActs = 10;
        constexpr int kScenes = 19;
        for (int act = 1; act <= kActs; ++act) {
            for (int scene = 1; scene <= kScenes; ++scene)
                QVERIFY(lib.disk.mkdir(QStringLiteral("Act %1/Scene %2").arg(act).arg(scene)));
        }
        const int folders = 1 + kActs + kActs * kScenes;
        QVERIFY(lib.addScannedRoot(false));
        TempMediaTree other;
        QVERIFY(other.addTone(QStringLiteral("Cues/Bell.wav"), 0.05));
        lib.store.addRoot(other.rootUrl(), false);
        QCOMPARE(lib.store.roots().size(), 2);
        QVERIFY(lib.waitForScans());
        const QString cues = uuidString(lib.store.roots().at(1).id) + QStringLiteral("/Cues");
        const QUuid bell = clipNamed(lib.store.node(cues).value_or(LibraryNode{}), QStringLiteral("Bell.wav"));
        QVERIFY(!bell.isNull());

        FileSystemFaults::slowListingsUnder(lib.disk.root(), 20);
        lib.store.rescan(lib.id);
        QTRY_VERIFY_WITH_TIMEOUT(FileSystemFaults::listingsUnder() >= 1, 5000);
        lib.store.updateClipTitle(bell, std::nullopt, QStringLiteral("Typed at quit"));
        lib.store.flushNow();
        const int listed = FileSystemFaults::listingsUnder();

        QCOMPARE(titleOnDisk(other.path(QStringLiteral("Cues")), QStringLiteral("Bell.wav")),
                 std::optional<QString>(QStringLiteral("Typed at quit")));
        QVERIFY2(listed < folders,
                 qPrintable(
                     QStringLiteral("the quit waited for the scan to list %1 of %2 folders").arg(listed).arg(folders)));
    }

    // A cloud file read slowly chunk by chunk: an edit in the same folder reaches the disk while the
    // download goes on, and at a quit the download ends after its chunk.
    void editReachesDiskDuringSlowDownload_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::newRow("debounced flush") << false;
        QTest::newRow("quit") << true;
    }

    void editReachesDiskDuringSlowDownload()
    {
        QFETCH(bool, quit);
        constexpr int kChunks = 8; // of the download's 1 MiB
        EditLibrary lib;
        QVERIFY(lib.disk.addTone(show() + QStringLiteral("/a.wav"), 0.05));
        QVERIFY(lib.disk.addFile(show() + QStringLiteral("/Big.wav"), QByteArray(kChunks << 20, '\0')));
        QVERIFY(lib.addScannedRoot(false));
        QVERIFY(lib.waitForScans());
        const QUuid big = clipNamed(lib.folder(show()), QStringLiteral("Big.wav"));
        const QUuid a = clipNamed(lib.folder(show()), QStringLiteral("a.wav"));
        QVERIFY(!big.isNull() && !a.isNull());

        FileSystemFaults::slowReadsOf(lib.disk.path(show() + QStringLiteral("/Big.wav")), 150);
        lib.store.hydrateClip(big);
        QTRY_VERIFY_WITH_TIMEOUT(FileSystemFaults::readsOf() >= 1, 5000);
        lib.store.updateClipTitle(a, std::nullopt, QStringLiteral("Typed during the download"));
        if (quit)
            lib.store.flushNow();
        else
            lib.store.flushDirtyFolders(true);
        QTRY_COMPARE_WITH_TIMEOUT(titleOnDisk(lib.disk.path(show()), QStringLiteral("a.wav")),
                                  std::optional<QString>(QStringLiteral("Typed during the download")), 10000);
        const int read = FileSystemFaults::readsOf();
        QVERIFY2(read < kChunks, qPrintable(QStringLiteral("the edit waited for %1 chunks of the download").arg(read)));
    }
};

QTEST_GUILESS_MAIN(SlowAndFailingDiskTest)
#include "SlowAndFailingDiskTest.moc"
