#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace
{

void appendLine(const QString &path, const QByteArray &line)
{
    QFile file(path);
    if (file.open(QIODevice::Append))
        file.write(line + '\n');
}

// Notes when the process's static objects are destroyed.
struct ExitMarker {
    QString path;
    ~ExitMarker() { appendLine(path, "statics gone"); }
};

// A process that ends while a job on the file queue still runs.
int runExitProbe(int argc, char **argv, const QString &path, int jobMs)
{
    static ExitMarker marker{path};
    QCoreApplication app(argc, argv);
    static QSemaphore started;
    ioQueue().post([path, jobMs] {
        appendLine(path, "job started");
        started.release();
        QThread::msleep(jobMs);
        appendLine(path, "job done");
    });
    // Only a job the queue has begun is under way; one still waiting is dropped at exit.
    started.acquire();
    return 0;
}

} // namespace

// The process-long file queue at exit: the job under way ends before the process's static objects
// are destroyed (a job still running then used freed memory and crashed the process as it ended).
class SerialQueueExitTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void jobUnderWayEndsBeforeStaticsGo_data()
    {
        QTest::addColumn<int>("jobMs");
        QTest::newRow("short job") << 300;
        // As long as a scan of a large root or a slow write: still its write must not be lost.
        QTest::newRow("job of several seconds") << 7000;
    }

    void jobUnderWayEndsBeforeStaticsGo()
    {
        QFETCH(int, jobMs);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("exit.log"));
        QProcess probe;
        probe.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--exit-probe"), log, QString::number(jobMs)});
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("job started\njob done\nstatics gone\n"));
    }
};

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--exit-probe") == 0)
        return runExitProbe(argc, argv, QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    QCoreApplication app(argc, argv);
    SerialQueueExitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SerialQueueExitTest.moc"
