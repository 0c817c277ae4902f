#include "platform/RealtimeScheduling.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <algorithm>
#include <atomic>
#include <mutex>

#include <cerrno>
#include <csignal>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

constexpr int kHighestPriority = 4; // the sound server's threads stay above ours
constexpr int kHighPriorityNice = -11;
constexpr int kBusTimeoutMs = 500;
// RealtimeKit grants real time only to threads whose process caps the CPU time they may take in
// one go (its own default limit is 200 ms). Past the hard limit the kernel kills the process; the
// soft limit below it sends SIGXCPU first, and the thread that ran that long is then put back to
// normal scheduling, so a runaway burst costs its priority, never the show.
constexpr rlim_t kRealtimeCpuLimitUs = 200000;
constexpr rlim_t kRealtimeCpuWarningUs = 120000;

std::atomic<int> demotions{0};
// Posted by the SIGXCPU handler: each SIGXCPU also raises the soft limit by a second (the kernel's
// doing), above the hard one, so the next busy thread would meet the kill instead of the warning.
// The guard thread that waits on it puts the soft limit back below the hard one; setrlimit is not
// the handler's to call.
sem_t rearmRequests;

void demoteOnCpuLimit(int)
{
    // Async-signal-safe only: a raw system call on the thread that took the signal (the one that
    // ran over its allowance), a counter, and write(2).
    const int saved = errno;
    sched_param normal{};
    syscall(SYS_sched_setscheduler, 0, SCHED_OTHER, &normal);
    demotions.fetch_add(1, std::memory_order_relaxed);
    sem_post(&rearmRequests);
    static const char message[] = "bellwick: a real-time thread ran past its CPU allowance and now runs at normal "
                                  "priority\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
    errno = saved;
}

bool setDirectly(int priority);
void armSoftLimit();

// Runs real time above every thread it guards (it blocks all the time, so it never meets the limit
// itself), so a busy thread cannot keep it from re-arming.
void guardCpuLimit()
{
    setDirectly(kHighestPriority);
    for (;;) {
        if (sem_wait(&rearmRequests) == 0)
            armSoftLimit();
        else if (errno != EINTR)
            return;
    }
}

void installCpuLimitHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        sem_init(&rearmRequests, 0, 0);
        std::thread(&guardCpuLimit).detach();
        struct sigaction action {
        };
        action.sa_handler = &demoteOnCpuLimit;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGXCPU, &action, nullptr);
    });
}

const QString kService = QStringLiteral("org.freedesktop.RealtimeKit1");
const QString kPath = QStringLiteral("/org/freedesktop/RealtimeKit1");

bool setDirectly(int priority)
{
#ifdef SCHED_RESET_ON_FORK
    const int policy = SCHED_RR | SCHED_RESET_ON_FORK; // a helper process started later runs normally
#else
    const int policy = SCHED_RR;
#endif
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), policy, &param) == 0;
}

bool askRealtimeKit(const QString &method, const QVariant &level, QString *why)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        *why = QStringLiteral("no system bus");
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, method);
    call << QVariant::fromValue(qulonglong(syscall(SYS_gettid))) << level;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kBusTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        *why = reply.errorMessage();
        return false;
    }
    return true;
}

void armSoftLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0)
        return;
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kRealtimeCpuLimitUs)
        limit.rlim_max = kRealtimeCpuLimitUs;
    // Well below the hard limit: the handler has time to act before the kernel kills.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max * kRealtimeCpuWarningUs / kRealtimeCpuLimitUs,
                                      limit.rlim_cur == RLIM_INFINITY ? limit.rlim_max : limit.rlim_cur);
    if (limit.rlim_cur >= limit.rlim_max)
        limit.rlim_cur = limit.rlim_max * kRealtimeCpuWarningUs / kRealtimeCpuLimitUs;
    setrlimit(RLIMIT_RTTIME, &limit);
}

} // namespace

void capRealtimeCpuTime()
{
    installCpuLimitHandler();
    armSoftLimit();
}

int takeRealtimeDemotions()
{
    return demotions.exchange(0, std::memory_order_relaxed);
}

QString raiseCurrentThreadPriority(int priority)
{
    priority = std::clamp(priority, 1, kHighestPriority);
    // Before any thread runs in real time, however it gets there: a thread that never blocks must
    // lose its priority, not take a core (or, with RealtimeKit's limit, the process) with it.
    capRealtimeCpuTime();
    if (setDirectly(priority))
        return QStringLiteral("real-time (SCHED_RR %1)").arg(priority);
    QString why;
    if (askRealtimeKit(QStringLiteral("MakeThreadRealtime"), QVariant::fromValue(quint32(priority)), &why))
        return QStringLiteral("real-time through RealtimeKit (priority %1)").arg(priority);
    if (askRealtimeKit(QStringLiteral("MakeThreadHighPriority"), QVariant::fromValue(qint32(kHighPriorityNice)), &why))
        return QStringLiteral("high priority through RealtimeKit (nice %1)").arg(kHighPriorityNice);
    return QStringLiteral("normal priority (%1)").arg(why);
}

QString raiseCurrentThreadNice()
{
    const auto thread = id_t(syscall(SYS_gettid));
    if (setpriority(PRIO_PROCESS, thread, kHighPriorityNice) == 0)
        return QStringLiteral("high priority (nice %1)").arg(kHighPriorityNice);
    QString why;
    if (askRealtimeKit(QStringLiteral("MakeThreadHighPriority"), QVariant::fromValue(qint32(kHighPriorityNice)), &why))
        return QStringLiteral("high priority through RealtimeKit (nice %1)").arg(kHighPriorityNice);
    return QStringLiteral("normal priority (%1)").arg(why);
}

QString raiseInterfaceThreadNice()
{
#ifdef SCHED_RESET_ON_FORK
    // The flag alone, under the scheduling the thread has: any thread may set it for itself.
    sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER | SCHED_RESET_ON_FORK, &normal);
#endif
    return raiseCurrentThreadNice();
}

void lowerCurrentThreadPriority()
{
    constexpr int kBackgroundNice = 10;
    const auto thread = id_t(syscall(SYS_gettid));
    setpriority(PRIO_PROCESS, thread, kBackgroundNice);
    // The idle I/O class: the disk serves this thread only when no one else waits for it (glibc has
    // no wrapper; the values are the kernel's).
    constexpr int kIoprioWhoProcess = 1;
    constexpr int kIoprioClassIdle = 3;
    constexpr int kIoprioClassShift = 13;
    syscall(SYS_ioprio_set, kIoprioWhoProcess, int(thread), kIoprioClassIdle << kIoprioClassShift);
}
