#include "model/FolderScan.h"
#include "model/SidecarCodec.h"
#include "model/SidecarWriter.h"
#include "platform/AppPaths.h"
#include "support/SidecarVersions.h"
#include "support/TempMediaTree.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <sys/stat.h>

// The sidecar writer and the scan where permissions stop them, as an operator meets them: a show folder
// or backup folder that cannot be written, a file that cannot be read. Runs as an ordinary user (root
// passes every permission check, so these paths are never reached as root).
namespace
{

// Gives the folder its owner's full rights back when the case ends, so that it can be removed.
class ModeRestorer
{
public:
    explicit ModeRestorer(QString path) : m_path(std::move(path)) {}
    ~ModeRestorer() { setMode(m_path, 0700); }
    ModeRestorer(const ModeRestorer &) = delete;
    ModeRestorer &operator=(const ModeRestorer &) = delete;

private:
    QString m_path;
};

QStringList temporaryFilesIn(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.removeIf([](const QString &name) { return !name.contains(QStringLiteral(".tmp-")); });
    return names;
}

} // namespace

class SidecarPermissionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        BELLWICK_REQUIRE_UNPRIVILEGED();
        usePrivateXdgFolders();
    }

    void folderThatCannotBeWrittenKeepsItsSidecar()
    {
        TempMediaTree tree;
        writeSidecarFile(sidecarVersion(1), tree.rootUrl());
        const QByteArray first = tree.read(QStringLiteral(".quillrun.json"));
        ModeRestorer restore(tree.root());
        QVERIFY(setMode(tree.root(), 0500));

        QVERIFY_THROWS_EXCEPTION(SidecarWriteError, writeSidecarFile(sidecarVersion(2), tree.rootUrl()));
        QCOMPARE(tree.read(QStringLiteral(".quillrun.json")), first);
        QCOMPARE(temporaryFilesIn(tree.root()), QStringList());
    }

    void backupFolderThatCannotBeWrittenLeavesThePreviousSidecar()
    {
        TempMediaTree tree;
        writeSidecarFile(sidecarVersion(1), tree.rootUrl());
        writeSidecarFile(sidecarVersion(2), tree.rootUrl()); // the first backup makes the folder
        const QByteArray second = tree.read(QStringLiteral(".quillrun.json"));
        const QString backups = sidecarBackupFolder(tree.path(QStringLiteral(".quillrun.json")));
        QVERIFY(QFileInfo(backups).isDir());
        const QStringList kept = QDir(backups).entryList(QDir::Files);
        ModeRestorer restore(backups);
        QVERIFY(setMode(backups, 0500));

        // Without its backup the previous version would be gone for good: the write is refused.
        QVERIFY_THROWS_EXCEPTION(SidecarWriteError, writeSidecarFile(sidecarVersion(3), tree.rootUrl()));
        QCOMPARE(tree.read(QStringLiteral(".quillrun.json")), second);
        QCOMPARE(temporaryFilesIn(tree.root()), QStringList());
        QCOMPARE(QDir(backups).entryList(QDir::Files), kept);
    }

    void fileThatCannotBeReadIsListedAsUnreadable()
    {
        TempMediaTree tree;
        QVERIFY(tree.addTone(QStringLiteral("a.wav"), 0.1));
        QVERIFY(tree.addTone(QStringLiteral("locked.wav"), 0.1));
        QVERIFY(setMode(tree.path(QStringLiteral("locked.wav")), 0));

        const LibraryNode node = scanFolderNode(tree.rootUrl(), QString(), QFileInfo(tree.root()).fileName());
        QMap<QString, CloudState> states;
        for (const ResolvedClip &clip : node.clips)
            states.insert(clip.record.filename, clip.cloud);
        QCOMPARE(states, (QMap<QString, CloudState>{{QStringLiteral("a.wav"), CloudState::Local},
                                                    {QStringLiteral("locked.wav"), CloudState::Unreadable}}));
    }
};

QTEST_GUILESS_MAIN(SidecarPermissionsTest)
#include "SidecarPermissionsTest.moc"
