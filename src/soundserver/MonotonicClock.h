#pragma once

#include <QtGlobal>

// The engine's time source: nanoseconds of a monotonic clock. A seam so that tests can drive fades
// and the playhead with a manual clock. Read from any thread, the audio thread included.
class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual qint64 nowNs() const noexcept = 0;
};

// The system's steady clock (CLOCK_MONOTONIC).
class SteadyClock final : public MonotonicClock {
public:
    qint64 nowNs() const noexcept override;
};
