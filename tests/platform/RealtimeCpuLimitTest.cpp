#include "platform/RealtimeScheduling.h"

#include <QtTest>

#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

const char kBusyThreadsVariable[] = "BELLWICK_BUSY_REALTIME_THREADS";

// The child's part: `count` threads raised as the engine raises its own, all before any of them
// runs long, then each spinning twice the hard limit in turn. Prints how many were demoted; a kill
// by the kernel prints nothing.
int runBusyRealtimeThreads(int count)
{
    std::mutex mutex;
    std::condition_variable turnChanged;
    int raised = 0;
    int turn = -1;
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            const bool realtime = raiseCurrentThreadPriority(1).startsWith(QStringLiteral("real-time"));
            std::unique_lock lock(mutex);
            raised += realtime ? 1 : 0;
            turnChanged.notify_all();
            turnChanged.wait(lock, [&] { return turn == i; });
            lock.unlock();
            const double start = threadCpuSeconds();
            while (threadCpuSeconds() - start < 0.4) {
            }
            lock.lock();
            ++turn;
            turnChanged.notify_all();
        });
    }
    {
        std::unique_lock lock(mutex);
        turnChanged.wait(lock, [&] { return raised == count; });
        turn = 0;
        turnChanged.notify_all();
    }
    for (std::thread &thread : threads)
        thread.join();
    std::printf("raised %d demoted %d\n", raised, takeRealtimeDemotions());
    return 0;
}

} // namespace

// A real-time thread that never blocks (a decoder stuck in a long burst, a bug) must cost its own
// priority, never the process: the kernel kills a process whose real-time thread passes the hard
// RLIMIT_RTTIME, so the soft limit sits below it and its SIGXCPU puts the thread back to normal.
// The test thread gets SCHED_RR directly (the suite runs as root, as CI does; a desktop gets it
// from RealtimeKit, which sets the same limit) and spins well past the hard limit.
class RealtimeCpuLimitTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void softLimitSitsBelowTheHardOne();
    void aBusyRealtimeThreadIsDemotedNotKilled();
    void successiveBusyRealtimeThreadsLeaveTheProcessAlive_data();
    void successiveBusyRealtimeThreadsLeaveTheProcessAlive();
};

void RealtimeCpuLimitTest::softLimitSitsBelowTheHardOne()
{
    capRealtimeCpuTime();
    rlimit limit{};
    QCOMPARE(getrlimit(RLIMIT_RTTIME, &limit), 0);
    QVERIFY(limit.rlim_max != RLIM_INFINITY);
    QVERIFY(limit.rlim_max <= 200000);
    QVERIFY2(limit.rlim_cur < limit.rlim_max,
             qPrintable(QStringLiteral("soft %1 us, hard %2 us").arg(limit.rlim_cur).arg(limit.rlim_max)));
}

void RealtimeCpuLimitTest::aBusyRealtimeThreadIsDemotedNotKilled()
{
    takeRealtimeDemotions();
    QString how;
    int policyAfter = -1;
    double spun = 0;
    std::thread busy([&] {
        how = raiseCurrentThreadPriority(1);
        const double start = threadCpuSeconds();
        // Twice the hard limit without ever blocking.
        while ((spun = threadCpuSeconds() - start) < 0.4) {
        }
        // From the kernel (glibc's pthread_getschedparam answers from what it set itself).
        policyAfter = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    });
    busy.join();
    QVERIFY2(how.startsWith(QStringLiteral("real-time")), qPrintable(how));
    QVERIFY(spun >= 0.4);
    // Still here: the process lived; the thread runs at normal priority now, and it was counted for
    // the log.
    QCOMPARE(policyAfter, int(SCHED_OTHER));
    QCOMPARE(takeRealtimeDemotions(), 1);
}

void RealtimeCpuLimitTest::successiveBusyRealtimeThreadsLeaveTheProcessAlive_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("two") << 2;
    QTest::newRow("ten") << 10;
}

// Each SIGXCPU lifts the soft limit by a second, past the hard one: the guard must put it back
// after every demotion, or the next busy thread gets the process killed. The child runs under the
// limit RealtimeKit sets (soft and hard 200 ms), as a desktop session runs the application.
void RealtimeCpuLimitTest::successiveBusyRealtimeThreadsLeaveTheProcessAlive()
{
    QFETCH(int, threads);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kBusyThreadsVariable), QString::number(threads));
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral("prlimit"),
                {QStringLiteral("--rttime=200000"), QCoreApplication::applicationFilePath()});
    QVERIFY2(child.waitForFinished(120000), "the child did not finish");
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(QStringLiteral("exit %1 (%2): %3 %4")
                            .arg(child.exitCode())
                            .arg(child.exitStatus() == QProcess::CrashExit ? "killed" : "exited")
                            .arg(output, QString::fromLocal8Bit(child.readAllStandardError()))));
    QCOMPARE(output, QStringLiteral("raised %1 demoted %1").arg(threads));
}

int main(int argc, char **argv)
{
    if (const QByteArray count = qgetenv(kBusyThreadsVariable); !count.isEmpty())
        return runBusyRealtimeThreads(count.toInt());
    QCoreApplication app(argc, argv);
    RealtimeCpuLimitTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "RealtimeCpuLimitTest.moc"
