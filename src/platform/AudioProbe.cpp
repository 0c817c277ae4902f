#include "platform/AudioProbe.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/dict.h>
#include <libavutil/intreadwrite.h>
}

// Durations are counted in frames at the stream's sample rate. Where the container states the
// length exactly (wav/aiff headers, mp4 sample tables and edit lists, an mp3 Xing/LAME frame) that
// figure is used; elsewhere the packets are read (not decoded) and their durations summed.

namespace
{

// Only the demuxers of the audio files the library lists; playlist and network demuxers (hls,
// concat, …) would let a crafted file make the probe open other files or URLs.
constexpr const char *kAllowedFormats = "wav,w64,aiff,mp3,mov,mp4,m4a,aac,caf,flac,ogg,matroska";

void silenceFfmpegLog()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

struct InputCloser {
    void operator()(AVFormatContext *ctx) const { avformat_close_input(&ctx); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

struct PacketFree {
    void operator()(AVPacket *pkt) const { av_packet_free(&pkt); }
};

// The format a container's first bytes are signed with; null when they carry none of these.
const AVInputFormat *signedFormat(const QByteArray &head)
{
    const char *name = nullptr;
    if (head.startsWith("RIFF") || head.startsWith("RF64"))
        name = "wav";
    else if (head.startsWith("FORM") && (head.mid(8, 4) == "AIFF" || head.mid(8, 4) == "AIFC"))
        name = "aiff";
    else if (head.startsWith("OggS"))
        name = "ogg";
    else if (head.startsWith("fLaC"))
        name = "flac";
    else if (head.startsWith("caff"))
        name = "caf";
    else if (head.startsWith("\x1a\x45\xdf\xa3"))
        name = "matroska";
    else if (head.mid(4, 4) == "ftyp")
        name = "mov";
    return name ? av_find_input_format(name) : nullptr;
}

const AVInputFormat *formatForExtension(const QString &path)
{
    const QString suffix = path.section(QLatin1Char('.'), -1).toLower();
    if (suffix == QLatin1String("mp3"))
        return av_find_input_format("mp3");
    if (suffix == QLatin1String("aac"))
        return av_find_input_format("aac");
    return nullptr;
}

InputPtr openInput(const QString &path, const AVInputFormat *format)
{
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kAllowedFormats, 0);
    // 16-bit wav data is also scanned for compressed audio carried inside it, over 32 packets by
    // default (some 17 ms before the first sample); the first packet shows it just as well.
    av_dict_set(&options, "max_probe_packets", "1", 0);
    AVFormatContext *ctx = nullptr;
    // The "file:" prefix keeps a name such as "concat:…" from being read as another protocol.
    const QByteArray url = QByteArrayLiteral("file:") + QFile::encodeName(path);
    const int rc = avformat_open_input(&ctx, url.constData(), format, &options);
    av_dict_free(&options);
    if (rc < 0)
        return {};
    return InputPtr(ctx);
}

bool describesAudio(const AVCodecParameters *codec)
{
    return codec->codec_type == AVMEDIA_TYPE_AUDIO && codec->codec_id != AV_CODEC_ID_NONE && codec->sample_rate > 0 &&
           codec->ch_layout.nb_channels > 0;
}

bool headersDescribeAudio(const AVFormatContext *ctx)
{
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        if (describesAudio(ctx->streams[i]->codecpar))
            return true;
    }
    return false;
}

// Reading ahead to learn a stream's parameters costs milliseconds that a GO cannot spare, so it
// happens only for files whose headers do not say enough (raw AAC names its rate only in its frames).
InputPtr openPlayable(const QString &path, const AVInputFormat *format)
{
    InputPtr input = openInput(path, format);
    if (!input)
        return {};
    if (!headersDescribeAudio(input.get()) && avformat_find_stream_info(input.get(), nullptr) < 0)
        return {};
    if (playableAudioStream(input.get()) < 0)
        return {};
    return input;
}

bool formatIs(const AVFormatContext *ctx, const char *name)
{
    return av_match_name(name, ctx->iformat->name) > 0;
}

qint64 toFrames(int64_t ts, AVRational timeBase, int sampleRate)
{
    return av_rescale_q(ts, timeBase, AVRational{1, sampleRate});
}

bool hasDuration(const AVStream *st)
{
    return st->duration != AV_NOPTS_VALUE && st->duration > 0;
}

// iTunes-style gapless info (" 00000000 PRIMING PADDING SAMPLES …", hex): the count of samples
// that a gapless decoder plays; FFmpeg reads the tag but does not apply it.
std::optional<qint64> itunesSampleCount(const AVFormatContext *ctx, const AVStream *st)
{
    const AVDictionaryEntry *e = av_dict_get(ctx->metadata, "iTunSMPB", nullptr, 0);
    if (!e)
        e = av_dict_get(st->metadata, "iTunSMPB", nullptr, 0);
    if (!e)
        return std::nullopt;
    const QList<QByteArray> fields = QByteArray(e->value).simplified().split(' ');
    if (fields.size() < 4)
        return std::nullopt;
    bool ok = false;
    const qint64 samples = fields[3].toLongLong(&ok, 16);
    if (!ok || samples <= 0)
        return std::nullopt;
    return samples;
}

// What the LAME (or FFmpeg) info frame at the start of an mp3 says.
struct Mp3InfoFrame {
    qint64 frames = 0; // audio frames after the info frame
    int samplesPerFrame = 0;
    int sampleRate = 0;
    int channels = 0;
    int startPadding = 0;
    int endPadding = 0;
    qint64 bytes = 0;      // what the frame says the stream holds, with the frame; 0 when it does not say
    qint64 audioStart = 0; // where the frame begins in the file
};

bool readAt(QFile &file, qint64 offset, char *buffer, qint64 length)
{
    return file.seek(offset) && file.read(buffer, length) == length;
}

qint64 id3v2Length(const unsigned char *h)
{
    if (h[0] != 'I' || h[1] != 'D' || h[2] != '3')
        return 0;
    const qint64 size =
        (qint64(h[6] & 0x7f) << 21) | (qint64(h[7] & 0x7f) << 14) | (qint64(h[8] & 0x7f) << 7) | qint64(h[9] & 0x7f);
    return 10 + size + ((h[5] & 0x10) ? 10 : 0);
}

quint32 be32(const unsigned char *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// Reads the Xing/Info frame with its encoder delays the way FFmpeg's mp3 demuxer does, so that the
// exact playing length (frames minus the encoder's start and end padding) needs no full read.
std::optional<Mp3InfoFrame> readMp3InfoFrame(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    qint64 offset = 0;
    unsigned char head[10];
    for (int tags = 0; tags < 4; ++tags) { // some files carry more than one ID3v2 tag
        if (!readAt(file, offset, reinterpret_cast<char *>(head), sizeof head))
            return std::nullopt;
        const qint64 length = id3v2Length(head);
        if (length == 0)
            break;
        offset += length;
    }
    QByteArray buffer(8192, Qt::Uninitialized);
    if (!file.seek(offset))
        return std::nullopt;
    const qint64 got = file.read(buffer.data(), buffer.size());
    if (got < 4)
        return std::nullopt;
    const auto *b = reinterpret_cast<const unsigned char *>(buffer.constData());
    static const int rates[3] = {44100, 48000, 32000};
    for (qint64 i = 0; i + 4 <= got; ++i) {
        if (b[i] != 0xff || (b[i + 1] & 0xe0) != 0xe0)
            continue;
        const int version = (b[i + 1] >> 3) & 3; // 3 = MPEG-1, 2 = MPEG-2, 0 = MPEG-2.5
        const int layer = (b[i + 1] >> 1) & 3;   // 1 = layer III
        const int bitrateIndex = b[i + 2] >> 4;
        const int rateIndex = (b[i + 2] >> 2) & 3;
        if (version == 1 || layer != 1 || bitrateIndex == 15 || rateIndex == 3)
            continue;
        const bool mono = (b[i + 3] >> 6) == 3;
        const bool mpeg1 = version == 3;
        const int sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
        qint64 p = i + 4 + sideInfo;
        if (p + 8 > got)
            return std::nullopt;
        const quint32 tag = be32(b + p);
        if (tag != be32(reinterpret_cast<const unsigned char *>("Xing")) &&
            tag != be32(reinterpret_cast<const unsigned char *>("Info")))
            return std::nullopt; // no info frame: the first frame is audio
        const quint32 flags = be32(b + p + 4);
        p += 8;
        Mp3InfoFrame info;
        info.sampleRate = rates[rateIndex] >> (mpeg1 ? 0 : (version == 2 ? 1 : 2));
        info.samplesPerFrame = mpeg1 ? 1152 : 576;
        info.channels = mono ? 1 : 2;
        if (!(flags & 1) || p + 4 > got)
            return std::nullopt;
        info.frames = be32(b + p);
        info.audioStart = offset + i;
        p += 4;
        if (flags & 2) {
            info.bytes = be32(b + p);
            p += 4;
        }
        if (flags & 4)
            p += 100;
        if (flags & 8)
            p += 4;
        // Encoder version (9 bytes), then 12 more bytes of tag, then two 12-bit delays.
        if (p + 24 <= got) {
            const QByteArray encoder(reinterpret_cast<const char *>(b + p), 4);
            if (encoder == "LAME" || encoder == "Lavf" || encoder == "Lavc") {
                const quint32 delays = (quint32(b[p + 21]) << 16) | (quint32(b[p + 22]) << 8) | quint32(b[p + 23]);
                info.startPadding = int(delays >> 12);
                info.endPadding = int(delays & 0xfff);
            }
        }
        return info;
    }
    return std::nullopt;
}

bool isPcmLike(const AVCodecParameters *par)
{
    return av_get_exact_bits_per_sample(par->codec_id) > 0;
}

// Sums the packet durations of the stream, less the samples the demuxer marks for skipping
// (encoder delay and padding), which is what a decoder plays.
std::optional<qint64> countPlayedFrames(AVFormatContext *ctx, AVStream *st)
{
    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    if (!pkt)
        return std::nullopt;
    int64_t total = 0;
    qint64 skipped = 0;
    qint64 packets = 0;
    // Some containers (Matroska) leave packet durations out: such a packet lasts until the next starts,
    // and the last one as long as the others on average.
    int64_t undatedStart = AV_NOPTS_VALUE;
    qint64 dated = 0;
    while (av_read_frame(ctx, pkt.get()) >= 0) {
        if (pkt->stream_index == st->index) {
            ++packets;
            if (undatedStart != AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE && pkt->pts > undatedStart)
                total += pkt->pts - undatedStart;
            undatedStart = AV_NOPTS_VALUE;
            if (pkt->duration > 0) {
                total += pkt->duration;
                ++dated;
            } else {
                undatedStart = pkt->pts;
            }
            size_t size = 0;
            const uint8_t *skip = av_packet_get_side_data(pkt.get(), AV_PKT_DATA_SKIP_SAMPLES, &size);
            if (skip && size >= 8)
                skipped += qint64(AV_RL32(skip)) + qint64(AV_RL32(skip + 4));
        }
        av_packet_unref(pkt.get());
    }
    if (undatedStart != AV_NOPTS_VALUE && packets > 1)
        total += total / (dated > 0 ? dated : packets - 1);
    const int rate = st->codecpar->sample_rate;
    if (rate <= 0)
        return std::nullopt;
    // A PCM header followed by no data is a clip of no length, not a file that cannot be read.
    if (packets == 0)
        return isPcmLike(st->codecpar) ? std::optional<qint64>(0) : std::nullopt;
    return std::max<qint64>(0, toFrames(total, st->time_base, rate) - skipped);
}

// A header frame written for the whole stream stays when the file is cut short, and a broken or
// hostile one may claim anything: its length is believed only when the file holds the bytes it
// names, and the bytes hold that length at a rate an mp3 can have.
bool frameFitsTheFile(const Mp3InfoFrame &frame, qint64 fileSize)
{
    constexpr double kLowestBitsPerSecond = 8000; // MPEG-2.5 layer III's lowest rate
    const qint64 audioBytes = fileSize - frame.audioStart;
    if (frame.bytes > 0 && frame.bytes > audioBytes)
        return false;
    const double seconds = double(frame.frames) * frame.samplesPerFrame / frame.sampleRate;
    return seconds <= 0 || double(audioBytes) * 8 / seconds >= kLowestBitsPerSecond * 0.9;
}

std::optional<AudioFileInfo> exactMp3Info(const QString &path, const AVStream *st)
{
    if (!hasDuration(st))
        return std::nullopt; // no Xing/VBRI frame count
    const std::optional<Mp3InfoFrame> frame = readMp3InfoFrame(path);
    if (!frame || frame->sampleRate <= 0)
        return std::nullopt;
    const qint64 coded = frame->frames * frame->samplesPerFrame;
    // Agree with the demuxer before trusting our reading of the frame.
    if (toFrames(st->duration, st->time_base, frame->sampleRate) != coded)
        return std::nullopt;
    if (!frameFitsTheFile(*frame, QFileInfo(path).size()))
        return std::nullopt; // the packets are counted instead

    AudioFileInfo info;
    info.frames = std::max<qint64>(0, coded - frame->startPadding - frame->endPadding);
    info.sampleRate = frame->sampleRate;
    info.channels = frame->channels;
    return info;
}

// A header is written for the whole recording and stays when the file is cut short (a copy that
// stopped, a download that broke off); the player stops where the bytes do. These say how much of
// the stated audio the file really holds, from what the header was read with alone, so the check
// reads nothing more.

// PCM: the whole blocks between where the data begins and the end of the file.
std::optional<qint64> pcmFramesHeld(AVFormatContext *ctx, const AVCodecParameters *par)
{
    // Nothing has been read past the header: a PCM demuxer stands where its data begins.
    const int64_t dataStart = avio_tell(ctx->pb);
    const int64_t fileSize = avio_size(ctx->pb);
    const int bits = av_get_exact_bits_per_sample(par->codec_id);
    const int block = par->block_align > 0 ? par->block_align : par->ch_layout.nb_channels * bits / 8;
    if (dataStart < 0 || fileSize < 0 || block <= 0)
        return std::nullopt;
    return std::max<int64_t>(0, fileSize - dataStart) / block;
}

// mp4: the sample tables place every packet in the file; the track plays up to the first packet
// whose bytes lie past the end.
std::optional<qint64> mp4FramesHeld(AVFormatContext *ctx, AVStream *st)
{
    const int64_t fileSize = avio_size(ctx->pb);
    const int count = avformat_index_get_entries_count(st);
    if (fileSize < 0 || count <= 0)
        return std::nullopt;
    // Priming packets the edit list drops come before what sounds; the count starts after them.
    std::optional<int64_t> origin;
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry *entry = avformat_index_get_entry(st, i);
        if (!origin && !(entry->flags & AVINDEX_DISCARD_FRAME))
            origin = entry->timestamp;
        if (entry->pos + entry->size > fileSize) {
            const int64_t played = origin ? entry->timestamp - *origin : 0;
            return std::max<qint64>(0, toFrames(played, st->time_base, st->codecpar->sample_rate));
        }
    }
    return std::nullopt; // every packet is there
}

qint64 atMost(qint64 stated, const std::optional<qint64> &held)
{
    return held ? std::min(stated, *held) : stated;
}

AudioFileInfo makeInfo(qint64 frames, int rate, int channels)
{
    AudioFileInfo info;
    info.frames = frames;
    info.sampleRate = rate;
    info.channels = channels;
    return info;
}

} // namespace

int playableAudioStream(const AVFormatContext *format)
{
    const int stream =
        av_find_best_stream(const_cast<AVFormatContext *>(format), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0 || !describesAudio(format->streams[stream]->codecpar) ||
        !avcodec_find_decoder(format->streams[stream]->codecpar->codec_id))
        return -1;
    return stream;
}

AVFormatContext *openAudioContainer(const QString &path)
{
    QByteArray head(12, '\0');
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return nullptr;
        head.truncate(int(std::max<qint64>(0, file.read(head.data(), head.size()))));
    }
    const AVInputFormat *hinted = signedFormat(head);
    if (!hinted)
        hinted = formatForExtension(path);
    InputPtr input = hinted ? openPlayable(path, hinted) : InputPtr{};
    if (!input)
        input = openPlayable(path, nullptr);
    return input.release();
}

std::optional<AudioFileInfo> probeAudioFile(const QString &path)
{
    silenceFfmpegLog();
    InputPtr input(openAudioContainer(path));
    if (!input)
        return std::nullopt;
    AVFormatContext *ctx = input.get();
    AVStream *st = ctx->streams[playableAudioStream(ctx)];
    AVCodecParameters *par = st->codecpar;

    std::optional<AudioFileInfo> info;
    if (formatIs(ctx, "mp3")) {
        // The mp3 parser finds the sample rate and packet durations by itself.
        info = exactMp3Info(path, st);
    } else if ((formatIs(ctx, "wav") || formatIs(ctx, "w64") || formatIs(ctx, "aiff")) && isPcmLike(par) &&
               hasDuration(st)) {
        // The data chunk's byte count (wav) or the COMM chunk's frame count (aiff), as far as the file
        // holds them.
        const qint64 stated = toFrames(st->duration, st->time_base, par->sample_rate);
        info = makeInfo(atMost(stated, pcmFramesHeld(ctx, par)), par->sample_rate, par->ch_layout.nb_channels);
    } else if (formatIs(ctx, "mov") && hasDuration(st)) {
        // Sample tables with the edit list applied; the gapless tag wins where it is plausible.
        const qint64 tables = toFrames(st->duration, st->time_base, par->sample_rate);
        const std::optional<qint64> gapless = itunesSampleCount(ctx, st);
        const qint64 frames = (gapless && std::abs(*gapless - tables) <= 8192) ? *gapless : tables;
        info = makeInfo(atMost(frames, mp4FramesHeld(ctx, st)), par->sample_rate, par->ch_layout.nb_channels);
    }
    if (!info) {
        const std::optional<qint64> frames = countPlayedFrames(ctx, st);
        if (!frames)
            return std::nullopt;
        info = makeInfo(*frames, par->sample_rate, par->ch_layout.nb_channels);
    }
    if (info->sampleRate <= 0)
        return std::nullopt;
    info->durationSeconds = double(info->frames) / double(info->sampleRate);
    return info;
}
