#include "platform/BoundedRead.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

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
        QVERIFY(!error.isEmpty());
        // A device with no size of its own and no end is cut off at the limit, never read forever.
        error.clear();
        QVERIFY(!readFileWithLimit(QStringLiteral("/dev/zero"), 1000, &error));
        QVERIFY2(error.contains(QStringLiteral("larger than")), qPrintable(error));
    }
};

QTEST_MAIN(BoundedReadTest)
#include "BoundedReadTest.moc"
