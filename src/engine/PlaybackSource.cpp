#include "engine/PlaybackSource.h"

#include "platform/LogCategories.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

constexpr int kBlockFrames = 1024;
constexpr int kInputChunkFrames = 1024;

int blocksFor(double seconds, int sampleRate)
{
    return std::max(8, int(std::ceil(seconds * sampleRate / kBlockFrames)));
}

} // namespace

PlaybackSource::PlaybackSource(quint64 serial, std::unique_ptr<AudioDecoder> decoder, int fileSampleRate,
                               OutputFormat output, bool openEnded, double readAheadSeconds)
    : m_serial(serial), m_decoder(std::move(decoder)),
      m_inRate(fileSampleRate > 0 ? fileSampleRate : output.sampleRate), m_output(output), m_openEnded(openEnded),
      m_ring(blocksFor(readAheadSeconds, output.sampleRate), kBlockFrames, output.channels)
{
    if (m_inRate != m_output.sampleRate) {
        m_converter = std::make_unique<RateConverter>(m_inRate, m_output.sampleRate, m_output.channels);
        if (!m_converter->isValid()) {
            qCWarning(lcAudio) << "rate conversion unavailable" << m_inRate << m_output.sampleRate;
            m_converter.reset();
        }
    }
    m_inBuffer.resize(std::size_t(kInputChunkFrames) * m_output.channels);
    const int outCapacity = m_converter ? m_converter->maxOutputFrames(kInputChunkFrames) + 64 : kInputChunkFrames;
    m_outBuffer.resize(std::size_t(std::max(outCapacity, kInputChunkFrames)) * m_output.channels);
}

PlaybackSource::~PlaybackSource() = default;

quint32 PlaybackSource::appendSegment(qint64 startFrame, qint64 frameCount)
{
    std::lock_guard lock(m_segmentsMutex);
    const quint32 serial = m_nextSerial++;
    m_queued.push_back(Segment{std::max<qint64>(0, startFrame), std::max<qint64>(0, frameCount), serial});
    m_producedAll.store(false, std::memory_order_release);
    return serial;
}

bool PlaybackSource::reopen()
{
    std::lock_guard lock(m_segmentsMutex);
    // A drained converter has let go of the history the next frames need; and once the audio thread
    // has played the last segment to its end, the sound has stopped.
    if (m_drained || (m_nextSerial > 0 && m_endReached.load(std::memory_order_seq_cst) >= qint64(m_nextSerial - 1)))
        return false;
    m_openEnded = true;
    m_closed = false;
    return true;
}

bool PlaybackSource::endAfter(quint32 serial)
{
    {
        std::lock_guard lock(m_segmentsMutex);
        std::erase_if(m_queued, [serial](const Segment &segment) { return segment.serial > serial; });
        m_openEnded = false;
    }
    // The audio thread first says which end it reached, then looks for a stop there; this side asks
    // for the stop, then looks at the end reached. In either order one side sees the other: when the
    // audio thread may have gone on, the caller starts a new schedule instead.
    m_stopAfter.store(serial, std::memory_order_seq_cst);
    return m_endReached.load(std::memory_order_seq_cst) < qint64(serial);
}

bool PlaybackSource::stopsAfter(quint32 serial) noexcept
{
    m_endReached.store(serial, std::memory_order_seq_cst);
    if (m_stopAfter.load(std::memory_order_seq_cst) != qint64(serial))
        return false;
    m_stopped.store(true, std::memory_order_release);
    return true;
}

bool PlaybackSource::wantsFill()
{
    if (m_ring.freeBlocks() == 0)
        return false;
    if (m_haveInputSegment || m_outOffset < m_outFrames)
        return true;
    // A segment end already reached goes into the ring with the next block. An end still ahead with
    // nothing left to read waits for the next segment (a loop's converter holds the last frames).
    if (!m_boundaries.empty() && m_outputProduced >= m_boundaries.front().endFrame)
        return true;
    std::lock_guard lock(m_segmentsMutex);
    return !m_queued.empty() || (!m_openEnded && m_converter && !m_drained && m_inputFramesTotal > 0);
}

bool PlaybackSource::startNextInputSegment()
{
    {
        std::lock_guard lock(m_segmentsMutex);
        if (m_queued.empty()) {
            // A loop's schedule stays open for the next pass; a final one closes here and drains.
            m_closed = !m_openEnded;
            return false;
        }
        m_input = m_queued.front();
        m_queued.pop_front();
    }
    m_haveInputSegment = true;
    m_inputRemaining = m_input.frameCount;
    m_inputFramesTotal += m_input.frameCount;
    const qint64 end =
        m_converter ? std::llround(double(m_inputFramesTotal) * m_output.sampleRate / m_inRate) : m_inputFramesTotal;
    m_boundaries.push_back(OutputBoundary{m_input.serial, end});
    m_seekFailed = false;
    if (m_decoder && m_decoderPosition != m_input.startFrame) {
        m_seekFailed = !m_decoder->seekToFrame(m_input.startFrame);
        if (m_seekFailed)
            qCWarning(lcAudio) << "audio seek failed" << m_decoder->errorString();
        m_decoderPosition = m_input.startFrame;
    }
    if (m_inputRemaining == 0)
        m_haveInputSegment = false;
    return true;
}

int PlaybackSource::readInput(int frames)
{
    // A decoder may give fewer frames than asked and more on the next call; only nothing is the end.
    int got = 0;
    while (m_decoder && got < frames) {
        const int more = m_decoder->read(m_inBuffer.data() + qsizetype(got) * m_output.channels, frames - got);
        if (more <= 0)
            break;
        got += more;
    }
    m_decoderPosition += got;
    m_inputRemaining -= got;
    if (got < frames)
        endInputEarly();
    return got;
}

void PlaybackSource::endInputEarly()
{
    // The segment ends where the sound does, not in silence up to the length the headers claimed:
    // the clip's end (and its end action) follows the file as it really is.
    // Nothing read from a segment that starts inside the file says only that the end lies before it.
    EarlyEnd end{m_decoderPosition, m_decoderPosition > m_input.startFrame || m_input.startFrame == 0, {}};
    if (!m_decoder)
        end.failure = QStringLiteral("The file could not be opened again");
    else if (!m_seekFailed)
        end.failure = m_decoder->errorString(); // a seek past the real end just finds nothing there
    if (end.failure.isEmpty()) {
        qCInfo(lcAudio) << "audio ends before its stated length, at frame" << end.fileFrame;
    } else {
        qCWarning(lcAudio) << "audio decode failed at frame" << end.fileFrame << end.failure;
        m_decodeFailed.store(true, std::memory_order_release);
    }
    m_inputFramesTotal -= m_inputRemaining;
    m_inputRemaining = 0;
    if (!m_boundaries.empty()) {
        const qint64 outputEnd = m_converter ? std::llround(double(m_inputFramesTotal) * m_output.sampleRate / m_inRate)
                                             : m_inputFramesTotal;
        m_boundaries.back().endFrame = std::max(outputEnd, m_outputProduced);
    }
    std::lock_guard lock(m_segmentsMutex);
    m_earlyEnds.insert(m_input.serial, end);
}

std::optional<PlaybackSource::EarlyEnd> PlaybackSource::earlyEnd(quint32 serial)
{
    std::lock_guard lock(m_segmentsMutex);
    const auto found = m_earlyEnds.constFind(serial);
    return found == m_earlyEnds.constEnd() ? std::nullopt : std::optional<EarlyEnd>(*found);
}

bool PlaybackSource::produceOutput()
{
    m_outFrames = m_outOffset = 0;
    for (;;) {
        if (!m_haveInputSegment && !startNextInputSegment()) {
            finishOutput();
            return m_outFrames > 0;
        }
        if (!m_haveInputSegment)
            continue; // an empty segment: its boundary is queued, nothing to decode
        const int chunk = int(std::min<qint64>(kInputChunkFrames, m_inputRemaining));
        const int frames = readInput(chunk);
        if (m_inputRemaining <= 0)
            m_haveInputSegment = false;
        if (frames == 0)
            continue;
        if (!m_converter) {
            std::swap(m_inBuffer, m_outBuffer);
            if (m_inBuffer.size() < m_outBuffer.size())
                m_inBuffer.resize(m_outBuffer.size());
            m_outFrames = frames;
            return true;
        }
        m_outFrames = m_converter->convert(m_inBuffer.data(), frames, m_outBuffer.data(),
                                           int(m_outBuffer.size() / m_output.channels));
        if (m_outFrames > 0)
            return true;
    }
}

void PlaybackSource::finishOutput()
{
    // Nothing more is queued. A loop keeps the converter's state for the segment still to come; a
    // final schedule drains it and makes the output exactly as long as its segments.
    if (m_drained || !m_converter || m_boundaries.empty())
        return;
    {
        std::lock_guard lock(m_segmentsMutex);
        if (!m_closed || !m_queued.empty())
            return; // a loop's schedule, or one reopened for a loop meanwhile
        m_drained = true;
    }
    const int channels = m_output.channels;
    qint64 frames = m_converter->drain(m_outBuffer.data(), int(m_outBuffer.size() / channels));
    const qint64 target = m_boundaries.back().endFrame - m_outputProduced;
    if (frames > target)
        frames = std::max<qint64>(0, target);
    if (frames < target) {
        const qint64 padded = target;
        if (qint64(m_outBuffer.size()) < padded * channels)
            m_outBuffer.resize(std::size_t(padded * channels));
        std::fill(m_outBuffer.begin() + frames * channels, m_outBuffer.begin() + padded * channels, 0.0f);
        frames = padded;
    }
    m_outFrames = frames;
}

int PlaybackSource::fill(int maxBlocks)
{
    const int channels = m_output.channels;
    const int blockFrames = m_ring.blockFrames();
    int filled = 0;
    while (filled < maxBlocks) {
        AudioBlock *block = m_ring.writableBlock();
        if (!block)
            break;
        // A block holds frames of one segment only, and ends where its segment ends.
        int frames = 0;
        bool ends = false;
        quint32 serial = m_boundaries.empty() ? 0 : m_boundaries.front().serial;
        for (;;) {
            if (!m_boundaries.empty() && m_outputProduced >= m_boundaries.front().endFrame) {
                serial = m_boundaries.front().serial;
                ends = true;
                m_boundaries.pop_front();
                break;
            }
            if (frames == blockFrames)
                break;
            if (m_outOffset >= m_outFrames) {
                if (!produceOutput())
                    break;
                continue;
            }
            if (m_boundaries.empty()) {
                m_outOffset = m_outFrames; // a converter's tail past the last segment belongs to nothing
                continue;
            }
            const OutputBoundary &current = m_boundaries.front();
            serial = current.serial;
            const qint64 take = std::min<qint64>(
                {blockFrames - frames, current.endFrame - m_outputProduced, m_outFrames - m_outOffset});
            std::memcpy(block->samples + qint64(frames) * channels, m_outBuffer.data() + m_outOffset * channels,
                        sizeof(float) * take * channels);
            frames += int(take);
            m_outOffset += take;
            m_outputProduced += take;
        }
        if (frames == 0 && !ends)
            break;
        block->frames = frames;
        block->segmentSerial = serial;
        block->endsSegment = ends;
        m_ring.commit();
        ++filled;
    }
    std::lock_guard lock(m_segmentsMutex);
    const bool all = m_queued.empty() && !m_haveInputSegment && m_boundaries.empty();
    m_producedAll.store(all, std::memory_order_release);
    return filled;
}
