#pragma once

#include "transcripts/TranscriptDocument.h"
#include "transcripts/TranscriptText.h"

#include <QColor>
#include <QWidget>

#include <optional>

class QTextBrowser;

// What the reader hands the transcript text: the document, the search, the size, the marker
// interval, the playhead (none while the transcript's clip is not the current clip) and whether the
// spoken word is kept in view.
struct TranscriptTextInput {
    TranscriptDocument document;
    QString query;
    int match = 0;
    double fontSize = 17;
    int markerInterval = 60;
    std::optional<double> playhead;
    bool follow = false;

    friend bool operator==(const TranscriptTextInput &, const TranscriptTextInput &) = default;
};

// The read-only, selectable transcript text: paragraphs with time markers, every word a link
// ("bellwick-word://seek/<index>") that cues playback, search matches, the current match and the spoken
// word highlighted, the reading position kept when the size changes. It remembers what it has drawn,
// so each update touches only what changed: the text is rebuilt only for another document id or
// marker interval, a size change only re-styles fonts, a playhead step only moves the word highlight.
// It changes nothing itself: clicks and selections go out as signals. GUI thread only.
class TranscriptTextView : public QWidget
{
    Q_OBJECT
public:
    explicit TranscriptTextView(const TranscriptTextInput &input, QWidget *parent = nullptr);

    // Takes the reader's newest values and redraws, re-styles and re-highlights what changed.
    void update(const TranscriptTextInput &input);
    const TranscriptTextInput &input() const { return m_input; }

    QTextBrowser *textBrowser() const { return m_text; }
    const std::optional<TranscriptDisplayIndex> &displayIndex() const { return m_index; }
    const QList<TextRange> &searchRanges() const { return m_searchRanges; }
    // The spoken word highlighted by the last pass.
    std::optional<qsizetype> spokenWord() const { return m_previousWord; }
    // The highlight colour drawn under the display-text position, if any (the spoken word over a match).
    std::optional<QColor> highlightAt(qsizetype position) const;
    // The character index of the first visible character; none without a layout.
    std::optional<qsizetype> firstVisiblePosition() const;

    // A click on the display-text position: the word there is proposed, then bookmarked (Alt held)
    // or cued. A position outside every word does nothing.
    void handleWordLinkClick(qsizetype position, Qt::KeyboardModifiers modifiers);

    static QColor searchColor();
    static QColor currentMatchColor();
    static QColor spokenWordColor();

Q_SIGNALS:
    void seekRequested(double seconds);
    void selectionProposed(const std::optional<TranscriptBookmarkTarget> &target);
    void bookmarkRequested(const TranscriptBookmarkTarget &target);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Highlight {
        TextRange range;
        QColor color;
    };

    void makeTranscriptText();
    void applyFontSize();
    void applyHighlights();
    void paintRange(const TextRange &range, const QBrush &background);
    bool recolorMatch(int match, const QColor &color);
    void replaceSearchHighlights(const QList<TextRange> &ranges);
    void drawSpokenWord();
    void scrollRangeIntoView(const TextRange &range);
    QFont markerFont(double size) const;
    void selectionDidChange();
    void anchorClicked();

    QTextBrowser *m_text;
    TranscriptTextInput m_input;
    std::optional<TranscriptDisplayIndex> m_index;
    std::optional<int> m_renderedInterval;
    std::optional<QString> m_documentID;
    QString m_previousQuery;
    int m_previousMatch = -1;
    std::optional<qsizetype> m_previousWord;
    std::optional<double> m_renderedFontSize;
    QList<TextRange> m_searchRanges;
    QList<Highlight> m_searchHighlights; // one per search range, the current match in its own colour
    std::optional<Highlight> m_spokenHighlight;
    // Where and with which keys the last mouse button was released over the text, so that a link
    // activation is resolved by the clicked character, not by its URL.
    std::optional<QPoint> m_releasePosition;
    Qt::KeyboardModifiers m_releaseModifiers;
};
