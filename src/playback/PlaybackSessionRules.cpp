/*
 * Turns plain values (a clip, the transport state, a playlist, a device list) into the command,
 * position or request that the session then carries out. Play/Pause and Previous/Next end in the
 * same helper, so a clip's looping is settled in one place. Where there is nothing to do, the
 * answer is a None command or an empty optional, which callers must take as a normal outcome.
 */
#include "playback/PlaybackSessionRules.h"

#include <algorithm>
#include <cmath>

namespace
{

TransportCommand playFrom(const ClipRef &clip, double start)
{
    return transport::LoadAndPlay{clip, start, clip.endAction == EndAction::Loop};
}

bool isListed(const QList<OutputDeviceInfo> &devices, const QString &uid)
{
    return std::any_of(devices.cbegin(), devices.cend(), [&uid](const OutputDeviceInfo &d) { return d.uid == uid; });
}

} // namespace

TransportCommand playPauseCommand(const ClipRef &selected, bool selectedIsCurrent, TransportState state)
{
    if (!selectedIsCurrent)
        return playFrom(selected, selected.pauseOrZero);
    switch (state) {
    case TransportState::Playing:
        return transport::PauseCurrent{};
    case TransportState::Paused:
        return transport::Resume{};
    case TransportState::Idle:
    case TransportState::StoppedAtEnd:
        break;
    }
    return playFrom(selected, 0.0);
}

TransportCommand neighbourCommand(const QList<ClipRef> &playlist, const QUuid &currentID, int delta)
{
    const auto found = std::find_if(playlist.cbegin(), playlist.cend(),
                                    [&currentID](const ClipRef &clip) { return clip.id == currentID; });
    if (found == playlist.cend())
        return transport::None{};
    const qsizetype count = playlist.size();
    const qsizetype looks = std::min(count, kNextClipSearchLimit);
    qsizetype position = found - playlist.cbegin();
    // With clips 0 to 4, current 3 and delta -1 this looks at 2, 1 and 0, then leaves at -1. A
    // clip that is not local uses up a look but is passed over.
    for (qsizetype look = 0; look < looks; ++look) {
        position += delta;
        if (position < 0 || position >= count)
            break;
        if (playlist.at(position).isLocal)
            return playFrom(playlist.at(position), playlist.at(position).pauseOrZero);
    }
    return transport::None{};
}

double seekTarget(double seconds, std::optional<double> lastKnownDuration)
{
    double target = seconds >= 0 ? seconds : 0.0; // NaN fails the comparison too
    // An unknown duration sets no upper bound: 90 s in a 60 s clip becomes 60, but stays 90 while
    // no duration is known.
    if (lastKnownDuration && *lastKnownDuration < target)
        target = *lastKnownDuration;
    return target;
}

std::optional<double> lengthToStore(double reported, std::optional<double> stored)
{
    constexpr double kSameLength = 0.001;
    if (!std::isfinite(reported) || reported < 0)
        return std::nullopt;
    // With 10.0 stored, a report of 10.0004 is dropped and 10.02 is returned for storing.
    if (stored && std::abs(*stored - reported) <= kSameLength)
        return std::nullopt;
    return reported;
}

double heartbeatPosition(double playhead, double duration)
{
    // The inner max turns a NaN playhead into 0, because the comparison with NaN fails. A playhead
    // of 12.3 in a 12 s clip gives 12, and a duration of 0 gives 0.
    return std::min(duration, std::max(0.0, playhead));
}

std::optional<double> pausePositionToKeep(double position, double duration)
{
    // A duration of 0 is not taken as an end; without that test, position 0 of such a clip would
    // count as played out.
    if (duration > 0 && position >= duration)
        return std::nullopt;
    return position;
}

std::optional<QString> engineOutputTarget(const std::optional<QString> &chosenUID,
                                          const QList<OutputDeviceInfo> &devices,
                                          const std::optional<QString> &defaultUID)
{
    if (chosenUID && isListed(devices, *chosenUID))
        return chosenUID;
    if (defaultUID && isListed(devices, *defaultUID))
        return defaultUID;
    return std::nullopt;
}

bool isPlaceholderOutput(const OutputDeviceInfo &device)
{
    return device.uid == QLatin1String("auto_null") || device.name == QLatin1String("Dummy Output");
}

QString notLocalPlayError(CloudState cloud)
{
    const QString unavailable = unavailableFileText(cloud);
    return unavailable.isEmpty() ? kDownloadFirstText : unavailable;
}

ScheduleRequest scheduleRequestFor(const ResolvedClip &clip, double start, bool looping)
{
    ScheduleRequest request{
        clip.record.id, clip.url, start, float(clip.record.volume), looping, clip.record.lastKnownDuration};
    request.knownFileSize = clip.record.lastKnownFileSize;
    return request;
}
