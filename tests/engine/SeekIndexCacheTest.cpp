#include "engine/FileStamp.h"
#include "engine/SeekIndex.h"

#include <QTemporaryDir>
#include <QtTest>

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QThread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

constexpr qint64 kFileBytes = 4 << 20;
constexpr qint64 kChunkBytes = 64 << 10;

// Reads files as the real reader does, a chunk at a time, slowly (a drive that takes its time), and
// counts what it read and how its thread was scheduled.
struct CountingReader {
    QMutex mutex;
    QHash<QString, qint64> bytes;
    QHash<QString, int> reads;
    int niceLevel = 0;
    int ioClass = -1;

    SeekPoints read(const QString &path, const std::atomic<bool> &stop)
    {
        {
            QMutexLocker lock(&mutex);
            ++reads[path];
            niceLevel = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
            ioClass = int(syscall(SYS_ioprio_get, 1, int(syscall(SYS_gettid)))) >> 13;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        while (!stop.load() && !file.atEnd()) {
            const qint64 got = file.read(kChunkBytes).size();
            {
                QMutexLocker lock(&mutex);
                bytes[path] += got;
            }
            QThread::msleep(3);
        }
        return {SeekPoint{0, 0, 1}};
    }
    qint64 bytesOf(const QString &path)
    {
        QMutexLocker lock(&mutex);
        return bytes.value(path);
    }
    int readsOf(const QString &path)
    {
        QMutexLocker lock(&mutex);
        return reads.value(path);
    }
};

} // namespace

class SeekIndexCacheTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void selectingClipsInARowReadsOnlyTheLastOne();
    void aFileReadOnceIsKeptAcrossSelections();
    void readsYieldToTheSoundAndTheDisk();

private:
    QString makeFile(const QString &name);
    QTemporaryDir m_dir;
};

void SeekIndexCacheTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

QString SeekIndexCacheTest::makeFile(const QString &name)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(kFileBytes, 'x')) != kFileBytes)
        return {};
    return path;
}

void SeekIndexCacheTest::selectingClipsInARowReadsOnlyTheLastOne()
{
    // Five presses of Down, 30 ms apart: each selection asks for its file's points; the reads of the
    // clips passed over stop (or never begin), and only the clip that stays selected is read whole.
    CountingReader reader;
    SeekIndexCache cache(
        [&reader](const QString &path, const std::atomic<bool> &stop) { return reader.read(path, stop); });
    QStringList paths;
    for (int i = 0; i < 5; ++i) {
        paths << makeFile(QStringLiteral("row-%1.mp3").arg(i));
        QVERIFY(!paths.last().isEmpty());
    }
    for (const QString &path : paths) {
        cache.prepare(path);
        QThread::msleep(30);
    }
    QVERIFY(cache.waitUntilPrepared(20000));
    for (int i = 0; i < 4; ++i) {
        QVERIFY2(reader.readsOf(paths[i]) <= 1, qPrintable(paths[i]));
        QVERIFY2(reader.bytesOf(paths[i]) < kFileBytes,
                 qPrintable(QStringLiteral("%1: %2 bytes read").arg(paths[i]).arg(reader.bytesOf(paths[i]))));
        QVERIFY(!cache.find(paths[i], fileStampOf(paths[i]).value()));
    }
    QCOMPARE(reader.readsOf(paths[4]), 1);
    QCOMPARE(reader.bytesOf(paths[4]), kFileBytes);
    QVERIFY(cache.find(paths[4], fileStampOf(paths[4]).value()));
}

void SeekIndexCacheTest::aFileReadOnceIsKeptAcrossSelections()
{
    // A, then B, then A and B again: each version is read once; a file passed over mid-read and
    // selected again is read again, to its end.
    CountingReader reader;
    SeekIndexCache cache(
        [&reader](const QString &path, const std::atomic<bool> &stop) { return reader.read(path, stop); });
    const QString a = makeFile(QStringLiteral("kept-a.mp3"));
    const QString b = makeFile(QStringLiteral("kept-b.mp3"));
    QVERIFY(!a.isEmpty() && !b.isEmpty());
    cache.prepare(a);
    QVERIFY(cache.waitUntilPrepared(20000));
    cache.prepare(b);
    QThread::msleep(30);
    cache.prepare(a); // B passed over mid-read; A is known
    cache.prepare(b); // and B selected again
    QVERIFY(cache.waitUntilPrepared(20000));
    cache.prepare(a);
    cache.prepare(b);
    QVERIFY(cache.waitUntilPrepared(20000));
    QCOMPARE(reader.readsOf(a), 1);
    QCOMPARE(reader.bytesOf(a), kFileBytes);
    QVERIFY(cache.find(a, fileStampOf(a).value()));
    QVERIFY(cache.find(b, fileStampOf(b).value()));
    QVERIFY2(reader.bytesOf(b) < 2 * kFileBytes, qPrintable(QString::number(reader.bytesOf(b))));
}

void SeekIndexCacheTest::readsYieldToTheSoundAndTheDisk()
{
    CountingReader reader;
    SeekIndexCache cache(
        [&reader](const QString &path, const std::atomic<bool> &stop) { return reader.read(path, stop); });
    const QString path = makeFile(QStringLiteral("yield.mp3"));
    QVERIFY(!path.isEmpty());
    cache.prepare(path);
    QVERIFY(cache.waitUntilPrepared(20000));
    QCOMPARE(reader.niceLevel, 10);
    QCOMPARE(reader.ioClass, 3); // IOPRIO_CLASS_IDLE
}

QTEST_GUILESS_MAIN(SeekIndexCacheTest)
#include "SeekIndexCacheTest.moc"
