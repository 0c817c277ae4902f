#pragma once

#include "engine/AudioBlockRing.h"
#include "engine/AudioDecoder.h"
#include "engine/RateConverter.h"
#include "soundserver/AudioOutput.h"

#include <QHash>
#include <QString>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// What the audio of one schedule comes from: a decoder over the loaded file, the segments queued on
// it (file frames), and the read-ahead ring the audio thread plays from.
// Thread: the engine queue creates it and queues segments; the first blocks are pre-rolled on the
// engine's file work queue while the engine queue waits; then the decode worker is the ring's only
// producer; the audio thread is the ring's consumer. Segments are handed from the engine to the
// producer under a mutex that is never held while decoding.
class PlaybackSource
{
public:
    struct Segment {
        qint64 startFrame = 0;
        qint64 frameCount = 0;
        quint32 serial = 0;
    };

    // `decoder` may be null (the file could not be opened again): the first segment then ends at
    // once, as a failure. `openEnded`: more segments may follow the ones queued (a loop), so the
    // converter keeps its state at the end of the queue instead of draining.
    PlaybackSource(quint64 serial, std::unique_ptr<AudioDecoder> decoder, int fileSampleRate, OutputFormat output,
                   bool openEnded, double readAheadSeconds);
    ~PlaybackSource();

    quint64 serial() const { return m_serial; }
    AudioBlockRing &ring() { return m_ring; }
    const OutputFormat &outputFormat() const { return m_output; }

    // Engine queue: queues a segment after the others; returns its serial.
    quint32 appendSegment(qint64 startFrame, qint64 frameCount);
    // Engine queue: more segments may follow after all (a loop switched on while playing). False when
    // the producer has already finished the last one and closed the output: too late to go on
    // without a break.
    bool reopen();
    // Engine queue: nothing after segment `serial` is heard (a loop switched off while playing): the
    // segments behind it are dropped and the audio thread stops at its end. False when the audio
    // thread may already have gone past that end.
    bool endAfter(quint32 serial);
    // Audio thread, at the end of segment `serial`: whether the source stops there.
    bool stopsAfter(quint32 serial) noexcept;
    // Audio thread: the source stopped at the end of a segment; what the ring still holds is not played.
    bool hasStopped() const noexcept { return m_stopped.load(std::memory_order_acquire); }

    // Producer: decodes into up to maxBlocks free blocks; returns how many it filled.
    int fill(int maxBlocks);
    // Producer: there is a segment to decode and room in the ring.
    bool wantsFill();
    // Everything queued so far is in the ring (the audio thread reads this: an empty ring then is
    // the end, not an underrun).
    bool producedAll() const { return m_producedAll.load(std::memory_order_acquire); }
    // Audio thread: its audio stopped because the file could not be decoded further (set before
    // producedAll says so). Such an end is a failure the operator must hear of, not an end to go on from.
    bool decodeFailed() const noexcept { return m_decodeFailed.load(std::memory_order_acquire); }

    // Set by the engine when a newer schedule replaces this one; the worker then lets it go.
    void cancel() { m_cancelled.store(true, std::memory_order_release); }
    bool isCancelled() const { return m_cancelled.load(std::memory_order_acquire); }
    // Ownership flags for freeing it safely: the worker took it, and later let it go.
    std::atomic<bool> handedToWorker{false};
    std::atomic<bool> workerDone{false};

    // Where a segment's audio ran out before its length: the file holds less than its headers said
    // (a lying length, a cut or rewritten file), or its audio stopped decoding.
    struct EarlyEnd {
        qint64 fileFrame = 0;      // the file frame the sound ended before
        bool isFileLength = false; // fileFrame is where the file's audio ends (not just before the segment)
        QString failure;           // why decoding stopped; empty at the file's real end
    };
    // Any thread, once the audio thread has reached the segment's end.
    std::optional<EarlyEnd> earlyEnd(quint32 serial);

private:
    struct OutputBoundary {
        quint32 serial;
        qint64 endFrame; // cumulative output frame where the segment ends
    };

    bool startNextInputSegment();
    bool produceOutput();
    int readInput(int frames);
    void endInputEarly();
    void finishOutput();

    const quint64 m_serial;
    std::unique_ptr<AudioDecoder> m_decoder;
    const int m_inRate;
    const OutputFormat m_output;
    bool m_openEnded;      // guarded by m_segmentsMutex
    bool m_closed = false; // guarded by m_segmentsMutex: the producer reached the end of the last segment
    std::unique_ptr<RateConverter> m_converter; // only when the rates differ
    AudioBlockRing m_ring;

    std::mutex m_segmentsMutex;
    std::deque<Segment> m_queued;
    quint32 m_nextSerial = 0;

    // Producer state.
    bool m_haveInputSegment = false;
    Segment m_input;
    qint64 m_inputRemaining = 0;
    qint64 m_inputFramesTotal = 0; // cumulative input frames of all segments started
    qint64 m_decoderPosition = -1; // file frame the decoder reads next; -1 unknown
    std::deque<OutputBoundary> m_boundaries;
    qint64 m_outputProduced = 0; // cumulative output frames moved into blocks
    std::vector<float> m_inBuffer;
    std::vector<float> m_outBuffer; // converted frames not yet in a block
    qint64 m_outFrames = 0;
    qint64 m_outOffset = 0;
    bool m_drained = false;
    bool m_seekFailed = false;            // the current segment starts where the file has nothing
    QHash<quint32, EarlyEnd> m_earlyEnds; // guarded by m_segmentsMutex
    std::atomic<bool> m_producedAll{false};
    std::atomic<bool> m_decodeFailed{false};
    std::atomic<bool> m_cancelled{false};
    // Between the engine and the audio thread: the segment to stop after, and the last segment whose
    // end the audio thread reached (-1: none).
    std::atomic<qint64> m_stopAfter{-1};
    std::atomic<qint64> m_endReached{-1};
    std::atomic<bool> m_stopped{false};
};
