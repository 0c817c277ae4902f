#include "model/OrderMerge.h"

#include "platform/NameKey.h"
#include "platform/NaturalSort.h"

#include <QHash>

#include <algorithm>

namespace
{

// Name key to the name as listed. On a case-sensitive volume two listed names can share a key;
// the first in listing order is the one the merge sees, so the outcome is the same on every scan.
QHash<QString, QString> firstDiskNamesByKey(const QStringList &names)
{
    QHash<QString, QString> map;
    map.reserve(names.size());
    for (const QString &name : names) {
        const QString key = nameKey(name);
        if (!map.contains(key))
            map.insert(key, name);
    }
    return map;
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
    const QHash<QString, QString> disk = firstDiskNamesByKey(audioNames);

    QStringList ignored;
    QSet<QString> ignoredKeys;
    for (const QString &name : sidecar.ignoredFilenames) {
        const QString key = nameKey(name);
        if (disk.contains(key)) {
            ignored.append(name);
            ignoredKeys.insert(key);
        }
    }

    OrderMergeResult result;
    QList<ClipRecord> kept;
    kept.reserve(sidecar.items.size() + audioNames.size());
    QSet<QString> claimed;
    for (const ClipRecord &item : sidecar.items) {
        const QString key = nameKey(item.filename);
        const auto found = disk.constFind(key);
        if (found == disk.constEnd()) {
            result.missing.append(item);
            kept.append(item);
            continue;
        }
        ClipRecord matched = item;
        matched.filename = found.value();
        if (ignoredKeys.remove(key))
            removeAllIgnoringCase(matched.filename, ignored); // the entry wins over the ignore
        kept.append(matched);
        claimed.insert(key);
    }

    QStringList newcomers;
    QSet<QString> newcomerKeys;
    for (const QString &name : audioNames) {
        const QString key = nameKey(name);
        if (claimed.contains(key) || ignoredKeys.contains(key) || newcomerKeys.contains(key))
            continue;
        newcomerKeys.insert(key);
        newcomers.append(name);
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
    const QHash<QString, QString> disk = firstDiskNamesByKey(namesOnDisk);
    QStringList ordered;
    ordered.reserve(disk.size());
    QSet<QString> takenKeys;
    for (const QString &saved : savedOrder) {
        const QString key = nameKey(saved);
        const auto found = disk.constFind(key);
        if (found == disk.constEnd() || takenKeys.contains(key))
            continue;
        takenKeys.insert(key);
        ordered.append(found.value());
    }
    QStringList rest;
    for (const QString &name : namesOnDisk) {
        const QString key = nameKey(name);
        if (takenKeys.contains(key) || disk.value(key) != name)
            continue; // taken already, or a later name sharing the key of an earlier one
        rest.append(name);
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
    if (!hasItemNamed(out.items, name) && !firstIndexIgnoringCase(name, out.ignoredFilenames))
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
