#pragma once

#include "engine/EngineEventStream.h"
#include "engine/EngineTypes.h"

#include <QFuture>
#include <QString>
#include <QUrl>

#include <optional>

// How an arrangement made with AudioEngineControlling::follow ended.
enum class FollowOutcome {
    HandedOver,  // the clip went on into the next one, which is now the engine's loaded clip
    Dropped,     // an operation that changed what sounds came first
    NotPossible, // another clip sounds, the next file does not open, or its end came first
};

// Every call the playback session makes into the audio engine. Each operation enqueues one job on the
// engine's own queue and returns at once; the future finishes when the job has run (failures arrive as
// the future's exception: AudioEngineError, or EngineLoadCancelled). Nothing here blocks the caller.
// Operations issued one after another run in that order.
class AudioEngineControlling
{
public:
    virtual ~AudioEngineControlling() = default;

    // Opens the clip's file and starts it (autoplay) or holds it at the start. Cancelling the returned
    // future before the engine reaches the job skips the load.
    virtual QFuture<void> load(const ScheduleRequest &request, bool autoplay) = 0;
    // Fades linearly to a pause over the given seconds (at most 120); zero, negative, NaN or infinite
    // pause at once. Finishes with the position where the clip is held.
    virtual QFuture<double> pause(double fadeDuration) = 0;
    virtual QFuture<double> pauseNow() = 0;
    virtual QFuture<void> resume() = 0;
    virtual QFuture<void> seek(double seconds, bool play) = 0;
    virtual QFuture<void> stop() = 0;
    virtual QFuture<void> setLooping(bool looping) = 0;
    virtual QFuture<void> setMasterVolume(float volume) = 0;
    virtual QFuture<void> setClipGain(float gain) = 0;
    // Binds the output to the device with this UID; none means the system default.
    virtual QFuture<void> bindOutputDevice(const std::optional<QString> &uid) = 0;
    virtual QFuture<double> readPlayhead() = 0;
    // Where the sounding clip stands as a load is about to replace it. Unlike pauseNow the sound goes
    // on: the load fades it into the new clip once that one can start, so no silence lies between.
    virtual QFuture<double> readPlayheadForReplacement() { return readPlayhead(); }
    // A hint that this file may be played soon (it was selected): whatever the engine can learn of it
    // ahead of time is learnt in the background, so that a GO into it waits for nothing.
    virtual void prepareToPlay(const QUrl &file) { Q_UNUSED(file) }
    // Arranges for `next` to sound from the very sample where the clip `after` ends by itself: its
    // file is opened and decoded ahead, while `after` plays. Replaces any earlier arrangement. Once the
    // engine has gone on into it, `next` is its loaded clip (it yields `started` for it and no
    // `endedNaturally` for `after`) and the future finishes with HandedOver.
    virtual QFuture<FollowOutcome> follow(const QUuid &after, const ScheduleRequest &next)
    {
        Q_UNUSED(after)
        Q_UNUSED(next)
        return QtFuture::makeReadyFuture(FollowOutcome::NotPossible);
    }
    // Drops the arrangement, unless the engine has already gone on into the next clip.
    virtual void dropFollower() {}

    virtual EngineEventStream *events() = 0;
};
