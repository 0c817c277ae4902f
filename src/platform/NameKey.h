#pragma once

#include <QString>

// The key under which file names are matched: NFC first (names written on another computer may be
// decomposed), then the locale-independent lower-case mapping.
QString nameKey(const QString &name);

// Canonical equality of two strings (canonically equivalent forms are equal).
bool canonicallyEqual(const QString &a, const QString &b);

// A name that stays inside its folder: not empty, not "." or "..", no "/" and no NUL.
bool isPlainFileName(const QString &name);
