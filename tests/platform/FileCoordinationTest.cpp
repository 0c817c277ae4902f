/*
 * Runs atomic writes, folder locking and the removal of old temporaries against real folders on
 * disk. The lock is observed from outside: while an accessor runs, a probe opens the same folder
 * afresh and tries to lock it without waiting, so the tests see what another user of the folder
 * would see. The lock sits on the folder that holds the target, which lets it cover targets that
 * do not exist yet or are replaced meanwhile. The write tests compare content, permission bits and
 * the full folder listing, so a leftover temporary shows up as an extra entry.
 */
#include "platform/FileCoordination.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

// Whether another user of the folder could take the lock right now (without waiting).
bool folderLockAvailable(const QString &folder, int operation)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // flock locks belong to the open file description, so this fresh descriptor conflicts even
    // with a lock held by the same process and thread. That is what lets the probe be called from
    // inside an accessor. Closing the descriptor gives up whatever the probe obtained.
    const bool taken = ::flock(fd, operation | LOCK_NB) == 0;
    ::close(fd);
    return taken;
}

// Permission bits including setuid, setgid and sticky, with the file type masked off: 0100644
// becomes 0644. The -1 for a failed stat equals none of the modes expected here.
int modeOf(const QString &path)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

QStringList entriesOf(const QString &folder)
{
    // Hidden and System are needed so that dot files and special entries are listed too; without
    // them a leftover could go unnoticed.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class FileCoordinationTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void atomicWriteCreatesAndReplaces()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        QString error;
        QVERIFY2(writeFileAtomically(path, "first", &error), qPrintable(error));
        QCOMPARE(readAll(path), QByteArray("first"));
        QVERIFY2(writeFileAtomically(path, "second, longer", &error), qPrintable(error));
        QCOMPARE(readAll(path), QByteArray("second, longer"));
        // readAll gives an empty array for a file it cannot open as well, so the folder listing at
        // the end is what proves that the empty file exists.
        QVERIFY(writeFileAtomically(path, QByteArray(), &error));
        QCOMPARE(readAll(path), QByteArray());
        QCOMPARE(entriesOf(dir.path()), QStringList{QStringLiteral("state.json")});
    }

    void atomicWriteAppliesTheModeWhateverTheUmask_data()
    {
        QTest::addColumn<int>("umask");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("expected");
        QTest::newRow("private, loose umask") << 0 << 0600 << 0600;
        // Creating a file with 0644 under umask 077 would yield 0600, so this row passes only if
        // the mode is applied regardless of the umask. In the row after it, -1 asks for no mode
        // and the usual 0666 less 022 gives 0644.
        QTest::newRow("readable, strict umask") << 077 << 0644 << 0644;
        QTest::newRow("no mode follows umask") << 022 << -1 << 0644;
    }
    void atomicWriteAppliesTheModeWhateverTheUmask()
    {
        QFETCH(int, umask);
        QFETCH(int, mode);
        QFETCH(int, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("x"));
        // The umask belongs to the whole process. It is put back before any check, because a
        // failing QVERIFY returns at once and would leave it changed for later tests.
        const mode_t previous = ::umask(mode_t(umask));
        const bool ok = writeFileAtomically(path, "x", nullptr, mode);
        ::umask(previous);
        QVERIFY(ok);
        QCOMPARE(modeOf(path), expected);
    }

    void atomicWriteFailuresLeaveNothingBehind()
    {
        QTemporaryDir dir;
        QString error;
        QVERIFY(!writeFileAtomically(dir.filePath(QStringLiteral("missing/x")), "x", &error));
        // The message names the temporary, not the target: the path, then .tmp- and 36 characters,
        // which is 32 upper-case hex digits and 4 hyphens. The path is escaped since its dots
        // would otherwise match any character.
        const QRegularExpression cannotCreate(QStringLiteral("^cannot create ") +
                                              QRegularExpression::escape(dir.filePath(QStringLiteral("missing/x"))) +
                                              QStringLiteral("\\.tmp-[0-9A-F-]{36}: No such file or directory$"));
        QVERIFY2(cannotCreate.match(error).hasMatch(), qPrintable(error));

        // A folder standing where the file should go cannot be replaced by a file.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("taken")));
        error.clear();
        QVERIFY(!writeFileAtomically(dir.filePath(QStringLiteral("taken")), "x", &error));
        QCOMPARE(error, QStringLiteral("cannot replace ") + dir.filePath(QStringLiteral("taken")) +
                            QStringLiteral(": Is a directory"));
        // The temporary was written before the replacement failed, so this also shows that it is
        // removed on that path.
        QCOMPARE(entriesOf(dir.path()), QStringList{QStringLiteral("taken")});
    }

    void writingExcludesEveryoneAndReadingOnlyWriters()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral(".quillrun.json"));
        QVERIFY(writeFileAtomically(target, "{}"));
        bool ran = false;
        QVERIFY(coordinateWriting(target, [&] {
            ran = true;
            // A shared request is refused only while someone holds the lock exclusively. In the
            // reading case below, shared succeeds and exclusive fails, which pins the lock down as
            // a shared one.
            QVERIFY(!folderLockAvailable(dir.path(), LOCK_SH));
        }));
        QVERIFY(ran);
        ran = false;
        QVERIFY(coordinateReading(target, [&] {
            ran = true;
            QVERIFY(folderLockAvailable(dir.path(), LOCK_SH));
            QVERIFY(!folderLockAvailable(dir.path(), LOCK_EX));
        }));
        QVERIFY(ran);
        QVERIFY(folderLockAvailable(dir.path(), LOCK_EX));
    }

    void aMissingTargetIsCoordinatedLikeAnExistingOne()
    {
        // The first writer of a file and a writer that finds it already there must exclude each other.
        QTemporaryDir dir;
        bool ran = false;
        QVERIFY(coordinateWriting(dir.filePath(QStringLiteral("not-yet.json")), [&] {
            ran = true;
            QVERIFY(!folderLockAvailable(dir.path(), LOCK_SH));
        }));
        QVERIFY(ran);
    }

    // Replacing a file gives its name a new inode. A lock on the target itself would stay with the
    // old inode, and a newcomer opening the new file would not meet it; the folder keeps its inode
    // throughout.
    void theLockSurvivesTheReplacementOfTheTarget()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("state.json"));
        QVERIFY(writeFileAtomically(target, "old"));
        QVERIFY(coordinateWriting(target, [&] {
            QVERIFY(writeFileAtomically(target, "new"));
            QVERIFY(!folderLockAvailable(dir.path(), LOCK_SH));
        }));
        QCOMPARE(readAll(target), QByteArray("new"));
    }

    void aThrowingAccessorReleasesTheLock()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("x"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 coordinateWriting(target, [] { throw std::runtime_error("accessor failed"); }));
        // An exclusive request succeeds only when neither a shared nor an exclusive lock is left.
        QVERIFY(folderLockAvailable(dir.path(), LOCK_EX));
    }

    void aMissingFolderIsRefused()
    {
        QTemporaryDir dir;
        bool ran = false;
        QString error;
        QVERIFY(!coordinateWriting(
            dir.filePath(QStringLiteral("gone/x")), [&] { ran = true; }, &error));
        QVERIFY(!ran);
        QCOMPARE(error, QStringLiteral("cannot open folder ") + dir.filePath(QStringLiteral("gone")) +
                            QStringLiteral(": No such file or directory"));
    }

    void aWriterWaitsForAReaderInAnotherThread()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("x"));
        QSemaphore readerHolding, releaseReader;
        std::atomic<bool> writerRan = false;
        // Starts as true so that only the reader's own observation can clear it. It needs no
        // atomic, being read after the join, whereas writerRan may be set while the reader looks
        // at it.
        bool writerRanDuringRead = true;
        std::thread reader([&] {
            coordinateReading(target, [&] {
                readerHolding.release();
                releaseReader.acquire();
                writerRanDuringRead = writerRan.load();
            });
        });
        // The writer starts only once the reader is known to hold the folder; otherwise it could
        // rightly go first.
        readerHolding.acquire();
        std::thread writer([&] { coordinateWriting(target, [&] { writerRan = true; }); });
        // Give the writer a chance to (wrongly) get in while the reader holds the folder.
        QThread::msleep(50);
        // Must come before the joins: the reader keeps the folder until this release, and the
        // writer waits for the reader. The checks follow the joins because an early return would
        // destroy a joinable std::thread, which ends the process.
        releaseReader.release();
        reader.join();
        writer.join();
        QVERIFY(!writerRanDuringRead);
        QVERIFY(writerRan.load());
    }

    // Where a folder cannot be locked, a temporary file may belong to a write in progress elsewhere:
    // only those untouched for the given age go. Names of other kinds are never touched.
    void staleTemporariesGoByAge()
    {
        QTemporaryDir dir;
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QStringList old{QStringLiteral(".quillrun.json.tmp-") + uuid, QStringLiteral("source.json.tmp-") + uuid};
        const QStringList young{QStringLiteral("MediaRoots.json.tmp-") + uuid};
        // Near misses: a suffix that is no UUID, an ordinary file, and a proper suffix with no
        // file name in front of it.
        const QStringList others{QStringLiteral("a.tmp-notauuid"), QStringLiteral("Intro.wav"),
                                 QStringLiteral(".tmp-") + uuid};
        for (const QString &name : old + young + others) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        for (const QString &name : old) {
            // Access and modification times both move 120 seconds back, past the limit of 60 used
            // below, while the young file keeps its creation time.
            const struct timespec twoMinutesAgo[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(dir.filePath(name)).constData(), twoMinutesAgo, 0), 0);
        }
        QCOMPARE(removeStaleTemporaries(dir.path(), isAtomicWriteTemporaryName, 60), int(old.size()));
        QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        left.sort();
        QStringList expected = young + others;
        expected.sort();
        QCOMPARE(left, expected);
        // With an age of 0 the young temporary goes as well, yet the near misses still do not
        // count.
        QCOMPARE(removeStaleTemporaries(dir.path(), isAtomicWriteTemporaryName, 0), int(young.size()));
    }
};

QTEST_GUILESS_MAIN(FileCoordinationTest)
#include "FileCoordinationTest.moc"
