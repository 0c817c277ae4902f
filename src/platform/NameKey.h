#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The key under which file names are matched: NFC first (names written on another computer may be
// decomposed), then the locale-independent lower-case mapping.
QString nameKey(const QString &name);

// Canonical equality of two strings (canonically equivalent forms are equal).
bool canonicallyEqual(const QString &a, const QString &b);

// A name that stays inside its folder: not empty, not "." or "..", no "/" and no NUL.
bool isPlainFileName(const QString &name);

// A file name as the file system holds it (bytes). Valid UTF-8 is decoded as it is. A name that is not
// valid UTF-8 (old archives written in another encoding) cannot be reached through a path in a QString;
// it is given a name of its own in which every byte that is not part of valid UTF-8, and every
// backslash, is written "\xNN" (two upper-case hex digits), so that two such names never become one.
// undecodable says which.
QString fileNameFromBytes(const QByteArray &bytes, bool *undecodable = nullptr);

// The bytes of a name that fileNameFromBytes had to escape; none for any other name.
std::optional<QByteArray> undecodableNameBytes(const QString &name);
