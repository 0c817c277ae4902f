/*
 * Scans a folder while it is readable, then rescans it and edits a clip title with its mode at
 * 0300. Everything the store reports is copied into locals in that state and judged after the mode
 * is back.
 */
#include "EditTestSupport.h"

#include "library/ScanWorker.h"
#include "model/SidecarWriter.h"
#include "support/Unprivileged.h"

#include <QtTest>

#include <sys/stat.h>

// A folder that its user may enter but not list (mode 0300): the scan cannot read its listing, so it
// keeps the saved playlist as it stands, scans the child folders it names and writes nothing there.
class UnlistableFolderTest : public QObject
{
    Q_OBJECT

    static QString show() { return QStringLiteral("Show"); }

private Q_SLOTS:
    void initTestCase()
    {
        // Root ignores permission bits, so the folder would list as usual and the test would prove
        // nothing.
        BELLWICK_REQUIRE_UNPRIVILEGED();
        prepareStoreTests();
    }
    void init() { resetPrivateState(); }

    void unlistableFolderKeepsItsPlaylistAndChildren()
    {
        EditLibrary lib;
        QVERIFY(writeArrangedShow(lib.disk));
        QVERIFY(lib.addScannedRoot(false));
        QVERIFY(lib.waitForScans());
        const QByteArray saved = lib.disk.read(show() + QStringLiteral("/.quillrun.json"));

        // Write and search permission stay, so a file of known name can still be opened and
        // replaced. An unchanged playlist therefore shows that the store held its write back, not
        // that the system refused it.
        QVERIFY(setMode(lib.disk.path(show()), 0300));
        lib.store.rescan(lib.id);
        const bool scanned = lib.waitForScans();
        const LibraryNode folder = lib.folder(show());
        const QSet<QString> unread = lib.store.unreadFolders();
        lib.store.updateClipTitle(lib.clipID(show(), 0), std::nullopt, QStringLiteral("Not saved"));
        lib.store.flushNow();
        const QByteArray afterEdit = lib.disk.read(show() + QStringLiteral("/.quillrun.json"));
        // Restored before the checks: a failing QVERIFY leaves the function at once and would
        // leave the folder at 0300.
        QVERIFY(setMode(lib.disk.path(show()), 0755));

        QVERIFY(scanned);
        QVERIFY(unread.contains(lib.path(show())));
        QVERIFY(isSaveBanner(lib.store.banner(), show()));
        QCOMPARE(afterEdit, saved);
        QCOMPARE(folder.sidecar.items.size(), 2);
        QCOMPARE(folder.sidecar.items[0].filename, QStringLiteral("b.wav"));
        QCOMPARE(folder.clips[0].cloud, CloudState::Local);
        QCOMPARE(childNames(folder), (QStringList{"Act 2", "Act 1"}));
        QCOMPARE(lib.filenames(show() + QStringLiteral("/Act 1")), QStringList{"x.wav"});
    }
};

QTEST_GUILESS_MAIN(UnlistableFolderTest)
#include "UnlistableFolderTest.moc"
