#pragma once

#include "engine/AudioDecoder.h"
#include "engine/FileStamp.h"
#include "engine/SeekIndex.h"

#include <cstdint>
#include <vector>

struct AVChannelLayout;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

// AudioDecoder over FFmpeg: demuxes and decodes one audio stream, streamed a packet at a time (never
// the whole file), and converts to interleaved float at the file's own rate. Seeks land on the exact
// frame: the demuxer seeks to a packet at or before the target (a little earlier for lossy codecs,
// whose first frames after a jump need history) and the decoded frames before the target are dropped
// by their timestamps. An mp3 or a raw AAC stream has no table of contents to seek with, so the first
// open of such a file has its seek points read in the background (SeekIndexCache) and every later seek
// into it goes straight to the packet it needs. A stream may change its channel layout, sample rate or
// sample format from one frame to the next (files joined end to end, broadcast captures): the
// converter follows each frame as it is, so the output keeps the channels and the rate of the file's
// start. Damaged audio never sounds louder than the file's intact audio: the decoder is told to
// check the bitstream and refuse what does not add up, and a packet that still decodes beyond twice
// full scale (or is marked corrupt) is replaced by silence, as is the time of a packet that did not
// decode; the silence is joined to the sound around it with short fades. Thread: one thread at a time.
class FfmpegDecoder final : public AudioDecoder
{
public:
    static std::unique_ptr<AudioDecoder> open(const QString &path, int channels, QString *error);
    // Reads every packet of the file's audio stream (nothing is decoded) and keeps a seek point every
    // kSeekPointSpacingSeconds. Empty when the file does not open or its format seeks well without.
    static SeekPoints readSeekPoints(const QString &path, const std::atomic<bool> &stop);
    static constexpr double kSeekPointSpacingSeconds = 0.2;
    ~FfmpegDecoder() override;

    int sampleRate() const override { return m_sampleRate; }
    bool seekToFrame(qint64 frame) override;
    int read(float *out, int maxFrames) override;
    QString errorString() const override { return m_error; }

private:
    FfmpegDecoder();
    bool openFile(const QString &path, int channels);
    bool needsSeekPoints() const;
    std::optional<SeekPoint> knownSeekPointBefore(qint64 timestamp);
    bool seekToPoint(const SeekPoint &point);
    bool stampAfterSeekPoint(AVPacket &packet);
    bool rewindWithinDecodedFrame(qint64 frame);
    qint64 seekPreroll() const;
    struct ConverterInput {
        AVChannelLayout *layout = nullptr; // owned by the caller
        int sampleRate = 0;
        int sampleFormat = -1;
    };
    bool setUpConverter(const ConverterInput &input);
    bool converterFits(const AVFrame &frame) const;
    bool followFrameFormat();
    bool decodeNextFrame();
    bool takeDecodedFrame();
    qint64 convertInto(qint64 offset, const uint8_t **input, int inputFrames, bool capacityOnly = false);
    qint64 silentGapBefore(qint64 position) const;
    bool holdPending(qint64 position, qint64 frames);
    bool isDamaged(const float *samples, qint64 frames) const;
    void noteDamage(qint64 position, const char *what);
    void fadeOutFromLastFrame(float *samples, qint64 frames) const;
    void fadeIn(float *samples, qint64 frames) const;
    qint64 fadeFrames() const;
    bool drainConverter();
    void resetConverter();
    void fail(const QString &what, int code);

    AVFormatContext *m_format = nullptr;
    AVCodecContext *m_codec = nullptr;
    SwrContext *m_convert = nullptr;
    AVChannelLayout *m_convertLayout = nullptr; // what m_convert takes in
    int m_convertRate = 0;
    int m_convertFormat = -1;
    AVPacket *m_packet = nullptr;
    AVFrame *m_frame = nullptr;
    int m_streamIndex = -1;
    int m_sampleRate = 0;
    int m_channels = 2;
    qint64 m_startPts = 0;
    int m_timeBaseNum = 1;
    int m_timeBaseDen = 1;
    bool m_lossy = true;
    QString m_path;
    std::optional<FileStamp> m_stamp;
    std::shared_ptr<const SeekPoints> m_seekPoints;
    std::optional<SeekPoint> m_anchor; // the seek point read from, until its packets cannot be stamped
    bool m_anchored = false;           // the point's own packet has been read
    qint64 m_nextPacketTimestamp = 0;

    std::vector<float> m_pending; // converted frames not yet handed out
    qint64 m_pendingFrames = 0;
    qint64 m_pendingOffset = 0;
    qint64 m_pendingPosition = 0; // file frame of the first pending frame
    qint64 m_nextFrame = 0;       // file frame of the next decoded frame, when it carries no timestamp
    qint64 m_discardUntil = 0;    // frames before this one are dropped after a seek
    qint64 m_outputEnd = -1;      // file frame after the last one decoded, reading straight on; -1 after a seek
    bool m_started = false;       // anything has been read since opening
    bool m_inputEnded = false;
    bool m_converterDrained = false;
    bool m_finished = false;
    QString m_error;
    std::vector<float> m_lastFrame; // the last frame handed on, where a fade into silence starts
    bool m_fadeInNext = false;      // the next sound follows silence that replaced damage
    qint64 m_damagedPackets = 0;
};
