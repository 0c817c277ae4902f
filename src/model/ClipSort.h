#pragma once

#include "model/LibraryTypes.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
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

// Rows of the clip list: positions into a list of clips that is shared, not copied, so that a search
// over a large library hands on numbers instead of copies of every clip it keeps.
struct ClipRows {
    QList<ResolvedClip> clips; // every clip that the rows may show
    QList<int> positions;      // the row's clip in clips, in display order

    ClipRows() = default;
    // Every clip of the list as one row, in its order.
    ClipRows(QList<ResolvedClip> list); // not explicit: a plain list of clips is rows too
    ClipRows(QList<ResolvedClip> list, QList<int> rows) : clips(std::move(list)), positions(std::move(rows)) {}

    qsizetype size() const { return positions.size(); }
    bool isEmpty() const { return positions.isEmpty(); }
    const ResolvedClip &at(qsizetype row) const { return clips[positions[row]]; }
    QList<ResolvedClip> toList() const;
    // Whether both show the same clips in the same rows: by positions when they share their clips,
    // else clip by clip.
    friend bool operator==(const ClipRows &a, const ClipRows &b);
};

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
    // What filteredSortedClips gives for the lists joined in order, as rows of that joined list. A
    // query typed a moment ago (as when the operator takes keys back) is answered from memory; one that
    // narrows a recent query (each of its words inside a word typed now) looks only at the clips that
    // matched it; each order is worked out once per change of the lists. A query that
    // keeps the same rows as the one before gets the same rows back, shared: its reader sees at once
    // that nothing changed.
    ClipRows filteredSorted(const QString &query, ClipSort sort, bool descending, bool uniqueFiles);

private:
    const QList<int> &displayOrder(ClipSort sort, bool descending);
    std::vector<int> matchesOf(const QStringList &words);

    QList<QList<ResolvedClip>> m_lists; // kept, so that their storage stays theirs while the index holds them
    QList<ResolvedClip> m_clips;
    QStringList m_texts; // folded search text of each clip
    QList<int> m_files;  // each clip's file as a number, -1 for a clip without one
    int m_fileCount = 0;
    // The folded words of recent queries, each with the clips whose text holds them all, in list
    // order; the latest last.
    struct Matches {
        QStringList words;
        std::vector<int> clips;
    };
    std::vector<Matches> m_recent;
    // Every clip in the display order of one sort (for Title, Duration and Added).
    std::optional<std::pair<ClipSort, bool>> m_orderFor;
    QList<int> m_order;
    ClipRows m_lastAnswer;
};

// True when every word occurs in the clip's text (title, file name, notes, tags, bookmark names).
// With uniqueFiles, also claims the clip's file in shownUrls and is false when it was claimed before.
bool clipMatchesSearch(const ResolvedClip &clip, const QStringList &words, bool uniqueFiles, QSet<QString> &shownUrls);

// The maximal runs of non-whitespace characters, in order.
QStringList splitWords(const QString &text);
