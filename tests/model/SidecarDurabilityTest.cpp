/*
 * Runs one sidecar write into a temporary folder, with and without an earlier sidecar, and checks
 * the order of its disk steps. The wrapped calls append to a shared list while recording is on.
 * The test then searches that list around the rename onto the sidecar: an fsync of a temporary
 * file before it, an fsync of the folder after it. One mutex guards the list and the switch.
 */
#include "model/SidecarWriter.h"

#include "support/TempMediaTree.h"

#include <QFileInfo>
#include <QMutex>
#include <QtTest>

#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

// This program stands in for fsync and the renames (the writer's calls reach these definitions, which
// pass every call on to the kernel), so the test can see in which order a write makes its steps
// durable: a write is not done until the folder that holds the new sidecar is synced after the rename.

namespace
{

// For an fsync, path is the file behind the descriptor; for a rename it is the destination.
struct Step {
    QByteArray call;
    QString path;
};

QMutex stepsMutex;
QList<Step> steps;
bool recording = false;

void record(const char *call, const QString &path)
{
    QMutexLocker lock(&stepsMutex);
    if (recording)
        steps.append(Step{call, path});
}

// The link under /proc/self/fd names the open file. readlink adds no terminating zero, so the
// returned length bounds the string; a failed call gives an empty path.
QString pathOfDescriptor(int fd)
{
    char target[4096];
    const ssize_t n =
        ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), target, sizeof target - 1);
    return n > 0 ? QString::fromLocal8Bit(target, n) : QString();
}

} // namespace

extern "C" int fsync(int fd)
{
    record("fsync", pathOfDescriptor(fd));
    return int(::syscall(SYS_fsync, fd));
}

extern "C" int rename(const char *from, const char *to) __THROW
{
    record("rename", QString::fromLocal8Bit(to));
    // Flags 0 gives plain rename behaviour: an existing target is replaced.
    return int(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

extern "C" int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags) __THROW
{
    record("rename", QString::fromLocal8Bit(to));
    return int(::syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
}

class SidecarDurabilityTest : public QObject
{
    Q_OBJECT

    static SidecarFile version(int n)
    {
        SidecarFile sidecar;
        sidecar.displayName = QStringLiteral("version %1").arg(n);
        return sidecar;
    }

private Q_SLOTS:
    void initTestCase() { usePrivateXdgFolders(); }

    void newSidecarIsDurableBeforeTheWriteReturns_data()
    {
        QTest::addColumn<bool>("replacing");
        QTest::newRow("first sidecar of a folder") << false;
        QTest::newRow("replacing a sidecar") << true;
    }
    void newSidecarIsDurableBeforeTheWriteReturns()
    {
        QFETCH(bool, replacing);
        TempMediaTree tree;
        // Descriptor links show the resolved path, so the folder must be canonical for the string
        // comparisons to match.
        const QString folder = QFileInfo(tree.root()).canonicalFilePath();
        const QString sidecar = folder + QStringLiteral("/.quillrun.json");
        if (replacing)
            writeSidecarFile(version(1), QUrl::fromLocalFile(folder));
        {
            // The lock ends with this block: record takes the same non-recursive mutex, so holding
            // it across the write would deadlock.
            QMutexLocker lock(&stepsMutex);
            steps.clear();
            recording = true;
        }
        writeSidecarFile(version(2), QUrl::fromLocalFile(folder));
        QMutexLocker lock(&stepsMutex);
        recording = false;

        // Ends as the last rename onto the sidecar, so the folder sync must follow that one.
        qsizetype renamed = -1;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            if (steps[i].call == "rename" && steps[i].path == sidecar)
                renamed = i;
        }
        QVERIFY2(renamed >= 0, "the new sidecar was never renamed into place");
        const auto synced = [&](const QString &path, qsizetype from, qsizetype to) {
            for (qsizetype i = from; i < to; ++i) {
                if (steps[i].call == "fsync" && steps[i].path == path)
                    return true;
            }
            return false;
        };
        bool temporarySynced = false;
        for (qsizetype i = 0; i < renamed; ++i)
            temporarySynced |= steps[i].call == "fsync" && steps[i].path.startsWith(sidecar + QStringLiteral(".tmp-"));
        QVERIFY2(temporarySynced, "the new content was not on disk before the rename");
        QVERIFY2(synced(folder, renamed + 1, steps.size()), "the folder was not synced after the rename");
    }
};

QTEST_GUILESS_MAIN(SidecarDurabilityTest)
#include "SidecarDurabilityTest.moc"
