#include "model/ClipSort.h"

#include "platform/NaturalSort.h"

#include <QCollator>
#include <QDir>
#include <QHash>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

QString toString(ClipSort sort)
{
    switch (sort) {
    case ClipSort::Manual:
        return QStringLiteral("manual");
    case ClipSort::Title:
        return QStringLiteral("title");
    case ClipSort::Duration:
        return QStringLiteral("duration");
    case ClipSort::Added:
        return QStringLiteral("added");
    }
    return QStringLiteral("manual");
}

std::optional<ClipSort> clipSortFromString(const QString &raw)
{
    for (ClipSort sort : allClipSorts()) {
        if (toString(sort) == raw)
            return sort;
    }
    return std::nullopt;
}

QList<ClipSort> allClipSorts()
{
    return {ClipSort::Manual, ClipSort::Title, ClipSort::Duration, ClipSort::Added};
}

QStringList splitWords(const QString &text)
{
    QStringList words;
    qsizetype start = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isSpace()) {
            if (start >= 0)
                words.append(text.mid(start, i - start));
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
    if (start >= 0)
        words.append(text.mid(start));
    return words;
}

namespace
{

QString searchText(const ClipRecord &record)
{
    QStringList fields{clipDisplayTitle(record), record.filename, record.notes};
    fields += record.tags;
    for (const ZezUrurozer &bookmark : record.bookmarks)
        fields.append(bookmark.name);
    return fields.join(QLatin1Char(' '));
}

QStringList foldedWords(const QStringList &words)
{
    QStringList folded;
    folded.reserve(words.size());
    for (const QString &word : words)
        folded.append(foldForSearch(word));
    return folded;
}

// QDir::cleanPath, without its cost for the usual path that is clean already (no empty, "." or ".."
// segment, no trailing separator).
QString cleanedPath(const QString &path)
{
    const qsizetype size = path.size();
    bool clean = true;
    qsizetype segmentStart = 0;
    for (qsizetype i = 0; i <= size && clean; ++i) {
        if (i < size && path.at(i) != QLatin1Char('/'))
            continue;
        const qsizetype length = i - segmentStart;
        const bool leadingRoot = segmentStart == 0 && i == 0;
        if (!leadingRoot && (length == 0 || (length == 1 && path.at(segmentStart) == QLatin1Char('.')) ||
                             (length == 2 && path.at(segmentStart) == QLatin1Char('.') &&
                              path.at(segmentStart + 1) == QLatin1Char('.'))))
            clean = false;
        segmentStart = i + 1;
    }
    return clean ? path : QDir::cleanPath(path);
}

// The file a clip plays, as the unique-files rule compares it.
QString fileKey(const ResolvedClip &clip)
{
    return cleanedPath(clip.url.toLocalFile());
}

// The search proper, with the words folded once for the whole list rather than once per clip.
bool matchesFolded(const ResolvedClip &clip, const QStringList &folded, bool uniqueFiles, QSet<QString> &shownUrls)
{
    if (!folded.isEmpty()) {
        const QString text = foldForSearch(searchText(clip.record));
        for (const QString &word : folded) {
            if (!text.contains(word))
                return false;
        }
    }
    if (!uniqueFiles)
        return true;
    // A clip whose name could not be resolved to a file has no file to share with another clip.
    if (clip.url.isEmpty())
        return true;
    const QString key = fileKey(clip);
    if (shownUrls.contains(key))
        return false;
    shownUrls.insert(key);
    return true;
}

// The collator of naturalCompare, for sort keys: comparing keys made once per clip gives the
// collator's own answer without collating the two titles again at every comparison.
const QCollator &titleCollator()
{
    thread_local QCollator collator = [] {
        QCollator made{QLocale(QLocale::English, QLocale::UnitedStates)};
        made.setNumericMode(true);
        made.setCaseSensitivity(Qt::CaseInsensitive);
        made.setIgnorePunctuation(false);
        return made;
    }();
    return collator;
}

// One kept clip with what the comparison needs, computed once per call.
struct SortEntry {
    qsizetype position;
    QString title;
    std::optional<QCollatorSortKey> titleKey; // absent for an empty title
    std::optional<double> key;                // duration or added time
};

int compareTitles(const SortEntry &a, const SortEntry &b)
{
    // The collator puts an empty text before any other without collating it; so do these.
    if (!a.titleKey || !b.titleKey)
        return a.titleKey ? 1 : (b.titleKey ? -1 : 0);
    return a.titleKey->compare(*b.titleKey);
}

std::optional<double> numericKey(const ClipRecord &record, ClipSort sort)
{
    const std::optional<double> value = sort == ClipSort::Duration ? record.lastKnownDuration : record.addedAt;
    // A NaN compares neither way with anything and would break the sort's ordering; file it with
    // the clips that have no value.
    if (value && std::isnan(*value))
        return std::nullopt;
    return value;
}

// Whether a goes before b: ties keep playlist order, and only a real difference follows the direction.
bool goesFirst(const SortEntry &a, const SortEntry &b, ClipSort sort, bool descending)
{
    int order = 0;
    switch (sort) {
    case ClipSort::Manual:
        return a.position < b.position;
    case ClipSort::Title:
        order = compareTitles(a, b);
        break;
    case ClipSort::Duration:
    case ClipSort::Added:
        if (!a.key)
            return false;
        if (!b.key)
            return true;
        order = *a.key == *b.key ? 0 : (*a.key < *b.key ? -1 : 1);
        break;
    }
    if (order == 0)
        return a.position < b.position;
    return (order < 0) != descending;
}

} // namespace

bool clipMatchesSearch(const ResolvedClip &clip, const QStringList &words, bool uniqueFiles, QSet<QString> &shownUrls)
{
    return matchesFolded(clip, foldedWords(words), uniqueFiles, shownUrls);
}

namespace
{

// The positions (into clips) in display order. Ties keep the order of the positions given, so the
// display order of some of the clips is the display order of all of them with the others left out.
QList<int> sortedPositions(const QList<ResolvedClip> &clips, const QList<int> &positions, ClipSort sort,
                           bool descending)
{
    if (sort == ClipSort::Manual)
        return positions;

    QList<SortEntry> entries;
    entries.reserve(positions.size());
    for (qsizetype i = 0; i < positions.size(); ++i) {
        const ClipRecord &record = clips[positions[i]].record;
        SortEntry entry{i, {}, {}, {}};
        if (sort == ClipSort::Title) {
            entry.title = clipDisplayTitle(record);
            if (!entry.title.isEmpty())
                entry.titleKey = titleCollator().sortKey(entry.title);
        } else
            entry.key = numericKey(record, sort);
        entries.append(std::move(entry));
    }
    std::stable_sort(entries.begin(), entries.end(), [sort, descending](const SortEntry &a, const SortEntry &b) {
        return goesFirst(a, b, sort, descending);
    });

    QList<int> sorted;
    sorted.reserve(positions.size());
    for (const SortEntry &entry : std::as_const(entries))
        sorted.append(positions[entry.position]);
    return sorted;
}

QList<int> allPositions(qsizetype count)
{
    QList<int> positions(count);
    std::iota(positions.begin(), positions.end(), 0);
    return positions;
}

// Whether every clip that matches the new words matched the old ones: each old word lies inside a new
// one, so a text that holds the new words holds the old.
bool narrows(const QStringList &oldWords, const QStringList &newWords)
{
    return std::all_of(oldWords.cbegin(), oldWords.cend(), [&newWords](const QString &old) {
        return std::any_of(newWords.cbegin(), newWords.cend(),
                           [&old](const QString &word) { return word.contains(old); });
    });
}

int fileNumber(QHash<QString, int> &numbers, const QString &file)
{
    auto found = numbers.constFind(file);
    if (found == numbers.cend())
        found = numbers.insert(file, int(numbers.size()));
    return found.value();
}

} // namespace

QList<ResolvedClip> filteredSortedClips(const QList<ResolvedClip> &clips, const QString &query, ClipSort sort,
                                        bool descending, bool uniqueFiles)
{
    const QStringList words = foldedWords(splitWords(query));
    QSet<QString> shownUrls;
    QList<int> kept;
    for (qsizetype i = 0; i < clips.size(); ++i) {
        if (matchesFolded(clips[i], words, uniqueFiles, shownUrls))
            kept.append(int(i));
    }
    return ClipRows{clips, sortedPositions(clips, kept, sort, descending)}.toList();
}

ClipRows::ClipRows(QList<ResolvedClip> list) : clips(std::move(list)), positions(allPositions(clips.size()))
{
}

QList<ResolvedClip> ClipRows::toList() const
{
    if (positions.size() == clips.size() && positions == allPositions(clips.size()))
        return clips;
    QList<ResolvedClip> list;
    list.reserve(positions.size());
    for (int position : positions)
        list.append(clips[position]);
    return list;
}

bool operator==(const ClipRows &a, const ClipRows &b)
{
    if (a.size() != b.size())
        return false;
    if (a.clips.constData() == b.clips.constData() && a.clips.size() == b.clips.size())
        return a.positions == b.positions;
    for (qsizetype row = 0; row < a.size(); ++row) {
        if (!(a.at(row) == b.at(row)))
            return false;
    }
    return true;
}

bool ClipSearchIndex::isFor(const QList<QList<ResolvedClip>> &lists) const
{
    if (lists.size() != m_lists.size())
        return false;
    for (qsizetype i = 0; i < lists.size(); ++i) {
        if (lists[i].size() != m_lists[i].size() || lists[i].constData() != m_lists[i].constData())
            return false;
    }
    return true;
}

void ClipSearchIndex::rebuild(const QList<QList<ResolvedClip>> &lists)
{
    m_lists = lists;
    m_recent.clear();
    m_orderFor.reset();
    m_order.clear();
    m_lastAnswer = {};
    m_clips.clear();
    for (const QList<ResolvedClip> &list : lists)
        m_clips += list;
    m_texts.clear();
    m_files.clear();
    m_texts.reserve(m_clips.size());
    m_files.reserve(m_clips.size());
    // Files are numbered once here, so that the unique-files rule needs no hashing per keystroke. A clip
    // whose name could not be resolved to a file has no file to share with another clip.
    QHash<QString, int> numbers;
    for (const ResolvedClip &clip : std::as_const(m_clips)) {
        m_texts.append(foldForSearch(searchText(clip.record)));
        m_files.append(clip.url.isEmpty() ? -1 : fileNumber(numbers, fileKey(clip)));
    }
    m_fileCount = int(numbers.size());
}

const QList<int> &ClipSearchIndex::displayOrder(ClipSort sort, bool descending)
{
    const std::pair<ClipSort, bool> wanted{sort, descending};
    if (m_orderFor != wanted) {
        m_order = sortedPositions(m_clips, allPositions(m_clips.size()), sort, descending);
        m_orderFor = wanted;
    }
    return m_order;
}

std::vector<int> ClipSearchIndex::matchesOf(const QStringList &words)
{
    // Enough for a word typed and taken back key by key.
    constexpr size_t kRemembered = 16;
    const auto same = std::find_if(m_recent.begin(), m_recent.end(),
                                   [&words](const Matches &recent) { return recent.words == words; });
    if (same != m_recent.end()) {
        std::rotate(same, same + 1, m_recent.end());
        return m_recent.back().clips;
    }
    // The fewest clips that surely hold every match.
    const std::vector<int> *candidates = nullptr;
    for (const Matches &recent : m_recent) {
        if (narrows(recent.words, words) && (!candidates || recent.clips.size() < candidates->size()))
            candidates = &recent.clips;
    }
    std::vector<int> matches;
    auto test = [&](int i) {
        const QString &text = m_texts[i];
        if (std::all_of(words.cbegin(), words.cend(), [&text](const QString &word) { return text.contains(word); }))
            matches.push_back(i);
    };
    if (candidates) {
        matches.reserve(candidates->size());
        for (int i : *candidates)
            test(i);
    } else {
        matches.reserve(size_t(m_clips.size()));
        for (int i = 0; i < int(m_clips.size()); ++i)
            test(i);
    }
    if (m_recent.size() == kRemembered)
        m_recent.erase(m_recent.begin());
    m_recent.push_back({words, matches});
    return matches;
}

ClipRows ClipSearchIndex::filteredSorted(const QString &query, ClipSort sort, bool descending, bool uniqueFiles)
{
    const std::vector<int> matches = matchesOf(foldedWords(splitWords(query)));

    // The unique-files rule keeps the first match of each file in list order, whatever the display order.
    std::vector<bool> shownFiles(uniqueFiles ? m_fileCount : 0);
    std::vector<bool> kept(size_t(m_clips.size()));
    qsizetype keptCount = 0;
    for (int i : matches) {
        if (uniqueFiles && m_files[i] >= 0) {
            if (shownFiles[m_files[i]])
                continue;
            shownFiles[m_files[i]] = true;
        }
        kept[i] = true;
        ++keptCount;
    }
    QList<int> rows;
    rows.reserve(keptCount);
    if (sort == ClipSort::Manual) {
        for (int i : matches) {
            if (kept[i])
                rows.append(i);
        }
    } else {
        for (int i : displayOrder(sort, descending)) {
            if (kept[i])
                rows.append(i);
        }
    }
    if (rows != m_lastAnswer.positions || m_lastAnswer.clips.constData() != m_clips.constData())
        m_lastAnswer = ClipRows{m_clips, std::move(rows)};
    return m_lastAnswer;
}
