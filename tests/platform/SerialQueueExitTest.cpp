#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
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
int runExitProbe(int argc, char **argv, const QString &path)
{
    static ExitMarker marker{path};
    QCoreApplication app(argc, argv);
    ioQueue().post([path] {
        QThread::msleep(300);
        appendLine(path, "job done");
    });
    QThread::msleep(50); // the job is under way
    return 0;
}

} // namespace

// The process-long file queue at exit: the job under way ends before the process's static objects
// are destroyed (a job still running then used freed memory and crashed the process as it ended).
class SerialQueueExitTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void jobUnderWayEndsBeforeStaticsGo()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("exit.log"));
        QProcess probe;
        probe.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--exit-probe"), log});
        QVERIFY(probe.waitForFinished(20000));
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("job done\nstatics gone\n"));
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--exit-probe") == 0)
        return runExitProbe(argc, argv, QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    SerialQueueExitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SerialQueueExitTest.moc"
