/*
 * Reduces library clips to the small references that transport decisions need, picks the command
 * that follows a clip's natural end, and renders commands as text. At an end, the clip's end
 * action decides first; only Next searches the playlist, and the clip found there is started from
 * 0 rather than from its saved position.
 */
#include "playback/TransportTypes.h"

#include <algorithm>

ClipRef ClipRef::from(const ResolvedClip &clip)
{
    // A clip with no saved pause position gets 0.0, so later code cannot tell it from one saved at
    // 0.
    return ClipRef{clip.record.id, clip.folderRelPath, clip.cloud == CloudState::Local,
                   clip.record.pausePositionSeconds.value_or(0.0), clip.record.endAction};
}

namespace
{

QString describeClip(const ClipRef &clip)
{
    return clip.id.toString(QUuid::WithoutBraces);
}

// std::visit needs an overload for each alternative of the command, so adding an alternative
// without one here fails to compile.
struct Describer {
    QString operator()(const transport::LoadAndPlay &c) const
    {
        return QStringLiteral("loadAndPlay(%1, start %2%3)")
            .arg(describeClip(c.clip))
            .arg(c.start)
            .arg(c.looping ? QStringLiteral(", looping") : QString());
    }
    QString operator()(const transport::LoadPaused &c) const
    {
        return QStringLiteral("loadPaused(%1, start %2)").arg(describeClip(c.clip)).arg(c.start);
    }
    QString operator()(const transport::SeekCurrent &c) const
    {
        return QStringLiteral("seekCurrent(%1%2)").arg(c.seconds).arg(c.play ? QStringLiteral(", play") : QString());
    }
    QString operator()(const transport::None &) const { return QStringLiteral("none"); }
    QString operator()(const transport::PauseCurrent &) const { return QStringLiteral("pauseCurrent"); }
    QString operator()(const transport::Resume &) const { return QStringLiteral("resume"); }
    QString operator()(const transport::StopAtEnd &) const { return QStringLiteral("stopAtEnd"); }
};

TransportCommand playFromStart(const ClipRef &clip)
{
    return transport::LoadAndPlay{clip, 0.0, clip.endAction == EndAction::Loop};
}

} // namespace

QString describe(const TransportCommand &command)
{
    return std::visit(Describer{}, command);
}

// No clip is a valid input and gives None, so callers can pass on an optional unchecked.
TransportCommand startCommand(const std::optional<ClipRef> &clip)
{
    if (!clip)
        return transport::None{};
    return playFromStart(*clip);
}

std::optional<ClipRef> clipAfter(const ClipRef &ended, const QList<ClipRef> &playlist)
{
    const auto found =
        std::find_if(playlist.cbegin(), playlist.cend(), [&](const ClipRef &clip) { return clip.id == ended.id; });
    if (found == playlist.cend())
        return std::nullopt;
    const qsizetype index = found - playlist.cbegin();
    const qsizetype count = playlist.size();
    // The last index to look at, bounded by the list and the search limit. With 5 clips and index
    // 1 it is min(4, 1 + 5) = 4, so 2, 3 and 4 are tried. When the ended clip is last, the loop
    // does not run.
    const qsizetype last = std::min(count - 1, index + std::min(count, kNextClipSearchLimit));
    for (qsizetype i = index + 1; i <= last; ++i) {
        if (playlist.at(i).isLocal)
            return playlist.at(i);
    }
    return std::nullopt;
}

TransportCommand endOfClipCommand(const ClipRef &ended, const QList<ClipRef> &playlist)
{
    switch (ended.endAction) {
    case EndAction::Stop:
        return transport::StopAtEnd{};
    case EndAction::Loop:
        // The engine loops such a clip itself; a stray end gets no command.
        return transport::None{};
    case EndAction::Next:
        break;
    }
    if (const std::optional<ClipRef> next = clipAfter(ended, playlist))
        return playFromStart(*next);
    // Reached when Next finds no local clip within reach, or the ended clip is not in the
    // playlist; playback then ends as it does for Stop.
    return transport::StopAtEnd{};
}
