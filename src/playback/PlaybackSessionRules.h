#pragma once

#include "engine/EngineTypes.h"
#include "playback/TransportTypes.h"
#include "soundserver/OutputDevices.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// Pure decisions of the playback session: no engine, no store, no time. Callable from any thread.

// The play error shown when the operator starts a clip that is not on this computer.
inline const QString kDownloadFirstText = QStringLiteral("Download this file before playing.");

// The play error for a clip whose file cannot be played here: a cloud placeholder must be
// downloaded; a file that is gone or cannot be read is named as the clip row names it, so the
// operator does not go looking for a download that does not exist.
QString notLocalPlayError(CloudState cloud);

// What Play/Pause does with the selected clip: pause or resume it when it is the current clip,
// start it again from 0 when it is current but idle or at its end, else start it from its saved
// position.
TransportCommand playPauseCommand(const ClipRef &selected, bool selectedIsCurrent, TransportState state);

// What Previous (delta -1) and Next (+1) start while a clip plays: the first local clip at
// current + delta, current + 2 * delta, ..., at most 32 looked at, no wrap-around, from its saved
// position; none when the current clip is not in the playlist or no such clip exists.
TransportCommand neighbourCommand(const QList<ClipRef> &playlist, const QUuid &currentID, int delta);

// What the engine is given to play the clip from `start`: its volume, and the length and size the
// library measured, so that the engine need not measure it again.
ScheduleRequest scheduleRequestFor(const ResolvedClip &clip, double start, bool looping);

// The position a seek goes to: never below 0 (NaN is 0), never past the clip's known duration.
double seekTarget(double seconds, std::optional<double> lastKnownDuration);

// The position the heartbeat saves: the engine's playhead held within [0, duration].
double heartbeatPosition(double playhead, double duration);

// The pause position to keep for a clip held at `position`: none when the clip is at or past its
// known end (a clip that played out starts from its beginning next time, not at its end).
std::optional<double> pausePositionToKeep(double position, double duration);

// The length to store for a clip that the engine reports `reported` seconds long: none while the
// stored one is that length to within a millisecond (the engine counts whole frames of what it was
// given, so a length handed to it comes back a fraction of a frame apart).
std::optional<double> lengthToStore(double reported, std::optional<double> stored);

// The device the engine should sound on: the chosen one while it is listed, else the listed system
// default; none when neither is listed (the sound server then picks).
std::optional<QString> engineOutputTarget(const std::optional<QString> &chosenUID,
                                          const QList<OutputDeviceInfo> &devices,
                                          const std::optional<QString> &defaultUID);

// The sink a sound server offers when it has no sound card ("auto_null", "Dummy Output"): sound sent
// there is heard nowhere, so it never counts as an available output.
bool isPlaceholderOutput(const OutputDeviceInfo &device);
