#pragma once

#include "transcripts/TranscriptDocument.h"

#include <QList>
#include <QString>

#include <optional>

// A range of a text in UTF-16 code units (QString's own units).
struct TextRange {
    qsizetype location = 0;
    qsizetype length = 0;

    qsizetype end() const { return location + length; }
    // True when the two ranges share at least one code unit.
    bool intersects(const TextRange &other) const
    {
        return length > 0 && other.length > 0 && location < other.end() && other.location < end();
    }

    friend bool operator==(const TextRange &, const TextRange &) = default;
};

// The plain text of a transcript: words joined with spaces, paragraphs with blank lines.
struct TranscriptTextIndex {
    QString text;
    QList<TextRange> wordRanges; // one per word, in the order of words
    QList<TranscriptWord> words;

    friend bool operator==(const TranscriptTextIndex &, const TranscriptTextIndex &) = default;
};

struct TranscriptTimeMarker {
    int seconds = 0;
    TextRange range; // the whole marker text, leading blank line and trailing line break included

    friend bool operator==(const TranscriptTimeMarker &, const TranscriptTimeMarker &) = default;
};

// Marker text inserted in front of the word at a source offset.
struct TranscriptInsertion {
    qsizetype offset = 0; // location in the source text of the word the markers stand before
    qsizetype length = 0; // total UTF-16 length inserted there

    friend bool operator==(const TranscriptInsertion &, const TranscriptInsertion &) = default;
};

// A proposed bookmark: a time in the recording and a name.
struct TranscriptBookmarkTarget {
    double seconds = 0;
    QString name;

    friend bool operator==(const TranscriptBookmarkTarget &, const TranscriptBookmarkTarget &) = default;
};

// The text the transcript view shows: the plain text with "[m:ss]" time markers inserted.
struct TranscriptDisplayIndex {
    TranscriptTextIndex source;
    QString text;
    QList<TextRange> wordRanges;
    QList<TranscriptTimeMarker> markers;
    QList<TranscriptInsertion> insertions; // ascending offsets

    // Runs searchTranscript over the source text and converts the matches to display coordinates.
    QList<TextRange> displayRangesForSourceRanges(const QString &query) const;
    // Converts one source range: a match starting at a word starts after its markers; a match
    // ending where markers follow does not take them in.
    TextRange displayRange(const TextRange &sourceRange) const;
    // The words the selection touches: the first eight, at the first one's start.
    std::optional<TranscriptBookmarkTarget> bookmarkTargetForSelection(const TextRange &selection) const;

    friend bool operator==(const TranscriptDisplayIndex &, const TranscriptDisplayIndex &) = default;
};

TranscriptTextIndex buildTranscriptTextIndex(const TranscriptDocument &document);
// markerInterval in seconds, capped at 3600; 0 or below gives no markers.
TranscriptDisplayIndex buildTranscriptDisplayIndex(const TranscriptDocument &document, int markerInterval);

// Case-insensitive phrase search: the query's words match literally, separated by any run of white
// space. Non-overlapping matches in text order; a blank query matches nothing.
QList<TextRange> searchTranscript(const QString &query, const QString &text);

// The index of the word being spoken at the time (binary search; words ascending by start).
std::optional<qsizetype> wordIndexAtTime(const QList<TranscriptWord> &words, double seconds);
