#pragma once

#include "engine/AudioEngineControlling.h"

#include <QList>
#include <QPromise>
#include <QSet>

#include <memory>
#include <optional>

// An audio engine whose calls the test completes by hand. Every call is recorded in order; calls of
// the kinds marked automatic complete at once (with `playhead` for a read of the playhead), the others
// wait until the test finishes or fails them. GUI thread only; no sound, no threads.
class FakeAudioEngine final : public AudioEngineControlling
{
public:
    enum class Op {
        Load,
        Pause,
        PauseNow,
        Resume,
        Seek,
        Stop,
        SetLooping,
        SetMasterVolume,
        SetClipGain,
        BindOutputDevice,
        ReadPlayhead,
        ReadPlayheadForReplacement
    };

    struct Call {
        Op op = Op::Load;
        ScheduleRequest request;    // load
        bool flag = false;          // load: autoplay; seek: play; setLooping: looping
        double seconds = 0;         // pause: fade length; seek: position
        float value = 0;            // setMasterVolume, setClipGain
        std::optional<QString> uid; // bindOutputDevice
        bool finished = false;
        bool cancelled = false; // the caller cancelled the returned future
    };

    FakeAudioEngine();
    ~FakeAudioEngine() override;

    QFuture<void> load(const ScheduleRequest &request, bool autoplay) override;
    QFuture<double> pause(double fadeDuration) override;
    QFuture<double> pauseNow() override;
    QFuture<void> resume() override;
    QFuture<void> seek(double seconds, bool play) override;
    QFuture<void> stop() override;
    QFuture<void> setLooping(bool looping) override;
    QFuture<void> setMasterVolume(float volume) override;
    QFuture<void> setClipGain(float gain) override;
    QFuture<void> bindOutputDevice(const std::optional<QString> &uid) override;
    QFuture<double> readPlayhead() override;
    QFuture<double> readPlayheadForReplacement() override;
    void prepareToPlay(const QUrl &file) override { prepared.append(file); }
    EngineEventStream *events() override { return m_events.get(); }

    QList<QUrl> prepared; // files the engine was told may be played soon, oldest first

    // Kinds that complete as soon as they are called. By default: stop, looping, volumes, gain,
    // bindings and playhead reads.
    void setAutomatic(Op op, bool automatic);
    double playhead = 0; // what automatic playhead reads return

    // Every call so far, oldest first (cancellation is looked up at the time of asking).
    QList<Call> calls() const;
    QList<Call> calls(Op op) const;
    qsizetype count(Op op) const { return calls(op).size(); }
    // Forgets the calls that have completed; waiting ones stay.
    void forgetFinishedCalls();
    // Whether the oldest waiting call of that kind exists.
    bool isWaiting(Op op) const;

    // Complete the oldest waiting call of that kind; false when none waits.
    bool finish(Op op);
    bool finish(Op op, double result); // pause, pauseNow and the playhead reads
    bool fail(Op op, const QString &description);

    void yield(const EngineEvent &event) { m_events->yield(event); }

private:
    struct Pending {
        Call call;
        std::shared_ptr<QPromise<void>> done;
        std::shared_ptr<QPromise<double>> position;
    };

    QFuture<void> record(Call call);
    QFuture<double> recordWithPosition(Call call);
    // Records the call as waiting, its result to come through the promise `promise` points at.
    template <class T> QFuture<T> recordInto(Call call, std::shared_ptr<QPromise<T>> Pending::*promise);
    // Keeps the call waiting, or completes it at once when its operation completes automatically.
    void enqueue(const std::shared_ptr<Pending> &pending);
    Pending *oldestWaiting(Op op);
    const Pending *oldestWaiting(Op op) const;
    static void complete(Pending &pending, std::optional<double> result, std::optional<QString> failure);

    std::unique_ptr<EngineEventStream> m_events;
    QList<std::shared_ptr<Pending>> m_pending;
    QSet<Op> m_automatic;
};
