#include "platform/BoundedRead.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class BoundedReadTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsUpToTheLimit_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("read");
        QTest::newRow("empty") << 0 << true;
        QTest::newRow("below") << 99 << true;
        QTest::newRow("exactly the limit") << 100 << true;
        QTest::newRow("one byte over") << 101 << false;
    }

    void readsUpToTheLimit()
    {
        QFETCH(int, size);
        QFETCH(bool, read);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("file.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray bytes(size, 'x');
        QCOMPARE(file.write(bytes), qint64(size));
        file.close();
        QString error;
        const std::optional<QByteArray> got = readFileWithLimit(path, 100, &error);
        QCOMPARE(got.has_value(), read);
        if (read) {
            QCOMPARE(*got, bytes);
            QVERIFY(error.isEmpty());
        } else {
            QVERIFY2(error.contains(QStringLiteral("larger than 100 bytes")), qPrintable(error));
        }
    }

    void missingFileAndSpecialFiles()
    {
        QString error;
        QVERIFY(!readFileWithLimit(QStringLiteral("/nonexistent/file.json"), 100, &error));
        QCOMPARE(error, QStringLiteral("No such file or directory"));
        // A device with no size of its own and no end is refused, never read forever.
        error.clear();
        QVERIFY(!readFileWithLimit(QStringLiteral("/dev/zero"), 1000, &error));
        QVERIFY2(error.contains(QStringLiteral("not a regular file")), qPrintable(error));
    }

    // A FIFO in place of a file (put there by mistake, or by a sync tool) has no writer: opening it
    // the ordinary way, or reading it, would wait for good. It is refused at once, also through a link.
    void fifoIsRefusedWithoutWaiting_data()
    {
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("fifo") << false;
        QTest::newRow("link to a fifo") << true;
    }
    void fifoIsRefusedWithoutWaiting()
    {
        QFETCH(bool, throughLink);
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("pipe"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QString path = fifo;
        if (throughLink) {
            path = dir.filePath(QStringLiteral("state.json"));
            QVERIFY(QFile::link(fifo, path));
        }
        QString error;
        QVERIFY(!readFileWithLimit(path, 1000, &error));
        QVERIFY2(error.contains(QStringLiteral("not a regular file")), qPrintable(error));

        // With a writer that keeps it open and never ends, the read would never see an end either.
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
        QVERIFY(writer >= 0);
        QCOMPARE(::write(writer, "{}", 2), ssize_t(2));
        error.clear();
        QVERIFY(!readFileWithLimit(path, 1000, &error));
        QVERIFY2(error.contains(QStringLiteral("not a regular file")), qPrintable(error));
        ::close(writer);
    }

    void linkToARegularFileIsRead()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("real.json"));
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("[1,2]"), qint64(5));
        file.close();
        const QString link = dir.filePath(QStringLiteral("link.json"));
        QVERIFY(QFile::link(target, link));
        QCOMPARE(readFileWithLimit(link, 100), std::optional<QByteArray>(QByteArrayLiteral("[1,2]")));
    }
};

QTEST_MAIN(BoundedReadTest)
#include "BoundedReadTest.moc"
