#pragma once

#include "model/LibraryTypes.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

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

// The clips of one or more lists (each playlist's clips, in order) with the folded search text and the
// file of each worked out once: every query typed over the same lists is answered from them, so a
// keystroke over a large library costs a scan of ready texts instead of building and folding them all.
class ClipSearchIndex
{
public:
    // Whether the index was made from these very lists (shared, not equal copies): the store hands out
    // a new list whenever a playlist changes.
    bool isFor(const QList<QList<ResolvedClip>> &lists) const;
    void rebuild(const QList<QList<ResolvedClip>> &lists);
    // What filteredSortedClips gives for the lists joined in order. A query that keeps the same clips
    // in the same order as the one before (typing on in a word every clip holds) gets the same list
    // back, shared: its reader sees at once that nothing changed.
    QList<ResolvedClip> filteredSorted(const QString &query, ClipSort sort, bool descending, bool uniqueFiles);

private:
    QList<QList<ResolvedClip>> m_lists; // kept, so that their storage stays theirs while the index holds them
    QList<ResolvedClip> m_clips;
    QStringList m_texts; // folded search text of each clip
    QList<int> m_files;  // each clip's file as a number, -1 for a clip without one
    int m_fileCount = 0;
    std::vector<qsizetype> m_lastKept; // the answer to the query before, as positions in m_clips
    ClipSort m_lastSort = ClipSort::Manual;
    bool m_lastDescending = false;
    QList<ResolvedClip> m_lastAnswer;
};

// True when every word occurs in the clip's text (title, file name, notes, tags, bookmark names).
// With uniqueFiles, also claims the clip's file in shownUrls and is false when it was claimed before.
bool clipMatchesSearch(const ResolvedClip &clip, const QStringList &words, bool uniqueFiles, QSet<QString> &shownUrls);

// The maximal runs of non-whitespace characters, in order.
QStringList splitWords(const QString &text);
