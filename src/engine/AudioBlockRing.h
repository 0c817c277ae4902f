#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>
#include <vector>

// One block of decoded audio in the output format (interleaved float), with the segment it belongs to.
struct AudioBlock {
    int frames = 0;
    quint32 segmentSerial = 0; // the segment's number within its source, from 0
    bool endsSegment = false;  // the segment's last frame is this block's last frame
    float *samples = nullptr;  // capacity: AudioBlockRing::blockFrames() * channels
};

// Single-producer/single-consumer ring of preallocated audio blocks. The decoder side writes whole
// blocks; the audio thread reads them, possibly a part at a time. Lock-free; nothing allocates after
// construction. Thread: one producer thread at a time (handing over between threads needs a
// happens-before edge, e.g. a mutex), one consumer thread at a time.
class AudioBlockRing
{
public:
    AudioBlockRing(int blockCount, int blockFrames, int channels);

    int blockFrames() const { return m_blockFrames; }
    int channels() const { return m_channels; }
    int capacity() const { return int(m_blocks.size()) - 1; }

    // Producer: the next free block to fill, or null when the ring is full; publish it with commit().
    AudioBlock *writableBlock() noexcept;
    void commit() noexcept;
    int freeBlocks() const noexcept;

    // Consumer: the oldest filled block, or null when empty; release it with release().
    const AudioBlock *readableBlock() noexcept;
    void release() noexcept;
    int filledBlocks() const noexcept;
    // Consumer: frames in the filled blocks, from `offset` frames into the oldest one on.
    qint64 readableFrames(int offset) const noexcept;

private:
    int advance(int i) const noexcept { return i + 1 == int(m_blocks.size()) ? 0 : i + 1; }

    int m_blockFrames;
    int m_channels;
    std::unique_ptr<float[]> m_storage;
    std::vector<AudioBlock> m_blocks;
    alignas(64) std::atomic<int> m_head{0}; // next block to read
    alignas(64) std::atomic<int> m_tail{0}; // next block to write
};
