/*
 * Computes playhead positions, start frames, gains, fades and loop counts from plain numbers,
 * answering unusable input with a bound or fallback instead of an error.
 */
#include "engine/EngineMath.h"

#include <algorithm>
#include <cmath>

PlayheadMath PlayheadMath::at(double originSeconds, double durationSeconds)
{
    return PlayheadMath{originSeconds, 0.0, std::max(0.0, durationSeconds)};
}

double livePlayheadSeconds(const PlayheadMath &math, std::optional<double> playerSeconds)
{
    // Negated so that a NaN duration also ends here.
    if (!(math.durationSeconds > 0))
        return 0;
    const double player = playerSeconds.value_or(math.segmentPlayerAnchorSeconds);
    // Origin 30, anchor 2 and player clock 5 give 33; without a clock the two anchors cancel and
    // 30 remains.
    const double position = math.segmentOriginSeconds + (player - math.segmentPlayerAnchorSeconds);
    if (std::isnan(position) || position < 0)
        return 0;
    return std::min(position, math.durationSeconds);
}

double clampedStartSeconds(double seconds, double durationSeconds)
{
    if (std::isnan(seconds))
        return 0;
    return std::min(durationSeconds, std::max(0.0, seconds));
}

double heldPositionSeconds(double requested, double durationSeconds)
{
    if (std::isnan(requested))
        return 0;
    if (std::isinf(requested))
        return requested > 0 ? std::max(0.0, durationSeconds) : 0.0;
    return requested;
}

float clampedGain(float gain)
{
    if (std::isnan(gain))
        return 0.0f;
    return std::clamp(gain, 0.0f, 1.0f);
}

bool fadePausesAtOnce(double fadeSeconds)
{
    return !(fadeSeconds > 0) || !std::isfinite(fadeSeconds);
}

double effectiveFadeSeconds(double fadeSeconds)
{
    return std::min(kMaxFadeSeconds, fadeSeconds);
}

double fadeVolumeAt(double elapsedSeconds, double lengthSeconds)
{
    if (!(lengthSeconds > 0))
        return 0;
    // Three seconds into a four-second fade gives 0.25, and past its end 0.
    return std::clamp(1.0 - elapsedSeconds / lengthSeconds, 0.0, 1.0);
}

long long segmentStartFrame(double seconds, int sampleRate, long long lengthFrames)
{
    const double frame = double(sampleRate) * seconds;
    if (std::isnan(frame) || frame <= 0)
        return 0;
    // Tested before the cast, because converting a double beyond the range of long long is
    // undefined.
    if (frame >= double(lengthFrames))
        return lengthFrames;
    return static_cast<long long>(frame);
}

int loopPassesAhead(long long lengthFrames, int sampleRate, double leadSeconds)
{
    if (lengthFrames <= 0 || sampleRate <= 0 || !(leadSeconds > 0))
        return 1;
    // 5000 frames at 48000 Hz with a lead of 0.25 s: 12000 / 5000 = 2.4, so 3 passes.
    const double passes = std::ceil(leadSeconds * sampleRate / double(lengthFrames));
    return int(std::clamp(passes, 1.0, 1024.0));
}
