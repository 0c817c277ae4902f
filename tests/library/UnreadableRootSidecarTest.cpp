#include "EditTestSupport.h"

#include "library/ScanWorker.h"
#include "model/SidecarWriter.h"
#include "support/Unprivileged.h"

#include <QtTest>

#include <sys/stat.h>

// A media root whose own sidecar its user may not read (mode 000): the root folder is one unread
// folder, the rest of the drive reads as usual. The root is not taken for away (which would flip its
// banner every second as the return checks find the folder there), its child folders' playlists
// show at the first scan, and its edits fail with the save banner without replacing the file.
class UnreadableRootSidecarTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        BELLWICK_REQUIRE_UNPRIVILEGED();
        prepareStoreTests();
    }
    void init() { resetPrivateState(); }

    void unreadableRootSidecarIsOneUnreadFolder()
    {
        EditLibrary lib;
        for (const QString &file :
             {QStringLiteral("top.wav"), QStringLiteral("Act 1/a.wav"), QStringLiteral("Act 2/b.wav")})
            QVERIFY(lib.disk.addTone(file, 0.05));
        SidecarFile own;
        own.items = {ClipRecord::newRecord(QStringLiteral("top.wav"))};
        own.items[0].title = QStringLiteral("Kept on the drive");
        own.renumberItemSlots();
        writeSidecarFile(own, lib.disk.rootUrl());
        const QString sidecar = lib.disk.path(QStringLiteral(".quillrun.json"));
        const QByteArray saved = lib.disk.read(QStringLiteral(".quillrun.json"));
        const struct stat before = [&] {
            struct stat status {
            };
            ::stat(QFile::encodeName(sidecar).constData(), &status);
            return status;
        }();
        QVERIFY(setMode(sidecar, 0));

        QStringList banners;
        connect(&lib.store, &LibraryStore::bannerChanged, this,
                [&] { banners.append(lib.store.banner().value_or(QStringLiteral("(none)"))); });
        std::optional<LibraryNode> firstScan;
        connect(&lib.store, &LibraryStore::scanInstalled, this, [&] {
            if (!firstScan && !lib.store.roots().isEmpty())
                firstScan = lib.store.roots().first().node;
        });
        QVERIFY(lib.addScannedRoot(false));
        QVERIFY(lib.waitForScans());
        // The return checks run every second: a root taken for away would flip in and out here.
        QTest::qWait(3000);
        QVERIFY(lib.waitForScans());
        const QSet<QUuid> unavailable = lib.store.unavailableRoots();
        const QSet<QString> unread = lib.store.unreadFolders();
        const QStringList bannersBeforeEdit = banners;

        const QUuid top = firstScan && !firstScan->clips.isEmpty() ? firstScan->clips.first().record.id : QUuid();
        lib.store.updateClipTitle(top, QStringLiteral("Title"), QStringLiteral("Not written over the drive's"));
        lib.store.flushNow();
        QVERIFY(lib.waitForScans());
        const std::optional<QString> bannerAfterEdit = lib.store.banner();
        const struct stat after = [&] {
            struct stat status {
            };
            ::stat(QFile::encodeName(sidecar).constData(), &status);
            return status;
        }();
        QVERIFY(setMode(sidecar, 0644));

        QVERIFY(unavailable.isEmpty());
        QVERIFY(unread.contains(lib.path()));
        QVERIFY(!unread.contains(lib.path(QStringLiteral("Act 1"))));
        QVERIFY(firstScan.has_value());
        QCOMPARE(childNames(*firstScan), (QStringList{"Act 1", "Act 2"}));
        QCOMPARE(firstScan->children[0].clips.size(), 1);
        QCOMPARE(firstScan->children[1].clips.size(), 1);
        QVERIFY(top != QUuid());
        // At most one banner, the save banner, and it stays: nothing flips it.
        const QString rootName = QFileInfo(lib.disk.root()).fileName();
        QVERIFY2(bannersBeforeEdit.isEmpty() ||
                     (bannersBeforeEdit.size() == 1 && isSaveBanner(bannersBeforeEdit.first(), rootName)),
                 qPrintable(bannersBeforeEdit.join(QStringLiteral(" | "))));
        QVERIFY(isSaveBanner(bannerAfterEdit, rootName));
        // The drive's file is the same file with the same bytes and mode.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode & 07777, mode_t(0));
        QCOMPARE(lib.disk.read(QStringLiteral(".quillrun.json")), saved);
    }
};

QTEST_GUILESS_MAIN(UnreadableRootSidecarTest)
#include "UnreadableRootSidecarTest.moc"
