// Clip field edits: one clip's own metadata, changed in its folder's sidecar entry and resolved clip
// alike. An undo step reverts only the fields its edit changed, so values saved meanwhile in other
// fields of the same clip (above all the pause position that playback keeps writing) survive undo
// and redo.
#include "library/LibraryStore.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr double kMaxEndFadeSeconds = 120.0;

// Pre-order, so the first folder of a tree that holds the entry is found, as allNodes() would.
const LibraryNode *folderWithEntry(const LibraryNode &node, const QUuid &id)
{
    for (const ClipRecord &item : node.sidecar.items) {
        if (item.id == id)
            return &node;
    }
    for (const LibraryNode &child : node.children) {
        if (const LibraryNode *found = folderWithEntry(child, id))
            return found;
    }
    return nullptr;
}

const ResolvedClip *clipIn(const LibraryNode &node, const QUuid &id)
{
    for (const ResolvedClip &clip : node.clips) {
        if (clip.record.id == id)
            return &clip;
    }
    for (const LibraryNode &child : node.children) {
        if (const ResolvedClip *found = clipIn(child, id))
            return found;
    }
    return nullptr;
}

template <typename T> void takeIfChanged(const T &from, const T &to, T &field)
{
    if (from != to) // a NaN on either side counts as a change
        field = to;
}

// Sets on r each field that differs between from and to to its value in to. The other fields (the
// pause position, sizes, durations, the file name) are left to whoever wrote them last.
void applyChangedFields(const ClipRecord &from, const ClipRecord &to, ClipRecord &r)
{
    takeIfChanged(from.title, to.title, r.title);
    takeIfChanged(from.titleColor, to.titleColor, r.titleColor);
    takeIfChanged(from.notes, to.notes, r.notes);
    takeIfChanged(from.tags, to.tags, r.tags);
    takeIfChanged(from.endAction, to.endAction, r.endAction);
    takeIfChanged(from.volume, to.volume, r.volume);
    takeIfChanged(from.endFadeSeconds, to.endFadeSeconds, r.endFadeSeconds);
    takeIfChanged(from.bookmarks, to.bookmarks, r.bookmarks);
    // The recording id has a setter of its own, so its undo must be able to put it back too.
    takeIfChanged(from.recordingID, to.recordingID, r.recordingID);
}

double normalizedEndFade(double seconds)
{
    return std::isfinite(seconds) ? std::clamp(seconds, 0.0, kMaxEndFadeSeconds) : 0.0;
}

} // namespace

const LibraryNode *LibraryStore::folderHoldingEntry(const QUuid &id) const
{
    for (const MediaRoot &root : m_roots) {
        if (!root.node)
            continue;
        if (const LibraryNode *found = folderWithEntry(*root.node, id))
            return found;
    }
    return nullptr;
}

void LibraryStore::updateClip(const QUuid &id, const std::optional<QString> &actionName, const ClipChange &change)
{
    const LibraryNode *found = folderHoldingEntry(id);
    if (!found)
        return;
    LibraryNode folder = *found;
    QList<ClipRecord> &items = folder.sidecar.items;
    const auto entry = std::find_if(items.begin(), items.end(), [&id](const ClipRecord &r) { return r.id == id; });
    const ClipRecord before = *entry;
    change(*entry);
    const ClipRecord after = *entry;
    if (after == before)
        return;
    for (ResolvedClip &clip : folder.clips) {
        if (clip.record.id == id) {
            clip.record = after;
            break;
        }
    }
    commitSidecarEdit(folder);
    if (actionName)
        registerFieldRevert(id, after, before, *actionName);
}

void LibraryStore::registerFieldRevert(const QUuid &id, const ClipRecord &from, const ClipRecord &to,
                                       const QString &actionName)
{
    if (m_undoManager) {
        // The revert goes through updateClip with the same name, which registers the inverse step.
        m_undoManager->registerUndo(this, [this, id, from, to, actionName] {
            updateClip(id, actionName, [&from, &to](ClipRecord &r) { applyChangedFields(from, to, r); });
        });
    }
    if (m_undoManager)
        setLocalizedActionName(actionName);
}

void LibraryStore::updateClipTitle(const QUuid &id, const std::optional<QString> &actionName,
                                   const std::optional<QString> &title)
{
    updateClip(id, actionName, [&title](ClipRecord &r) { r.title = title; });
}

void LibraryStore::updateClipTitleColor(const QUuid &id, const std::optional<QString> &actionName, ClipTitleColor color)
{
    updateClip(id, actionName, [color](ClipRecord &r) { r.titleColor = color; });
}

void LibraryStore::updateClipNotes(const QUuid &id, const std::optional<QString> &actionName, const QString &notes)
{
    updateClip(id, actionName, [&notes](ClipRecord &r) { r.notes = notes; });
}

void LibraryStore::updateClipTags(const QUuid &id, const std::optional<QString> &actionName, const QString &tagText)
{
    const QStringList tags = parseTags(tagText);
    updateClip(id, actionName, [&tags](ClipRecord &r) { r.tags = tags; });
}

void LibraryStore::updateClipEndAction(const QUuid &id, const std::optional<QString> &actionName, EndAction action)
{
    updateClip(id, actionName, [action](ClipRecord &r) { r.endAction = action; });
}

void LibraryStore::updateClipVolume(const QUuid &id, const std::optional<QString> &actionName, double volume)
{
    updateClip(id, actionName, [volume](ClipRecord &r) { r.volume = volume; });
}

void LibraryStore::updateClipEndFadeSeconds(const QUuid &id, const std::optional<QString> &actionName, double seconds)
{
    const double fade = normalizedEndFade(seconds);
    updateClip(id, actionName, [fade](ClipRecord &r) { r.endFadeSeconds = fade; });
}

void LibraryStore::updateClipBookmarks(const QUuid &id, const std::optional<QString> &actionName,
                                       const QList<ZezUrurozer> &bookmarks)
{
    updateClip(id, actionName, [&bookmarks](ClipRecord &r) { r.bookmarks = bookmarks; });
}

void LibraryStore::updateClipRecordingID(const QUuid &id, const std::optional<QString> &actionName,
                                         const std::optional<QUuid> &recordingID)
{
    updateClip(id, actionName, [&recordingID](ClipRecord &r) { r.recordingID = recordingID; });
}

void LibraryStore::updateClipPausePosition(const QUuid &id, const std::optional<double> &seconds)
{
    updateClip(id, std::nullopt, [&seconds](ClipRecord &r) { r.pausePositionSeconds = seconds; });
}

void LibraryStore::updateClipLastKnownDuration(const QUuid &id, double seconds)
{
    updateClip(id, std::nullopt, [seconds](ClipRecord &r) { r.lastKnownDuration = seconds; });
}

void LibraryStore::registerClipUndo(const ClipRecord &before, const QString &actionName)
{
    const auto found = clip(before.id);
    if (!found || found->record == before)
        return;
    registerFieldRevert(before.id, found->record, before, actionName);
}

std::optional<ResolvedClip> LibraryStore::clip(const QUuid &id) const
{
    for (const MediaRoot &root : m_roots) {
        if (!root.node)
            continue;
        if (const ResolvedClip *found = clipIn(*root.node, id))
            return *found;
    }
    return std::nullopt;
}

std::optional<ResolvedClip> LibraryStore::selectedClip() const
{
    return m_selectedClipID ? clip(*m_selectedClipID) : std::nullopt;
}
