#include "platform/RealtimeScheduling.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <algorithm>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

constexpr int kHighestPriority = 4; // the sound server's threads stay above ours
constexpr int kHighPriorityNice = -11;
constexpr int kBusTimeoutMs = 500;
// RealtimeKit grants real time only to threads whose process caps the CPU time they may take in
// one go (its own default limit is 200 ms).
constexpr rlim_t kRealtimeCpuLimitUs = 200000;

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

void capRealtimeCpuTime()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0)
        return;
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kRealtimeCpuLimitUs)
        limit.rlim_max = kRealtimeCpuLimitUs;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_RTTIME, &limit);
}

} // namespace

QString raiseCurrentThreadPriority(int priority)
{
    priority = std::clamp(priority, 1, kHighestPriority);
    if (setDirectly(priority))
        return QStringLiteral("real-time (SCHED_RR %1)").arg(priority);
    QString why;
    // Only needed for RealtimeKit, and only once the direct way was refused.
    capRealtimeCpuTime();
    if (askRealtimeKit(QStringLiteral("MakeThreadRealtime"), QVariant::fromValue(quint32(priority)), &why))
        return QStringLiteral("real-time through RealtimeKit (priority %1)").arg(priority);
    if (askRealtimeKit(QStringLiteral("MakeThreadHighPriority"), QVariant::fromValue(qint32(kHighPriorityNice)), &why))
        return QStringLiteral("high priority through RealtimeKit (nice %1)").arg(kHighPriorityNice);
    return QStringLiteral("normal priority (%1)").arg(why);
}

void lowerCurrentThreadPriority()
{
    constexpr int kBackgroundNice = 10;
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), kBackgroundNice);
}
