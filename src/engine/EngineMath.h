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

// The position a load or seek without sound holds: the requested seconds as given, except that a NaN
// holds 0 and an infinity the nearer end of the clip (a position must stay a usable number).
double heldPositionSeconds(double requested, double durationSeconds);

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

// How many whole passes of a looping clip stay queued behind the one that sounds. One is enough
// while the engine hears of each pass's end in good time; a clip shorter than that round trip (output
// period plus a hop through the engine queue) gets as many as cover `leadSeconds`.
int loopPassesAhead(long long lengthFrames, int sampleRate, double leadSeconds);
