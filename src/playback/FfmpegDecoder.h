#pragma once

#include "playback/AudioDecoder.h"

#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

// AudioDecoder over FFmpeg: demuxes and decodes one audio stream, streamed a packet at a time (never
// the whole file), and converts to interleaved float at the file's own rate. Seeks land on the exact
// frame: the demuxer seeks to a packet at or before the target (a little earlier for lossy codecs,
// whose first frames after a jump need history) and the decoded frames before the target are dropped
// by their timestamps. Thread: one thread at a time.
class FfmpegDecoder final : public AudioDecoder {
public:
    static std::unique_ptr<AudioDecoder> open(const QString &path, int channels, QString *error);
    ~FfmpegDecoder() override;

    int sampleRate() const override { return m_sampleRate; }
    bool seekToFrame(qint64 frame) override;
    int read(float *out, int maxFrames) override;
    QString errorString() const override { return m_error; }

private:
    FfmpegDecoder() = default;
    bool openFile(const QString &path, int channels);
    bool setUpConverter();
    bool decodeNextFrame();
    bool takeDecodedFrame();
    void fail(const QString &what, int code);

    AVFormatContext *m_format = nullptr;
    AVCodecContext *m_codec = nullptr;
    SwrContext *m_convert = nullptr;
    AVPacket *m_packet = nullptr;
    AVFrame *m_frame = nullptr;
    int m_streamIndex = -1;
    int m_sampleRate = 0;
    int m_channels = 2;
    qint64 m_startPts = 0;
    int m_timeBaseNum = 1;
    int m_timeBaseDen = 1;
    bool m_lossy = true;

    std::vector<float> m_pending; // converted frames not yet handed out
    qint64 m_pendingFrames = 0;
    qint64 m_pendingOffset = 0;
    qint64 m_nextFrame = 0;    // file frame of the next decoded frame, when it carries no timestamp
    qint64 m_discardUntil = 0; // frames before this one are dropped after a seek
    bool m_started = false;    // anything has been read since opening
    bool m_inputEnded = false;
    bool m_finished = false;
    QString m_error;
};
