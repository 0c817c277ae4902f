#include "soundserver/PulseAudioOutput.h"

#include "platform/LogCategories.h"
#include "platform/RealtimeScheduling.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace
{

constexpr int kConnectTimeoutMs = 2000;
constexpr int kServerReplyTimeoutMs = 2000;

struct SinkRateQuery {
    PulseConnection *connection;
    int rate = 0;
    bool found = false;
};

} // namespace

PulseAudioOutput::PulseAudioOutput(const MonotonicClock &clock)
    : m_clock(clock), m_connection(std::make_unique<PulseConnection>("Bellwick"))
{
    m_connection->setFailureHandler([this] { reportLost(true); });
    if (pa_threaded_mainloop *loop = m_connection->mainloop()) {
        PulseConnection::Locker lock(*m_connection);
        pa_mainloop_api_once(
            pa_threaded_mainloop_get_api(loop),
            [](pa_mainloop_api *, void *) {
                qCInfo(lcAudio).noquote() << "audio thread runs at" << raiseCurrentThreadPriority(3);
            },
            nullptr);
    }
}

PulseAudioOutput::~PulseAudioOutput()
{
    {
        PulseConnection::Locker lock(*m_connection);
        closeLocked();
        dropLeavingLocked();
        dropStandbyLocked();
    }
    m_connection.reset();
}

void PulseAudioOutput::setLostHandler(std::function<void()> handler)
{
    PulseConnection::Locker lock(*m_connection);
    m_onLost = std::move(handler);
}

std::optional<int> PulseAudioOutput::sinkRate(const QString &device, int *errorCode)
{
    SinkRateQuery query{m_connection.get()};
    const QByteArray name = device.isEmpty() ? QByteArrayLiteral("@DEFAULT_SINK@") : device.toUtf8();
    pa_operation *operation = pa_context_get_sink_info_by_name(
        m_connection->context(), name.constData(),
        [](pa_context *, const pa_sink_info *info, int eol, void *userdata) {
            auto *q = static_cast<SinkRateQuery *>(userdata);
            if (eol == 0 && info) {
                q->rate = int(info->sample_spec.rate);
                q->found = true;
            }
            q->connection->signal();
        },
        &query);
    if (!m_connection->waitForOperation(operation, kServerReplyTimeoutMs) || !query.found) {
        *errorCode = query.found ? PA_ERR_TIMEOUT : PA_ERR_NOENTITY;
        return std::nullopt;
    }
    return query.rate;
}

namespace
{

struct ServerNameQuery {
    PulseConnection *connection;
    QByteArray name;
};

pa_operation *askServerName(ServerNameQuery *query)
{
    return pa_context_get_server_info(
        query->connection->context(),
        [](pa_context *, const pa_server_info *info, void *userdata) {
            auto *q = static_cast<ServerNameQuery *>(userdata);
            if (info && info->server_name)
                q->name = info->server_name;
            q->connection->signal();
        },
        query);
}

// A stream with no callbacks but its state's (never taken up, or detached) goes away.
void releaseStream(pa_stream *stream)
{
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

OutputError streamRefused(int code)
{
    // No such sink: it went away after the device list was read.
    const auto kind = code == PA_ERR_NOENTITY ? OutputError::Kind::DeviceMissing : OutputError::Kind::DeviceFailed;
    return OutputError{kind, code, QString::fromUtf8(pa_strerror(code))};
}

} // namespace

std::optional<OutputError> PulseAudioOutput::open(const QString &device, AudioRenderCallback *callback)
{
    {
        PulseConnection::Locker lock(*m_connection);
        if (takeUpStandbyLocked(device, callback))
            return std::nullopt;
    }
    close();
    int code = 0;
    QString message;
    if (!m_connection->ensureConnected(kConnectTimeoutMs, &code, &message))
        return OutputError{OutputError::Kind::ServerUnavailable, code, message};

    PulseConnection::Locker lock(*m_connection);
    OutputFormat format;
    pa_stream *stream = nullptr;
    if (std::optional<OutputError> error = connectStream(device, &stream, &format))
        return error;
    takeUp(stream, format, callback);
    return std::nullopt;
}

std::optional<OutputError> PulseAudioOutput::connectStream(const QString &device, pa_stream **connected,
                                                           OutputFormat *format, Start start)
{
    int code = 0;
    const std::optional<int> rate = sinkRate(device, &code);
    if (!rate) {
        // No such sink: it went away after the device list was read.
        const auto kind = code == PA_ERR_NOENTITY ? OutputError::Kind::DeviceMissing : OutputError::Kind::DeviceFailed;
        return OutputError{
            kind, code,
            QStringLiteral("The audio device is not available (%1).").arg(QString::fromUtf8(pa_strerror(code)))};
    }
    *format = OutputFormat{*rate > 0 ? *rate : 48000, 2};

    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(format->sampleRate), uint8_t(format->channels)};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    pa_stream *stream = pa_stream_new(m_connection->context(), "Bellwick playback", &spec, &map);
    if (!stream) {
        code = pa_context_errno(m_connection->context());
        return OutputError{OutputError::Kind::DeviceFailed, code, QString::fromUtf8(pa_strerror(code))};
    }
    // Until it is taken up, the stream only wakes whoever waits for it to be ready; nothing is
    // written to it.
    pa_stream_set_state_callback(
        stream, [](pa_stream *, void *connection) { static_cast<PulseConnection *>(connection)->signal(); },
        m_connection.get());

    // The server asks for more every kRequestMs and keeps kBufferMs queued. Playback starts once one
    // request's worth is queued, so a start needs only the pre-roll. A flush drops what is queued and
    // rewinds the sink, so what the sink had taken ahead is replaced too.
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(kBufferMs * PA_USEC_PER_MSEC, &spec));
    attr.minreq = uint32_t(pa_usec_to_bytes(kRequestMs * PA_USEC_PER_MSEC, &spec));
    attr.prebuf = attr.minreq;
    attr.fragsize = uint32_t(-1);
    // The stream stays where it was put: when its sink goes away the server ends it rather than
    // moving it to another sink, where it would go on mid-wave with a click. The engine opens the
    // next one itself and brings the sound in there from silence.
    const auto flags =
        pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_START_UNMUTED |
                          PA_STREAM_DONT_MOVE | (start == Start::Corked ? PA_STREAM_START_CORKED : 0));
    const QByteArray sink = device.toUtf8();
    const auto refused = [&](int error) {
        releaseStream(stream);
        return streamRefused(error);
    };
    if (pa_stream_connect_playback(stream, device.isEmpty() ? nullptr : sink.constData(), &attr, flags, nullptr,
                                   nullptr) < 0)
        return refused(pa_context_errno(m_connection->context()));
    m_connection->waitUntil(
        [stream] {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        kServerReplyTimeoutMs);
    if (pa_stream_get_state(stream) != PA_STREAM_READY)
        return refused(PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) ? PA_ERR_TIMEOUT
                                                                      : pa_context_errno(m_connection->context()));
    *connected = stream;
    return std::nullopt;
}

void PulseAudioOutput::takeUp(pa_stream *stream, OutputFormat format, AudioRenderCallback *callback, Answers answers)
{
    m_format = format;
    callback->configure(m_format);
    m_callback = callback;
    m_stream = stream;
    pa_stream_set_state_callback(m_stream, &PulseAudioOutput::streamStateChanged, this);
    pa_stream_set_write_callback(m_stream, &PulseAudioOutput::streamWantsData, this);
    pa_stream_set_moved_callback(m_stream, &PulseAudioOutput::streamMoved, this);
    pa_stream_set_underflow_callback(m_stream, &PulseAudioOutput::streamUnderflow, this);
    pa_stream_set_started_callback(m_stream, &PulseAudioOutput::streamStarted, this);
    const pa_buffer_attr *actual = pa_stream_get_buffer_attr(m_stream);
    const qint64 frameBytes = qint64(sizeof(float)) * m_format.channels;
    m_targetFrames = actual ? std::max<qint64>(actual->tlength, actual->prebuf) / frameBytes
                            : qint64(m_format.sampleRate) * kBufferMs / 1000;
    m_device = QString::fromUtf8(pa_stream_get_device_name(m_stream));
    m_streamStarted = false;
    m_starved = false;
    m_lostReported = false;
    m_flushAtNs = 0;
    m_flushUnderflowUntilNs = 0;
    m_seekBackFrames = 0;
    m_writtenSinceFlush = 0;
    m_writeOnRead = false;
    m_corked = false;
    m_silentFrames = 0;
    m_scratch.assign(std::size_t(m_format.sampleRate) * m_format.channels, 0.0f);
    // What the server asked for while the stream was set up, written now: nothing plays before it.
    feed();
    // The server's account of the stream after that first write: a start right after it then knows
    // where the sink reads, instead of going by the figures from before anything was written.
    // Which server this is, asked along with it: both are answered in one round trip.
    if (answers == Answers::Awaited) {
        ServerNameQuery server{m_connection.get(), {}};
        pa_operation *naming = askServerName(&server);
        m_connection->waitForOperation(pa_stream_update_timing_info(m_stream, nullptr, nullptr),
                                       kServerReplyTimeoutMs);
        m_connection->waitForOperation(naming, kServerReplyTimeoutMs);
        // PipeWire's PulseAudio layer plays what it has read: it rewinds nothing.
        m_serverRewinds = !server.name.contains("PipeWire");
    } else if (pa_operation *operation = pa_stream_update_timing_info(m_stream, nullptr, nullptr)) {
        pa_operation_unref(operation);
    }
    m_sinkRendersAheadUs.reset();
    askHowFarTheSinkRenders();
    m_running.store(true, std::memory_order_release);
    qCDebug(lcAudio) << "output open on" << m_device << m_format.sampleRate << "Hz, buffer frames" << m_targetFrames;
}

bool PulseAudioOutput::openBeside(const QString &device)
{
    PulseConnection::Locker lock(*m_connection);
    dropBesideLocked();
    if (!m_stream || !isRunning())
        return false;
    pa_stream *stream = nullptr;
    if (std::optional<OutputError> error = connectStream(device, &stream, &m_besideFormat)) {
        qCDebug(lcAudio) << "no stream beside the playing one on" << device << error->message;
        return false;
    }
    // Nothing is written to it: it holds less than its pre-roll and so neither plays nor runs dry.
    m_beside = stream;
    return true;
}

void PulseAudioOutput::switchToBeside(AudioRenderCallback *callback)
{
    PulseConnection::Locker lock(*m_connection);
    pa_stream *beside = std::exchange(m_beside, nullptr);
    playOutLocked(detachStreamLocked());
    if (!beside)
        return;
    if (pa_stream_get_state(beside) != PA_STREAM_READY) {
        // It failed while the other one faded out (its sink went): a later open reports why.
        releaseStream(beside);
        return;
    }
    takeUp(beside, m_besideFormat, callback);
}

void PulseAudioOutput::dropBesideLocked()
{
    if (m_beside)
        releaseStream(std::exchange(m_beside, nullptr));
}

void PulseAudioOutput::standBy(const QString &device)
{
    PulseConnection::Locker lock(*m_connection);
    m_standbyDevice = device;
    refreshStandbyLocked();
}

void PulseAudioOutput::refreshStandbyLocked()
{
    // Only while a stream plays on another device. Corked, it holds nothing and the server runs
    // nothing for it; nor does it keep its device from being suspended.
    const bool wanted = !m_standbyDevice.isEmpty() && m_stream && isRunning() && m_device != m_standbyDevice;
    if (m_standby && (!wanted || QString::fromUtf8(pa_stream_get_device_name(m_standby)) != m_standbyDevice ||
                      pa_stream_get_state(m_standby) != PA_STREAM_READY))
        dropStandbyLocked();
    if (!wanted || m_standby)
        return;
    if (std::optional<OutputError> error = connectStream(m_standbyDevice, &m_standby, &m_standbyFormat, Start::Corked))
        qCDebug(lcAudio) << "no stream ready on" << m_standbyDevice << error->message;
}

bool PulseAudioOutput::takeUpStandbyLocked(const QString &device, AudioRenderCallback *callback)
{
    // Only where nothing plays (the playing stream's device went away, or it was closed): the stream
    // ready on the device asked for then takes over, without waiting for the server to set one up.
    if (!m_standby || device.isEmpty() || device != m_standbyDevice || isRunning())
        return false;
    pa_stream *standby = std::exchange(m_standby, nullptr);
    if (pa_stream_get_state(standby) != PA_STREAM_READY) {
        // Its own device went too: a stream is set up afresh.
        releaseStream(standby);
        return false;
    }
    qCDebug(lcAudio) << "the stream standing by on" << device << "takes over";
    closeLocked();
    if (pa_operation *operation = pa_stream_cork(standby, 0, nullptr, nullptr))
        pa_operation_unref(operation);
    // Its account is not waited for. The server is still busy with the device that went, and answers
    // late (1-7 ms at a loss, against a few tenths of a millisecond otherwise); the sound written next
    // goes where the server reads whatever the account says, and each millisecond waited here would be
    // heard as silence. The stream stood by beside the one that played, on this same connection,
    // whose take-up learned which server this is.
    takeUp(standby, m_standbyFormat, callback, Answers::Known);
    return true;
}

void PulseAudioOutput::dropStandbyLocked()
{
    if (m_standby)
        releaseStream(std::exchange(m_standby, nullptr));
}

void PulseAudioOutput::close()
{
    PulseConnection::Locker lock(*m_connection);
    closeLocked();
}

void PulseAudioOutput::closeOncePlayedOut(int timeoutMs)
{
    PulseConnection::Locker lock(*m_connection);
    dropBesideLocked();
    const bool corked = m_corked; // a corked stream plays nothing more, and would never drain
    pa_stream *stream = detachStreamLocked();
    if (!stream)
        return;
    // The server's own word that the listener has had all of it: the engine's estimate of where the
    // listener is can run ahead of a server that a busy machine keeps waiting.
    if (!corked && !m_connection->waitForOperation(pa_stream_drain(stream, nullptr, nullptr), timeoutMs))
        qCDebug(lcAudio) << "stream closed before the server had played it out";
    releaseStream(stream);
}

void PulseAudioOutput::closeLocked()
{
    // A stream that plays out after a switch goes on doing so (what follows may be an open elsewhere
    // straight after it); only the output's end cuts it short.
    dropBesideLocked();
    if (pa_stream *stream = detachStreamLocked())
        releaseStream(stream);
}

pa_stream *PulseAudioOutput::detachStreamLocked()
{
    // From here on nothing is written to the stream and nothing it reports reaches this output.
    m_running.store(false, std::memory_order_release);
    stopFeedingAgain();
    m_device.clear();
    pa_stream *stream = std::exchange(m_stream, nullptr);
    if (!stream)
        return nullptr;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_moved_callback(stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream, nullptr, nullptr);
    pa_stream_set_started_callback(stream, nullptr, nullptr);
    return stream;
}

void PulseAudioOutput::playOutLocked(pa_stream *stream)
{
    dropLeavingLocked();
    if (!stream)
        return;
    // What it holds (at most its buffer, and what its sink holds) is heard before it closes: a fade
    // written over it ends in silence there, not where the stream is cut off.
    m_leaving = stream;
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &latency, &negative) != 0 || negative)
        latency = kBufferMs * PA_USEC_PER_MSEC;
    const pa_usec_t when = pa_rtclock_now() + latency + kBufferMs * PA_USEC_PER_MSEC;
    m_leavingPlayedOut =
        pa_context_rttime_new(m_connection->context(), when, &PulseAudioOutput::leavingPlayedOut, this);
}

void PulseAudioOutput::dropLeavingLocked()
{
    if (m_leavingPlayedOut) {
        pa_threaded_mainloop_get_api(m_connection->mainloop())->time_free(m_leavingPlayedOut);
        m_leavingPlayedOut = nullptr;
    }
    if (pa_stream *stream = std::exchange(m_leaving, nullptr))
        releaseStream(stream);
}

void PulseAudioOutput::leavingPlayedOut(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self)
{
    auto *output = static_cast<PulseAudioOutput *>(self);
    output->dropLeavingLocked();
}

QString PulseAudioOutput::currentDevice()
{
    PulseConnection::Locker lock(*m_connection);
    return m_device;
}

void PulseAudioOutput::flush()
{
    PulseConnection::Locker lock(*m_connection);
    if (!m_stream || !isRunning())
        return;
    if (m_corked)
        return; // it holds only silence: nothing is cut
    const bool fromSilence = silentAhead();
    if (m_serverRewinds && !fromSilence && rewriteAtListener(Rewrite::Cut, RewriteLead::Prompt))
        return;
    if (m_serverRewinds && fromSilence) {
        startWhereTheSinkReads();
        return;
    }
    flushOnServer();
}

bool PulseAudioOutput::silentAhead()
{
    // Everything the listener may still hear (the queue as last estimated, with room for an estimate
    // that is late) is exact silence: a start from there joins nothing.
    const qint64 margin = qint64(m_format.sampleRate) * 20 / 1000;
    return m_callback->recentIsSilent(std::min(queuedFrames() + margin, m_targetFrames + margin));
}

void PulseAudioOutput::flushOnServer()
{
    const qint64 queued = queuedFrames();
    const qint64 inSink = sinkLatencyFrames();
    if (pa_operation *operation = pa_stream_flush(m_stream, nullptr, nullptr))
        pa_operation_unref(operation);
    replaceAllButTheSinks(queued, inSink);
    writeFrames(std::min(m_targetFrames, m_callback->readyFrames()));
    // The server holds nothing from the flush until those frames reach it, and may say it ran out
    // then. Until what the sink held and those frames have played, no one can have heard the stream
    // run out: such a report is the flush's own moment, between one sound (often silence) and the next.
    m_flushUnderflowUntilNs =
        m_flushAtNs + (m_sinkFramesAtFlush + m_writtenSinceFlush) * 1000000000LL / m_format.sampleRate;
}

void PulseAudioOutput::replaceAllButTheSinks(qint64 queued, qint64 inSink)
{
    // What the sink itself holds still plays; everything queued after it is replaced by what is
    // written next. The queue is estimated from here until the server's next timing reply.
    m_callback->discardQueued(std::max<qint64>(0, queued - inSink));
    m_flushAtNs = m_clock.nowNs();
    m_sinkFramesAtFlush = inSink;
    m_writtenSinceFlush = 0;
    m_seekBackFrames = 0;
}

void PulseAudioOutput::startWhereTheSinkReads()
{
    // Only silence is queued: the new sound is written over it from where the sink takes the stream up
    // next (the server places it at its read index as it receives it). Flushed instead, the stream would
    // run empty until the new frames arrive, and the sink, going back over what it had already played
    // to take them up at once, could not reach the start of their ramp.
    replaceAllButTheSinks(queuedFrames(), sinkLatencyFrames());
    m_writeOnRead = true;
    writeFrames(std::min(m_targetFrames, m_callback->readyFrames()));
    m_writeOnRead = false;
    feedAgainSoon();
}

bool PulseAudioOutput::rerenderQueued(RewriteLead lead)
{
    PulseConnection::Locker lock(*m_connection);
    if (!m_stream || !isRunning() || !m_callback || m_corked)
        return false;
    if (m_serverRewinds)
        return rewriteAtListener(Rewrite::Gains, lead);
    // No position to start from: everything estimated as not heard yet is written again.
    const qint64 frameBytes = qint64(sizeof(float)) * m_format.channels;
    const qint64 unheard =
        std::min({queuedFrames(), m_writtenSinceFlush, qint64(m_scratch.size()) / m_format.channels});
    if (unheard <= 0)
        return false;
    const qint64 count = m_callback->rerenderRecent(m_scratch.data(), unheard);
    if (count <= 0)
        return false;
    return pa_stream_write(m_stream, m_scratch.data(), size_t(count * frameBytes), nullptr, -count * frameBytes,
                           PA_SEEK_RELATIVE) == 0;
}

bool PulseAudioOutput::rewriteAtListener(Rewrite kind, RewriteLead lead)
{
    // The rewrite itself runs in the reply's callback on the main-loop thread: the caller only waits.
    m_rewrite = kind;
    m_rewriteLead = lead;
    m_rewriteDone = false;
    m_rewriteOk = false;
    m_rewriteAskedNs = m_clock.nowNs();
    askHowFarTheSinkRenders();
    pa_operation *operation = pa_stream_update_timing_info(m_stream, &PulseAudioOutput::timingForRewrite, this);
    if (!operation) {
        m_rewrite = Rewrite::None;
        return false;
    }
    const bool replied = m_connection->waitUntil([this] { return m_rewriteDone; }, kServerReplyTimeoutMs);
    if (!replied)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    m_rewrite = Rewrite::None;
    return replied && m_rewriteOk;
}

void PulseAudioOutput::timingForRewrite(pa_stream *, int success, void *self)
{
    auto *output = static_cast<PulseAudioOutput *>(self);
    if (output->m_rewrite == Rewrite::None || !output->m_callback)
        return;
    const std::optional<Positions> at = success ? output->positionsFromReply() : std::nullopt;
    if (at)
        output->m_rewriteOk = output->m_rewrite == Rewrite::Cut ? output->cutAt(*at) : output->rerenderFrom(*at);
    output->m_rewriteDone = true;
    output->m_connection->signal();
}

std::optional<PulseAudioOutput::Positions> PulseAudioOutput::positionsFromReply()
{
    const pa_timing_info *timing = pa_stream_get_timing_info(m_stream);
    if (!timing || timing->read_index_corrupt || timing->write_index_corrupt)
        return std::nullopt;
    const qint64 frameBytes = qint64(sizeof(float)) * m_format.channels;
    const qint64 rate = m_format.sampleRate;
    // The listener hears what the sink took (read index) less what the sink still holds, plus the
    // time since the server measured it. The write reaches the server about as late again as the
    // reply took to get here.
    const qint64 ageUs = timing->playing ? qint64(pa_timeval_age(&timing->timestamp)) : 0;
    const qint64 heard =
        timing->read_index / frameBytes - qint64(timing->sink_usec) * rate / 1000000 + ageUs * rate / 1000000;
    // The write is taken up by the server's main thread, which answered this request only after the
    // round trip just measured: on a busy machine that thread waits for the processor while the
    // sink plays on, so the lead grows with it (twice over: the next wait may be longer).
    // The slowest round trip of the last moments counts too (halved every second): a server that
    // just answered late may well take the write up late.
    const qint64 nowNs = m_clock.nowNs();
    const qint64 roundTripUs = (nowNs - m_rewriteAskedNs) / 1000;
    const qint64 sinceSlowestNs = std::max<qint64>(0, nowNs - m_slowRoundTripAtNs);
    const qint64 recentSlowestUs =
        sinceSlowestNs >= 8 * 1000000000LL ? 0 : m_slowRoundTripUs >> (sinceSlowestNs / 1000000000LL);
    if (roundTripUs >= recentSlowestUs) {
        m_slowRoundTripUs = roundTripUs;
        m_slowRoundTripAtNs = nowNs;
    }
    const qint64 lead = rewriteLeadUs(std::max(roundTripUs, recentSlowestUs)) * rate / 1000000;
    Positions at;
    at.serverEnd = timing->write_index / frameBytes;
    at.written = at.serverEnd - m_seekBackFrames;
    // A sink that has not played the stream's start yet (a deep one it was just moved to) is
    // written from the start.
    at.rewriteFrom = std::clamp<qint64>(heard + lead, 0, std::max<qint64>(0, at.written));
    qCDebug(lcAudio) << (m_rewrite == Rewrite::Cut ? "cut" : "gains") << "rewritten from" << at.rewriteFrom << "written"
                     << at.written << "read" << timing->read_index / frameBytes << "sink" << timing->sink_usec
                     << "us, round trip" << roundTripUs << "us";
    return at;
}

qint64 PulseAudioOutput::rewriteLeadUs(qint64 roundTripUs) const
{
    const bool unhurried = m_rewriteLead == RewriteLead::Unhurried;
    qint64 aheadUs = (unhurried ? kUnhurriedLeadMs : kRewriteLeadMs) * 1000;
    qint64 mostUs = (unhurried ? kMaxUnhurriedLeadMs : kMaxRewriteLeadMs) * 1000;
    if (m_sinkRendersAheadUs) {
        // What such a sink rendered is heard as it was rendered, whatever is written over it later:
        // the rewrite starts beyond it, however far that is, and no further than needed.
        const qint64 beyondUs = *m_sinkRendersAheadUs + kBeyondRenderedUs;
        aheadUs = unhurried ? std::max(aheadUs, beyondUs) : beyondUs;
        mostUs = std::max(mostUs, beyondUs);
    }
    return std::min(aheadUs + 2 * roundTripUs, mostUs);
}

void PulseAudioOutput::askHowFarTheSinkRenders()
{
    // Answered before the timing request that follows it; a rewrite goes by the last answer.
    if (pa_operation *operation = pa_context_get_sink_info_by_index(
            m_connection->context(), pa_stream_get_device_index(m_stream), &PulseAudioOutput::sinkInfoArrived, this))
        pa_operation_unref(operation);
}

void PulseAudioOutput::sinkInfoArrived(pa_context *, const pa_sink_info *info, int eol, void *self)
{
    auto *output = static_cast<PulseAudioOutput *>(self);
    if (eol || !info || !output->m_stream || info->index != pa_stream_get_device_index(output->m_stream))
        return;
    // A device plays what was rewound in its buffer; a sink that is none (a null sink) has handed
    // what it rendered to its monitor already, up to its configured latency ahead of the listener.
    const bool device = (info->flags & PA_SINK_HARDWARE) != 0 || info->configured_latency == 0;
    output->m_sinkRendersAheadUs = device ? std::nullopt : std::optional<qint64>(qint64(info->configured_latency));
}

bool PulseAudioOutput::cutAt(const Positions &at)
{
    const qint64 replaced = at.written - at.rewriteFrom;
    m_flushAtNs = m_clock.nowNs();
    m_sinkFramesAtFlush = std::max<qint64>(0, queuedFrames() - replaced);
    m_writtenSinceFlush = 0;
    m_callback->discardQueued(replaced);
    // At least the fade of what was replaced, however little of what follows is decoded yet.
    const qint64 fade = qint64(m_format.sampleRate) * 10 / 1000;
    const qint64 count = std::max(std::min(m_targetFrames, m_callback->readyFrames()), fade);
    writeFrames(count, at.rewriteFrom);
    const qint64 stale = at.serverEnd - (at.rewriteFrom + count);
    if (stale > 0) {
        // What was queued beyond the new frames must not be heard: silence over it, and the next
        // write goes back to where the new frames end.
        const qint64 frameBytes = qint64(sizeof(float)) * m_format.channels;
        std::fill(m_scratch.begin(), m_scratch.end(), 0.0f);
        qint64 left = stale;
        while (left > 0) {
            const qint64 chunk = std::min<qint64>(left, qint64(m_scratch.size()) / m_format.channels);
            if (pa_stream_write(m_stream, m_scratch.data(), size_t(chunk * frameBytes), nullptr, 0, PA_SEEK_RELATIVE) <
                0)
                return false;
            left -= chunk;
        }
        m_seekBackFrames = stale;
    }
    return true;
}

bool PulseAudioOutput::rerenderFrom(const Positions &at)
{
    const qint64 frameBytes = qint64(sizeof(float)) * m_format.channels;
    const qint64 replace = std::min(at.written - at.rewriteFrom, qint64(m_scratch.size()) / m_format.channels);
    if (replace <= 0)
        return false;
    const qint64 count = m_callback->rerenderRecent(m_scratch.data(), replace);
    if (count <= 0)
        return false;
    // Written over the newest `count` frames: the stream's write index ends where the frames
    // rendered end (past any silence a cut left beyond them).
    if (pa_stream_write(m_stream, m_scratch.data(), size_t(count * frameBytes), nullptr,
                        (at.written - count) * frameBytes, PA_SEEK_ABSOLUTE) < 0)
        return false;
    m_seekBackFrames = 0;
    return true;
}

qint64 PulseAudioOutput::sinkLatencyFrames()
{
    const pa_timing_info *timing = pa_stream_get_timing_info(m_stream);
    if (!timing)
        return 0;
    return qint64(timing->sink_usec) * m_format.sampleRate / 1000000;
}

qint64 PulseAudioOutput::queuedFrames()
{
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(m_stream, &latency, &negative) == 0)
        return negative ? 0 : qint64(latency) * m_format.sampleRate / 1000000;
    // Just after a flush the server's indexes are unknown until its next timing reply: estimate from
    // what the sink held then, what was written since, and the time gone by.
    const qint64 elapsed = (m_clock.nowNs() - m_flushAtNs) * m_format.sampleRate / 1000000000LL;
    return std::max<qint64>(0, m_sinkFramesAtFlush + m_writtenSinceFlush - elapsed);
}

void PulseAudioOutput::writeFrames(qint64 frames, std::optional<qint64> atFrame)
{
    const qint64 frameBytes = qint64(sizeof(float)) * m_format.channels;
    while (frames > 0) {
        void *buffer = nullptr;
        size_t bytes = size_t(frames * frameBytes);
        if (pa_stream_begin_write(m_stream, &buffer, &bytes) < 0 || !buffer)
            return;
        const qint64 count = std::min<qint64>(frames, qint64(bytes) / frameBytes);
        if (count <= 0) {
            pa_stream_cancel_write(m_stream);
            return;
        }
        m_callback->render(static_cast<float *>(buffer), int(count), queuedFrames());
        const int result = atFrame         ? pa_stream_write(m_stream, buffer, size_t(count * frameBytes), nullptr,
                                                             *atFrame * frameBytes, PA_SEEK_ABSOLUTE)
                           : m_writeOnRead ? pa_stream_write(m_stream, buffer, size_t(count * frameBytes), nullptr, 0,
                                                             PA_SEEK_RELATIVE_ON_READ)
                                           : pa_stream_write(m_stream, buffer, size_t(count * frameBytes), nullptr,
                                                             -m_seekBackFrames * frameBytes, PA_SEEK_RELATIVE);
        if (result < 0)
            return;
        m_seekBackFrames = 0;
        m_writeOnRead = false;
        atFrame.reset();
        m_writtenSinceFlush += count;
        frames -= count;
    }
}

void PulseAudioOutput::setActive(bool active)
{
    PulseConnection::Locker lock(*m_connection);
    m_idleWanted = !active;
    m_silentFrames = 0;
    if (active && m_corked)
        uncork();
}

void PulseAudioOutput::corkOnceSilent(qint64 written)
{
    // Only after a while of silence: a pause, a stop or a cut is often followed at once by the next
    // sound.
    if (!m_idleWanted || !m_callback->recentIsSilent(queuedFrames())) {
        m_silentFrames = 0;
        return;
    }
    m_silentFrames += written;
    if (m_silentFrames < qint64(m_format.sampleRate) * kSecondsBeforeSleep)
        return;
    if (pa_operation *operation = pa_stream_cork(m_stream, 1, nullptr, nullptr))
        pa_operation_unref(operation);
    m_corked = true;
    m_starved = false;
    stopFeedingAgain();
    qCDebug(lcAudio) << "output corked while idle";
}

void PulseAudioOutput::uncork()
{
    // With the silence it held still queued, and only once the server has it running again: the next
    // sound is then written over that silence from where the sink reads, as after any silence. Emptied
    // instead, the stream would start from an underrun, and the sink, going back over what it had
    // already played to take the new sound up at once, could not reach the start of its ramp; written
    // before the server has taken the stream up again, it lands where the server's own going back
    // moves it.
    m_connection->waitForOperation(pa_stream_cork(m_stream, 0, nullptr, nullptr), kServerReplyTimeoutMs);
    m_corked = false;
    m_silentFrames = 0;
    feedAgainSoon();
    qCDebug(lcAudio) << "output uncorked";
}

void PulseAudioOutput::streamWantsData(pa_stream *, size_t, void *self)
{
    static_cast<PulseAudioOutput *>(self)->feed();
}

void PulseAudioOutput::feed()
{
    // Everything the server has room for, but never more than is decoded: what is missing now is
    // written at the next request (every kRequestMs while the sink plays), long before the deep
    // buffer runs out.
    if (!m_callback || !m_stream)
        return;
    if (m_corked)
        return;
    const size_t writable = pa_stream_writable_size(m_stream);
    if (writable == size_t(-1))
        return;
    qint64 frames = qint64(writable) / (qint64(sizeof(float)) * m_format.channels);
    const qint64 queued = queuedFrames();
    // The server asks for what it has played, less what it believes is still on its way. A cut writes
    // back over queued frames, and what it cannot fill yet (little of the new clip decoded) is written
    // again as the rest comes: the server counts those frames twice and asks for that much less from
    // then on. A stream that ran dry that way is filled up to its depth, whatever was asked, until it
    // holds half of it again: otherwise it stays a few milliseconds deep, running dry at every hiccup,
    // or waits for good for frames the server will never ask for.
    if (m_starved) {
        frames = std::max(frames, m_targetFrames - queued);
        m_starved = queued < m_targetFrames / 2;
    }
    const qint64 ready = m_callback->readyFrames();
    // About to run dry with the decoder still behind: the server would stop the sound where the last
    // frame ends, and start it again wherever the next one begins, two clicks. Written on past what
    // is decoded, the sound fades out where it runs short and comes back in from silence.
    const qint64 dryIn = qint64(m_format.sampleRate) * kRunDryMs / 1000;
    const bool runsDry = ready < frames && m_streamStarted && queued < dryIn;
    const qint64 writtenBefore = m_writtenSinceFlush;
    writeFrames(runsDry ? std::min(frames, std::max(ready, dryIn)) : std::min(frames, ready));
    corkOnceSilent(m_writtenSinceFlush - writtenBefore);
    if (m_corked)
        return;
    // The server asks again only as it plays: once it has run dry (a decoder that fell behind on a busy
    // machine) it waits for what it asked for, and nothing would write the rest when the decoder
    // catches up.
    if (ready < frames || m_starved)
        feedAgainSoon();
}

void PulseAudioOutput::feedAgainSoon()
{
    pa_context *context = m_connection->context();
    const pa_usec_t when = pa_rtclock_now() + kRequestMs * PA_USEC_PER_MSEC;
    if (m_feedAgain)
        pa_context_rttime_restart(context, m_feedAgain, when);
    else
        m_feedAgain = pa_context_rttime_new(context, when, &PulseAudioOutput::feedDue, this);
}

void PulseAudioOutput::stopFeedingAgain()
{
    if (!m_feedAgain)
        return;
    pa_threaded_mainloop_get_api(m_connection->mainloop())->time_free(m_feedAgain);
    m_feedAgain = nullptr;
}

void PulseAudioOutput::feedDue(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self)
{
    static_cast<PulseAudioOutput *>(self)->feed();
}

void PulseAudioOutput::streamStarted(pa_stream *, void *self)
{
    static_cast<PulseAudioOutput *>(self)->m_streamStarted = true;
}

void PulseAudioOutput::streamUnderflow(pa_stream *, void *self)
{
    // Before the stream first played, the server reports the empty buffer it began with, and right
    // after a flush the moment before the new frames arrived: no one heard a gap.
    auto *output = static_cast<PulseAudioOutput *>(self);
    if (output->m_callback && output->isRunning() && output->m_streamStarted &&
        output->m_clock.nowNs() >= output->m_flushUnderflowUntilNs)
        output->m_callback->noteUnderflow();
    // The server may not ask again (see feed()): the stream is looked at and filled up from here.
    if (output->m_stream && output->m_streamStarted && !output->m_corked) {
        output->m_starved = true;
        output->feedAgainSoon();
    }
}

void PulseAudioOutput::streamStateChanged(pa_stream *stream, void *self)
{
    auto *output = static_cast<PulseAudioOutput *>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (!PA_STREAM_IS_GOOD(state) && output->isRunning()) {
        qCWarning(lcAudio) << "output stream ended by the server" << output->m_device;
        output->reportLost(true);
    }
    output->m_connection->signal();
}

void PulseAudioOutput::streamMoved(pa_stream *stream, void *self)
{
    // The server moves a stream whose sink went away to another sink. It plays on there, but it is no
    // longer on the device it was bound to.
    auto *output = static_cast<PulseAudioOutput *>(self);
    const QString now = QString::fromUtf8(pa_stream_get_device_name(stream));
    qCWarning(lcAudio) << "output stream moved from" << output->m_device << "to" << now;
    output->m_device = now;
    output->reportLost(false);
}

void PulseAudioOutput::reportLost(bool streamDead)
{
    if (streamDead)
        m_running.store(false, std::memory_order_release);
    if (m_lostReported)
        return;
    m_lostReported = true;
    if (m_onLost)
        m_onLost();
}
