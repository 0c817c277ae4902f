#pragma once

#include <semaphore.h>

// Wakes a waiting worker. notify() is a plain semaphore post, safe on the audio thread (it neither
// locks nor allocates).
class WakeSignal {
public:
    WakeSignal() { sem_init(&m_sem, 0, 0); }
    ~WakeSignal() { sem_destroy(&m_sem); }
    WakeSignal(const WakeSignal &) = delete;
    WakeSignal &operator=(const WakeSignal &) = delete;

    void notify() noexcept { sem_post(&m_sem); }
    // Waits for a notification or the timeout; swallows any further pending notifications.
    void wait(int timeoutMs) noexcept;

private:
    sem_t m_sem;
};
