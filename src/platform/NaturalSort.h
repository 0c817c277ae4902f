#pragma once

#include <QString>
#include <QStringList>

// Finder-like name order: case-insensitive, digit runs compared by value ("Take 2" before "Take 10"),
// with an explicit locale so the order does not depend on the user's environment.
// Returns <0, 0 or >0. Safe to call from any thread.
int naturalCompare(const QString &a, const QString &b);

// Sorts ascending by naturalCompare; names that compare the same keep their input order.
void naturalSortStable(QStringList &names);

// The text as the search compares it: decomposed, without combining marks, case-folded.
QString foldForSearch(const QString &text);

// Locale-aware, case- and diacritic-insensitive substring test.
bool localizedStandardContains(const QString &haystack, const QString &needle);
