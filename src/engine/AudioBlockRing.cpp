/*
 * Passes audio blocks from one writing thread to one reading thread without locks. The writer
 * fills writableBlock() and then calls commit(); the reader uses readableBlock() and then calls
 * release(). Each side moves only its own index, and blocks are reused in place.
 */
#include "engine/AudioBlockRing.h"

#include <algorithm>

// One extra block stays empty, so that equal indexes mean empty and not full.
AudioBlockRing::AudioBlockRing(int blockCount, int blockFrames, int channels)
    : m_blockFrames(blockFrames), m_channels(channels),
      m_storage(new float[std::size_t(blockCount + 1) * blockFrames * channels]()), m_blocks(blockCount + 1)
{
    for (std::size_t i = 0; i < m_blocks.size(); ++i)
        m_blocks[i].samples = m_storage.get() + i * std::size_t(blockFrames) * channels;
}

AudioBlock *AudioBlockRing::writableBlock() noexcept
{
    const int tail = m_tail.load(std::memory_order_relaxed);
    // The acquire pairs with the store in release(): the reader is done with the block before it
    // is reused.
    if (advance(tail) == m_head.load(std::memory_order_acquire))
        return nullptr;
    return &m_blocks[tail];
}

void AudioBlockRing::commit() noexcept
{
    // The release store publishes the block's contents together with the new index, so fill the
    // block before calling this.
    m_tail.store(advance(m_tail.load(std::memory_order_relaxed)), std::memory_order_release);
}

int AudioBlockRing::freeBlocks() const noexcept
{
    return capacity() - filledBlocks();
}

const AudioBlock *AudioBlockRing::readableBlock() noexcept
{
    const int head = m_head.load(std::memory_order_relaxed);
    if (head == m_tail.load(std::memory_order_acquire))
        return nullptr;
    return &m_blocks[head];
}

void AudioBlockRing::release() noexcept
{
    m_head.store(advance(m_head.load(std::memory_order_relaxed)), std::memory_order_release);
}

int AudioBlockRing::filledBlocks() const noexcept
{
    const int size = int(m_blocks.size());
    const int used = m_tail.load(std::memory_order_acquire) - m_head.load(std::memory_order_acquire);
    // With 5 slots, tail 1 and head 3 the difference is -2, which gives 3 filled blocks.
    return used < 0 ? used + size : used;
}

// For the reading side, which owns the head index. Blocks of 512 and 300 frames with offset 100
// give 712.
qint64 AudioBlockRing::readableFrames(int offset) const noexcept
{
    const int tail = m_tail.load(std::memory_order_acquire);
    qint64 frames = 0;
    for (int i = m_head.load(std::memory_order_relaxed); i != tail; i = advance(i))
        frames += m_blocks[std::size_t(i)].frames;
    return std::max<qint64>(0, frames - offset);
}
