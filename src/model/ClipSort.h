#pragma once

#include "model/LibraryTypes.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// Playlist ordering of the clip list.
enum class ClipSort { Manual, Title, Duration, Added };
QString toString(ClipSort sort);
std::optional<ClipSort> clipSortFromString(const QString &raw); // exact, case-sensitive
QList<ClipSort> allClipSorts();

// The clips that match the search text, in display order. Manual keeps the input order whatever
// the direction; clips without a duration or added time always come last. With uniqueFiles only
// the first matching clip of each file is kept.
QList<ResolvedClip> filteredSortedClips(const QList<ResolvedClip> &clips, const QString &query, ClipSort sort,
                                        bool descending, bool uniqueFiles);

// True when every word occurs in the clip's text (title, file name, notes, tags, bookmark names).
// With uniqueFiles, also claims the clip's file in shownUrls and is false when it was claimed before.
bool clipMatchesSearch(const ResolvedClip &clip, const QStringList &words, bool uniqueFiles, QSet<QString> &shownUrls);

// The maximal runs of non-whitespace characters, in order.
QStringList splitWords(const QString &text);
