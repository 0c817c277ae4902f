/*
 * Turns one armed interval into one timeout signal. start arms either the timerfd, watched by a
 * socket notifier, or the fallback QTimer; both end in fire, which emits only while m_active is
 * set. A negative m_fd selects the fallback.
 */
#include "platform/ContinuousTimer.h"

#include "platform/LogCategories.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

ContinuousTimer::ContinuousTimer(QObject *parent) : QObject(parent)
{
    m_fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        m_notifier->setEnabled(false);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            std::uint64_t expirations = 0;
            // The expiry count must be read off, or the descriptor stays readable and would
            // trigger the notifier again.
            while (::read(m_fd, &expirations, sizeof expirations) < 0 && errno == EINTR) {
            }
            fire();
        });
    } else {
        qCWarning(lcApp) << "no boot-time timer; waits pause while the computer sleeps";
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, &ContinuousTimer::fire);
        m_fallback = timer;
    }
}

ContinuousTimer::~ContinuousTimer()
{
    if (m_fd >= 0) {
        // Deleted by hand because the parent would delete it only after the descriptor is closed.
        delete m_notifier;
        ::close(m_fd);
    }
}

void ContinuousTimer::start(std::chrono::milliseconds interval)
{
    const qint64 ms = std::max<qint64>(interval.count(), 1); // a zero value would disarm the timer
    m_active = true;
    if (m_fd < 0) {
        static_cast<QTimer *>(m_fallback)->start(std::chrono::milliseconds(ms));
        return;
    }
    itimerspec spec{};
    spec.it_value.tv_sec = ms / 1000;
    // 1500 ms becomes 1 s and 500000000 ns; the nanosecond part must stay below one second.
    spec.it_value.tv_nsec = (ms % 1000) * 1000000;
    ::timerfd_settime(m_fd, 0, &spec, nullptr);
    m_notifier->setEnabled(true);
}

void ContinuousTimer::stop()
{
    m_active = false;
    if (m_fd < 0) {
        static_cast<QTimer *>(m_fallback)->stop();
        return;
    }
    itimerspec spec{};
    ::timerfd_settime(m_fd, 0, &spec, nullptr);
    m_notifier->setEnabled(false);
}

void ContinuousTimer::fire()
{
    if (!m_active)
        return;
    // Cleared before the signal so that a slot may call start again without its new state being
    // overwritten.
    m_active = false;
    if (m_notifier)
        m_notifier->setEnabled(false);
    Q_EMIT timeout();
}
