#pragma once

#include <atomic>
#include <thread>
#include <vector>

// Busy loops on ordinary threads for as long as it lives: a machine whose every core is taken, the
// way a show machine is when something else runs wild. Two per core by default.
class CpuLoad
{
public:
    explicit CpuLoad(int threads = 2 * int(std::thread::hardware_concurrency()));
    ~CpuLoad();
    CpuLoad(const CpuLoad &) = delete;
    CpuLoad &operator=(const CpuLoad &) = delete;

    int threads() const { return int(m_threads.size()); }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};
