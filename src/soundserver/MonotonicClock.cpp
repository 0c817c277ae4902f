/*
 * Reads the steady clock as nanoseconds since an arbitrary epoch, so only differences matter.
 */
#include "soundserver/MonotonicClock.h"

#include <chrono>

qint64 SteadyClock::nowNs() const noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
