#include "platform/RealtimeScheduling.h"

#include <QtTest>

#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <thread>

namespace
{

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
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

QTEST_GUILESS_MAIN(RealtimeCpuLimitTest)
#include "RealtimeCpuLimitTest.moc"
