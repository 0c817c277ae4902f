/*
 * Spins counting loops on `threads` threads until the destructor stops and joins them.
 */
#include "support/CpuLoad.h"

CpuLoad::CpuLoad(int threads)
{
    for (int i = 0; i < threads; ++i) {
        m_threads.emplace_back([this] {
            volatile unsigned long spin = 0;
            while (!m_stop.load(std::memory_order_relaxed))
                spin = spin + 1;
        });
    }
}

CpuLoad::~CpuLoad()
{
    // Must precede the joins, which would otherwise wait forever.
    m_stop.store(true);
    for (std::thread &thread : m_threads)
        thread.join();
}
