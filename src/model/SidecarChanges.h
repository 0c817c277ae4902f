#pragma once

#include "model/LibraryTypes.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// What this computer changed in one folder's playlist, kept apart from the playlist itself. A sidecar
// travels between computers, so an edit is never written as "our whole playlist": it is put onto the
// sidecar as it stands on disk when it is written, and every field and entry that this computer did
// not touch keeps what the other computer wrote. Where both changed the same field, ours wins (the
// writer keeps the replaced bytes in the private backup).

// One entry's changes: the entry as we last had it, and which of its keys we changed.
struct ItemChange {
    QJsonObject record;
    QSet<QString> changedKeys;
    bool added = false;   // a new entry of ours (inserted where our order puts it)
    bool removed = false; // forgotten here (removed wherever it is)

    friend bool operator==(const ItemChange &, const ItemChange &) = default;
};

struct SidecarChanges {
    // Top-level keys we changed, with their new value; an undefined value removes the key.
    // "ignoredFilenames" and "items" never appear here: they have their own operations below.
    QMap<QString, QJsonValue> topLevel;
    QStringList ignoredAdded;
    QStringList ignoredRemoved;
    QMap<QUuid, ItemChange> items;
    // Our order of the entries, when we changed it (or added an entry that has a place in it).
    std::optional<QList<QUuid>> order;
    // Ids that a scan gave the entries of a playlist it could not read: the playlist on disk knows the
    // same files by other ids. A change of such an entry goes to the disk's entry for its file.
    QSet<QUuid> provisional;

    bool isEmpty() const;
    // Folds in changes made after these: the later value of a field wins.
    void absorb(const SidecarChanges &later);

    friend bool operator==(const SidecarChanges &, const SidecarChanges &) = default;
};

// The changes that turn before into after.
SidecarChanges sidecarChanges(const SidecarFile &before, const SidecarFile &after);

// The changes of a playlist we know nothing earlier of: every key and entry of it is ours.
SidecarChanges wholeSidecarChanges(const SidecarFile &sidecar);

// The sidecar on disk with our changes put onto it. An entry that another computer removed while we
// only changed some of its fields stays removed; an entry we added comes in at its place in our order;
// entries only the disk has keep their places.
// An entry we added takes the place of an unseen entry for the same file (one another scan made for
// the file before our entry got there) instead of doubling it. Seen are the ids in seen (the entry ids
// this computer knows of the folder) and every id the changes themselves name or order.
SidecarFile applySidecarChanges(const SidecarChanges &changes, const SidecarFile &onDisk, const QSet<QUuid> &seen = {});

// The journal form of the changes (JSON), and back; none for an object that is not one.
QJsonObject encodeSidecarChanges(const SidecarChanges &changes);
std::optional<SidecarChanges> decodeSidecarChanges(const QJsonObject &object);
