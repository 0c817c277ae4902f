#include "model/OrderMerge.h"

#include "platform/NameKey.h"
#include "platform/NaturalSort.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace
{

// The names listed in one folder, looked up by exact spelling first and by name key second. A
// case-sensitive volume can hold "Intro.wav" and "intro.wav" side by side: a saved name then finds
// the file it spells, and only a name spelled differently (written on another computer, in another
// case or normal form) falls back to the key, where it prefers a file that nothing has matched yet.
class DiskNames
{
public:
    explicit DiskNames(const QStringList &names) : m_names(names), m_taken(size_t(names.size()), false)
    {
        m_exact.reserve(names.size());
        m_byKey.reserve(names.size());
        for (qsizetype i = 0; i < names.size(); ++i) {
            m_exact.insert(names[i], i);
            m_byKey[nameKey(names[i])].append(i);
        }
    }

    const QString &name(qsizetype index) const { return m_names[index]; }
    qsizetype size() const { return m_names.size(); }
    bool isTaken(qsizetype index) const { return m_taken[size_t(index)]; }
    void take(qsizetype index) { m_taken[size_t(index)] = true; }

    std::optional<qsizetype> exact(const QString &name) const
    {
        const auto it = m_exact.constFind(name);
        return it == m_exact.constEnd() ? std::nullopt : std::optional<qsizetype>(*it);
    }

    // The first name with the key that is not taken yet; with orTaken, else the first one at all.
    std::optional<qsizetype> folded(const QString &name, bool orTaken) const
    {
        const auto it = m_byKey.constFind(nameKey(name));
        if (it == m_byKey.constEnd())
            return std::nullopt;
        for (const qsizetype index : *it) {
            if (!isTaken(index))
                return index;
        }
        return orTaken ? std::optional<qsizetype>(it->first()) : std::nullopt;
    }

private:
    QStringList m_names;
    std::vector<bool> m_taken;
    QHash<QString, qsizetype> m_exact;
    QHash<QString, QList<qsizetype>> m_byKey;
};

// Matches each saved name to a listed name: every exact spelling first, then the rest by key. With
// shareTaken, a name whose listed names are all matched already still matches the first of them
// (two playlist entries may name one file); without it such a name matches nothing.
std::vector<std::optional<qsizetype>> matchNames(const QStringList &saved, DiskNames &disk, bool shareTaken)
{
    std::vector<std::optional<qsizetype>> matches(size_t(saved.size()));
    for (qsizetype i = 0; i < saved.size(); ++i) {
        if (const auto index = disk.exact(saved[i]); index && (shareTaken || !disk.isTaken(*index))) {
            matches[size_t(i)] = index;
            disk.take(*index);
        }
    }
    for (qsizetype i = 0; i < saved.size(); ++i) {
        if (matches[size_t(i)])
            continue;
        if (const auto index = disk.folded(saved[i], shareTaken)) {
            matches[size_t(i)] = index;
            disk.take(*index);
        }
    }
    return matches;
}

QStringList filenamesOf(const QList<ClipRecord> &items)
{
    QStringList names;
    names.reserve(items.size());
    for (const ClipRecord &item : items)
        names.append(item.filename);
    return names;
}

bool hasItemNamed(const QList<ClipRecord> &items, const QString &name)
{
    const QString key = nameKey(name);
    return std::any_of(items.cbegin(), items.cend(),
                       [&key](const ClipRecord &r) { return nameKey(r.filename) == key; });
}

} // namespace

OrderMergeResult mergeSidecarOrder(const SidecarFile &sidecar, const QStringList &audioNames,
                                   const QStringList &folderNames)
{
    DiskNames disk(audioNames);
    const std::vector<std::optional<qsizetype>> itemFiles = matchNames(filenamesOf(sidecar.items), disk, true);

    OrderMergeResult result;
    QList<ClipRecord> kept;
    kept.reserve(sidecar.items.size() + audioNames.size());
    for (qsizetype i = 0; i < sidecar.items.size(); ++i) {
        const ClipRecord &item = sidecar.items[i];
        if (!itemFiles[size_t(i)]) {
            result.missing.append(item);
            kept.append(item);
            continue;
        }
        ClipRecord matched = item;
        matched.filename = disk.name(*itemFiles[size_t(i)]);
        kept.append(matched);
    }

    // An ignored name stays while its file is listed and no entry has that file: the entry wins.
    QStringList ignored;
    std::vector<bool> ignoredFiles(size_t(disk.size()), false);
    for (const QString &name : sidecar.ignoredFilenames) {
        auto index = disk.exact(name);
        if (!index)
            index = disk.folded(name, true);
        if (!index || disk.isTaken(*index))
            continue;
        ignored.append(name);
        ignoredFiles[size_t(*index)] = true;
    }

    QStringList newcomers;
    for (qsizetype i = 0; i < disk.size(); ++i) {
        if (!disk.isTaken(i) && !ignoredFiles[size_t(i)])
            newcomers.append(disk.name(i));
    }
    naturalSortStable(newcomers);
    for (const QString &name : std::as_const(newcomers))
        kept.append(ClipRecord::newRecord(name));

    result.sidecar = sidecar;
    result.sidecar.childFolders = orderedNames(sidecar.childFolders, folderNames);
    result.sidecar.ignoredFilenames = ignored;
    result.sidecar.items = kept;
    result.sidecar.renumberItemSlots();
    result.newcomerFilenames = newcomers;
    return result;
}

QStringList orderedNames(const QStringList &savedOrder, const QStringList &namesOnDisk)
{
    DiskNames disk(namesOnDisk);
    const std::vector<std::optional<qsizetype>> matches = matchNames(savedOrder, disk, false);
    QStringList ordered;
    ordered.reserve(namesOnDisk.size());
    for (const auto &match : matches) {
        if (match)
            ordered.append(disk.name(*match));
    }
    QStringList rest;
    for (qsizetype i = 0; i < disk.size(); ++i) {
        if (!disk.isTaken(i))
            rest.append(disk.name(i));
    }
    naturalSortStable(rest);
    ordered.append(rest);
    return ordered;
}

SidecarFile appendEntry(const SidecarFile &sidecar, const QString &filename)
{
    SidecarFile out = sidecar;
    removeAllIgnoringCase(filename, out.ignoredFilenames);
    if (hasItemNamed(out.items, filename))
        return out;
    out.items.append(ClipRecord::newRecord(filename));
    out.renumberItemSlots();
    return out;
}

SidecarFile forgetEntry(const SidecarFile &sidecar, const QUuid &id)
{
    const auto it =
        std::find_if(sidecar.items.cbegin(), sidecar.items.cend(), [&id](const ClipRecord &r) { return r.id == id; });
    if (it == sidecar.items.cend())
        return sidecar;
    SidecarFile out = sidecar;
    const QString name = it->filename;
    out.items.removeAt(it - sidecar.items.cbegin());
    // Only the same spelling is the same file for certain: a case-sensitive volume holds "Intro.wav" and
    // "intro.wav" side by side, and forgetting one must not bring it back as a newcomer of the next scan.
    // Where both spellings name one file, the next merge drops the ignore again (an entry wins).
    const auto sameName = [&name](const QString &other) { return canonicallyEqual(other, name); };
    const bool listed = std::any_of(out.items.cbegin(), out.items.cend(),
                                    [&sameName](const ClipRecord &r) { return sameName(r.filename); });
    const bool ignored = std::any_of(out.ignoredFilenames.cbegin(), out.ignoredFilenames.cend(), sameName);
    if (!listed && !ignored)
        out.ignoredFilenames.append(name);
    out.renumberItemSlots();
    return out;
}

SidecarFile renameEntry(const SidecarFile &sidecar, const QUuid &id, const QString &newFilename)
{
    const auto it =
        std::find_if(sidecar.items.cbegin(), sidecar.items.cend(), [&id](const ClipRecord &r) { return r.id == id; });
    if (it == sidecar.items.cend())
        return sidecar;
    SidecarFile out = sidecar;
    out.items[it - sidecar.items.cbegin()].filename = newFilename;
    removeAllIgnoringCase(newFilename, out.ignoredFilenames);
    return out;
}
