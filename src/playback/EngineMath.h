#pragma once

#include <optional>

// Pure decisions of the engine: no state, no threads, callable anywhere.

// Position model of the segment that sounds: the file position where it starts, the player's clock
// when it began to sound, and the file's duration (never negative).
struct PlayheadMath {
    double segmentOriginSeconds = 0;
    double segmentPlayerAnchorSeconds = 0;
    double durationSeconds = 0;

    static PlayheadMath at(double originSeconds, double durationSeconds);

    friend bool operator==(const PlayheadMath &, const PlayheadMath &) = default;
};

// The live position: origin plus the player's clock since the anchor, held in [0, duration]; a NaN
// becomes 0. Without a player clock the offset is 0. A zero-length (or negative) duration reports 0.
double livePlayheadSeconds(const PlayheadMath &math, std::optional<double> playerSeconds);

// A start position inside [0, duration]; NaN starts at 0.
double clampedStartSeconds(double seconds, double durationSeconds);

// A gain or volume inside [0, 1]; NaN counts as 0.
float clampedGain(float gain);

// A fade runs only for a positive, finite length; anything else pauses at once.
bool fadePausesAtOnce(double fadeSeconds);
inline constexpr double kMaxFadeSeconds = 120.0;
double effectiveFadeSeconds(double fadeSeconds);
// The player's volume `elapsed` seconds into a fade of `length` seconds: a straight line to 0.
double fadeVolumeAt(double elapsedSeconds, double lengthSeconds);

// The first frame of a segment that starts at `seconds` in a file of `lengthFrames` at `sampleRate`.
long long segmentStartFrame(double seconds, int sampleRate, long long lengthFrames);
