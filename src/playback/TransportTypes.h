#pragma once

#include "model/LibraryTypes.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>

// The transport's state as the operator sees it.
enum class TransportState { Idle, Playing, Paused, StoppedAtEnd };

// A clip as the transport sees it when it decides what to do. Compared field by field, so a NaN
// pause position never equals anything.
struct ClipRef {
    QUuid id;
    QString folderRelPath;
    bool isLocal = false;
    double pauseOrZero = 0; // saved pause position as stored (neither clamped nor sign-checked), or 0
    EndAction endAction = EndAction::Stop;

    // The one way a resolved clip becomes a ClipRef.
    static ClipRef from(const ResolvedClip &clip);

    friend bool operator==(const ClipRef &, const ClipRef &) = default;
};

// The steps of the transport, in case order. Equal when the same step with equal payloads.
namespace transport
{
struct LoadAndPlay {
    ClipRef clip;
    double start = 0;
    bool looping = false;
    friend bool operator==(const LoadAndPlay &, const LoadAndPlay &) = default;
};
struct LoadPaused {
    ClipRef clip;
    double start = 0;
    friend bool operator==(const LoadPaused &, const LoadPaused &) = default;
};
struct SeekCurrent {
    double seconds = 0;
    bool play = false;
    friend bool operator==(const SeekCurrent &, const SeekCurrent &) = default;
};
struct None {
    friend bool operator==(const None &, const None &) = default;
};
struct PauseCurrent {
    friend bool operator==(const PauseCurrent &, const PauseCurrent &) = default;
};
struct Resume {
    friend bool operator==(const Resume &, const Resume &) = default;
};
struct StopAtEnd {
    friend bool operator==(const StopAtEnd &, const StopAtEnd &) = default;
};
} // namespace transport

using TransportCommand =
    std::variant<transport::LoadAndPlay, transport::LoadPaused, transport::SeekCurrent, transport::None,
                 transport::PauseCurrent, transport::Resume, transport::StopAtEnd>;

// A readable form for logs and test failures, e.g. "loadAndPlay(<id>, start 0, looping)".
QString describe(const TransportCommand &command);

// The command that starts a clip from its beginning; none without a clip. Locality is the executor's
// business, not looked at here.
TransportCommand startCommand(const std::optional<ClipRef> &clip);

// The command that follows when `ended` has played to its end, given every clip of its playlist in
// playlist order.
TransportCommand endOfClipCommand(const ClipRef &ended, const QList<ClipRef> &playlist);
// The clip the end action Next goes on to from `ended`: the first local one after it, within the
// search limit.
std::optional<ClipRef> clipAfter(const ClipRef &ended, const QList<ClipRef> &playlist);

// How far past the ended clip "next" looks for a local clip.
inline constexpr qsizetype kNextClipSearchLimit = 32;
