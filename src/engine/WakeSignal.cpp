/*
 * Blocks until a post arrives or a monotonic-clock deadline passes, then drains leftover posts
 * into one wake-up.
 */
#include "engine/WakeSignal.h"

#include <cerrno>
#include <ctime>

void WakeSignal::wait(int timeoutMs) noexcept
{
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += long(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // The deadline is absolute, so retrying after a signal does not lengthen the wait.
    while (sem_clockwait(&m_sem, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR) {
    }
    while (sem_trywait(&m_sem) == 0) {
    }
}
