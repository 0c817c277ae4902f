/*
 * Drives the real sidecar writer against temporary media folders and checks the bytes, names and
 * modes it leaves on disk. The usual path is to write one version, change something, write the
 * next, then compare the sidecar with serializeSidecar and look into the backup folder that
 * sidecarBackupFolder derives from the sidecar's path. Tests of refused writes expect
 * SidecarWriteError and then check that what stood at the sidecar's path is still there. The last
 * tests turn to KnownSidecars, one instance for the whole process, so what it remembers carries
 * over from test to test.
 */
#include "model/SidecarWriter.h"
#include "model/KnownSidecars.h"
#include "model/SidecarCodec.h"
#include "platform/AppPaths.h"

#include "support/SidecarVersions.h"
#include "support/TempMediaTree.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <limits>

namespace
{

// Permission bits including setuid, setgid and sticky. A failed stat gives -1, which equals no
// mode, so a missing file fails the comparison. Links are followed.
int modeOf(const QString &path)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// Hidden entries must be listed because the sidecar and its temporary files start with a dot.
// System adds FIFOs and broken links, which QDir leaves out otherwise. Sorting by name lets the
// tests compare whole lists.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Picks backups by their exact ending, so source.json and temporary files (which end in a UUID)
// are not counted. Names start with a stamp of fixed width, so the name order of entriesOf is also
// oldest first.
QStringList backupsIn(const QString &folder)
{
    QStringList names = entriesOf(folder);
    names.removeIf([](const QString &n) { return !n.endsWith(QStringLiteral(".quillrun.json")); });
    return names;
}

// Sets the file's modification time the given number of seconds back.
bool makeOlder(const QString &path, int seconds)
{
    const QDateTime then = QDateTime::currentDateTimeUtc().addSecs(-seconds);
    QFile file(path);
    // The time can be set only on an open file; ReadWrite opens it without cutting its content.
    // False if either step fails.
    return file.open(QIODevice::ReadWrite) && file.setFileTime(then, QFileDevice::FileModificationTime);
}

// The warnings of the library's log while it lives, and nothing else of the log.
class LibraryWarnings
{
public:
    // Starts with an empty list, so lines of an earlier instance are not counted again. Create it
    // before the write under test: messages logged earlier are not seen.
    LibraryWarnings()
    {
        s_lines = {};
        s_previous = qInstallMessageHandler(&LibraryWarnings::handle);
    }
    ~LibraryWarnings() { qInstallMessageHandler(s_previous); }
    QStringList lines() const { return s_lines; }

private:
    // Takes only warnings of the one category; the rest goes on to the handler that was installed
    // before, so other messages still reach the test log.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtWarningMsg && QLatin1String(context.category) == QLatin1String("ai.pindrove.bellwick.library"))
            s_lines.append(message);
        else if (s_previous)
            s_previous(type, context, message);
    }
    // Static because a Qt message handler is a plain function with no object to reach. Two live
    // instances would therefore share the list and overwrite each other's previous handler: keep
    // one at a time.
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

// Builds a name of the form the writer uses: 20 digits, a dash, a SHA-256 in hex, the ending. For
// i = 7 that is nineteen zeros and a 7, then the hash of the text "7". Tests fill the file with
// that same text, so name and content agree.
QString fakeBackupName(int i)
{
    // Stamps in 1970, so every real backup written now sorts after them.
    return QStringLiteral("%1-%2.quillrun.json").arg(i, 20, 10, QLatin1Char('0')).arg(sha256Hex(QByteArray::number(i)));
}

} // namespace

class SidecarWriterTest : public QObject
{
    Q_OBJECT

    QString sidecarPath(const TempMediaTree &tree) const { return tree.path(QStringLiteral(".quillrun.json")); }

    void write(const SidecarFile &sidecar, const TempMediaTree &tree) { writeSidecarFile(sidecar, tree.rootUrl()); }

    // A failed check returns from this helper only: the test counts as failed, but its remaining
    // lines still run. It looks in the media folder, not in the backup folder.
    void verifyNoTemporaryFiles(const TempMediaTree &tree)
    {
        for (const QString &name : entriesOf(tree.root()))
            QVERIFY2(!name.contains(QStringLiteral(".tmp-")), qPrintable(name));
    }

private Q_SLOTS:
    void initTestCase() { usePrivateXdgFolders(); }

    void firstWriteCreatesTheSidecarWithoutBackup()
    {
        TempMediaTree tree;
        write(sidecarVersion(1), tree);
        QCOMPARE(tree.read(QStringLiteral(".quillrun.json")), serializeSidecar(sidecarVersion(1)));
        QCOMPARE(parseSidecarData(tree.read(QStringLiteral(".quillrun.json"))), sidecarVersion(1));
        // With no earlier bytes there is nothing to keep, so not even the backup folder is made.
        // Tests that seed backups after one write must create it themselves.
        QVERIFY(!QFileInfo::exists(sidecarBackupFolder(sidecarPath(tree))));
        QCOMPARE(entriesOf(tree.root()), QStringList{QStringLiteral(".quillrun.json")});
    }

    // The bytes on disk equal the new ones, so nothing would be lost by replacing them: no backup
    // and no backup folder.
    void identicalRewriteMakesNoBackup()
    {
        TempMediaTree tree;
        write(sidecarVersion(1), tree);
        write(sidecarVersion(1), tree);
        QVERIFY(!QFileInfo::exists(sidecarBackupFolder(sidecarPath(tree))));
        QCOMPARE(entriesOf(tree.root()), QStringList{QStringLiteral(".quillrun.json")});
    }

    void changedWriteKeepsThePreviousBytesPrivately()
    {
        TempMediaTree tree;
        write(sidecarVersion(1), tree);
        const QByteArray first = tree.read(QStringLiteral(".quillrun.json"));
        write(sidecarVersion(2), tree);
        QCOMPARE(tree.read(QStringLiteral(".quillrun.json")), serializeSidecar(sidecarVersion(2)));

        const QString folder = sidecarBackupFolder(sidecarPath(tree));
        // The layout is Playlist Backups, then one folder per sidecar path with a name of 64
        // characters (the length of a SHA-256 in hex), then the backups.
        QCOMPARE(QFileInfo(folder).dir().dirName(), QStringLiteral("Playlist Backups"));
        QCOMPARE(QFileInfo(folder).fileName().size(), 64);
        // Both levels must be closed to other users, since the backups hold the operator's
        // playlists.
        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(QFileInfo(folder).path()), 0700);

        const QStringList backups = backupsIn(folder);
        QCOMPARE(backups.size(), 1);
        const QString name = backups.first();
        // The hash in the name is that of the replaced bytes, not of the new ones, so the name
        // alone tells which content a backup holds.
        QVERIFY(name.endsWith(QLatin1Char('-') + sha256Hex(first) + QStringLiteral(".quillrun.json")));
        // The first dash at index 20 means the stamp has its full 20 digits; a shorter one would
        // break the order by name.
        QCOMPARE(name.indexOf(QLatin1Char('-')), 20);
        QFile backup(folder + QLatin1Char('/') + name);
        QVERIFY(backup.open(QIODevice::ReadOnly));
        QCOMPARE(backup.readAll(), first);
        QCOMPARE(modeOf(backup.fileName()), 0600);

        // The folder's name does not show which sidecar it belongs to; source.json records that
        // path, and nothing else.
        const QString source = folder + QStringLiteral("/source.json");
        QCOMPARE(modeOf(source), 0600);
        QFile sourceFile(source);
        QVERIFY(sourceFile.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(sourceFile.readAll()).object(),
                 (QJsonObject{{QStringLiteral("source"), sidecarPath(tree)}}));
        verifyNoTemporaryFiles(tree);
    }

    void previousBytesAlreadyBackedUpAreNotBackedUpAgain()
    {
        TempMediaTree tree;
        write(sidecarVersion(1), tree);
        const QByteArray first = tree.read(QStringLiteral(".quillrun.json"));
        write(sidecarVersion(2), tree);
        // Another computer puts the first version back; the newest backup already holds those bytes.
        QVERIFY(tree.addFile(QStringLiteral(".quillrun.json"), first));
        write(sidecarVersion(3), tree);
        QCOMPARE(tree.read(QStringLiteral(".quillrun.json")), serializeSidecar(sidecarVersion(3)));
        // The one backup is version 1, kept by the second write. Version 2 is in none: it was gone
        // from the disk before the third write could keep it.
        QCOMPARE(backupsIn(sidecarBackupFolder(sidecarPath(tree))).size(), 1);
    }

    // The write under test adds one backup to those present, then prunes to 40: 39 + 1 = 40
    // removes none, 40 + 1 = 41 removes 1, 45 + 1 = 46 removes 6.
    void pruningKeepsFortyBackups_data()
    {
        QTest::addColumn<int>("present");
        QTest::addColumn<int>("removed");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("39") << 39 << 0;
        QTest::newRow("40") << 40 << 1;
        QTest::newRow("45") << 45 << 6;
    }
    void pruningKeepsFortyBackups()
    {
        QFETCH(int, present);
        QFETCH(int, removed);
        TempMediaTree tree;
        write(sidecarVersion(1), tree);
        const QString folder = sidecarBackupFolder(sidecarPath(tree));
        // The first write made no backup, so the folder does not exist yet.
        QVERIFY(QDir().mkpath(folder));
        QStringList seeded;
        for (int i = 0; i < present; ++i) {
            seeded.append(fakeBackupName(i + 1));
            // addFile takes a path below the tree's root, but the backup folder lies outside it,
            // so the path is turned into a relative one that climbs out.
            QVERIFY(tree.addFile(QDir(tree.root()).relativeFilePath(folder + QLatin1Char('/') + seeded.last()),
                                 QByteArray::number(i + 1)));
        }
        // Near misses that pruning must not touch: one has no such ending, one has the ending in
        // the middle, one differs in case.
        const QStringList others{QStringLiteral("notes.txt"), QStringLiteral("a.quillrun.json.bak"),
                                 QStringLiteral(".quillrun.JSON")};
        for (const QString &other : others)
            QVERIFY(tree.addFile(QDir(tree.root()).relativeFilePath(folder + QLatin1Char('/') + other), "x"));

        write(sidecarVersion(2), tree);

        const QStringList after = backupsIn(folder);
        QCOMPARE(after.size(), qMin(present + 1, 40));
        // Everything but the last entry must be the seeded names without the oldest. With 45
        // present, seeds 7 to 45 stay, which is 39, and the new backup makes 40.
        QCOMPARE(after.mid(0, after.size() - 1), seeded.mid(removed));
        // The newest entry holds version 1, the bytes this write replaced, so pruning did not take
        // the backup just made.
        QVERIFY(after.last().contains(sha256Hex(serializeSidecar(sidecarVersion(1)))));
        for (const QString &other : others)
            QVERIFY2(QFileInfo::exists(folder + QLatin1Char('/') + other), qPrintable(other));
    }

    // A write killed after its backup but before pruning leaves 41 backups, the newest holding the
    // sidecar that is still in place. The next write finds those bytes kept already and writes no
    // backup; it still prunes, so no more than 40 remain.
    void backupKeptByAKilledWriteIsPrunedByTheNextWrite()
    {
        TempMediaTree tree;
        write(sidecarVersion(1), tree);
        const QString folder = sidecarBackupFolder(sidecarPath(tree));
        QVERIFY(QDir().mkpath(folder));
        QStringList seeded;
        for (int i = 0; i < 40; ++i)
            seeded.append(fakeBackupName(i + 1));
        const QByteArray current = tree.read(QStringLiteral(".quillrun.json"));
        // The 41st backup carries the hash of the sidecar in place. Its stamp,
        // 00001800000000000000, sorts after the forty seeds with stamps 1 to 40, which makes it
        // the newest.
        seeded.append(backupStampForTime(1.8e9) + QLatin1Char('-') + sha256Hex(current) +
                      QStringLiteral(".quillrun.json"));
        for (qsizetype i = 0; i < seeded.size(); ++i) {
            // Each file gets the bytes that its name's hash was made from: the current sidecar for
            // the last, the text of i + 1 for the others.
            const QByteArray bytes = i == seeded.size() - 1 ? current : QByteArray::number(i + 1);
            QVERIFY(tree.addFile(QDir(tree.root()).relativeFilePath(folder + QLatin1Char('/') + seeded[i]), bytes));
        }

        write(sidecarVersion(2), tree);
        QCOMPARE(tree.read(QStringLiteral(".quillrun.json")), serializeSidecar(sidecarVersion(2)));
        // Only the oldest seed is gone, 41 to 40. The list still ends with the seeded copy of
        // version 1, which shows that no second backup of the same bytes was added.
        QCOMPARE(backupsIn(folder), seeded.mid(1));
    }

    void backupStampIsZeroPaddedMicroseconds()
    {
        // 1700000000.25 seconds are 1700000000250000 microseconds, 16 digits, so four zeros go in
        // front. The fixed width makes the order of names the order of times, which picking the
        // oldest by name relies on.
        QCOMPARE(backupStampForTime(1700000000.25), QStringLiteral("00001700000000250000"));
        QCOMPARE(backupStampForTime(0), QString(20, QLatin1Char('0')));
    }

    void sha256HexIsLowerCaseHex()
    {
        // The hex becomes part of backup names, which are compared as text, so its case matters.
        // Empty input has a digest as well.
        QCOMPARE(sha256Hex("abc"), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        QCOMPARE(sha256Hex(QByteArray()),
                 QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    }

    void backupFolderFollowsThePathNotTheContent()
    {
        // The first path goes through "." and "act/.." and comes down to
        // /m/show/act/.quillrun.json, so both must give one folder. Otherwise one sidecar's
        // backups would be split by how its path was spelled.
        QCOMPARE(sidecarBackupFolder(QStringLiteral("/m/show/./act/../act/.quillrun.json")),
                 sidecarBackupFolder(QStringLiteral("/m/show/act/.quillrun.json")));
        // Sidecars in two folders must not share backups: pruning counts per backup folder, so one
        // would push out the other's.
        QVERIFY(sidecarBackupFolder(QStringLiteral("/m/show/act/.quillrun.json")) !=
                sidecarBackupFolder(QStringLiteral("/m/show/act 2/.quillrun.json")));
        QVERIFY(sidecarBackupFolder(QStringLiteral("/m/show/act/.quillrun.json"))
                    .startsWith(appSupportDirectory() + QStringLiteral("/Playlist Backups/")));
    }

    void dottedFolderPathUsesTheSameBackupFolder()
    {
        TempMediaTree tree;
        QVERIFY(tree.mkdir(QStringLiteral("media")));
        // The folder "other" must really exist: the system walks through it when it opens
        // other/../media.
        QVERIFY(tree.mkdir(QStringLiteral("other")));
        writeSidecarFile(sidecarVersion(1), tree.url(QStringLiteral("media")));
        const QUrl dotted = QUrl::fromLocalFile(tree.root() + QStringLiteral("/other/../media"));
        writeSidecarFile(sidecarVersion(2), dotted);
        // Asked for with the plain path although the second write used the dotted one: the single
        // backup found here shows that both lead to the same place.
        const QString folder = sidecarBackupFolder(tree.path(QStringLiteral("media/.quillrun.json")));
        QCOMPARE(backupsIn(folder).size(), 1);
        QFile source(folder + QStringLiteral("/source.json"));
        QVERIFY(source.open(QIODevice::ReadOnly));
        // source.json keeps the path as the writer was given it, dots included. It comes from the
        // second write, as the first made no backup.
        QCOMPARE(QJsonDocument::fromJson(source.readAll()).object().value(QStringLiteral("source")).toString(),
                 tree.root() + QStringLiteral("/other/../media/.quillrun.json"));
    }

    void failedBackupLeavesThePreviousSidecar()
    {
        TempMediaTree tree;
        write(sidecarVersion(1), tree);
        const QByteArray first = tree.read(QStringLiteral(".quillrun.json"));
        // Tests run as root, so permissions cannot stop the backup: a file where its folder belongs does.
        const QString folder = sidecarBackupFolder(sidecarPath(tree));
        // Only the parent is made; the backup folder's own path is left free for the blocking
        // file.
        QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        // The backup comes before the replacement, so when it fails the old sidecar has not been
        // touched yet. In the other order version 1 would be lost.
        QVERIFY_THROWS_EXCEPTION(SidecarWriteError, write(sidecarVersion(2), tree));
        QCOMPARE(tree.read(QStringLiteral(".quillrun.json")), first);
        verifyNoTemporaryFiles(tree);
        // The blocker lies outside the media tree, so it is removed here by hand.
        QVERIFY(QFile::remove(folder));
    }

    // JSON has no form for NaN or infinity, so such a volume cannot be written and must not be
    // replaced by something else in silence.
    void unwritableValuesFailBeforeAnythingIsTouched_data()
    {
        QTest::addColumn<double>("volume");
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
    }
    void unwritableValuesFailBeforeAnythingIsTouched()
    {
        QFETCH(double, volume);
        TempMediaTree tree;
        write(sidecarVersion(1), tree);
        const QByteArray first = tree.read(QStringLiteral(".quillrun.json"));
        SidecarFile bad = sidecarVersion(2);
        bad.items.first().volume = volume;
        // The serializer alone must refuse the value. The writer calls for the bytes before it
        // changes the disk, so the next check finds version 1 unharmed and no temporary file.
        QVERIFY_THROWS_EXCEPTION(SidecarWriteError, serializeSidecar(bad));
        QVERIFY_THROWS_EXCEPTION(SidecarWriteError, write(bad, tree));
        QCOMPARE(tree.read(QStringLiteral(".quillrun.json")), first);
        verifyNoTemporaryFiles(tree);
    }

    void nonFiniteUnknownNumberFailsTheWrite()
    {
        SidecarFile bad = sidecarVersion(1);
        // The infinite number sits in an object, inside an array, under a key the program does not
        // know. The check must go down through unknown content too, not just over the known
        // fields.
        bad.unknownTopLevel.insert(
            QStringLiteral("deep"),
            JsonValue::fromArray({JsonValue::fromObject(
                {{QStringLiteral("x"), JsonValue::fromNumber(std::numeric_limits<double>::infinity())}})}));
        QVERIFY_THROWS_EXCEPTION(SidecarWriteError, serializeSidecar(bad));
    }

    // A folder in the sidecar's place is not moved away or emptied: the write fails, and the
    // folder is still there afterwards.
    void sidecarPathTakenByAFolderFails()
    {
        TempMediaTree tree;
        QVERIFY(tree.mkdir(QStringLiteral(".quillrun.json")));
        QVERIFY_THROWS_EXCEPTION(SidecarWriteError, write(sidecarVersion(1), tree));
        QVERIFY(QFileInfo(sidecarPath(tree)).isDir());
        verifyNoTemporaryFiles(tree);
    }

    // A FIFO where the sidecar belongs has no writer: reading it the ordinary way would hold the file
    // queue (and the folder lock) for good. The write fails at once and leaves it alone.
    void sidecarThatIsNoRegularFileFailsTheWriteAtOnce_data()
    {
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("fifo") << false;
        QTest::newRow("link to a fifo") << true;
    }
    void sidecarThatIsNoRegularFileFailsTheWriteAtOnce()
    {
        QFETCH(bool, throughLink);
        TempMediaTree tree;
        // In the link case the FIFO gets another name and the sidecar's path becomes a link to it.
        // A check that looked at the link itself would see no FIFO and could then hang on opening
        // it.
        const QString fifo = throughLink ? tree.path(QStringLiteral("pipe")) : sidecarPath(tree);
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
        if (throughLink)
            QCOMPARE(::symlink("pipe", QFile::encodeName(sidecarPath(tree)).constData()), 0);
        // Caught by hand rather than with the macro, because the message is checked as well: a
        // write that failed for some other reason must not pass for this refusal.
        try {
            write(sidecarVersion(1), tree);
            QFAIL("the write went through");
        } catch (const SidecarWriteError &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("not a regular file")), e.what());
        }
        struct stat st {
        };
        // stat follows links, so in both cases this looks at the FIFO itself and shows that it was
        // not replaced by a regular file.
        QCOMPARE(::stat(QFile::encodeName(sidecarPath(tree)).constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
        QVERIFY(!QFileInfo::exists(sidecarBackupFolder(sidecarPath(tree))));
        verifyNoTemporaryFiles(tree);
    }

    // A sparse giant costs its full size in memory and again in a backup: refused, left as it is.
    void oversizedSidecarIsRefusedWithoutABackup()
    {
        TempMediaTree tree;
        QVERIFY(tree.addFile(QStringLiteral(".quillrun.json"), QByteArrayLiteral("{}")));
        // Stretches the two bytes to one byte past the limit, the smallest size that must be
        // refused. The added part is a hole that reads as zeros and takes up hardly any disk
        // space.
        QVERIFY(::truncate(QFile::encodeName(sidecarPath(tree)).constData(), kMaxSidecarBytes + 1) == 0);
        try {
            write(sidecarVersion(1), tree);
            QFAIL("the write went through");
        } catch (const SidecarWriteError &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("larger than")), e.what());
        }
        // The exact size shows that the file was neither replaced nor cut.
        QCOMPARE(QFileInfo(sidecarPath(tree)).size(), kMaxSidecarBytes + 1);
        QVERIFY(!QFileInfo::exists(sidecarBackupFolder(sidecarPath(tree))));
        verifyNoTemporaryFiles(tree);
    }

    // What another program left that is no sidecar at all is still replaced, its exact bytes kept first.
    // The operator's playlist was in the bytes that did not decode: one line says which folder and
    // which backup holds them.
    void unparseableSidecarIsReplacedAfterItsBytesAreBackedUp()
    {
        TempMediaTree tree;
        // The bytes are cut off in the middle, contain one that is not valid UTF-8 and end in a
        // zero byte. A backup made by way of a text string would change them, so the comparison
        // below demands a plain copy.
        const QByteArray junk = QByteArrayLiteral("{\"items\": [ half a sidecar \xff\x00");
        QVERIFY(tree.addFile(QStringLiteral(".quillrun.json"), junk));
        LibraryWarnings warnings;
        write(sidecarVersion(1), tree);
        QCOMPARE(tree.read(QStringLiteral(".quillrun.json")), serializeSidecar(sidecarVersion(1)));
        const QString folder = sidecarBackupFolder(sidecarPath(tree));
        const QStringList backups = backupsIn(folder);
        QCOMPARE(backups.size(), 1);
        const QString backupPath = folder + QLatin1Char('/') + backups.first();
        QFile backup(backupPath);
        QVERIFY(backup.open(QIODevice::ReadOnly));
        QCOMPARE(backup.readAll(), junk);
        QCOMPARE(warnings.lines().size(), 1);
        // The line must name both places: the media folder tells the operator which playlist is
        // concerned, the full backup path where its old bytes are.
        QVERIFY2(warnings.lines().first().contains(tree.root()) && warnings.lines().first().contains(backupPath),
                 qPrintable(warnings.lines().first()));

        // A sidecar that decodes is replaced without a word.
        write(sidecarVersion(2), tree);
        // The count still includes the line from the first write, so 1 means that the second write
        // added none.
        QCOMPARE(warnings.lines().size(), 1);
    }

    // A replaced sidecar keeps the permissions it had, whatever the process's umask.
    void replacedSidecarKeepsItsMode_data()
    {
        // The values are octal permission bits: one wider and one narrower than the 0644 that a
        // umask of 022 commonly leaves on a new file.
        QTest::addColumn<int>("mode");
        QTest::newRow("shared with the group") << 0664;
        QTest::newRow("private") << 0600;
    }

    void replacedSidecarKeepsItsMode()
    {
        QFETCH(int, mode);
        TempMediaTree tree;
        write(sidecarVersion(1), tree);
        QVERIFY(::chmod(QFile::encodeName(sidecarPath(tree)).constData(), mode_t(mode)) == 0);
        // Under 022 a file created with 0664 comes out as 0644, so the first case passes only if
        // the writer sets the mode itself. The umask belongs to the whole process and is put back
        // before the checks, which can leave the function early.
        const mode_t umask = ::umask(022);
        write(sidecarVersion(2), tree);
        write(sidecarVersion(2), tree); // unchanged bytes are put in place again too
        ::umask(umask);
        QCOMPARE(tree.read(QStringLiteral(".quillrun.json")), serializeSidecar(sidecarVersion(2)));
        QCOMPARE(modeOf(sidecarPath(tree)), mode);
    }

    // A killed writer leaves its temporary file behind (in the media folder, where a cloud drive would
    // copy it to every computer, and in the backup folder). The next write of that folder removes
    // those older than a minute; a younger one may be a peer's write in progress (another computer,
    // a drive without locks) and stays, and files of other writes are left alone.
    void leftoversOfKilledWritesAreRemovedByTheNextWrite()
    {
        TempMediaTree tree;
        write(sidecarVersion(1), tree);
        // The second write is needed for its backup: it creates the backup folder and source.json,
        // where leftovers are placed further down.
        write(sidecarVersion(2), tree);
        const QString backupFolder = sidecarBackupFolder(sidecarPath(tree));
        const QString uuid = uuidString(QUuid::createUuid());
        // The second name has the temporary ending twice, as a temporary file of a temporary file
        // would; both forms must be recognised as leftovers of this sidecar.
        const QStringList mediaLeftovers{QStringLiteral(".quillrun.json.tmp-") + uuid,
                                         QStringLiteral(".quillrun.json.tmp-") + uuid + QStringLiteral(".tmp-") + uuid};
        for (const QString &name : mediaLeftovers) {
            QVERIFY(tree.addFile(name, QByteArrayLiteral("{\"items\": [")));
            // 120 seconds is past the one-minute limit, so these must go; the peer's file below
            // gets 30 seconds and must stay.
            QVERIFY(makeOlder(tree.path(name), 120));
        }
        const QString peerTemporary = QStringLiteral(".quillrun.json.tmp-") + uuidString(QUuid::createUuid());
        QVERIFY(tree.addFile(peerTemporary, QByteArrayLiteral("{\"items\": [")));
        QVERIFY(makeOlder(tree.path(peerTemporary), 30));
        const QString otherTemporary = QStringLiteral("Intro.wav.tmp-") + uuid; // a copy's, not a sidecar's
        QVERIFY(tree.addFile(otherTemporary, QByteArrayLiteral("RIFF")));
        QVERIFY(makeOlder(tree.path(otherTemporary), 120));
        // In the backup folder both kinds of file can leave something behind: the source.json and
        // a backup itself.
        const QStringList backupLeftovers{QStringLiteral("source.json.tmp-") + uuid,
                                          fakeBackupName(1) + QStringLiteral(".tmp-") + uuid};
        for (const QString &name : backupLeftovers) {
            QFile file(backupFolder + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
            file.close();
            QVERIFY(makeOlder(file.fileName(), 120));
        }
        const QStringList backupsBefore = backupsIn(backupFolder);

        write(sidecarVersion(3), tree);
        // The list is complete and in name order: the old leftovers are gone, the young one and
        // the other write's file remain. A leading dot sorts before a letter, so the copy's file
        // comes last.
        QCOMPARE(entriesOf(tree.root()),
                 (QStringList{QStringLiteral(".quillrun.json"), peerTemporary, otherTemporary}));
        const QStringList backupEntries = entriesOf(backupFolder);
        for (const QString &name : backupLeftovers)
            QVERIFY2(!backupEntries.contains(name), qPrintable(name));
        // Exactly one more than before, the backup of version 2. Clearing leftovers must not take
        // finished backups with it.
        QCOMPARE(backupsIn(backupFolder).size(), backupsBefore.size() + 1);
        QVERIFY(backupEntries.contains(QStringLiteral("source.json")));
    }

    // The writer does not create a missing media folder. Making it would leave a stray folder
    // where, for example, a drive is not mounted.
    void missingFolderFails()
    {
        TempMediaTree tree;
        QVERIFY_THROWS_EXCEPTION(SidecarWriteError,
                                 writeSidecarFile(sidecarVersion(1), tree.url(QStringLiteral("gone"))));
        QVERIFY(!tree.exists(QStringLiteral("gone")));
    }

    void unknownContentSurvivesTheWriter()
    {
        TempMediaTree tree;
        // Written with single quotes for readability; a hand-edited sidecar as another computer left it.
        const QByteArray original =
            QByteArray("{\n"
                       "'schemaVersion': 9, 'future': {'list': [1, 'two', null, {'three': [3.5]}]},\n"
                       "'items': [\n"
                       "'loose string',\n"
                       "{'id': '6f1c7a8e-2b3d-4c5e-9f01-23456789abcd', 'filename': 'a.wav', 'lane': {'n': 2},\n"
                       "'bookmarks': [{'id': '0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d', 'name': 'm', 'hue': [1, 2]}]},\n"
                       "{'filename': 'no id.wav', 'title': 'kept as it is'}\n"
                       "]\n"
                       "}")
                .replace('\'', '"');
        QVERIFY(tree.addFile(QStringLiteral(".quillrun.json"), original));
        // The sidecar is read and written back with no edit, so each difference found below would
        // come from the reader or the writer.
        const SidecarFile read = parseSidecarData(original);
        write(read, tree);

        const QByteArray written = tree.read(QStringLiteral(".quillrun.json"));
        QCOMPARE(parseSidecarData(written), read);
        const QJsonObject out = QJsonDocument::fromJson(written).object();
        const QJsonObject in = QJsonDocument::fromJson(original).object();
        QCOMPARE(out.value(QStringLiteral("future")), in.value(QStringLiteral("future")));
        // The higher schema number stays as it was read; lowering it would mislabel content
        // written under that number.
        QCOMPARE(out.value(QStringLiteral("schemaVersion")).toInteger(), qint64(9));
        const QJsonArray items = out.value(QStringLiteral("items")).toArray();
        QCOMPARE(items.size(), 3);
        // Items 0 and 2 are a bare string and an object without an id. They must come back
        // unchanged and at their old places, around the clip that was decoded.
        QCOMPARE(items.at(0), in.value(QStringLiteral("items")).toArray().at(0));
        QCOMPARE(items.at(2), in.value(QStringLiteral("items")).toArray().at(2));
        const QJsonObject item = items.at(1).toObject();
        // Unknown keys inside a known clip, and inside one of its bookmarks, must survive as well,
        // not just those at the top level.
        QCOMPARE(item.value(QStringLiteral("lane")).toObject().value(QStringLiteral("n")).toInteger(), qint64(2));
        QCOMPARE(item.value(QStringLiteral("bookmarks")).toArray().first().toObject().value(QStringLiteral("hue")),
                 QJsonValue(QJsonArray{1, 2}));
        // The hand-written original is kept as the first backup.
        const QStringList backups = backupsIn(sidecarBackupFolder(sidecarPath(tree)));
        // Nothing was edited, yet there is a backup: the writer lays the JSON out its own way, so
        // the bytes differ, and bytes are what counts.
        QCOMPARE(backups.size(), 1);
        QVERIFY(backups.first().contains(sha256Hex(original)));
    }

    // The next write onto a playlist we wrote takes what we wrote for what is on disk without decoding
    // it again: that must be exactly what its bytes decode to, unknown content and all.
    void playlistWrittenOntoTheDiskIsTakenUpAsItsBytesDecode()
    {
        TempMediaTree tree;
        const QByteArray original = QByteArray("{'schemaVersion': 9, 'future': {'list': [1, 'two', null, 3.25]},\n"
                                               "'items': ['loose string',\n"
                                               "{'id': '6f1c7a8e-2b3d-4c5e-9f01-23456789abcd', 'filename': 'a.wav',"
                                               " 'volume': 0.3, 'lane': {'n': 2}, 'pausePositionSeconds': 12.125,"
                                               " 'bookmarks': [{'id': '0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d',"
                                               " 'name': 'm', 'seconds': 1.5, 'hue': [1, 2]}]},\n"
                                               "{'filename': 'no id.wav', 'title': 'kept as it is'}]}")
                                        .replace('\'', '"');
        QVERIFY(tree.addFile(QStringLiteral(".quillrun.json"), original));
        // The first round meets the hand-written bytes, the second the bytes that the first round
        // wrote. Only the second can be answered from what was remembered at writing.
        for (int edit = 1; edit <= 2; ++edit) {
            std::optional<SidecarFile> taken;
            QByteArray bytes;
            // The callback receives the bytes now on disk and returns the sidecar to write in
            // their place. value() throws if there is no file, which would fail the test.
            writeSidecarFileOnto(
                [&](const std::optional<QByteArray> &onDisk) {
                    bytes = onDisk.value();
                    SidecarFile sidecar = decodeSidecarAt(sidecarPath(tree), bytes);
                    // Copied before the edit, so the later comparison is with what was taken from
                    // the disk and not with the edited sidecar.
                    taken = sidecar;
                    sidecar.items[0].title = QStringLiteral("Edit %1").arg(edit);
                    sidecar.items[0].tags.append(QStringLiteral("tag %1").arg(edit));
                    return sidecar;
                },
                tree.rootUrl());
            QVERIFY(taken);
            QCOMPARE(*taken, parseSidecarData(bytes));
        }
        const QByteArray written = tree.read(QStringLiteral(".quillrun.json"));
        // The last write must also have been remembered, under this path and these bytes.
        // Comparing it with a fresh decode shows that memory and disk agree after both edits.
        const std::optional<SidecarFile> known = KnownSidecars::instance().find(sidecarPath(tree), written);
        QVERIFY(known);
        QCOMPARE(*known, parseSidecarData(written));
        QCOMPARE(known->items[0].title, QStringLiteral("Edit 2"));
    }

    // Remembered playlists are bounded: past the bound the oldest are forgotten (and decoded again
    // when met), the newest stay.
    void rememberedPlaylistsAreBoundedOldestFirst()
    {
        constexpr int kPlaylists = 5;
        // Each entry is 8 MiB and one digit, which makes its bytes unique. The bound shows in the
        // result: three entries, about 24 MiB, are kept, and a fourth no longer fits. The paths
        // need not exist, as nothing is read from disk.
        const QByteArray big(8 * 1024 * 1024, ' ');
        for (int i = 0; i < kPlaylists; ++i)
            KnownSidecars::instance().remember(QStringLiteral("/bounded/%1/.quillrun.json").arg(i),
                                               big + QByteArray::number(i), sidecarVersion(i));
        QList<bool> kept;
        for (int i = 0; i < kPlaylists; ++i)
            kept.append(KnownSidecars::instance()
                            .find(QStringLiteral("/bounded/%1/.quillrun.json").arg(i), big + QByteArray::number(i))
                            .has_value());
        // Entries 0 and 1 were remembered first and are forgotten; 2, 3 and 4 stay.
        QCOMPARE(kept, (QList<bool>{false, false, true, true, true}));
        QCOMPARE(KnownSidecars::instance().find(QStringLiteral("/bounded/4/.quillrun.json"), big + "4"),
                 std::optional<SidecarFile>(sidecarVersion(4)));
    }

    // Another program's playlist is decoded afresh, also one of the same size and modification time
    // as ours: only the very bytes we wrote are taken for what we wrote.
    void playlistChangedByAnotherProgramIsDecodedAfresh()
    {
        TempMediaTree tree;
        write(sidecarVersion(1), tree);
        const QFileInfo ours(sidecarPath(tree));
        const QDateTime modified = ours.lastModified();
        const QByteArray theirs = serializeSidecar(sidecarVersion(2));
        // A condition of the test: both versions must serialize to the same length. Otherwise the
        // size alone would give the change away and the comparison of bytes would not be tested.
        QCOMPARE(theirs.size(), ours.size());
        {
            QFile file(sidecarPath(tree));
            // Opened without cutting the file, so the new bytes go over the old ones in place. As
            // the lengths are equal, nothing of version 1 is left at the end.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write(theirs), theirs.size());
            QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        }
        // Version 1 is still what the writer last put at this path. Getting version 2 here shows
        // that the path alone is not enough to be given the remembered sidecar.
        QCOMPARE(decodeSidecarAt(sidecarPath(tree), tree.read(QStringLiteral(".quillrun.json"))), sidecarVersion(2));
    }
};

QTEST_GUILESS_MAIN(SidecarWriterTest)
#include "SidecarWriterTest.moc"
