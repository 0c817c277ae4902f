#include "engine/FfmpegDecoder.h"

#include "engine/SeekIndex.h"
#include "platform/AudioProbe.h"
#include "platform/LogCategories.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

namespace
{

// Frames decoded before a seek target on lossy codecs, which need history to decode the target
// exactly. AAC's overlapping windows need a frame or two. An mp3 frame may take its data from up to
// 511 bytes back, which at a low variable rate (quiet passages) is seven or more frames of 1152.
constexpr qint64 kLossySeekPreroll = 4096;
constexpr qint64 kMp3SeekPreroll = 12 * 1152;
// An intact lossy frame of a master limited at full scale overshoots it by a dB or two, and the
// renderer clips that as any loud sound; damage decodes to many times full scale.
constexpr float kDamagedLevel = 2.0f;
constexpr int kDamageFadesPerSecond = 500; // 2 ms: no click, and too short to hear as a fade
// A decoder that keeps refusing packets has nothing more to give.
constexpr int kMostDecodeErrorsInARow = 1000;

QString ffmpegError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// The layout a frame or codec states, or the usual one for its channel count when it states none.
AVChannelLayout usableLayout(const AVChannelLayout &stated)
{
    AVChannelLayout layout{};
    if (stated.order == AV_CHANNEL_ORDER_UNSPEC || stated.nb_channels <= 0)
        av_channel_layout_default(&layout, std::max(1, stated.nb_channels));
    else
        av_channel_layout_copy(&layout, &stated);
    return layout;
}

bool isPcm(AVCodecID id)
{
    return id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT;
}

} // namespace

std::unique_ptr<AudioDecoder> FfmpegDecoder::open(const QString &path, int channels, QString *error)
{
    std::unique_ptr<FfmpegDecoder> decoder(new FfmpegDecoder);
    if (!decoder->openFile(path, channels)) {
        if (error)
            *error = decoder->m_error;
        return nullptr;
    }
    if (decoder->needsSeekPoints())
        SeekIndexCache::shared().prepare(path);
    return decoder;
}

SeekPoints FfmpegDecoder::readSeekPoints(const QString &path, const std::atomic<bool> &stop)
{
    // Opened exactly as for playing, so that the points carry the timestamps a playing decoder sees.
    FfmpegDecoder decoder;
    if (!decoder.openFile(path, 2) || !decoder.needsSeekPoints())
        return {};
    const AVRational timeBase{decoder.m_timeBaseNum, decoder.m_timeBaseDen};
    const qint64 spacing = std::max<qint64>(1, qint64(kSeekPointSpacingSeconds * timeBase.den / timeBase.num));
    // The demuxer reads these streams in fixed-size pieces and a packet carries the position of the
    // piece its frame starts in, which several frames may share. Reading on from that position, the
    // first whole frame out is the first one that starts in the piece: only such frames are points.
    SeekPoints points;
    qint64 lastKept = AV_NOPTS_VALUE;
    qint64 previousPosition = -1;
    while (!stop.load(std::memory_order_relaxed) && av_read_frame(decoder.m_format, decoder.m_packet) >= 0) {
        const AVPacket &packet = *decoder.m_packet;
        if (packet.stream_index == decoder.m_streamIndex) {
            const bool firstInPiece = packet.pos >= 0 && packet.pos != previousPosition;
            if (firstInPiece && packet.dts != AV_NOPTS_VALUE && packet.duration > 0 &&
                (lastKept == AV_NOPTS_VALUE || packet.dts - lastKept >= spacing)) {
                points.push_back(SeekPoint{packet.pos, packet.dts, packet.size});
                lastKept = packet.dts;
            }
            previousPosition = packet.pos;
        }
        av_packet_unref(decoder.m_packet);
    }
    points.shrink_to_fit();
    return points;
}

bool FfmpegDecoder::needsSeekPoints() const
{
    // FFmpeg finds a time in these by reading every packet before it (mp3's Xing table is not used:
    // it lands only near the target).
    const char *name = m_format->iformat->name;
    return std::strcmp(name, "mp3") == 0 || std::strcmp(name, "aac") == 0;
}

std::optional<SeekPoint> FfmpegDecoder::knownSeekPointBefore(qint64 timestamp)
{
    if (!m_stamp || !needsSeekPoints())
        return std::nullopt;
    if (!m_seekPoints)
        m_seekPoints = SeekIndexCache::shared().find(m_path, *m_stamp);
    if (!m_seekPoints || m_seekPoints->empty())
        return std::nullopt; // not read yet: this seek reads its way there, as FFmpeg does by itself
    const auto after = std::upper_bound(m_seekPoints->begin(), m_seekPoints->end(), timestamp,
                                        [](qint64 time, const SeekPoint &point) { return time < point.timestamp; });
    // A time before the first packet (priming, or the look-back before an early target) starts there.
    return after == m_seekPoints->begin() ? m_seekPoints->front() : *std::prev(after);
}

bool FfmpegDecoder::seekToPoint(const SeekPoint &point)
{
    // Straight to the bytes of the piece the point's frame starts in. The demuxer cannot tell the time
    // there, so the packets from the point's frame on are stamped here, each its duration after the
    // one before, as they were when the file was read from its start.
    const int status = av_seek_frame(m_format, m_streamIndex, point.bytePosition, AVSEEK_FLAG_BYTE);
    if (status < 0)
        return false;
    m_anchor = point;
    m_anchored = false;
    return true;
}

bool FfmpegDecoder::stampAfterSeekPoint(AVPacket &packet)
{
    if (!m_anchor)
        return true;
    if (!m_anchored) {
        if (packet.pos != m_anchor->bytePosition || packet.size != m_anchor->packetBytes)
            return false; // what the piece holds before the frame (another frame's tail) is skipped
        m_anchored = true;
        m_nextPacketTimestamp = m_anchor->timestamp;
    }
    packet.pts = packet.dts = m_nextPacketTimestamp;
    // After a jump the demuxer takes this for the stream's first packet and asks the decoder to drop
    // the encoder's priming samples from it; they are not there.
    if (av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, nullptr))
        av_packet_free_side_data(&packet);
    if (packet.duration <= 0) {
        m_anchor.reset(); // cannot count on: the timestamps that follow are the demuxer's
        return true;
    }
    m_nextPacketTimestamp += packet.duration;
    return true;
}

FfmpegDecoder::FfmpegDecoder() : m_convertLayout(new AVChannelLayout{})
{
}

FfmpegDecoder::~FfmpegDecoder()
{
    if (m_damagedPackets > 0)
        qCWarning(lcAudio).noquote() << m_damagedPackets << "damaged packets of" << m_path << "sounded as silence";
    swr_free(&m_convert);
    av_channel_layout_uninit(m_convertLayout);
    delete m_convertLayout;
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_codec);
    avformat_close_input(&m_format);
}

void FfmpegDecoder::fail(const QString &what, int code)
{
    m_error = code ? QStringLiteral("%1 (%2)").arg(what, ffmpegError(code)) : what;
}

bool FfmpegDecoder::openFile(const QString &path, int channels)
{
    m_channels = channels;
    m_path = path;
    m_stamp = fileStampOf(path);
    // Opened as the scan opens it: a file the list shows with a length is one that plays.
    if (QFile file(path); !file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("The file could not be opened (%1)").arg(file.errorString());
        return false;
    }
    m_format = openAudioContainer(path);
    if (!m_format) {
        fail(QStringLiteral("The file holds no audio that can be decoded"), 0);
        return false;
    }
    m_streamIndex = playableAudioStream(m_format);
    const AVCodec *codec = avcodec_find_decoder(m_format->streams[m_streamIndex]->codecpar->codec_id);
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        if (int(i) != m_streamIndex)
            m_format->streams[i]->discard = AVDISCARD_ALL;
    }
    const AVStream *stream = m_format->streams[m_streamIndex];
    m_codec = avcodec_alloc_context3(codec);
    if (!m_codec || avcodec_parameters_to_context(m_codec, stream->codecpar) < 0) {
        fail(QStringLiteral("The audio decoder could not be set up"), 0);
        return false;
    }
    m_codec->thread_count = 1;
    // Checked, a damaged packet is refused (and sounds as silence) instead of decoding to noise.
    m_codec->err_recognition |= AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER;
    m_codec->pkt_timebase = stream->time_base;
    const int status = avcodec_open2(m_codec, codec, nullptr);
    if (status < 0) {
        fail(QStringLiteral("The audio decoder could not be opened"), status);
        return false;
    }
    m_sampleRate = m_codec->sample_rate;
    if (m_sampleRate <= 0) {
        fail(QStringLiteral("The audio has no sample rate"), 0);
        return false;
    }
    m_timeBaseNum = stream->time_base.num;
    m_timeBaseDen = stream->time_base.den;
    m_startPts = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    m_lossy = !isPcm(m_codec->codec_id);
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    if (!m_packet || !m_frame) {
        fail(QStringLiteral("Out of memory"), 0);
        return false;
    }
    // Set up from the headers, so that a format nothing converts is refused here; each decoded frame
    // then brings its own.
    AVChannelLayout layout = usableLayout(m_codec->ch_layout);
    const bool converts = setUpConverter(ConverterInput{&layout, m_sampleRate, m_codec->sample_fmt});
    av_channel_layout_uninit(&layout);
    return converts;
}

bool FfmpegDecoder::setUpConverter(const ConverterInput &input)
{
    swr_free(&m_convert);
    m_convertFormat = -1;
    AVChannelLayout out{};
    av_channel_layout_default(&out, m_channels);
    const int status = swr_alloc_set_opts2(&m_convert, &out, AV_SAMPLE_FMT_FLT, m_sampleRate, input.layout,
                                           AVSampleFormat(input.sampleFormat), input.sampleRate, 0, nullptr);
    av_channel_layout_uninit(&out);
    if (status < 0 || !m_convert) {
        fail(QStringLiteral("The audio format cannot be converted"), status);
        return false;
    }
    if (input.layout->nb_channels == 1 && m_channels > 1) {
        // A mono clip sounds at full level on every channel, not 3 dB down as a centre channel would.
        std::vector<double> matrix(std::size_t(m_channels), 1.0);
        swr_set_matrix(m_convert, matrix.data(), 1);
    }
    const int initStatus = swr_init(m_convert);
    if (initStatus < 0) {
        swr_free(&m_convert);
        fail(QStringLiteral("The audio format cannot be converted"), initStatus);
        return false;
    }
    av_channel_layout_uninit(m_convertLayout);
    av_channel_layout_copy(m_convertLayout, input.layout);
    m_convertRate = input.sampleRate;
    m_convertFormat = input.sampleFormat;
    m_converterDrained = false;
    return true;
}

bool FfmpegDecoder::converterFits(const AVFrame &frame) const
{
    if (!m_convert || frame.format != m_convertFormat || frame.sample_rate != m_convertRate)
        return false;
    AVChannelLayout layout = usableLayout(frame.ch_layout);
    const bool same = av_channel_layout_compare(&layout, m_convertLayout) == 0;
    av_channel_layout_uninit(&layout);
    return same;
}

void FfmpegDecoder::resetConverter()
{
    // A resampler holds the last frames before a jump; they must not sound after it. The next frame
    // sets up a fresh one.
    if (m_convert && m_convertRate != m_sampleRate) {
        swr_free(&m_convert);
        m_convertFormat = -1;
    }
}

bool FfmpegDecoder::seekToFrame(qint64 frame)
{
    frame = std::max<qint64>(0, frame);
    if (rewindWithinDecodedFrame(frame))
        return true;
    m_pendingFrames = m_pendingOffset = 0;
    m_discardUntil = frame;
    m_finished = false;
    m_error.clear();
    m_outputEnd = -1;
    m_lastFrame.clear();
    m_fadeInNext = false;
    resetConverter();
    if (!m_started && frame == 0)
        return true; // already at the start; a seek would only cost time
    m_started = true;
    m_anchor.reset();
    // Lossy streams may start with priming packets before frame 0 (timestamps below the start);
    // the look-back may reach into them, since the first frames decode right only after them.
    const qint64 from = frame - seekPreroll();
    const AVRational timeBase{m_timeBaseNum, m_timeBaseDen};
    const qint64 timestamp = m_startPts + av_rescale_q(from, AVRational{1, m_sampleRate}, timeBase);
    if (const std::optional<SeekPoint> point = knownSeekPointBefore(timestamp); point && seekToPoint(*point)) {
        avcodec_flush_buffers(m_codec);
        m_inputEnded = false;
        return true;
    }
    int status = avformat_seek_file(m_format, m_streamIndex, INT64_MIN, timestamp, timestamp, 0);
    if (status < 0 && from < 0) // no priming packets to land on: the stream's start will do
        status = avformat_seek_file(m_format, m_streamIndex, INT64_MIN, m_startPts, m_startPts, 0);
    if (status < 0)
        status = av_seek_frame(m_format, m_streamIndex, std::max(timestamp, m_startPts), AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(m_codec);
    m_inputEnded = false;
    m_nextFrame = from;
    if (status < 0) {
        fail(QStringLiteral("Seeking failed"), status);
        m_finished = true;
        return false;
    }
    return true;
}

qint64 FfmpegDecoder::seekPreroll() const
{
    if (!m_lossy)
        return 0;
    return m_codec->codec_id == AV_CODEC_ID_MP3 ? kMp3SeekPreroll : kLossySeekPreroll;
}

bool FfmpegDecoder::rewindWithinDecodedFrame(qint64 frame)
{
    // A load checks that the clip decodes by reading a little of it and then plays from the same
    // frame: that frame is usually still in hand, and a second trip through the file would only cost
    // time at GO.
    if (m_pendingFrames <= 0 || frame < m_pendingPosition || frame >= m_pendingPosition + m_pendingFrames)
        return false;
    m_pendingOffset = frame - m_pendingPosition;
    m_discardUntil = frame;
    return true;
}

int FfmpegDecoder::read(float *out, int maxFrames)
{
    m_started = true;
    int done = 0;
    while (done < maxFrames) {
        if (m_pendingOffset < m_pendingFrames) {
            const qint64 take = std::min<qint64>(maxFrames - done, m_pendingFrames - m_pendingOffset);
            std::memcpy(out + qint64(done) * m_channels, m_pending.data() + m_pendingOffset * m_channels,
                        sizeof(float) * take * m_channels);
            m_pendingOffset += take;
            done += int(take);
            continue;
        }
        if (m_finished || !decodeNextFrame()) {
            m_finished = true;
            break;
        }
    }
    return done;
}

bool FfmpegDecoder::decodeNextFrame()
{
    int errorsInARow = 0;
    for (;;) {
        int status = avcodec_receive_frame(m_codec, m_frame);
        if (status == 0) {
            const bool kept = takeDecodedFrame();
            av_frame_unref(m_frame);
            if (kept)
                return true;
            continue;
        }
        if (status == AVERROR_EOF)
            return drainConverter();
        if (status != AVERROR(EAGAIN)) {
            if (++errorsInARow > kMostDecodeErrorsInARow || status == AVERROR(ENOMEM)) {
                fail(QStringLiteral("Decoding failed"), status);
                return false;
            }
            noteDamage(m_nextFrame, "did not decode");
            continue;
        }
        if (m_inputEnded)
            return false;
        status = av_read_frame(m_format, m_packet);
        if (status < 0) {
            if (status != AVERROR_EOF)
                qCWarning(lcAudio) << "audio read ended early" << ffmpegError(status);
            m_inputEnded = true;
            avcodec_send_packet(m_codec, nullptr);
            continue;
        }
        if (m_packet->stream_index == m_streamIndex && stampAfterSeekPoint(*m_packet)) {
            status = avcodec_send_packet(m_codec, m_packet);
            if (status < 0 && status != AVERROR(EAGAIN) && status != AVERROR_EOF)
                noteDamage(m_nextFrame, "did not decode");
        }
        av_packet_unref(m_packet);
    }
}

bool FfmpegDecoder::takeDecodedFrame()
{
    const qint64 inputFrames = m_frame->nb_samples;
    if (inputFrames <= 0)
        return false;
    if (m_frame->sample_rate <= 0)
        m_frame->sample_rate = m_codec->sample_rate;
    // Positions are frames of the output, which keeps the rate of the file's start.
    const qint64 frames = av_rescale(inputFrames, m_sampleRate, m_frame->sample_rate);
    qint64 position = m_nextFrame;
    const qint64 pts = m_frame->best_effort_timestamp;
    if (pts != AV_NOPTS_VALUE)
        position =
            av_rescale_q(pts - m_startPts, AVRational{m_timeBaseNum, m_timeBaseDen}, AVRational{1, m_sampleRate});
    m_nextFrame = position + frames;
    const bool fits = converterFits(*m_frame);
    if (fits && m_convertRate == m_sampleRate && position + frames <= m_discardUntil) {
        m_outputEnd = position + frames;
        return false; // before a seek target: not even converted
    }
    qint64 held = 0; // frames the previous converter still held, which sound before this frame
    if (!fits) {
        if (m_convert && m_convertRate != m_sampleRate)
            held = std::max<qint64>(0, convertInto(0, nullptr, 0));
        AVChannelLayout layout = usableLayout(m_frame->ch_layout);
        qCDebug(lcAudio) << "audio format changes at frame" << position << "channels" << layout.nb_channels << "rate"
                         << m_frame->sample_rate << "format" << m_frame->format;
        const bool converts = setUpConverter(ConverterInput{&layout, m_frame->sample_rate, m_frame->format});
        av_channel_layout_uninit(&layout);
        if (!converts)
            return false;
    }
    const qint64 delay = swr_get_delay(m_convert, m_sampleRate);
    const qint64 gap = silentGapBefore(position - delay - held);
    if (gap > 0) {
        convertInto(held + gap, nullptr, 0, /*capacityOnly=*/true);
        fadeOutFromLastFrame(m_pending.data() + held * m_channels, gap);
        m_fadeInNext = true;
    }
    const qint64 converted =
        convertInto(held + gap, const_cast<const uint8_t **>(m_frame->extended_data), int(inputFrames));
    if (converted < 0) {
        fail(QStringLiteral("Converting decoded audio failed"), int(converted));
        return false;
    }
    float *fresh = m_pending.data() + (held + gap) * m_channels;
    if ((m_frame->flags & AV_FRAME_FLAG_CORRUPT) || isDamaged(fresh, converted)) {
        noteDamage(position, "decoded beyond full scale");
        fadeOutFromLastFrame(fresh, converted);
        m_fadeInNext = true;
    } else if (m_fadeInNext) {
        fadeIn(fresh, converted);
        m_fadeInNext = false;
    }
    return holdPending(position - delay - held - gap, held + gap + converted);
}

qint64 FfmpegDecoder::silentGapBefore(qint64 position) const
{
    // A packet that did not decode (a damaged frame, the header frame of a second file joined on)
    // still takes its time on the timeline, which is how a seek counts; reading straight through
    // must count it the same way, so it sounds as silence. Only short gaps: a wild timestamp is no
    // reason for minutes of silence.
    const qint64 gap = m_outputEnd >= 0 ? position - m_outputEnd : 0;
    return gap > 0 && gap <= m_sampleRate ? gap : 0;
}

bool FfmpegDecoder::holdPending(qint64 position, qint64 frames)
{
    // A damaged or hostile float file may carry NaN or infinities; they must never reach a mixer.
    for (float &sample : std::span(m_pending.data(), std::size_t(frames * m_channels))) {
        if (!std::isfinite(sample))
            sample = 0.0f;
    }
    if (frames > 0)
        m_lastFrame.assign(m_pending.begin() + (frames - 1) * m_channels, m_pending.begin() + frames * m_channels);
    m_pendingFrames = frames;
    m_pendingPosition = position;
    m_outputEnd = position + frames;
    m_pendingOffset = std::clamp<qint64>(m_discardUntil - position, 0, frames);
    return m_pendingOffset < m_pendingFrames;
}

bool FfmpegDecoder::isDamaged(const float *samples, qint64 frames) const
{
    return std::any_of(samples, samples + frames * m_channels,
                       [](float sample) { return std::isfinite(sample) && std::abs(sample) > kDamagedLevel; });
}

void FfmpegDecoder::noteDamage(qint64 position, const char *what)
{
    m_fadeInNext = true;
    if (m_damagedPackets++ == 0)
        qCWarning(lcAudio).noquote() << "damaged audio in" << m_path << "near frame" << position << what
                                     << "and sounds as silence";
}

qint64 FfmpegDecoder::fadeFrames() const
{
    return std::max(1, m_sampleRate / kDamageFadesPerSecond);
}

void FfmpegDecoder::fadeOutFromLastFrame(float *samples, qint64 frames) const
{
    // From the last sound handed on down to silence, so that the cut makes no click.
    std::fill_n(samples, frames * m_channels, 0.0f);
    if (qint64(m_lastFrame.size()) != m_channels)
        return;
    const qint64 fade = std::min(frames, fadeFrames());
    for (qint64 i = 0; i < fade; ++i) {
        const float gain = float(fade - i) / float(fade + 1);
        for (int c = 0; c < m_channels; ++c)
            samples[i * m_channels + c] = m_lastFrame[std::size_t(c)] * gain;
    }
}

void FfmpegDecoder::fadeIn(float *samples, qint64 frames) const
{
    const qint64 fade = std::min(frames, fadeFrames());
    for (qint64 i = 0; i < fade; ++i) {
        const float gain = float(i + 1) / float(fade + 1);
        for (int c = 0; c < m_channels; ++c)
            samples[i * m_channels + c] *= gain;
    }
}

qint64 FfmpegDecoder::convertInto(qint64 offset, const uint8_t **input, int inputFrames, bool capacityOnly)
{
    const qint64 capacity = std::max(0, swr_get_out_samples(m_convert, inputFrames));
    if (qint64(m_pending.size()) < (offset + capacity) * m_channels)
        m_pending.resize(std::size_t((offset + capacity) * m_channels));
    if (capacityOnly)
        return 0;
    uint8_t *outPlanes[1] = {reinterpret_cast<uint8_t *>(m_pending.data() + offset * m_channels)};
    return swr_convert(m_convert, outPlanes, int(capacity), input, inputFrames);
}

bool FfmpegDecoder::drainConverter()
{
    // A resampler (the stream changed its rate) holds the last few frames back until told the input ended.
    if (m_converterDrained || !m_convert || m_convertRate == m_sampleRate)
        return false;
    m_converterDrained = true;
    const qint64 delay = swr_get_delay(m_convert, m_sampleRate);
    const qint64 drained = convertInto(0, nullptr, 0);
    return drained > 0 && holdPending(m_nextFrame - delay, drained);
}
