#pragma once

#include "library/MediaRoot.h"

#include <QByteArray>
#include <QList>
#include <QSet>

#include <optional>
#include <stdexcept>

// The media-root list "MediaRoots.json" in the private folder, and its migration from the older
// single-root file "LibraryRoot.bookmark".

struct MediaRootListError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct LoadedMediaRoots {
    QList<SavedMediaRoot> roots;
    // The bytes of a "MediaRoots.json" that did not decode in full; they are kept beside the
    // list before it is next rewritten, so a damaged entry is never lost by a save.
    std::optional<QByteArray> damagedBytes;
    // "MediaRoots.json" exists but could not be read: it must not be replaced while that lasts.
    bool unreadable = false;
};

QString mediaRootListPath();

// The list's bytes as they are on disk, read with the list's size limit; nothing when the file is
// missing, too large, or not a regular file (a FIFO there is never waited on).
std::optional<QByteArray> readMediaRootListBytes();

// Encodes the list (compact JSON array of {"id", "bookmark", "displayPath"}).
QByteArray encodeMediaRoots(const QList<SavedMediaRoot> &roots);

// Decodes the list, keeping every entry that decodes. complete is false when the bytes are not a
// JSON array or any entry had to be left out.
QList<SavedMediaRoot> decodeMediaRoots(const QByteArray &bytes, bool *complete);

// Reads "MediaRoots.json"; the older "LibraryRoot.bookmark" is read only when the list is missing
// or none of its entries decodes. Never fails: nothing readable gives an empty list.
LoadedMediaRoots loadMediaRoots();

// Our list with the entries put onto it that the list on disk holds and baseline (the ids as we last
// read or wrote the list) does not: those another process added meanwhile. An entry we removed stays
// removed; where both hold an entry, ours is taken.
QList<SavedMediaRoot> mergedOntoListOnDisk(const QList<SavedMediaRoot> &ours, const QSet<QUuid> &baseline);

// Writes "MediaRoots.json" atomically as a whole, and removes the temporaries of writes that never
// finished (older than a minute). Throws MediaRootListError.
void saveMediaRoots(const QList<SavedMediaRoot> &roots);

// Writes a copy of a damaged list's bytes beside it ("MediaRoots.json.unreadable-<time>").
// Throws MediaRootListError; returns the copy's path.
QString keepDamagedMediaRootList(const QByteArray &bytes);
