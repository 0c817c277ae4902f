/*
 * Passes output calls on to a PipeWire or PulseAudio output that is made when a device is first
 * opened. open asks which server runs and has use build the matching output; if PipeWire's own
 * output finds no server, it changes to PulseAudio within the same call. m_chosen records that the
 * question is settled, while m_active is kept even after a failed open.
 */
#include "soundserver/SoundServerOutput.h"

#include "platform/LogCategories.h"
#include "soundserver/PipeWireOutput.h"
#include "soundserver/PulseAudioOutput.h"
#include "soundserver/PulseConnection.h"

#include <pulse/pulseaudio.h>

namespace
{

constexpr int kServerReplyTimeoutMs = 2000;

struct ServerNameQuery {
    PulseConnection *connection;
    QString name;
};

} // namespace

// Blocks the caller for up to about four seconds: two to connect and two for the reply.
bool pulseServerIsPipeWire()
{
    PulseConnection connection("Bellwick");
    if (!connection.ensureConnected(kServerReplyTimeoutMs, nullptr, nullptr))
        return false;
    // Declared after the connection, so it is released before the connection's destructor stops
    // the loop.
    PulseConnection::Locker lock(connection);
    ServerNameQuery query{&connection, {}};
    pa_operation *operation = pa_context_get_server_info(
        connection.context(),
        [](pa_context *, const pa_server_info *info, void *userdata) {
            auto *q = static_cast<ServerNameQuery *>(userdata);
            if (info && info->server_name)
                q->name = QString::fromUtf8(info->server_name);
            q->connection->signal();
        },
        &query);
    if (!connection.waitForOperation(operation, kServerReplyTimeoutMs))
        return false;
    // PipeWire's PulseAudio server calls itself "PulseAudio (on PipeWire 0.3.65)".
    return query.name.contains(QLatin1String("PipeWire"));
}

// The clock is held by reference and must outlive this object.
SoundServerOutput::SoundServerOutput(const MonotonicClock &clock)
    : SoundServerOutput([] { return std::make_unique<PipeWireOutput>(); },
                        [&clock] { return std::make_unique<PulseAudioOutput>(clock); }, &pulseServerIsPipeWire)
{
}

SoundServerOutput::SoundServerOutput(Factory pipeWire, Factory pulseAudio, std::function<bool()> serverIsPipeWire)
    : m_makePipeWire(std::move(pipeWire)), m_makePulseAudio(std::move(pulseAudio)),
      m_serverIsPipeWire(std::move(serverIsPipeWire))
{
}

SoundServerOutput::~SoundServerOutput() = default;

void SoundServerOutput::use(bool pipeWire)
{
    if (m_active && m_activeIsPipeWire == pipeWire)
        return;
    if (m_active) {
        // Cleared first, so that closing the old output on purpose is not taken for a loss.
        m_active->setLostHandler(nullptr);
        m_active->close();
    }
    // The old output is destroyed only once the new one exists, so the close above has to come
    // first.
    m_active = pipeWire ? m_makePipeWire() : m_makePulseAudio();
    m_activeIsPipeWire = pipeWire;
    m_active->setLostHandler(m_onLost);
}

std::optional<OutputError> SoundServerOutput::open(const QString &device, AudioRenderCallback *callback)
{
    if (!m_chosen) {
        use(m_serverIsPipeWire());
        m_chosen = true;
        qCInfo(lcAudio) << "audio output through" << (m_activeIsPipeWire ? "PipeWire" : "PulseAudio");
    }
    std::optional<OutputError> error = m_active->open(device, callback);
    // Other errors, and those from PulseAudio, are returned without a second try.
    if (error && error->kind == OutputError::Kind::ServerUnavailable && m_activeIsPipeWire) {
        qCWarning(lcAudio) << "PipeWire's own protocol did not answer, playing through its PulseAudio server:"
                           << error->message;
        // m_chosen stays true if this works, so later opens go straight to PulseAudio.
        use(false);
        error = m_active->open(device, callback);
    }
    // The next open asks again, but use keeps the present output if the answer is the same.
    if (error && error->kind == OutputError::Kind::ServerUnavailable)
        m_chosen = false;
    return error;
}

void SoundServerOutput::close()
{
    if (m_active)
        m_active->close();
}

void SoundServerOutput::closeOncePlayedOut(int timeoutMs)
{
    if (m_active)
        m_active->closeOncePlayedOut(timeoutMs);
}

void SoundServerOutput::flush()
{
    if (m_active)
        m_active->flush();
}

bool SoundServerOutput::rerenderQueued(RewriteLead lead)
{
    return m_active && m_active->rerenderQueued(lead);
}

void SoundServerOutput::setActive(bool active)
{
    if (m_active)
        m_active->setActive(active);
}

void SoundServerOutput::setLostHandler(std::function<void()> handler)
{
    // Kept so that use can give it to an output made later.
    m_onLost = std::move(handler);
    if (m_active)
        m_active->setLostHandler(m_onLost);
}
