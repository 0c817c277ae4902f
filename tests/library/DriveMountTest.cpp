#include "StoreTestSupport.h"

#include "library/RootPresence.h"

#include "model/SidecarWriter.h"
#include "platform/FileCoordination.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

// A media root that is itself a mount point, as a show drive or a share in fstab is: unmounted, the
// folder stays as an empty mount point; mounted again, or another drive of the same name is mounted
// there. Runs in a private mount namespace of its own, so nothing is mounted outside this process.
//
// The drive is a tmpfs ("storage") whose folder is bound onto the mount point: unbinding leaves the
// empty folder of the parent file system, binding again brings the same drive back with its content.
namespace
{

bool g_namespace = false;
QString g_namespaceRefused;

void enterPrivateMountNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0) {
        const int err = errno;
        // An ordinary user may still have a user namespace of its own.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            g_namespaceRefused =
                QStringLiteral("unshare: %1 / %2")
                    .arg(QString::fromLocal8Bit(std::strerror(err)), QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        const auto put = [](const char *file, const QByteArray &text) {
            QFile f(QString::fromLatin1(file));
            return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
        };
        put("/proc/self/setgroups", "deny");
        put("/proc/self/uid_map", QByteArray::number(uid) + " " + QByteArray::number(uid) + " 1");
        put("/proc/self/gid_map", QByteArray::number(gid) + " " + QByteArray::number(gid) + " 1");
    }
    g_namespace = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!g_namespace)
        g_namespaceRefused = QStringLiteral("mount propagation: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
}

bool mountTmpfs(const QString &at)
{
    return QDir().mkpath(at) && ::mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", 0, "size=64m") == 0;
}

bool bind(const QString &from, const QString &to)
{
    return ::mount(QFile::encodeName(from).constData(), QFile::encodeName(to).constData(), nullptr, MS_BIND, nullptr) ==
           0;
}

bool unmount(const QString &at)
{
    return ::umount2(QFile::encodeName(at).constData(), MNT_DETACH) == 0;
}

// The other show computer, a process of its own: it edits the fields it owns (notes, tags) of one
// clip in a folder's sidecar, read as a whole under the folder lock this application takes and
// replaced whole, keeping every other key as it found it, and it renames playlist folders. The test
// program runs it when started with kOtherComputerArgument, in the test's mount namespace, and drives
// it over stdin, one edit a line: "notes|tags TAB folder TAB clip id TAB value" or "rename TAB folder
// TAB new path". It answers each with "ok" or "failed: why".
const char *const kOtherComputerArgument = "--other-computer";

QString editOnTheOtherComputer(const QString &field, const QString &folder, const QUuid &clip, const QString &value)
{
    const QString path = folder + QStringLiteral("/.quillrun.json");
    QString failure;
    const bool locked = coordinateWriting(
        path,
        [&] {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                failure = QStringLiteral("cannot read ") + path;
                return;
            }
            const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
            file.close();
            QJsonObject sidecar = document.object();
            QJsonArray items = sidecar.value(QStringLiteral("items")).toArray();
            bool found = false;
            for (qsizetype i = 0; i < items.size(); ++i) {
                QJsonObject item = items.at(i).toObject();
                if (QUuid(item.value(QStringLiteral("id")).toString()) != clip)
                    continue;
                item.insert(field, field == QLatin1String("tags") ? QJsonValue(QJsonArray{value}) : QJsonValue(value));
                items.replace(i, item);
                found = true;
            }
            if (!found) {
                failure = QStringLiteral("no clip %1 in %2").arg(uuidString(clip), path);
                return;
            }
            sidecar.insert(QStringLiteral("items"), items);
            writeFileAtomically(path, QJsonDocument(sidecar).toJson(QJsonDocument::Indented), &failure);
        },
        &failure);
    return locked ? failure : QStringLiteral("cannot lock: ") + failure;
}

QString renameOnTheOtherComputer(const QString &folder, const QString &to)
{
    return QDir().rename(folder, to) ? QString() : QStringLiteral("cannot rename %1 to %2").arg(folder, to);
}

QString runOneEdit(const QStringList &parts)
{
    if (parts.size() == 4 && (parts[0] == QLatin1String("notes") || parts[0] == QLatin1String("tags")))
        return editOnTheOtherComputer(parts[0], parts[1], QUuid(parts[2]), parts[3]);
    if (parts.size() == 3 && parts[0] == QLatin1String("rename"))
        return renameOnTheOtherComputer(parts[1], parts[2]);
    return QStringLiteral("not an edit: ") + parts.join(QLatin1Char('\t'));
}

int runOtherComputer()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        const QString failure = runOneEdit(QString::fromStdString(line).split(QLatin1Char('\t')));
        std::printf("%s\n", failure.isEmpty() ? "ok" : qPrintable(QStringLiteral("failed: ") + failure));
        std::fflush(stdout);
    }
    return 0;
}

// The test's end of the other computer: starts it and hands it one edit at a time.
class OtherComputer
{
public:
    bool start()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kOtherComputerArgument)});
        return m_process.waitForStarted(10000);
    }
    // Empty when the edit is on disk; otherwise why not.
    QString edit(const QString &field, const QString &folder, const QUuid &clip, const QString &value)
    {
        return run({field, folder, uuidString(clip), value});
    }
    QString rename(const QString &folder, const QString &to) { return run({QStringLiteral("rename"), folder, to}); }
    bool quit()
    {
        m_process.closeWriteChannel();
        return m_process.waitForFinished(10000) && m_process.exitStatus() == QProcess::NormalExit &&
               m_process.exitCode() == 0;
    }

private:
    QString run(const QStringList &parts)
    {
        m_process.write(parts.join(QLatin1Char('\t')).toUtf8() + '\n');
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(10000))
                return QStringLiteral("the other computer does not answer");
        }
        const QString answer = QString::fromUtf8(m_process.readLine()).trimmed();
        return answer == QLatin1String("ok") ? QString() : answer;
    }

    QProcess m_process;
};

} // namespace

class DriveMountTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_base;
    QString m_storage;    // the drives, each a tmpfs
    QString m_mountPoint; // the root as the library knows it

    QString drive(const QString &name) const { return m_storage + QLatin1Char('/') + name; }

    bool makeDrive(const QString &name, const QStringList &files)
    {
        if (!mountTmpfs(drive(name)))
            return false;
        for (const QString &file : files) {
            const QString path = drive(name) + QLatin1Char('/') + file;
            if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !writeWav(path))
                return false;
        }
        return true;
    }

    static bool writeWav(const QString &path)
    {
        TempMediaTree scratch;
        return scratch.addSilence(QStringLiteral("x.wav"), 0.01) &&
               QFile::copy(scratch.path(QStringLiteral("x.wav")), path);
    }

    static QUuid firstClip(const LibraryStore &store, const QString &folderName)
    {
        for (const LibraryNode &node : store.allNodes()) {
            if (node.name == folderName && !node.clips.isEmpty())
                return node.clips.first().record.id;
        }
        return {};
    }

    static bool settleUntil(LibraryStore &store, const std::function<bool()> &done, int timeoutMs = 15000)
    {
        return QTest::qWaitFor(
            [&] {
                ioQueue().drain();
                QCoreApplication::processEvents();
                return store.scansInFlight().isEmpty() && done();
            },
            timeoutMs);
    }

    // Every file below the folder with its size and time of change: what a write into it would alter.
    static QStringList filesBelow(const QString &folder)
    {
        QStringList files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            files.append(QStringLiteral("%1 %2 %3")
                             .arg(info.filePath())
                             .arg(info.size())
                             .arg(info.lastModified().toMSecsSinceEpoch()));
        }
        files.sort();
        return files;
    }

    static bool copyDrive(const QString &from, const QString &to)
    {
        return QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), from + QStringLiteral("/."), to}) == 0;
    }

    bool mountPointIsEmpty() const
    {
        return QDir(m_mountPoint).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_namespace)
            QSKIP(qPrintable(
                QStringLiteral("the kernel refused a private mount namespace (%1)").arg(g_namespaceRefused)));
        prepareStoreTests();
        QVERIFY(m_base.isValid());
        m_storage = m_base.path() + QStringLiteral("/storage");
        m_mountPoint = m_base.path() + QStringLiteral("/Show");
        QVERIFY(QDir().mkpath(m_mountPoint));
    }

    void init()
    {
        resetPrivateState();
        while (unmount(m_mountPoint)) {
        }
    }

    void unmountedRootIsAwayNothingIsWrittenIntoItAndItComesBackByItself()
    {
        QVERIFY(makeDrive(QStringLiteral("A"), {QStringLiteral("Act 1/a.wav"), QStringLiteral("Act 2/b.wav")}));
        QVERIFY(bind(drive(QStringLiteral("A")), m_mountPoint));
        LibraryStore store;
        store.addRoot(QUrl::fromLocalFile(m_mountPoint), true);
        QVERIFY(waitForStoreScans(store));
        const QUuid id = store.roots().first().id;
        const QUuid clip = firstClip(store, QStringLiteral("Act 1"));
        QVERIFY(!clip.isNull());

        // An edit still waiting for its write when the drive goes.
        store.updateClipTitle(clip, QStringLiteral("Title"), QStringLiteral("Typed before the unmount"));
        QVERIFY(unmount(m_mountPoint));
        store.rescan(id);
        QVERIFY(settleUntil(store, [&] { return store.unavailableRoots().contains(id); }));
        store.updateClipNotes(clip, QStringLiteral("Notes"), QStringLiteral("Typed while unmounted"));
        store.flushDirtyFolders(true);
        QVERIFY(waitForStoreScans(store));
        QTest::qWait(1500);
        QVERIFY2(mountPointIsEmpty(), "nothing is written into an empty mount point");
        QVERIFY(store.roots().first().node->findNode(uuidString(id) + QStringLiteral("/Act 1")));

        QVERIFY(bind(drive(QStringLiteral("A")), m_mountPoint));
        QVERIFY(
            settleUntil(store, [&] { return store.unavailableRoots().isEmpty() && store.dirtyFolders().isEmpty(); }));
        const SidecarFile act1 = *readSidecar(m_mountPoint + QStringLiteral("/Act 1"));
        QCOMPARE(act1.items[0].title, QStringLiteral("Typed before the unmount"));
        QCOMPARE(act1.items[0].notes, QStringLiteral("Typed while unmounted"));

        // The watches are back: a file added now shows without a Refresh.
        QVERIFY(writeWav(m_mountPoint + QStringLiteral("/Act 2/new.wav")));
        QVERIFY(settleUntil(store, [&] {
            const auto act2 = store.node(uuidString(id) + QStringLiteral("/Act 2"));
            return act2 && act2->clips.size() == 2;
        }));
        QVERIFY(unmount(m_mountPoint));
    }

    // The drive goes at any moment of a scan (pulled, or unmounted by the system): what the scan was
    // about to write goes with the drive or nowhere, never into the empty mount point left at the
    // path, where a root marker would pass for the drive from then on.
    void unmountedWhileScannedLeavesTheMountPointEmpty()
    {
        constexpr int kTries = 1000;
        QVERIFY(makeDrive(QStringLiteral("Pulled"), {QStringLiteral("Act 1/a.wav"), QStringLiteral("top.wav")}));
        QVERIFY(bind(drive(QStringLiteral("Pulled")), m_mountPoint));
        LibraryStore store;
        store.addRoot(QUrl::fromLocalFile(m_mountPoint), true);
        QVERIFY(waitForStoreScans(store));
        QVERIFY(QFile::exists(drive(QStringLiteral("Pulled/")) + kRootMarkerFileName));
        const QUuid id = store.roots().first().id;
        QRandomGenerator random(20261216);
        for (int i = 0; i < kTries; ++i) {
            for (const LibraryNode &node : store.allNodes())
                for (const ResolvedClip &clip : node.clips)
                    store.updateClipTitle(clip.record.id, QStringLiteral("Title"), QStringLiteral("t%1").arg(i));
            store.flushDirtyFolders(true);
            store.rescan(id);
            // Somewhere in the scan that has just been handed to the file queue.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(random.bounded(400));
            while (std::chrono::steady_clock::now() < until) {
            }
            QVERIFY(unmount(m_mountPoint));
            QVERIFY(waitForStoreScans(store));
            QVERIFY2(mountPointIsEmpty(), qPrintable(QStringLiteral("written into the empty mount point (try %1): %2")
                                                         .arg(i)
                                                         .arg(filesBelow(m_mountPoint).join(QStringLiteral(", ")))));
            QVERIFY(bind(drive(QStringLiteral("Pulled")), m_mountPoint));
        }
        QVERIFY(unmount(m_mountPoint));
    }

    void anotherDriveAtThePathIsNotAdopted()
    {
        QVERIFY(makeDrive(QStringLiteral("B"), {QStringLiteral("Act 1/a.wav")}));
        QVERIFY(makeDrive(QStringLiteral("Other"), {QStringLiteral("Their show/x.wav")}));
        QVERIFY(bind(drive(QStringLiteral("B")), m_mountPoint));
        {
            LibraryStore store;
            store.addRoot(QUrl::fromLocalFile(m_mountPoint), true);
            QVERIFY(waitForStoreScans(store));
            const QUuid id = store.roots().first().id;
            QVERIFY(unmount(m_mountPoint));
            QVERIFY(bind(drive(QStringLiteral("Other")), m_mountPoint));
            store.rescan(id);
            QVERIFY(settleUntil(store, [&] { return store.unavailableRoots().contains(id); }));
            QVERIFY(store.banner() && store.banner()->endsWith(QStringLiteral("Add it again to restore access.")));
            QVERIFY(store.roots().first().error.has_value());
            store.updateClipTitle(firstClip(store, QStringLiteral("Act 1")), QStringLiteral("Title"),
                                  QStringLiteral("Ours"));
            QVERIFY(store.flushNow());
        }
        QVERIFY(!QFile::exists(m_mountPoint + QStringLiteral("/.quillrun.json")));
        QVERIFY(!QFile::exists(m_mountPoint + QStringLiteral("/Their show/.quillrun.json")));

        // At the next start the other drive is still there: listed as unavailable, never scanned.
        LibraryStore later;
        later.restoreRoots();
        QTest::qWait(1500);
        QVERIFY(waitForStoreScans(later));
        QVERIFY(later.roots().first().error.has_value());
        QVERIFY(later.banner() && later.banner()->endsWith(QStringLiteral("Add it again to restore access.")));
        QVERIFY(!QFile::exists(m_mountPoint + QStringLiteral("/.quillrun.json")));
        QVERIFY(!QFile::exists(m_mountPoint + QStringLiteral("/Their show/.quillrun.json")));

        // Our drive back: taken up, with the edit kept from the earlier run.
        QVERIFY(unmount(m_mountPoint));
        QVERIFY(bind(drive(QStringLiteral("B")), m_mountPoint));
        QVERIFY(settleUntil(later, [&] {
            const auto act1 = readSidecar(m_mountPoint + QStringLiteral("/Act 1"));
            return !later.roots().first().error && act1 && act1->items[0].title == QStringLiteral("Ours");
        }));
        QVERIFY(unmount(m_mountPoint));
    }

    // Two drives of the same name on one device number (two sticks, two images on the loop device):
    // the one at the path now is another folder, whatever its device says. Nothing is written into it,
    // in this run or the next, and the edits wait for ours.
    void foreignDriveOnTheSameDeviceGetsNothing()
    {
        QVERIFY(makeDrive(QStringLiteral("Device"), {QStringLiteral("A/Act 1/a.wav"), QStringLiteral("B/Act 1/a.wav"),
                                                     QStringLiteral("B/lost+found/b.wav")}));
        const QString driveA = drive(QStringLiteral("Device/A"));
        const QString driveB = drive(QStringLiteral("Device/B"));
        QVERIFY(bind(driveA, m_mountPoint));
        const FolderIdentity ofA = *folderIdentity(m_mountPoint);
        QUuid clip;
        {
            LibraryStore store;
            store.addRoot(QUrl::fromLocalFile(m_mountPoint), true);
            QVERIFY(waitForStoreScans(store));
            const QUuid id = store.roots().first().id;
            clip = firstClip(store, QStringLiteral("Act 1"));
            QVERIFY(!clip.isNull());
            store.updateClipTitle(clip, QStringLiteral("Title"), QStringLiteral("Held"));

            QVERIFY(unmount(m_mountPoint));
            QVERIFY(bind(driveB, m_mountPoint));
            QCOMPARE(folderIdentity(m_mountPoint)->device, ofA.device);
            const QStringList untouched = filesBelow(driveB);
            store.rescan(id);
            QVERIFY(settleUntil(store, [&] { return store.unavailableRoots().contains(id); }));
            QCOMPARE(store.banner().value_or(QString()), QStringLiteral("Another folder is at “") + m_mountPoint +
                                                             QStringLiteral("” now. Add it again to restore access."));
            store.updateClipTitle(clip, QStringLiteral("Title"), QStringLiteral("Newer"));
            store.flushDirtyFolders(true);
            QVERIFY(waitForStoreScans(store));
            QVERIFY(store.flushNow());
            QCOMPARE(filesBelow(driveB), untouched);
        }
        // The next start finds the other drive still there.
        const QStringList untouched = filesBelow(driveB);
        LibraryStore later;
        later.restoreRoots();
        QVERIFY(waitForStoreScans(later));
        QVERIFY(later.roots().first().error.has_value());
        QVERIFY(later.flushNow());
        QCOMPARE(filesBelow(driveB), untouched);

        // Ours back: the edits go into it, and the message goes.
        QVERIFY(unmount(m_mountPoint));
        QVERIFY(bind(driveA, m_mountPoint));
        QVERIFY(settleUntil(later, [&] {
            const auto act1 = readSidecar(m_mountPoint + QStringLiteral("/Act 1"));
            return act1 && act1->items[0].title == QStringLiteral("Newer") && later.dirtyFolders().isEmpty();
        }));
        QVERIFY(!later.roots().first().error);
        QCOMPARE(later.banner(), std::nullopt);
        QCOMPARE(filesBelow(driveB), untouched);
        QVERIFY(unmount(m_mountPoint));
    }

    // Our drive mounted again under another device number (a share reconnected, a stick in another
    // port), its clips three levels down: it is ours, in this run and at the next start, also when it
    // was made by an older version and carries no marker yet.
    void sameDriveUnderAnotherDeviceIsOursAtAnyDepth_data()
    {
        QTest::addColumn<bool>("markerKept");
        QTest::addColumn<bool>("quitWhileAway");
        QTest::addColumn<bool>("editedWhileAway");
        QTest::newRow("marked, same run") << true << false << true;
        QTest::newRow("marked, next start") << true << true << true;
        QTest::newRow("no marker, same run") << false << false << true;
        QTest::newRow("no marker, next start") << false << true << true;
        // Nothing held that names an entry: the drive is known by what it held when last read.
        QTest::newRow("no marker, next start, nothing edited") << false << true << false;
    }

    void sameDriveUnderAnotherDeviceIsOursAtAnyDepth()
    {
        QFETCH(bool, markerKept);
        QFETCH(bool, quitWhileAway);
        QFETCH(bool, editedWhileAway);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        const QString first = drive(QStringLiteral("Deep-") + tag);
        const QString second = drive(QStringLiteral("Moved-") + tag);
        QVERIFY(makeDrive(QStringLiteral("Deep-") + tag,
                          {QStringLiteral("Show/Act 1/a.wav"), QStringLiteral("Show/Act 1/b.wav")}));
        QVERIFY(bind(first, m_mountPoint));
        auto store = std::make_unique<LibraryStore>();
        store->addRoot(QUrl::fromLocalFile(m_mountPoint), true);
        QVERIFY(waitForStoreScans(*store));
        const QUuid id = store->roots().first().id;
        const QUuid clip = firstClip(*store, QStringLiteral("Act 1"));
        QVERIFY(!clip.isNull());
        QVERIFY(QFile::exists(first + QLatin1Char('/') + kRootMarkerFileName));

        QVERIFY(unmount(m_mountPoint));
        store->rescan(id);
        QVERIFY(settleUntil(*store, [&] { return store->unavailableRoots().contains(id); }));
        const std::optional<QString> title =
            editedWhileAway ? std::optional<QString>(QStringLiteral("Typed while away")) : std::nullopt;
        if (editedWhileAway)
            store->updateClipTitle(clip, QStringLiteral("Title"), title);
        if (quitWhileAway) {
            QVERIFY(store->flushNow());
            store.reset();
        }

        QVERIFY(makeDrive(QStringLiteral("Moved-") + tag, {}));
        QVERIFY(copyDrive(first, second));
        if (!markerKept)
            QVERIFY(QFile::remove(second + QLatin1Char('/') + kRootMarkerFileName));
        QVERIFY(bind(second, m_mountPoint));
        QVERIFY(folderIdentity(m_mountPoint)->device != folderIdentity(first)->device);
        if (quitWhileAway) {
            store = std::make_unique<LibraryStore>();
            store->restoreRoots();
        }
        QVERIFY(settleUntil(*store, [&] {
            const auto act1 = readSidecar(m_mountPoint + QStringLiteral("/Show/Act 1"));
            return act1 && act1->items[0].title == title && store->dirtyFolders().isEmpty() &&
                   !store->roots().first().error && store->clip(clip);
        }));
        QVERIFY(!store->roots().first().error);
        QVERIFY(store->unavailableRoots().isEmpty());
        QCOMPARE(store->banner(), std::nullopt);
        QVERIFY(QFile::exists(second + QLatin1Char('/') + kRootMarkerFileName));
        QVERIFY(unmount(m_mountPoint));
    }

    // Two show computers share one drive: this one runs the store, the other (a process of its own)
    // edits the sidecars and renames playlist folders while the drive is with it (and sometimes while
    // both see it, as a synced folder). The drive is unmounted, its folder renamed away, replaced by a
    // stranger's drive on the same device number, and carried over to come back under another device
    // number (sometimes without its marker, as an older version left it), its clips three levels down;
    // both sides quit in between, in every one of these states. Each side edits its own fields of the
    // same clips, and this one makes repeats; every field's last value and every entry must be on disk
    // at the end, in the folder its playlist has now, and nothing may have been written into the
    // stranger's drive.
    void twoComputersLoseNothing()
    {
        constexpr int kFolders = 8;
        constexpr int kClips = 3;
        constexpr int kSteps = 600;
        QStringList files;
        for (int f = 0; f < kFolders; ++f) {
            for (int c = 0; c < kClips; ++c)
                files.append(QStringLiteral("ours/Show/Act %1/take %2.wav").arg(f).arg(c));
        }
        files.append(QStringLiteral("stranger/Their show/x.wav"));
        files.append(QStringLiteral("stranger/Show/Act 0/take 0.wav"));
        QVERIFY(makeDrive(QStringLiteral("Travel"), files));
        QVERIFY(makeDrive(QStringLiteral("Carried"), {}));
        // Where our drive is now: carried over, it is a copy on the other device.
        QString driveRoot = drive(QStringLiteral("Travel/ours"));
        const QStringList carriers{drive(QStringLiteral("Travel/ours")), drive(QStringLiteral("Carried/ours"))};
        const QString stranger = drive(QStringLiteral("Travel/stranger"));
        const QStringList strangerBefore = filesBelow(stranger);
        QVERIFY(bind(driveRoot, m_mountPoint));
        auto store = std::make_unique<LibraryStore>();
        store->addRoot(QUrl::fromLocalFile(m_mountPoint), true);
        QVERIFY(waitForStoreScans(*store));
        auto other = std::make_unique<OtherComputer>();
        QVERIFY(other->start());

        struct Expected {
            QString folder;               // below the drive's root, where the other computer last put it
            std::optional<QString> title; // ours
            double volume = 1.0;          // ours
            QString notes;                // theirs
            QStringList tags;             // theirs
        };
        QMap<QUuid, Expected> expected;
        QStringList folders;
        for (const LibraryNode &node : store->allNodes()) {
            const QString folder = QDir(m_mountPoint).relativeFilePath(node.url.toLocalFile());
            for (const ResolvedClip &clip : node.clips)
                expected.insert(clip.record.id, Expected{folder, std::nullopt, 1.0, QString(), {}});
            if (!node.clips.isEmpty())
                folders.append(folder);
        }
        QCOMPARE(expected.size(), kFolders * kClips);
        QCOMPARE(folders.size(), kFolders);
        QVERIFY(folders.first().startsWith(QStringLiteral("Show/Act ")));
        const QList<QUuid> ids = expected.keys();

        // Our drive is back in the window: read, and neither away nor taken for another folder.
        const auto ourDriveIsShown = [&store] {
            const MediaRoot &root = store->roots().first();
            return root.node && !root.error && store->unavailableRoots().isEmpty();
        };
        QRandomGenerator random(20261213);
        enum class Where { Here, Unmounted, Renamed, Foreign };
        const QStringList whereNames{QStringLiteral("here"), QStringLiteral("unmounted"), QStringLiteral("renamed"),
                                     QStringLiteral("foreign")};
        Where where = Where::Here;
        // Our repeats: id and the folder it must be in.
        QMap<QUuid, QString> repeats;
        QMap<QString, int> quitsIn;
        int structural = 0;
        int peerEdits = 0;
        int peerRenames = 0;
        int ourEdits = 0;
        int carried = 0;
        int unmarked = 0;
        for (int step = 0; step < kSteps; ++step) {
            const int roll = random.bounded(100);
            const QUuid id = ids.at(random.bounded(int(ids.size())));
            Expected &want = expected[id];
            const bool withTheOther = where != Where::Here || random.bounded(4) == 0;
            if (roll < 5 && store->clip(id)) {
                // A structural edit: a repeat of the clip, right after it.
                store->repeatCue(id);
                QVERIFY(store->selectedClipID() && *store->selectedClipID() != id);
                repeats.insert(*store->selectedClipID(), want.folder);
                ++structural;
            } else if (roll < 38 && store->clip(id)) {
                // The operator here, on a clip the window shows: a title or a volume.
                if (random.bounded(2) == 0) {
                    want.title = QStringLiteral("Ours %1").arg(step);
                    store->updateClipTitle(id, QStringLiteral("Title"), want.title);
                } else {
                    want.volume = 0.01 * random.bounded(1, 100);
                    store->updateClipVolume(id, QStringLiteral("Volume"), want.volume);
                }
                ++ourEdits;
            } else if (roll < 63 && withTheOther) {
                // The other computer, on the drive as it has it.
                const bool notes = random.bounded(2) == 0;
                if (notes)
                    want.notes = QStringLiteral("Theirs %1").arg(step);
                else
                    want.tags = {QStringLiteral("t%1").arg(step)};
                const QString failure =
                    other->edit(notes ? QStringLiteral("notes") : QStringLiteral("tags"),
                                driveRoot + QLatin1Char('/') + want.folder, id, notes ? want.notes : want.tags.first());
                // An entry gone from our drive is counted (and its fields with it) at the end.
                QVERIFY2(failure.isEmpty() || failure.startsWith(QStringLiteral("failed: no clip")),
                         qPrintable(failure));
                ++peerEdits;
            } else if (roll < 68 && withTheOther) {
                // The other computer renames the clip's playlist folder; its entries, ours among
                // them, go with it.
                const QString from = want.folder;
                const QString to = QStringLiteral("%1 r%2").arg(from.section(QLatin1Char(' '), 0, 1)).arg(step);
                QCOMPARE(other->rename(driveRoot + QLatin1Char('/') + from, driveRoot + QLatin1Char('/') + to),
                         QString());
                for (Expected &entry : expected) {
                    if (entry.folder == from)
                        entry.folder = to;
                }
                for (QString &folder : repeats) {
                    if (folder == from)
                        folder = to;
                }
                ++peerRenames;
            } else if (roll < 78 && where == Where::Here) {
                const int how = random.bounded(3);
                if (how == 2) {
                    // A stranger's drive of the same name, on the same device number as the drive
                    // we first had.
                    QVERIFY(unmount(m_mountPoint));
                    QVERIFY(bind(stranger, m_mountPoint));
                    where = Where::Foreign;
                } else if (how == 0) {
                    QVERIFY(unmount(m_mountPoint));
                    where = Where::Unmounted;
                } else {
                    // Gone from its path altogether (a share dropped, a folder renamed).
                    QVERIFY(unmount(m_mountPoint));
                    QVERIFY(QDir().rmdir(m_mountPoint));
                    where = Where::Renamed;
                }
                store->rescan(store->roots().first().id);
            } else if (roll < 88 && where != Where::Here) {
                if (where == Where::Foreign)
                    QVERIFY(unmount(m_mountPoint));
                else if (where == Where::Renamed)
                    QVERIFY(QDir().mkdir(m_mountPoint));
                if (random.bounded(2) == 0) {
                    // Carried over: the same drive, mounted under another device number.
                    const QString to = carriers.at(carriers.indexOf(driveRoot) == 0 ? 1 : 0);
                    QVERIFY(QDir(to).removeRecursively() && QDir().mkpath(to) && copyDrive(driveRoot, to));
                    // Sometimes as an older version left it, without the marker (which a copy made
                    // before the store marked it again lacks anyway).
                    if (random.bounded(3) == 0)
                        QFile::remove(to + QLatin1Char('/') + kRootMarkerFileName);
                    unmarked += QFile::exists(to + QLatin1Char('/') + kRootMarkerFileName) ? 0 : 1;
                    QVERIFY(folderIdentity(to)->device != folderIdentity(driveRoot)->device);
                    driveRoot = to;
                    ++carried;
                }
                QVERIFY(bind(driveRoot, m_mountPoint));
                where = Where::Here;
                // Mostly the operator works on with the drive back; sometimes it goes again before
                // the store has seen it.
                if (random.bounded(4) != 0)
                    QVERIFY(settleUntil(*store, ourDriveIsShown));
            } else if (roll < 94) {
                QVERIFY(store->flushNow());
                store.reset();
                store = std::make_unique<LibraryStore>();
                store->restoreRoots();
                // The other computer is shut down and started again as well.
                QVERIFY(other->quit());
                other = std::make_unique<OtherComputer>();
                QVERIFY(other->start());
                ++quitsIn[whereNames.at(int(where))];
            }
            if (random.bounded(4) == 0)
                QVERIFY(waitForStoreScans(*store));
        }
        if (where == Where::Foreign)
            QVERIFY(unmount(m_mountPoint));
        if (where == Where::Unmounted || where == Where::Foreign)
            QVERIFY(bind(driveRoot, m_mountPoint));
        else if (where == Where::Renamed)
            QVERIFY(QDir().mkdir(m_mountPoint) && bind(driveRoot, m_mountPoint));
        QVERIFY(settleUntil(
            *store, [&] { return ourDriveIsShown() && store->dirtyFolders().isEmpty(); }, 30000));
        QVERIFY(store->flushNow());
        QVERIFY(other->quit());

        int lost = 0;
        int entriesLost = 0;
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
            const QList<ClipRecord> items =
                readSidecar(m_mountPoint + QLatin1Char('/') + it->folder).value_or(SidecarFile{}).items;
            const ClipRecord *found = nullptr;
            for (const ClipRecord &item : items) {
                if (item.id == it.key())
                    found = &item;
            }
            if (!found) {
                ++entriesLost;
                std::printf("lost: entry %s in %s\n", qPrintable(uuidString(it.key())), qPrintable(it->folder));
                continue;
            }
            const QList<QPair<const char *, bool>> fields{{"title", found->title == it->title},
                                                          {"volume", qFuzzyCompare(found->volume, it->volume)},
                                                          {"notes", found->notes == it->notes},
                                                          {"tags", found->tags == it->tags}};
            for (const auto &[name, kept] : fields) {
                if (!kept) {
                    ++lost;
                    std::printf("lost: %s of %s in %s\n", name, qPrintable(uuidString(it.key())),
                                qPrintable(it->folder));
                }
            }
        }

        for (auto it = repeats.constBegin(); it != repeats.constEnd(); ++it) {
            const auto sidecar = readSidecar(m_mountPoint + QLatin1Char('/') + it.value());
            const bool kept = sidecar && std::any_of(sidecar->items.begin(), sidecar->items.end(),
                                                     [&](const ClipRecord &item) { return item.id == it.key(); });
            if (!kept) {
                ++entriesLost;
                std::printf("lost: repeat %s in %s\n", qPrintable(uuidString(it.key())), qPrintable(it.value()));
            }
        }
        int entriesOnDisk = 0;
        for (const LibraryNode &node : store->allNodes())
            entriesOnDisk += int(readSidecar(node.url.toLocalFile()).value_or(SidecarFile{}).items.size());
        const int entriesExpected = int(expected.size() + repeats.size());
        entriesLost += std::max(0, entriesExpected - entriesOnDisk);
        const QStringList strangerAfter = filesBelow(stranger);
        int foreignWrites = 0;
        for (const QString &file : strangerAfter)
            foreignWrites += strangerBefore.contains(file) ? 0 : 1;
        QStringList quits;
        for (auto it = quitsIn.constBegin(); it != quitsIn.constEnd(); ++it)
            quits.append(QStringLiteral("%1 %2").arg(it.value()).arg(it.key()));
        std::printf("steps: %d (our edits %d, repeats %d, other computer's edits %d, its folder renames %d, "
                    "drive carried over %d (%d without its marker), quits %s)\n",
                    kSteps, ourEdits, structural, peerEdits, peerRenames, carried, unmarked,
                    qPrintable(quits.join(", ")));
        std::printf("entries on disk: %d of %d\n", entriesOnDisk, entriesExpected);
        std::printf("fields lost: %d, entries lost: %d, foreign writes: %d\n", lost, entriesLost, foreignWrites);
        std::fflush(stdout);
        // Every state of the drive met a quit, and the drive came back under another device number.
        QCOMPARE(quitsIn.size(), whereNames.size());
        QVERIFY(carried > unmarked && unmarked > 0 && peerRenames > 0);
        QCOMPARE(lost, 0);
        QCOMPARE(entriesLost, 0);
        QCOMPARE(foreignWrites, 0);
        QCOMPARE(entriesOnDisk, entriesExpected);
        QVERIFY(unmount(m_mountPoint));
    }
};

int main(int argc, char *argv[])
{
    // The other computer runs in the namespace of the test that started it.
    if (argc == 2 && std::strcmp(argv[1], kOtherComputerArgument) == 0) {
        QCoreApplication app(argc, argv);
        return runOtherComputer();
    }
    enterPrivateMountNamespace(); // before any thread starts
    QCoreApplication app(argc, argv);
    DriveMountTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "DriveMountTest.moc"
