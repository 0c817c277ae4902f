/*
 * Measures whether sidecars survive a writer that dies in the middle of its work. Each round
 * starts a child process with the folders and the next free version number, lets it finish one
 * write, checks that folder while the child waits, then sends a byte that sets it going and kills
 * it after a random delay. The child's begin and done lines go through readLines into Versions,
 * which bounds what a sidecar may hold; the checks compare the disk with those bounds and count
 * into Figures. Both structures live across rounds, so a kill's leftovers are judged in a later
 * round.
 */
#include "SidecarCrashVersions.h"
#include "model/FolderScan.h"
#include "model/SidecarCodec.h"
#include "model/SidecarWriter.h"
#include "platform/FileCoordination.h"
#include "support/TempMediaTree.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <vector>

// A process writing sidecars through the real writer is killed with SIGKILL at random moments, again
// and again. After every kill each sidecar must parse and equal a version that was written, never one
// older than the last completed write; after every completed write its folder holds no temporary file,
// and its backup folder keeps its private modes and at most the backup limit. Prints its figures.
class SidecarCrashTest : public QObject
{
    Q_OBJECT

    struct Figures {
        int kills = 0;
        int writesCompleted = 0;
        int corrupt = 0;
        // Counts sidecars that are whole but older than their folder's last completed write.
        int lost = 0;
        int strayAfterNextWrite = 0;
        // Full paths in a set: a leftover that is seen again in a later round, because the write
        // in between went to another folder, counts once.
        QSet<QString> leftByKills;
        int wrongModes = 0;
        int otherFilesInBackups = 0;
        qsizetype mostBackups = 0;
    };

    // Both vectors are indexed by folder, with -1 for no write yet. Version v belongs to folder v
    // modulo the folder count, so with three folders version 7 is for folder 1. After a kill a
    // sidecar may hold a version of its folder from done up to begun.
    struct Versions {
        std::vector<int> begun;
        std::vector<int> done;
        // One past the highest version begun, so a new child doesn't reuse a number.
        int next = 0;
    };

    static int modeOf(const QString &path)
    {
        struct stat st {
        };
        // lstat judges a link itself and not its target. The mask drops the file type, and -1
        // equals no real mode, so a failed call shows up as a wrong mode.
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    }

    static QStringList entriesOf(const QString &folder)
    {
        // The sidecar and its temporary files begin with a dot and would be left out without
        // Hidden.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    static QStringList sidecarTemporariesIn(const QString &folder)
    {
        QStringList names = entriesOf(folder);
        names.removeIf([](const QString &name) { return !name.startsWith(QStringLiteral(".quillrun.json.tmp-")); });
        return names;
    }

    // With a version number this returns at that version's done line, while the child still runs;
    // with -1 it reads on until the child has ended and no full line is left. It also returns when
    // waiting fails, so the caller has to check what was reached.
    static void readLines(QProcess &child, Versions &versions, Figures &figures, int untilDone)
    {
        for (;;) {
            while (child.canReadLine()) {
                const QByteArray line = child.readLine().trimmed();
                // In 'begin 12' the space is at 5, and the text from 6 on gives 12.
                const int version = line.mid(line.indexOf(' ') + 1).toInt();
                const size_t folder = size_t(version) % versions.begun.size();
                if (line.startsWith("begin ")) {
                    versions.begun[folder] = std::max(versions.begun[folder], version);
                    versions.next = std::max(versions.next, version + 1);
                } else if (line.startsWith("done ")) {
                    versions.done[folder] = std::max(versions.done[folder], version);
                    ++figures.writesCompleted;
                    if (version == untilDone)
                        return;
                } else {
                    QTest::qFail(line.constData(), __FILE__, __LINE__);
                    return;
                }
            }
            // The end of the process isn't enough, as lines written before the kill may still be
            // buffered. A line cut short by the kill has no line end and isn't counted.
            if (untilDone < 0 && child.state() == QProcess::NotRunning && !child.canReadLine())
                return;
            if (!child.waitForReadyRead(30000) && (untilDone >= 0 || !child.canReadLine()))
                return;
        }
    }

    // Every sidecar parses (through the scan's own reader, so no temporary file is read in its place)
    // and equals one written version, never older than the last completed write of its folder.
    static void checkSidecars(const QStringList &folders, const Versions &versions, Figures &figures)
    {
        for (int f = 0; f < int(folders.size()); ++f) {
            const std::optional<SidecarFile> read = readSavedSidecar(QUrl::fromLocalFile(folders[f]));
            const QString path = folders[f] + QStringLiteral("/.quillrun.json");
            if (versions.done[size_t(f)] < 0 && !QFileInfo::exists(path))
                continue; // the folder's first write was killed: no sidecar yet, as before it began
            // -1 stands for an unreadable sidecar or one without a version number.
            const int version = read ? crashVersionNumber(*read).value_or(-1) : -1;
            const std::optional<QByteArray> bytes = readSidecarBytes(path);
            // The order matters: version >= 0 implies that read holds a value, which the later
            // dereference needs. The raw bytes must match a fresh serialization as well, so
            // remains of another version count as corrupt even if the content decodes.
            const bool whole = version >= 0 && version % int(folders.size()) == f &&
                               version <= versions.begun[size_t(f)] && *read == crashVersion(f, version) &&
                               bytes == serializeSidecar(crashVersion(f, version));
            if (!whole) {
                ++figures.corrupt;
                std::printf("corrupt in folder %d: the scan read version %d, the file holds %lld bytes: %s\n", f,
                            version, qint64(bytes ? bytes->size() : -1),
                            bytes ? bytes->left(80).simplified().constData() : "(unreadable)");
                continue;
            }
            // With 6 done and 9 begun in folder 0, both 6 and 9 are fine, while 3 means a
            // completed write was lost.
            if (version < versions.done[size_t(f)])
                ++figures.lost;
        }
    }

    // The next write removes only leftovers older than a minute (a younger one may be a live write of a
    // peer): the kill's leftovers are made that old, as the next write a minute later finds them.
    static void ageLeftovers(const QString &folder)
    {
        const QDateTime then = QDateTime::currentDateTimeUtc().addSecs(-120);
        const QString backups = sidecarBackupFolder(folder + QStringLiteral("/.quillrun.json"));
        QStringList paths;
        for (const QString &name : sidecarTemporariesIn(folder))
            paths.append(folder + QLatin1Char('/') + name);
        for (const QString &name : QDir(backups).entryList(QDir::Files | QDir::Hidden)) {
            if (isAtomicWriteTemporaryName(name))
                paths.append(backups + QLatin1Char('/') + name);
        }
        for (const QString &path : std::as_const(paths)) {
            QFile file(path);
            // setFileTime needs an open file. ReadWrite leaves the content as it is, where
            // WriteOnly alone would truncate it.
            if (file.open(QIODevice::ReadWrite))
                file.setFileTime(then, QFileDevice::FileModificationTime);
        }
    }

    // Right after a completed write (the writer waits): the folder and its backup folder.
    static void checkAfterWrite(const QString &folder, Figures &figures)
    {
        figures.strayAfterNextWrite += int(sidecarTemporariesIn(folder).size());
        const QString backups = sidecarBackupFolder(folder + QStringLiteral("/.quillrun.json"));
        if (!QFileInfo::exists(backups))
            return;
        // The backup folder and its parent must both be open to their owner alone.
        if (modeOf(backups) != 0700 || modeOf(QFileInfo(backups).path()) != 0700)
            ++figures.wrongModes;
        qsizetype count = 0;
        for (const QString &name : entriesOf(backups)) {
            if (modeOf(backups + QLatin1Char('/') + name) != 0600)
                ++figures.wrongModes;
            // Temporaries count as strays, backups count towards the limit, source.json is
            // expected, and other names are counted as foreign.
            if (isAtomicWriteTemporaryName(name))
                ++figures.strayAfterNextWrite;
            else if (name.endsWith(QStringLiteral(".quillrun.json")))
                ++count;
            else if (name != QStringLiteral("source.json"))
                ++figures.otherFilesInBackups;
        }
        figures.mostBackups = std::max(figures.mostBackups, count);
    }

private Q_SLOTS:
    void initTestCase() { usePrivateXdgFolders(); }

    void killedWriterLeavesEverySidecarWhole()
    {
        const int kills = qEnvironmentVariableIsSet("BELLWICK_CRASH_KILLS")
                              ? qEnvironmentVariableIntValue("BELLWICK_CRASH_KILLS")
                              : 1000;
        TempMediaTree tree;
        QStringList folders;
        for (const char *name : {"Act 1", "Act 2", "Act 3"}) {
            QVERIFY(tree.mkdir(QLatin1String(name)));
            folders.append(tree.path(QLatin1String(name)));
        }
        Versions versions{std::vector<int>(size_t(folders.size()), -1), std::vector<int>(size_t(folders.size()), -1),
                          0};
        Figures figures;
        // Printed with the figures, so the sequence of delays can be repeated; the exact moment of
        // a kill still depends on scheduling.
        const unsigned seed = std::random_device{}();
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> delayMicroseconds(0, 12000);
        // The writer logs every leftover it removes; a thousand such lines would drown the figures.
        QProcessEnvironment quietEnvironment = QProcessEnvironment::systemEnvironment();
        quietEnvironment.insert(QStringLiteral("QT_LOGGING_RULES"),
                                QStringLiteral("ai.pindrove.bellwick.*.info=false"));
        QElapsedTimer clock;
        clock.start();

        for (int kill = 0; kill < kills; ++kill) {
            QProcess child;
            child.setProgram(QStringLiteral(SIDECAR_WRITER_CHILD));
            child.setArguments(folders + QStringList{QString::number(versions.next)});
            // Standard output carries the begin and done lines, so the child's messages go to this
            // process's standard error instead of mixing with them.
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.setProcessEnvironment(quietEnvironment);
            child.start();
            QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
            // Taken before readLines, which moves next on as begin lines arrive.
            const int first = versions.next;
            readLines(child, versions, figures, first);
            QVERIFY2(versions.done[size_t(first % folders.size())] == first, "the writer's first write did not end");
            // This has to come before the byte is sent: once the child writes again, a temporary
            // file is no sign of a fault.
            checkAfterWrite(folders[first % folders.size()], figures);

            QCOMPARE(child.write("g"), qint64(1));
            // The delay should start when the byte is in the pipe, not while QProcess still
            // buffers it.
            QVERIFY(child.waitForBytesWritten());
            ::usleep(useconds_t(delayMicroseconds(random)));
            // SIGKILL can't be caught, so the child gets no chance to clean up.
            child.kill();
            QVERIFY(child.waitForFinished());
            // Draining comes before the check, since a write begun or finished just before the
            // kill raises the bounds.
            readLines(child, versions, figures, -1);
            ++figures.kills;

            checkSidecars(folders, versions, figures);
            for (const QString &folder : std::as_const(folders)) {
                // Recorded before they are aged; the next first write in the same folder has to
                // remove them, which checkAfterWrite then confirms.
                for (const QString &name : sidecarTemporariesIn(folder))
                    figures.leftByKills.insert(folder + QLatin1Char('/') + name);
                ageLeftovers(folder);
            }
        }

        // Printed ahead of the checks, as the first failing QCOMPARE leaves the function.
        std::printf("crash during writes (seed %u, %.1f s)\n", seed, double(clock.elapsed()) / 1000.0);
        std::printf("kills: %d\n", figures.kills);
        std::printf("writes completed: %d\n", figures.writesCompleted);
        std::printf("corrupt: %d\n", figures.corrupt);
        std::printf("lost: %d\n", figures.lost);
        std::printf("stray temporary files after the next write: %d\n", figures.strayAfterNextWrite);
        std::printf("temporary files left by kills (each gone after the next write): %lld\n",
                    qint64(figures.leftByKills.size()));
        std::printf("wrong modes in the backup folders: %d\n", figures.wrongModes);
        std::printf("other files in the backup folders: %d\n", figures.otherFilesInBackups);
        std::printf("most backups in one folder: %lld (limit %lld)\n", qint64(figures.mostBackups),
                    qint64(kSidecarBackupLimit));
        std::fflush(stdout);

        QCOMPARE(figures.corrupt, 0);
        QCOMPARE(figures.lost, 0);
        QCOMPARE(figures.strayAfterNextWrite, 0);
        QCOMPARE(figures.wrongModes, 0);
        QCOMPARE(figures.otherFilesInBackups, 0);
        QVERIFY(figures.mostBackups <= kSidecarBackupLimit);
    }
};

QTEST_GUILESS_MAIN(SidecarCrashTest)
#include "SidecarCrashTest.moc"
