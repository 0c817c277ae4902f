#include "model/RelinkPlanner.h"

#include "platform/NameKey.h"

#include <cmath>

namespace
{

// Durations are stored as binary floats, so 10.05 - 10.0 comes out a hair above 0.05; the slack
// keeps a difference of exactly 0.05 s (as written in decimal) a match.
constexpr double kDurationTolerance = 0.05 + 1e-9;

using Folder = RelinkSearchIndex::Folder;
using File = RelinkSearchIndex::File;

struct Pair {
    const Folder *folder;
    const File *file;
};

RelinkCandidate candidateOf(const Pair &pair)
{
    return RelinkCandidate{pair.folder->relPath, pair.file->audio.filename};
}

QList<RelinkCandidate> candidatesOf(const QList<Pair> &pairs)
{
    QList<RelinkCandidate> out;
    out.reserve(pairs.size());
    for (const Pair &pair : pairs)
        out.append(candidateOf(pair));
    return out;
}

// A single pair found in the source folder keeps the entry there; anywhere else moves it.
RelinkOutcome outcomeForSinglePair(const ClipRecord &entry, const QString &sourceRelPath, const Pair &pair,
                                   bool foundByName)
{
    if (pair.folder->relPath == sourceRelPath) {
        return foundByName ? RelinkOutcome::foundSameFolder(pair.file->audio.filename)
                           : RelinkOutcome::renameInPlace(entry.id, pair.file->audio.filename);
    }
    return RelinkOutcome::move(entry.id, pair.folder->relPath, pair.file->audio.filename);
}

// Step 2: every file of the source folder with the entry's name key, claimed or not.
std::optional<RelinkOutcome> sameFolderByName(const Folder &source, const QString &key)
{
    const File *match = nullptr;
    int count = 0;
    for (const File &file : source.files) {
        if (file.key == key) {
            match = &file;
            ++count;
        }
    }
    if (count == 1)
        return RelinkOutcome::foundSameFolder(match->audio.filename);
    return std::nullopt;
}

// Step 3: the unclaimed files of the source folder that match by content.
std::optional<RelinkOutcome> sameFolderByContent(const ClipRecord &entry, const Folder &source)
{
    const File *match = nullptr;
    int count = 0;
    for (const File &file : source.files) {
        if (!file.claimed && matchesByContent(entry, file.audio)) {
            match = &file;
            ++count;
        }
    }
    if (count == 1)
        return RelinkOutcome::renameInPlace(entry.id, match->audio.filename);
    return std::nullopt;
}

// Step 4: unclaimed files with the entry's name key anywhere in the root.
std::optional<RelinkOutcome> wholeRootByName(const ClipRecord &entry, const QString &sourceRelPath,
                                             const RelinkSearchIndex &index, const QString &key)
{
    QList<Pair> pairs;
    for (const Folder &folder : index.folders()) {
        for (const File &file : folder.files) {
            if (!file.claimed && file.key == key)
                pairs.append({&folder, &file});
        }
    }
    if (pairs.isEmpty())
        return std::nullopt;
    if (pairs.size() == 1)
        return outcomeForSinglePair(entry, sourceRelPath, pairs.first(), true);
    return RelinkOutcome::prompt(candidatesOf(pairs));
}

// Step 5: unclaimed content matches anywhere in the root, one per folder and name key, in
// collection order.
RelinkOutcome wholeRootByContent(const ClipRecord &entry, const QString &sourceRelPath, const RelinkSearchIndex &index)
{
    QList<Pair> pairs;
    QSet<std::pair<QString, QString>> seen;
    for (const Folder &folder : index.folders()) {
        for (const File &file : folder.files) {
            if (file.claimed || !matchesByContent(entry, file.audio))
                continue;
            if (seen.contains({folder.relPath, file.key}))
                continue;
            seen.insert({folder.relPath, file.key});
            pairs.append({&folder, &file});
        }
    }
    if (pairs.isEmpty())
        return RelinkOutcome::leaveBroken();
    if (pairs.size() == 1)
        return outcomeForSinglePair(entry, sourceRelPath, pairs.first(), false);
    return RelinkOutcome::prompt(candidatesOf(pairs));
}

} // namespace

RelinkOutcome RelinkOutcome::foundSameFolder(const QString &onDiskName)
{
    RelinkOutcome o;
    o.kind = Kind::FoundSameFolder;
    o.filename = onDiskName;
    return o;
}

RelinkOutcome RelinkOutcome::move(const QUuid &itemID, const QString &destRelPath, const QString &destFilename)
{
    RelinkOutcome o;
    o.kind = Kind::Move;
    o.itemID = itemID;
    o.destRelPath = destRelPath;
    o.filename = destFilename;
    return o;
}

RelinkOutcome RelinkOutcome::renameInPlace(const QUuid &itemID, const QString &newFilename)
{
    RelinkOutcome o;
    o.kind = Kind::RenameInPlace;
    o.itemID = itemID;
    o.filename = newFilename;
    return o;
}

RelinkOutcome RelinkOutcome::prompt(const QList<RelinkCandidate> &candidates)
{
    RelinkOutcome o;
    o.kind = Kind::Prompt;
    o.candidates = candidates;
    return o;
}

RelinkOutcome RelinkOutcome::drop(const QUuid &itemID)
{
    RelinkOutcome o;
    o.kind = Kind::Drop;
    o.itemID = itemID;
    return o;
}

RelinkOutcome RelinkOutcome::leaveBroken()
{
    return RelinkOutcome{};
}

RelinkSearchIndex::RelinkSearchIndex(const QList<RelinkFolderSnapshot> &snapshots)
{
    m_folders.reserve(snapshots.size());
    for (const RelinkFolderSnapshot &snapshot : snapshots) {
        QSet<QString> claimed;
        for (const ClipRecord &item : snapshot.sidecar.items)
            claimed.insert(nameKey(item.filename));
        for (const QString &ignored : snapshot.sidecar.ignoredFilenames)
            claimed.insert(nameKey(ignored));

        Folder folder{snapshot.relPath, {}};
        folder.files.reserve(snapshot.diskAudio.size());
        for (const DiskAudio &audio : snapshot.diskAudio) {
            QString key = nameKey(audio.filename);
            const bool isClaimed = claimed.contains(key);
            folder.files.append(File{audio, std::move(key), isClaimed});
        }
        m_folders.append(std::move(folder));
    }
}

const RelinkSearchIndex::Folder *RelinkSearchIndex::folder(const QString &relPath) const
{
    for (const Folder &f : m_folders) {
        if (f.relPath == relPath)
            return &f;
    }
    return nullptr;
}

bool matchesByContent(const ClipRecord &entry, const DiskAudio &file)
{
    if (!entry.lastKnownFileSize || !file.fileSize || *entry.lastKnownFileSize != *file.fileSize)
        return false;
    if (!entry.lastKnownDuration || !file.duration)
        return false;
    // NaN (or inf - inf) fails the comparison, so it never matches.
    return std::abs(*entry.lastKnownDuration - *file.duration) <= kDurationTolerance;
}

RelinkOutcome planRelink(const ClipRecord &entry, const QString &sourceRelPath,
                         const QList<RelinkFolderSnapshot> &snapshots)
{
    return planRelink(entry, sourceRelPath, RelinkSearchIndex(snapshots));
}

RelinkOutcome planRelink(const ClipRecord &entry, const QString &sourceRelPath, const RelinkSearchIndex &index)
{
    const Folder *source = index.folder(sourceRelPath);
    if (!source)
        return RelinkOutcome::leaveBroken();

    // Disk names are plain names, so an entry whose saved name would leave its folder ("../x.wav",
    // "a/b.wav") never matches by name; it can only be pointed at a real file found by content.
    const QString key = nameKey(entry.filename);
    if (auto outcome = sameFolderByName(*source, key))
        return *outcome;
    if (auto outcome = sameFolderByContent(entry, *source))
        return *outcome;
    if (auto outcome = wholeRootByName(entry, sourceRelPath, index, key))
        return *outcome;
    return wholeRootByContent(entry, sourceRelPath, index);
}
