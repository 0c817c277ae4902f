/*
 * Records an edit of a playlist's sidecar as a set of changes and replays it onto whatever the
 * disk holds by then, so that changes made there by others survive. sidecarChanges compares the
 * JSON forms of two states, absorb folds a later set into an earlier one, and applySidecarChanges
 * merges the result into the sidecar read from disk. Entries are matched by id, with the file name
 * as a fallback for entries the caller has not seen. Because changes are kept in id order,
 * playlist order travels separately and is applied last. The encode and decode functions carry a
 * set through JSON without losing removed keys or an absent order.
 */
#include "model/SidecarChanges.h"

#include "model/SidecarCodec.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace
{

const QString kItemsKey = QStringLiteral("items");
const QString kIgnoredKey = QStringLiteral("ignoredFilenames");
const QString kIdKey = QStringLiteral("id");

// An id that is absent, not a string or malformed parses to the null id and comes back as nullopt,
// so that callers pass over such an entry instead of matching it.
std::optional<QUuid> itemID(const QJsonValue &item)
{
    const QUuid id = QUuid::fromString(item.toObject().value(kIdKey).toString());
    return id.isNull() ? std::nullopt : std::optional<QUuid>(id);
}

// For a repeated id the first record counts, in line with indexOfItem, which also finds the first.
// The map sorts by id, so playlist order is lost here and has to come from itemOrder.
QMap<QUuid, QJsonObject> recordsByID(const SidecarFile &sidecar)
{
    QMap<QUuid, QJsonObject> records;
    for (const ClipRecord &item : sidecar.items) {
        if (!records.contains(item.id))
            records.insert(item.id, encodeClipRecordObject(item));
    }
    return records;
}

// The union matters: a key held by only one side must be compared too, or its addition or removal
// would go unnoticed.
QSet<QString> keysOf(const QJsonObject &a, const QJsonObject &b)
{
    QSet<QString> keys;
    for (auto it = a.begin(); it != a.end(); ++it)
        keys.insert(it.key());
    for (auto it = b.begin(); it != b.end(); ++it)
        keys.insert(it.key());
    return keys;
}

QStringList namesMissingFrom(const QStringList &names, const QStringList &from)
{
    QStringList missing;
    for (const QString &name : names) {
        // The second test drops repeats that differ only in case: "A.wav" and "a.wav" against an
        // empty list give just "A.wav".
        if (!firstIndexIgnoringCase(name, from) && !firstIndexIgnoringCase(name, missing))
            missing.append(name);
    }
    return missing;
}

// Keeps the two lists disjoint, with the latest decision winning. absorb calls it with the lists
// in either role, so ignoring a name cancels an earlier un-ignoring and the other way round.
void addName(QStringList &to, QStringList &removedFrom, const QString &name)
{
    removeAllIgnoringCase(name, removedFrom);
    if (!firstIndexIgnoringCase(name, to))
        to.append(name);
}

QList<QUuid> idsIn(const QList<QUuid> &ids, const QSet<QUuid> &keep)
{
    QList<QUuid> kept;
    for (const QUuid &id : ids) {
        if (keep.contains(id))
            kept.append(id);
    }
    return kept;
}

QList<QUuid> itemOrder(const SidecarFile &sidecar)
{
    QList<QUuid> ids;
    for (const ClipRecord &item : sidecar.items)
        ids.append(item.id);
    return ids;
}

QSet<QUuid> idSet(const QList<QUuid> &ids)
{
    return QSet<QUuid>(ids.begin(), ids.end());
}

// An entry of ours for a file takes the place of an entry for the same file that we have never seen
// (the one a scan made for the file when it found it on disk before our entry got there).
qsizetype unseenEntryForFile(const QJsonArray &items, const QJsonObject &record, const QSet<QUuid> &seen)
{
    const QString filename = record.value(QStringLiteral("filename")).toString().toLower();
    for (qsizetype i = 0; i < items.size(); ++i) {
        const auto id = itemID(items.at(i));
        if (id && !seen.contains(*id) &&
            items.at(i).toObject().value(QStringLiteral("filename")).toString().toLower() == filename)
            return i;
    }
    return -1;
}

// Returns the first match or -1. An item without a valid id yields nullopt, which equals no id.
qsizetype indexOfItem(const QJsonArray &items, const QUuid &id)
{
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (itemID(items.at(i)) == id)
            return i;
    }
    return -1;
}

// An entry of ours comes in right after the entry that precedes it in our order (the source of a
// repeat, say), so that the entries around it keep their neighbours.
qsizetype placeForNewEntry(const QJsonArray &items, const std::optional<QList<QUuid>> &order, const QUuid &id)
{
    // With order [A, B, C] and items [A, X, C], a new B looks back to A and goes in at index 1,
    // giving [A, B, X, C]. Without an order, or when the order does not hold the id, the entry
    // goes to the end.
    const qsizetype at = order ? order->indexOf(id) : -1;
    if (at < 0)
        return items.size();
    for (qsizetype k = at - 1; k >= 0; --k) {
        if (const qsizetype before = indexOfItem(items, order->at(k)); before >= 0)
            return before + 1;
    }
    // None of the entries before it in our order is on the disk, so it becomes the first.
    return 0;
}

void applyItemChanges(const QMap<QUuid, ItemChange> &changes, const std::optional<QList<QUuid>> &order,
                      QJsonArray &items, const QSet<QUuid> &seen)
{
    // Runs backwards because removeAt shifts the later items down. Every copy of a removed id
    // goes, not just the first.
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        const auto id = itemID(items.at(i));
        if (id && changes.contains(*id) && changes.value(*id).removed)
            items.removeAt(i);
    }
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        const ItemChange &change = it.value();
        if (change.removed)
            continue;
        const qsizetype at = indexOfItem(items, it.key());
        if (at < 0) {
            // Gone from the disk: another computer forgot it. Only an entry of our own comes back.
            if (change.added) {
                // Replacing the unseen entry keeps its position and avoids two entries for one
                // file; the whole record is taken, including our id.
                const qsizetype unseen = unseenEntryForFile(items, change.record, seen);
                if (unseen >= 0)
                    items[unseen] = change.record;
                else
                    items.insert(placeForNewEntry(items, order, it.key()), change.record);
            }
            continue;
        }
        // Only the changed keys are written, so other fields edited on the disk meanwhile keep
        // their values. A changed key that the record lacks was removed by our edit. The object is
        // a copy and has to be stored back into the array.
        QJsonObject item = items.at(at).toObject();
        for (const QString &key : change.changedKeys) {
            if (change.record.contains(key))
                item.insert(key, change.record.value(key));
            else
                item.remove(key);
        }
        items[at] = item;
    }
}

// The places of the entries we ordered are filled in our order; every other entry keeps its place.
void applyOrder(const QList<QUuid> &order, QJsonArray &items)
{
    // With items [A, X, B, C] and order [C, A, B], the places are 0, 2 and 3, and the result is
    // [C, X, A, B]: X is not in the order and stays at index 1.
    const QSet<QUuid> ordered = idSet(order);
    QList<qsizetype> places;
    QSet<QUuid> present;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const auto id = itemID(items.at(i));
        // Only the first copy of a repeated id gives a place; a further copy stays where it is.
        if (id && ordered.contains(*id) && !present.contains(*id)) {
            places.append(i);
            present.insert(*id);
        }
    }
    // The values are collected before any is written, since the loop below overwrites places whose
    // entries are still needed further on.
    QHash<QUuid, QJsonValue> byID;
    for (const qsizetype place : places)
        byID.insert(*itemID(items.at(place)), items.at(place));
    // The order may name entries that are no longer in the playlist; they are left out so that the
    // rest close up.
    const QList<QUuid> sequence = idsIn(order, present);
    for (qsizetype k = 0; k < places.size() && k < sequence.size(); ++k)
        items[places.at(k)] = byID.value(sequence.at(k));
}

QJsonArray stringArray(const QStringList &strings)
{
    return QJsonArray::fromStringList(strings);
}

// A value that is not an array gives an empty list, so an absent field reads as no names.
QStringList strings(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &each : value.toArray())
        out.append(each.toString());
    return out;
}

} // namespace

// Provisional ids do not count, as they only qualify item changes. An order that is set counts
// even when its list is empty.
bool SidecarChanges::isEmpty() const
{
    return topLevel.isEmpty() && ignoredAdded.isEmpty() && ignoredRemoved.isEmpty() && items.isEmpty() && !order;
}

// The argument must be the later set: where both touch the same thing, its value wins.
void SidecarChanges::absorb(const SidecarChanges &later)
{
    for (auto it = later.topLevel.begin(); it != later.topLevel.end(); ++it)
        topLevel.insert(it.key(), it.value());
    for (const QString &name : later.ignoredAdded)
        addName(ignoredAdded, ignoredRemoved, name);
    for (const QString &name : later.ignoredRemoved)
        addName(ignoredRemoved, ignoredAdded, name);
    for (auto it = later.items.begin(); it != later.items.end(); ++it) {
        const ItemChange &next = it.value();
        auto found = items.find(it.key());
        // An addition or removal describes the entry completely, so it replaces what was recorded
        // before; so does anything that follows a removal.
        if (found == items.end() || next.added || next.removed || found->removed) {
            items.insert(it.key(), next);
            continue;
        }
        // The added flag stays as it was: an entry added and then edited is still an addition, now
        // with the newest record, and can still be inserted when the disk lacks it.
        found->record = next.record;
        found->changedKeys.unite(next.changedKeys);
    }
    // An order is a complete list, so it is replaced rather than merged. When the later set has
    // none, the earlier one stays, even if it names entries removed since; applyOrder skips those.
    if (later.order)
        order = later.order;
    provisional.unite(later.provisional);
}

SidecarChanges sidecarChanges(const SidecarFile &before, const SidecarFile &after)
{
    SidecarChanges changes;
    const QJsonObject top0 = encodeSidecarObject(before);
    const QJsonObject top1 = encodeSidecarObject(after);
    // Items and ignored names are left to the finer comparisons below; taken as whole values they
    // would overwrite additions made by others.
    for (const QString &key : keysOf(top0, top1)) {
        if (key == kItemsKey || key == kIgnoredKey)
            continue;
        // For a key that is gone from the later state, value() gives Undefined, and that is stored
        // as the mark for removing the key.
        if (top0.value(key) != top1.value(key))
            changes.topLevel.insert(key, top1.value(key));
    }
    // Both comparisons ignore case, so respelling an ignored name in another case is no change.
    changes.ignoredAdded = namesMissingFrom(after.ignoredFilenames, before.ignoredFilenames);
    changes.ignoredRemoved = namesMissingFrom(before.ignoredFilenames, after.ignoredFilenames);

    const QMap<QUuid, QJsonObject> old = recordsByID(before);
    const QMap<QUuid, QJsonObject> now = recordsByID(after);
    bool added = false;
    for (auto it = now.begin(); it != now.end(); ++it) {
        const auto was = old.constFind(it.key());
        // A new entry lists all its keys as changed.
        if (was == old.constEnd()) {
            changes.items.insert(it.key(), ItemChange{it.value(), keysOf(it.value(), {}), true, false});
            added = true;
            continue;
        }
        // The change carries the complete later record, but only the keys listed here are written
        // to an entry that is already on the disk.
        QSet<QString> changed;
        for (const QString &key : keysOf(was.value(), it.value())) {
            if (was.value().value(key) != it.value().value(key))
                changed.insert(key);
        }
        if (!changed.isEmpty())
            changes.items.insert(it.key(), ItemChange{it.value(), changed, false, false});
    }
    for (auto it = old.begin(); it != old.end(); ++it) {
        // The old record is kept with a removal, though with no changed keys.
        if (!now.contains(it.key()))
            changes.items.insert(it.key(), ItemChange{it.value(), {}, false, true});
    }
    const QList<QUuid> order0 = itemOrder(before);
    const QList<QUuid> order1 = itemOrder(after);
    // Only entries present in both states are compared, so a removal alone sets no order: [A, B,
    // C] to [A, C] gives [A, C] on both sides. [A, B, C] to [C, A] differs and sets it. An
    // addition needs the order too, because placeForNewEntry reads the position from it.
    if (added || idsIn(order0, idSet(order1)) != idsIn(order1, idSet(order0)))
        changes.order = order1;
    return changes;
}

SidecarChanges wholeSidecarChanges(const SidecarFile &sidecar)
{
    // Compared with a default sidecar, every entry counts as added. Top-level values equal to the
    // defaults would drop out of that comparison, so they are all put in below, and the order is
    // set even for an empty playlist.
    SidecarChanges changes = sidecarChanges(SidecarFile{}, sidecar);
    const QJsonObject top = encodeSidecarObject(sidecar);
    for (auto it = top.begin(); it != top.end(); ++it) {
        if (it.key() != kItemsKey && it.key() != kIgnoredKey)
            changes.topLevel.insert(it.key(), it.value());
    }
    changes.order = itemOrder(sidecar);
    return changes;
}

namespace
{

// The changes with every provisional id that the disk does not hold replaced by the id of the disk's
// entry for the same file (one that no other change names).
SidecarChanges withDiskIDs(const SidecarChanges &changes, const QJsonArray &items)
{
    if (changes.provisional.isEmpty())
        return changes;
    // Ids in use by the changes or their order cannot be matched, so a rename neither merges two
    // changes into one nor puts an id into the order twice.
    QSet<QUuid> taken;
    for (auto it = changes.items.begin(); it != changes.items.end(); ++it)
        taken.insert(it.key());
    if (changes.order)
        taken.unite(idSet(*changes.order));
    QHash<QUuid, QUuid> rename;
    for (auto it = changes.items.begin(); it != changes.items.end(); ++it) {
        // Additions are left alone because applyItemChanges pairs them with unseen entries itself,
        // and an id the disk already holds needs no replacing.
        if (!changes.provisional.contains(it.key()) || it->added || indexOfItem(items, it.key()) >= 0)
            continue;
        const qsizetype match = unseenEntryForFile(items, it->record, taken);
        if (match < 0)
            continue;
        const QUuid diskID = *itemID(items.at(match));
        rename.insert(it.key(), diskID);
        // Marked at once, so a second provisional entry for the same file cannot take this disk
        // entry as well.
        taken.insert(diskID);
    }
    if (rename.isEmpty())
        return changes;
    SidecarChanges renamed = changes;
    renamed.items.clear();
    for (auto it = changes.items.begin(); it != changes.items.end(); ++it) {
        ItemChange change = it.value();
        const QUuid id = rename.value(it.key(), it.key());
        // The record follows its new key, and the id stops counting as an edited field, so that
        // applying the change leaves the disk entry's id alone.
        change.record.insert(kIdKey, uuidString(id));
        change.changedKeys.remove(kIdKey);
        renamed.items.insert(id, change);
    }
    // Without this the renamed entries would fall out of our order and applyOrder would leave them
    // where the disk has them.
    if (renamed.order) {
        for (QUuid &id : *renamed.order)
            id = rename.value(id, id);
    }
    return renamed;
}

} // namespace

namespace
{

// True also for an empty set, which then returns the disk's state as it is. Provisional ids rule
// out the short path because they have to be matched against the disk's entries first.
bool changesOnlyFieldsOfEntries(const SidecarChanges &changes)
{
    return changes.topLevel.isEmpty() && changes.ignoredAdded.isEmpty() && changes.ignoredRemoved.isEmpty() &&
           !changes.order && changes.provisional.isEmpty() &&
           std::none_of(changes.items.begin(), changes.items.end(),
                        [](const ItemChange &change) { return change.added || change.removed; });
}

// The entry with our changed keys put onto it, through its JSON form so that keys this version does
// not know are kept as they are.
ClipRecord withChangedKeys(const ClipRecord &item, const ItemChange &change)
{
    QJsonObject record = encodeClipRecordObject(item);
    for (const QString &key : change.changedKeys) {
        if (change.record.contains(key))
            record.insert(key, change.record.value(key));
        else
            record.remove(key);
    }
    // parseSidecarData reads a whole sidecar, so the record is wrapped as the only item of one. If
    // parsing yields no entry, the old one is kept.
    const QJsonObject sidecar{{kItemsKey, QJsonArray{record}}};
    const QList<ClipRecord> items = parseSidecarData(QJsonDocument(sidecar).toJson(QJsonDocument::Compact)).items;
    return items.isEmpty() ? item : items.first();
}

// The usual edit (fields of a few entries) is put onto the entries it names alone: its cost follows
// the edit, not the size of the playlist.
SidecarFile withEntryFieldChanges(const SidecarChanges &changes, const SidecarFile &onDisk)
{
    SidecarFile out = onDisk;
    QHash<QUuid, qsizetype> index;
    for (qsizetype i = 0; i < out.items.size(); ++i) {
        // The first copy of a repeated id receives the edit, as it does through indexOfItem on the
        // full path.
        if (!index.contains(out.items.at(i).id))
            index.insert(out.items.at(i).id, i);
    }
    for (auto it = changes.items.begin(); it != changes.items.end(); ++it) {
        // Gone from the disk: another computer forgot it.
        if (const auto at = index.constFind(it.key()); at != index.constEnd())
            out.items[at.value()] = withChangedKeys(out.items.at(at.value()), it.value());
    }
    return out;
}

} // namespace

SidecarFile applySidecarChanges(const SidecarChanges &provisionalChanges, const SidecarFile &onDisk,
                                const QSet<QUuid> &seen)
{
    if (changesOnlyFieldsOfEntries(provisionalChanges))
        return withEntryFieldChanges(provisionalChanges, onDisk);
    // Ids are settled before anything else, since the set of known entries, the item changes and
    // the order below all go by them.
    const SidecarChanges changes =
        withDiskIDs(provisionalChanges, encodeSidecarObject(onDisk).value(kItemsKey).toArray());
    QJsonObject top = encodeSidecarObject(onDisk);
    for (auto it = changes.topLevel.begin(); it != changes.topLevel.end(); ++it) {
        if (it.value().isUndefined())
            top.remove(it.key());
        else
            top.insert(it.key(), it.value());
    }
    // Starts from the disk's names, so names ignored by others remain. Removals go first; a name
    // in both lists ends up ignored.
    QStringList ignored = onDisk.ignoredFilenames;
    for (const QString &name : changes.ignoredRemoved)
        removeAllIgnoringCase(name, ignored);
    for (const QString &name : changes.ignoredAdded) {
        if (!firstIndexIgnoringCase(name, ignored))
            ignored.append(name);
    }
    top.insert(kIgnoredKey, stringArray(ignored));

    QJsonArray items = top.value(kItemsKey).toArray();
    // Every entry our changes name, or that our order holds, was in the playlist as we had it: never an
    // entry made behind our back, also when the changes come from the journal of an earlier run.
    QSet<QUuid> known = seen;
    for (auto it = changes.items.begin(); it != changes.items.end(); ++it)
        known.insert(it.key());
    if (changes.order)
        known.unite(idSet(*changes.order));
    // Items are removed, edited and inserted before the order is applied, because applyOrder only
    // rearranges entries that are already in the array.
    applyItemChanges(changes.items, changes.order, items, known);
    if (changes.order)
        applyOrder(*changes.order, items);
    top.insert(kItemsKey, items);
    return parseSidecarData(QJsonDocument(top).toJson(QJsonDocument::Compact));
}

QJsonObject encodeSidecarChanges(const SidecarChanges &changes)
{
    QJsonObject top;
    // A JSON object cannot hold an Undefined value, so removed keys go into a list of their own;
    // otherwise the removal would be lost on the way through JSON.
    QJsonArray removedKeys;
    for (auto it = changes.topLevel.begin(); it != changes.topLevel.end(); ++it) {
        if (it.value().isUndefined())
            removedKeys.append(it.key());
        else
            top.insert(it.key(), it.value());
    }
    QJsonArray items;
    for (auto it = changes.items.begin(); it != changes.items.end(); ++it) {
        QStringList keys(it->changedKeys.begin(), it->changedKeys.end());
        // A set has no stable iteration order; sorting gives the same key list for the same
        // change.
        keys.sort();
        items.append(QJsonObject{{QStringLiteral("id"), uuidString(it.key())},
                                 {QStringLiteral("record"), it->record},
                                 {QStringLiteral("changedKeys"), stringArray(keys)},
                                 {QStringLiteral("added"), it->added},
                                 {QStringLiteral("removed"), it->removed}});
    }
    QJsonObject out{{QStringLiteral("topLevel"), top},
                    {QStringLiteral("topLevelRemoved"), removedKeys},
                    {QStringLiteral("ignoredAdded"), stringArray(changes.ignoredAdded)},
                    {QStringLiteral("ignoredRemoved"), stringArray(changes.ignoredRemoved)},
                    {QStringLiteral("items"), items}};
    if (!changes.provisional.isEmpty()) {
        QJsonArray provisional;
        for (const QUuid &id : changes.provisional)
            provisional.append(uuidString(id));
        out.insert(QStringLiteral("provisional"), provisional);
    }
    // An absent order and an empty one mean different things, so the field is written only when an
    // order is set.
    if (changes.order) {
        QJsonArray order;
        for (const QUuid &id : *changes.order)
            order.append(uuidString(id));
        out.insert(QStringLiteral("order"), order);
    }
    return out;
}

// Refuses a set whose items or topLevel field is absent or of the wrong type. The other fields may
// be absent and then read as empty or false.
std::optional<SidecarChanges> decodeSidecarChanges(const QJsonObject &object)
{
    if (!object.value(QStringLiteral("items")).isArray() || !object.value(QStringLiteral("topLevel")).isObject())
        return std::nullopt;
    SidecarChanges changes;
    const QJsonObject top = object.value(QStringLiteral("topLevel")).toObject();
    for (auto it = top.begin(); it != top.end(); ++it)
        changes.topLevel.insert(it.key(), it.value());
    // Restores the Undefined marks, which applySidecarChanges turns back into key removals.
    for (const QString &key : strings(object.value(QStringLiteral("topLevelRemoved"))))
        changes.topLevel.insert(key, QJsonValue(QJsonValue::Undefined));
    changes.ignoredAdded = strings(object.value(QStringLiteral("ignoredAdded")));
    changes.ignoredRemoved = strings(object.value(QStringLiteral("ignoredRemoved")));
    for (const QJsonValue &value : object.value(QStringLiteral("items")).toArray()) {
        const QJsonObject item = value.toObject();
        const auto id = itemID(item);
        // One item without a usable id rejects the whole set, so that an edit is not applied in
        // part.
        if (!id)
            return std::nullopt;
        const QStringList keys = strings(item.value(QStringLiteral("changedKeys")));
        changes.items.insert(*id, ItemChange{item.value(QStringLiteral("record")).toObject(),
                                             QSet<QString>(keys.begin(), keys.end()),
                                             item.value(QStringLiteral("added")).toBool(),
                                             item.value(QStringLiteral("removed")).toBool()});
    }
    for (const QString &value : strings(object.value(QStringLiteral("provisional")))) {
        const QUuid id = QUuid::fromString(value);
        if (!id.isNull())
            changes.provisional.insert(id);
    }
    // Testing for the key keeps an absent order unset; an empty array becomes an order without
    // entries. Ids that do not parse are dropped.
    if (object.contains(QStringLiteral("order"))) {
        QList<QUuid> order;
        for (const QJsonValue &value : object.value(QStringLiteral("order")).toArray()) {
            const QUuid id = QUuid::fromString(value.toString());
            if (!id.isNull())
                order.append(id);
        }
        changes.order = order;
    }
    return changes;
}
