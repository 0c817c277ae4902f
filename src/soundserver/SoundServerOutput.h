#pragma once

#include "soundserver/AudioOutput.h"
#include "soundserver/MonotonicClock.h"

#include <memory>

// The output for the sound server the desktop runs, chosen when a device is first bound: where the
// PulseAudio server is PipeWire's (its name says so), PipeWire's own stream, which fills each small
// quantum as it plays (PipeWire's PulseAudio layer does not let queued audio be rewritten, so a cut or
// a gain change there would reach the listener late); otherwise, or when PipeWire's own protocol does
// not answer, the PulseAudio stream. The choice is made again after the server stopped answering.
// The server's name decides, not PipeWire's socket: a desktop may run PipeWire for screen sharing
// while PulseAudio plays the sound, and only on PipeWire's PulseAudio server are the device names
// (sink names) PipeWire's node names.
// Thread: as AudioOutput.
class SoundServerOutput final : public AudioOutput
{
public:
    using Factory = std::function<std::unique_ptr<AudioOutput>()>;
    explicit SoundServerOutput(const MonotonicClock &clock);
    // The two outputs and the question which server runs, given (for tests).
    SoundServerOutput(Factory pipeWire, Factory pulseAudio, std::function<bool()> serverIsPipeWire);
    ~SoundServerOutput() override;

    std::optional<OutputError> open(const QString &device, AudioRenderCallback *callback) override;
    void close() override;
    void closeOncePlayedOut(int timeoutMs) override;
    bool isRunning() const override { return m_active && m_active->isRunning(); }
    OutputFormat format() const override { return m_active ? m_active->format() : OutputFormat{}; }
    void flush() override;
    void setLostHandler(std::function<void()> handler) override;
    bool rerenderQueued(RewriteLead lead) override;
    void setActive(bool active) override;
    QString currentDevice() override { return m_active ? m_active->currentDevice() : QString(); }
    bool openBeside(const QString &device) override { return m_active && m_active->openBeside(device); }
    void switchToBeside(AudioRenderCallback *callback) override
    {
        if (m_active)
            m_active->switchToBeside(callback);
    }
    bool playsOutOnSwitch() const override { return m_active && m_active->playsOutOnSwitch(); }
    bool holdAhead(qint64 frames) override { return m_active && m_active->holdAhead(frames); }

    void standBy(const QString &device) override
    {
        if (m_active)
            m_active->standBy(device);
    }

    // Whether the output chosen last is PipeWire's own (false before the first open).
    bool usesPipeWire() const { return m_active && m_activeIsPipeWire; }

private:
    void use(bool pipeWire);

    Factory m_makePipeWire;
    Factory m_makePulseAudio;
    std::function<bool()> m_serverIsPipeWire;
    std::unique_ptr<AudioOutput> m_active;
    bool m_activeIsPipeWire = false;
    bool m_chosen = false;
    std::function<void()> m_onLost;
};

// Whether the PulseAudio server that answers is PipeWire's (false when none answers).
bool pulseServerIsPipeWire();
