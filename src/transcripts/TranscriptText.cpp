/*
 * Builds the text of a transcript and answers questions about it: where a phrase occurs, which
 * words a selection touches, which word is spoken at a time. The words are first joined into a
 * source text with one range per word; the display index then copies that text and inserts time
 * markers, recording how much went in before which word. Searches run on the source text and are
 * shifted into display positions through those records, so a marker cannot break up a match.
 */
#include "transcripts/TranscriptText.h"

#include "model/LibraryTypes.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace
{

// The comparison is strict: a pause of exactly 1800 ms keeps the paragraph, 1801 ms ends it.
constexpr qint64 kParagraphGapMs = 1800;
constexpr int kSentencesEndParagraphAfterWords = 45;
constexpr int kMaxMarkerInterval = 3600;
// No marker after a day: a cached transcript with an absurd word time would otherwise ask for
// billions of them and hang the window. A recording the service accepts lasts at most four hours.
constexpr qint64 kLastMarkerSeconds = 24 * 3600;
constexpr int kBookmarkNameWords = 8;
constexpr int kBookmarkNameCharacters = 80;

bool sameSpeaker(const TranscriptWord &a, const TranscriptWord &b)
{
    return a.speaker == b.speaker; // both absent, or both present and equal
}

// Looks at the last code unit alone, so a full stop followed by a closing quote does not count as
// a sentence end.
bool endsSentence(const QString &text)
{
    if (text.isEmpty())
        return false;
    const QChar last = text.back();
    return last == u'.' || last == u'!' || last == u'?';
}

// The first count user-perceived characters of the text.
QString leftGraphemes(const QString &text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    qsizetype position = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        position = next;
        ++seen;
    }
    return text.left(position);
}

} // namespace

TranscriptTextIndex buildTranscriptTextIndex(const TranscriptDocument &document)
{
    TranscriptTextIndex index;
    // Without word timings the text is taken as it stands and both lists stay empty, so nothing in
    // it can be clicked, marked or followed.
    if (!document.words || document.words->isEmpty()) {
        index.text = document.text.value_or(QString());
        return index;
    }
    const QList<TranscriptWord> &words = *document.words;
    index.words = words;
    index.wordRanges.reserve(words.size());
    int wordsInParagraph = 0;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const TranscriptWord &word = words[i];
        // The range is taken before the word is appended, while the text's length is still the
        // word's start: "Hi" and "there" get 0 to 2 and 3 to 8, with the joining space in neither.
        index.wordRanges.append(TextRange{index.text.size(), word.text.size()});
        index.text += word.text;
        ++wordsInParagraph;
        if (i + 1 == words.size())
            break;
        const TranscriptWord &next = words[i + 1];
        const bool speakerChange = !sameSpeaker(word, next);
        const bool longGap = next.start - word.end > kParagraphGapMs;
        bool breaks = speakerChange || longGap;
        if (!word.text.isEmpty() && wordsInParagraph >= kSentencesEndParagraphAfterWords && endsSentence(word.text))
            breaks = true;
        index.text += breaks ? QStringLiteral("\n\n") : QStringLiteral(" ");
        if (index.text.endsWith(QStringLiteral("\n\n")))
            wordsInParagraph = 0;
    }
    return index;
}

TranscriptDisplayIndex buildTranscriptDisplayIndex(const TranscriptDocument &document, int markerInterval)
{
    TranscriptDisplayIndex display;
    display.source = buildTranscriptTextIndex(document);
    const int interval = std::min(markerInterval, kMaxMarkerInterval);
    if (interval <= 0 || display.source.words.isEmpty()) {
        display.text = display.source.text;
        display.wordRanges = display.source.wordRanges;
        return display;
    }
    const TranscriptTextIndex &source = display.source;
    qint64 nextMarker = 0;
    qsizetype sourcePosition = 0;
    const qsizetype count = std::min(source.words.size(), source.wordRanges.size());
    display.wordRanges.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const TranscriptWord &word = source.words[i];
        const TextRange sourceRange = source.wordRanges[i];
        display.text += QStringView(source.text).mid(sourcePosition, sourceRange.location - sourcePosition);
        qsizetype displayPosition = display.text.size();
        qsizetype inserted = 0;
        const double startSeconds = word.start / 1000.0;
        // Each marker time reached by this word's start is written, not just the latest. With a 60
        // s interval, a first word at 130 s gets 0, 60 and 120 in front of it and leaves 180 as
        // the next.
        while (startSeconds >= static_cast<double>(nextMarker) && nextMarker <= kLastMarkerSeconds) {
            // A marker needs a line of its own. After a paragraph break or another marker the text
            // already ends in a line break, and at the very start none is needed.
            const QString prefix =
                display.text.isEmpty() || display.text.endsWith(u'\n') ? QString() : QStringLiteral("\n\n");
            const QString marker = prefix + u'[' + formatTime(static_cast<double>(nextMarker)) + QStringLiteral("]\n");
            display.text += marker;
            display.markers.append(
                TranscriptTimeMarker{static_cast<int>(nextMarker), TextRange{displayPosition, marker.size()}});
            displayPosition += marker.size();
            inserted += marker.size();
            nextMarker += interval;
        }
        // One record covers all markers before a word, at its source offset; displayRange relies
        // on these offsets ascending.
        if (inserted > 0)
            display.insertions.append(TranscriptInsertion{sourceRange.location, inserted});
        display.wordRanges.append(TextRange{displayPosition, sourceRange.length});
        display.text += word.text;
        sourcePosition = sourceRange.end();
    }
    return display;
}

QList<TextRange> searchTranscript(const QString &query, const QString &text)
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return {};
    static const QRegularExpression whitespace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList escaped;
    for (const QString &word : trimmed.split(whitespace, Qt::SkipEmptyParts))
        escaped.append(QRegularExpression::escape(word));
    if (escaped.isEmpty())
        return {};
    // The white space pattern between words lets a phrase match across a paragraph break: "good
    // morning" is found even with a blank line between the two words. Escaping keeps characters
    // such as dots literal.
    const QRegularExpression pattern(escaped.join(QStringLiteral("\\s+")),
                                     QRegularExpression::CaseInsensitiveOption |
                                         QRegularExpression::UseUnicodePropertiesOption);
    if (!pattern.isValid())
        return {};
    QList<TextRange> ranges;
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedLength() > 0)
            ranges.append(TextRange{match.capturedStart(), match.capturedLength()});
    }
    return ranges;
}

// The start counts insertions at or before it, the end only those strictly before it. With 9 units
// inserted at offset 10, source 10 to 14 becomes 19 to 23, 5 to 10 stays as it is, and 5 to 14
// becomes 5 to 23, taking the marker in.
TextRange TranscriptDisplayIndex::displayRange(const TextRange &sourceRange) const
{
    const qsizetype start = sourceRange.location;
    const qsizetype end = sourceRange.end();
    qsizetype shiftStart = 0;
    qsizetype shiftEnd = 0;
    for (const TranscriptInsertion &insertion : insertions) {
        if (insertion.offset <= start)
            shiftStart += insertion.length;
        if (insertion.offset < end)
            shiftEnd += insertion.length;
        else
            break; // offsets ascend: nothing further lies before either end
    }
    const qsizetype displayStart = start + shiftStart;
    return TextRange{displayStart, end + shiftEnd - displayStart};
}

QList<TextRange> TranscriptDisplayIndex::displayRangesForSourceRanges(const QString &query) const
{
    QList<TextRange> ranges = searchTranscript(query, source.text);
    for (TextRange &range : ranges)
        range = displayRange(range);
    return ranges;
}

std::optional<TranscriptBookmarkTarget>
TranscriptDisplayIndex::bookmarkTargetForSelection(const TextRange &selection) const
{
    QList<qsizetype> hit;
    const qsizetype count = std::min(wordRanges.size(), source.words.size());
    for (qsizetype i = 0; i < count; ++i) {
        if (wordRanges[i].intersects(selection))
            hit.append(i);
    }
    if (hit.isEmpty())
        return std::nullopt;
    QStringList texts;
    for (qsizetype i = 0; i < hit.size() && i < kBookmarkNameWords; ++i)
        texts.append(source.words[hit[i]].text);
    TranscriptBookmarkTarget target;
    target.seconds = source.words[hit.first()].start / 1000.0;
    // Cutting by whole characters keeps an accent or emoji made of several code units from being
    // split.
    target.name = leftGraphemes(texts.join(u' '), kBookmarkNameCharacters);
    return target;
}

std::optional<qsizetype> wordIndexAtTime(const QList<TranscriptWord> &words, double seconds)
{
    if (words.isEmpty() || !std::isfinite(seconds))
        return std::nullopt;
    // Clamped far outside any recording so the conversion stays defined.
    const double ms = std::clamp(std::trunc(seconds * 1000.0), -9.0e15, 9.0e15);
    const qint64 time = static_cast<qint64>(ms);
    // Finds the first word that starts after the time; the one before it is the candidate. With
    // words at 1000 to 1400 and 2000 to 2500 ms, 1.2 s gives index 0, while 1.7 s falls in the
    // pause and gives none. A word's end still counts as inside it.
    const auto after = std::upper_bound(words.cbegin(), words.cend(), time,
                                        [](qint64 t, const TranscriptWord &word) { return t < word.start; });
    if (after == words.cbegin())
        return std::nullopt;
    const auto candidate = std::prev(after);
    if (candidate->end < time)
        return std::nullopt;
    return std::distance(words.cbegin(), candidate);
}
