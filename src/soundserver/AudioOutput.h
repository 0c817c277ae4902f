#pragma once

#include <QString>

#include <functional>
#include <limits>
#include <optional>

// The format every output runs in: interleaved 32-bit float.
struct OutputFormat {
    int sampleRate = 48000;
    int channels = 2;
    friend bool operator==(const OutputFormat &, const OutputFormat &) = default;
};

// What an output pulls audio from. Called on the output's audio thread, or under the output's own
// exclusion from another thread (never two at once); must not block, allocate or lock.
class AudioRenderCallback
{
public:
    virtual ~AudioRenderCallback() = default;
    // The format of the stream about to start; called by open() before the first render.
    virtual void configure(OutputFormat format) = 0;
    // Fills `frames` frames. `queuedFrames`: frames written earlier that have not been heard yet.
    virtual void render(float *out, int frames, qint64 queuedFrames) noexcept = 0;
    // The output dropped the newest `frames` of what it had queued and not yet played (a flush).
    virtual void discardQueued(qint64 frames) noexcept = 0;
    // How many frames render() can fill now without running dry: an output with a deep buffer
    // writes no more than this and tops up when it is asked again, so a decoder that is still
    // catching up delays the sound instead of punching silence into it. Same thread as render().
    virtual qint64 readyFrames() noexcept { return std::numeric_limits<qint64>::max(); }
    // The sound server ran out of queued audio (the listener heard a gap). `broke`: the sound broke
    // off where what was written ended (false: it is about to, inside the render that follows, which
    // then fades it out itself). Same thread as render().
    virtual void noteUnderflow(bool broke = true) noexcept { (void)broke; }
    // The newest `frames` frames rendered (or fewer), again with the gains as they are now set: a gain
    // changed after they were rendered applies from where they begin. Returns how many were filled;
    // 0 when they cannot be (not all sound, or no gain changed). Same exclusion as render().
    virtual qint64 rerenderRecent(float *out, qint64 frames) noexcept
    {
        (void)out;
        (void)frames;
        return 0;
    }
    // Whether the newest `frames` frames rendered are all exact silence. Same exclusion as render().
    virtual bool recentIsSilent(qint64 frames) noexcept
    {
        (void)frames;
        return false;
    }
    // Copies the newest `frames` frames rendered, as they were written (or fewer: returns how many).
    // Same exclusion as render().
    virtual qint64 copyRecent(float *out, qint64 frames) noexcept
    {
        (void)out;
        (void)frames;
        return 0;
    }
};

// Why an output could not open.
struct OutputError {
    enum class Kind {
        ServerUnavailable, // no sound server answered
        DeviceFailed,      // the server refused a stream on that device
        DeviceMissing,     // the server has no such device (any more)
    };
    Kind kind = Kind::ServerUnavailable;
    int code = 0;
    QString message;
};

// How far ahead of the listener a rewrite of the queue starts. Prompt: as close as the server can
// take it up safely, so that a change is heard at once. Unhurried: well ahead, for a change nobody waits
// on (the fade before the process ends), which a server slow to take the write up then still has
// time for.
enum class RewriteLead { Prompt, Unhurried };

// One playback stream on one device. Thread: open/close/flush are called on the engine queue; the
// render callback runs on the output's own audio thread. The lost handler may run on any thread.
class AudioOutput
{
public:
    virtual ~AudioOutput() = default;

    // Opens a stream on the named device (empty: the server's default) that pulls from `callback`.
    virtual std::optional<OutputError> open(const QString &device, AudioRenderCallback *callback) = 0;
    virtual void close() = 0;
    // Closes once the server has played what the stream holds (at most `timeoutMs`), writing nothing
    // more meanwhile: a fade written last is heard to its end, however late the server plays it.
    virtual void closeOncePlayedOut(int timeoutMs)
    {
        (void)timeoutMs;
        close();
    }
    // Open and still usable (its device has not gone away).
    virtual bool isRunning() const = 0;
    virtual OutputFormat format() const = 0;
    // Drops what is queued and not yet heard, and refills at once from the callback, so a change of
    // what plays is heard within the device's own latency.
    virtual void flush() = 0;
    // Called once when the open stream's device disappears or the server drops the stream.
    virtual void setLostHandler(std::function<void()> handler) = 0;
    // Replaces what is queued and not yet heard with the callback's rerenderRecent(), so that a gain
    // change is heard within the device's own latency rather than after the whole queue.
    // False when nothing was replaced (the gain then reaches the listener after the queue).
    virtual bool rerenderQueued(RewriteLead lead)
    {
        (void)lead;
        return false;
    }
    // false: nothing is to play until further notice. An output that can may then, once it has held
    // only silence for a while, stop asking for audio (the server no longer wakes the audio thread),
    // so that waiting hours between cues costs no processor time. true: before the next sound; the
    // stream asks again.
    virtual void setActive(bool active) { (void)active; }
    // The device the stream plays on now (the sink's name); empty when closed or not known.
    virtual QString currentDevice() { return {}; }
    // Another device, while this one plays on: opens a second stream there that pulls nothing and
    // holds nothing yet, so that the switch waits for nothing the server does to set a stream up.
    // False when none was opened (or the output cannot); the caller then closes and opens.
    virtual bool openBeside(const QString &device)
    {
        (void)device;
        return false;
    }
    // The stream opened beside takes over from the one that played, which closes: from now on it
    // pulls from `callback` (configured anew), starting from nothing queued, as one just opened.
    // Afterwards isRunning() says whether it could.
    virtual void switchToBeside(AudioRenderCallback *callback) { (void)callback; }
    // Whether at switchToBeside() the stream that played goes on playing what it holds, and closes
    // only once that has been heard, instead of closing at once: a fade written over its queue is then
    // heard to its end without the switch waiting for it.
    virtual bool playsOutOnSwitch() const { return false; }
    // For an output whose stream holds nothing beyond the period it plays, so that there is no queue
    // to write a fade over: renders the next `frames` frames from the callback at once, for the
    // playing stream to play out after switchToBeside() while the stream beside pulls from the callback.
    // The playing stream pulls nothing more from here on. False where nothing was rendered (the output
    // cannot, or the callback has fewer frames ready); the stream then plays on as before.
    virtual bool holdAhead(qint64 frames)
    {
        (void)frames;
        return false;
    }
    // Keeps a stream ready on another device while this one plays (empty: none), so that should the
    // playing device go away, an open() there need not wait for the server to set a stream up and
    // link it. Until then it pulls nothing and costs the machine nothing while the sound plays.
    virtual void standBy(const QString &device) { (void)device; }
    // How long an output plays only silence, with nothing to play, before it stops asking for audio.
    static constexpr int kSecondsBeforeSleep = 5;
};
