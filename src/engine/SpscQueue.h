#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

// A bounded single-producer/single-consumer queue of trivially copyable values. Neither side ever
// blocks or allocates after construction, so the audio thread may be either end.
template <typename T>
class SpscQueue {
public:
    explicit SpscQueue(std::size_t capacity) : m_slots(capacity + 1) {}

    // Producer. False when full (the value is dropped).
    bool push(const T &value) noexcept
    {
        const std::size_t tail = m_tail.load(std::memory_order_relaxed);
        const std::size_t next = advance(tail);
        if (next == m_head.load(std::memory_order_acquire))
            return false;
        m_slots[tail] = value;
        m_tail.store(next, std::memory_order_release);
        return true;
    }

    // Consumer. False when empty.
    bool pop(T &value) noexcept
    {
        const std::size_t head = m_head.load(std::memory_order_relaxed);
        if (head == m_tail.load(std::memory_order_acquire))
            return false;
        value = m_slots[head];
        m_head.store(advance(head), std::memory_order_release);
        return true;
    }

private:
    std::size_t advance(std::size_t i) const noexcept { return i + 1 == m_slots.size() ? 0 : i + 1; }

    std::vector<T> m_slots;
    alignas(64) std::atomic<std::size_t> m_head{0};
    alignas(64) std::atomic<std::size_t> m_tail{0};
};
