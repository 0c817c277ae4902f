/*
 * Shows a transcript in a read-only text browser whose words are links, paints search matches and
 * the spoken word, and turns clicks and selections into signals. A new input has the text rebuilt
 * if the document or marker interval differs, then the font size and the highlights are brought up
 * to date against what was last drawn. Rebuilding resets that memory, so it has to come first.
 * Positions in the display index are used directly as positions in the text document, so the
 * inserted text must match it unit for unit.
 */
#include "transcripts/TranscriptTextView.h"

#include "platform/AlternateClick.h"
#include "ui/Palette.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTimer>
#include <QVBoxLayout>

namespace
{

// The number after this prefix is the word's index. A click is resolved from its text position,
// not by reading the link.
const QString kWordLinkPrefix = QStringLiteral("bellwick-word://seek/");

QTextCursor cursorOver(QTextDocument *document, const TextRange &range)
{
    QTextCursor cursor(document);
    cursor.setPosition(int(range.location));
    cursor.setPosition(int(range.end()), QTextCursor::KeepAnchor);
    return cursor;
}

// The text document folds "\r\n" into one paragraph break and treats two noncharacters as frame
// marks, which would shift every later position against the display index. A carriage return is
// drawn as a line break of its own and the frame marks as replacement characters, one for one.
QString positionPreserving(QString text)
{
    for (QChar &c : text) {
        if (c == u'\r')
            c = QChar::LineSeparator;
        else if (c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1)
            c = QChar::ReplacementCharacter;
    }
    return text;
}

bool contains(const TextRange &range, qsizetype position)
{
    return range.location <= position && position < range.end();
}

} // namespace

QColor TranscriptTextView::searchColor()
{
    QColor color = ui::color::yellow();
    color.setAlphaF(0.22f);
    return color;
}

QColor TranscriptTextView::currentMatchColor()
{
    QColor color = ui::color::orange();
    color.setAlphaF(0.5f);
    return color;
}

QColor TranscriptTextView::spokenWordColor()
{
    QColor color = ui::color::green();
    color.setAlphaF(0.3f);
    return color;
}

TranscriptTextView::TranscriptTextView(const TranscriptTextInput &input, QWidget *parent)
    : QWidget(parent), m_text(new QTextBrowser(this)), m_input(input)
{
    setObjectName(QStringLiteral("transcript-text"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_text);

    m_text->setObjectName(QStringLiteral("transcript-reader-text"));
    m_text->setReadOnly(true);
    // The browser must not follow a word link itself: it would try to load the address as a new
    // page in place of the transcript. The click only arrives as a signal.
    m_text->setOpenLinks(false);
    m_text->setOpenExternalLinks(false);
    m_text->setUndoRedoEnabled(false);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setLineWrapMode(QTextEdit::WidgetWidth);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                                    Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // No background of its own: the window shows through.
    m_text->viewport()->setAutoFillBackground(false);
    m_text->setStyleSheet(QStringLiteral("QTextBrowser { color: palette(text); background: transparent; }"));
    // Mouse events of a scrolling text widget go to its viewport, so the filter has to sit there
    // to see releases.
    m_text->viewport()->installEventFilter(this);

    connect(m_text, &QTextBrowser::anchorClicked, this, [this] { anchorClicked(); });
    connect(m_text, &QTextBrowser::selectionChanged, this, [this] { selectionDidChange(); });

    // The text must exist before highlights can be placed. Building it also records the font size,
    // so applyFontSize finds nothing to do here.
    makeTranscriptText();
    applyFontSize();
    applyHighlights();
}

void TranscriptTextView::update(const TranscriptTextInput &input)
{
    m_input = input;
    // The document's id stands for its text: an input with the same id and interval keeps the
    // rendered text and index, even if its words differ.
    const bool sameText = m_documentID && *m_documentID == m_input.document.id && m_renderedInterval &&
                          *m_renderedInterval == m_input.markerInterval;
    if (!sameText)
        makeTranscriptText();
    applyFontSize();
    applyHighlights();
}

QFont TranscriptTextView::markerFont(double size) const
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(size * 0.8);
    font.setWeight(QFont::DemiBold);
    return font;
}

void TranscriptTextView::makeTranscriptText()
{
    m_index = buildTranscriptDisplayIndex(m_input.document, m_input.markerInterval);
    m_renderedInterval = m_input.markerInterval;
    m_documentID = m_input.document.id;
    const TranscriptDisplayIndex &index = *m_index;

    // The text goes in piece by piece, each piece with its own format, so that no pass over the finished
    // document is needed: words carry their link, markers their font and colour, the rest nothing.
    struct Piece {
        TextRange range;
        QTextCharFormat format;
    };
    QList<Piece> pieces;
    pieces.reserve(index.wordRanges.size() + index.markers.size());
    for (qsizetype i = 0; i < index.wordRanges.size(); ++i) {
        QTextCharFormat link;
        link.setAnchor(true);
        link.setAnchorHref(kWordLinkPrefix + QString::number(i));
        pieces.append({index.wordRanges[i], link});
    }
    QTextCharFormat marker;
    marker.setForeground(palette().brush(QPalette::PlaceholderText));
    marker.setFont(markerFont(m_input.fontSize), QTextCharFormat::FontPropertiesSpecifiedOnly);
    for (const TranscriptTimeMarker &time : index.markers)
        pieces.append({time.range, marker});
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece &a, const Piece &b) { return a.range.location < b.range.location; });

    // Word formats carry no font size, so words follow the widget's font and a later size change
    // need not touch them.
    QFont font = m_text->font();
    font.setPointSizeF(m_input.fontSize);
    m_text->setFont(font);

    QTextDocument *document = m_text->document();
    document->clear();
    // Highlights change formats all the time; none of that is for undoing.
    document->setUndoRedoEnabled(false);
    QTextFrameFormat frame = document->rootFrame()->frameFormat();
    frame.setLeftMargin(24);
    frame.setRightMargin(24);
    frame.setTopMargin(20);
    frame.setBottomMargin(20);
    document->rootFrame()->setFrameFormat(frame);

    QTextCursor cursor(document);
    cursor.beginEditBlock();
    QTextBlockFormat paragraph;
    paragraph.setLineHeight(6, QTextBlockFormat::LineDistanceHeight);
    paragraph.setBottomMargin(8);
    // Set on the first block before any text goes in; line breaks in the inserted text start new
    // blocks with the same format.
    cursor.setBlockFormat(paragraph);
    const QTextCharFormat plain;
    qsizetype at = 0;
    auto insert = [&](qsizetype from, qsizetype to, const QTextCharFormat &format) {
        if (to > from)
            cursor.insertText(positionPreserving(index.text.mid(from, to - from)), format);
    };
    for (const Piece &piece : std::as_const(pieces)) {
        if (piece.range.location < at)
            continue; // never overlaps in a well-formed index; skip rather than garble the text
        // Separators between pieces go in without a link, so the space after a word is not
        // clickable.
        insert(at, piece.range.location, plain);
        insert(piece.range.location, piece.range.end(), piece.format);
        at = piece.range.end();
    }
    // Without words there are no pieces, and this one call inserts the whole text.
    insert(at, index.text.size(), plain);
    cursor.endEditBlock();
    // The view's own cursor was carried along by the insertion; a new text is read from its start.
    m_text->setTextCursor(QTextCursor(document));
    m_text->verticalScrollBar()->setValue(0);

    // The old formats and positions went with the old text. An empty query and match -1 make the
    // next applyHighlights paint a search again instead of taking it as already drawn.
    m_renderedFontSize = m_input.fontSize;
    m_previousQuery.clear();
    m_previousMatch = -1;
    m_previousWord.reset();
    m_searchHighlights.clear();
    m_spokenHighlight.reset();
    m_text->setExtraSelections({});
}

std::optional<qsizetype> TranscriptTextView::firstVisiblePosition() const
{
    QAbstractTextDocumentLayout *layout = m_text->document()->documentLayout();
    if (!layout)
        return std::nullopt;
    // The hit test works in document coordinates, where the scroll values are the viewport's top
    // left corner. The fuzzy hit accepts the margin there and gives the nearest text.
    const QPoint topLeft(m_text->horizontalScrollBar()->value(), m_text->verticalScrollBar()->value());
    const int position = layout->hitTest(topLeft, Qt::FuzzyHit);
    if (position < 0)
        return std::nullopt;
    return position;
}

void TranscriptTextView::applyFontSize()
{
    if (m_renderedFontSize && *m_renderedFontSize == m_input.fontSize)
        return;
    // Taken before the font changes, because the new layout moves the lines while the scroll value
    // knows nothing of the text it showed.
    const std::optional<qsizetype> reading = firstVisiblePosition();
    QFont font = m_text->font();
    font.setPointSizeF(m_input.fontSize);
    m_text->setFont(font);
    if (m_index) {
        QTextCharFormat marker;
        marker.setFont(markerFont(m_input.fontSize), QTextCharFormat::FontPropertiesSpecifiedOnly);
        // Markers have a size in their own format and would keep the old one. Merging font
        // properties leaves their colour and any match background alone.
        for (const TranscriptTimeMarker &time : std::as_const(m_index->markers))
            cursorOver(m_text->document(), time.range).mergeCharFormat(marker);
    }
    m_renderedFontSize = m_input.fontSize;
    // The count includes the final paragraph mark. For 100 characters it is 101, so the last
    // accepted position is 99 and the range of one ends at 100, still inside the document.
    if (reading && *reading < m_text->document()->characterCount() - 1)
        scrollRangeIntoView({*reading, 1});
}

// Compares the query, match and spoken word with those of the last pass to choose the smallest
// repaint. Between words the spoken index is absent, and absent equals absent, so a playhead
// moving on through a pause causes no drawing.
void TranscriptTextView::applyHighlights()
{
    if (!m_index)
        return;
    const TranscriptDisplayIndex &index = *m_index;
    std::optional<qsizetype> spoken;
    if (m_input.playhead)
        spoken = wordIndexAtTime(index.source.words, *m_input.playhead);
    const auto validWord = [&index](const std::optional<qsizetype> &word) {
        return word && *word >= 0 && *word < index.wordRanges.size();
    };

    std::optional<TextRange> matchToShow;
    bool mayFollowWord = false;
    if (m_input.query == m_previousQuery && m_input.match == m_previousMatch) {
        if (spoken == m_previousWord)
            return;
        // Only the playhead moved: the search highlights stay as they are.
        mayFollowWord = true;
    } else if (m_input.query == m_previousQuery) {
        // Only the current match moved: two ranges change colour.
        recolorMatch(m_previousMatch, searchColor());
        if (recolorMatch(m_input.match, currentMatchColor()))
            matchToShow = m_searchRanges[m_input.match];
    } else {
        replaceSearchHighlights(index.displayRangesForSourceRanges(m_input.query));
        if (recolorMatch(m_input.match, currentMatchColor()))
            matchToShow = m_searchRanges[m_input.match];
    }
    const bool wordColored = validWord(spoken);
    m_spokenHighlight.reset();
    if (wordColored)
        m_spokenHighlight = Highlight{index.wordRanges[*spoken], spokenWordColor()};
    drawSpokenWord();

    // Following scrolls only when the word alone changed. With follow on, stepping to a match
    // therefore still shows the match, and the next word change brings the view back to the spoken
    // word.
    if (mayFollowWord && m_input.follow && wordColored)
        scrollRangeIntoView(index.wordRanges[*spoken]);
    else if (matchToShow)
        scrollRangeIntoView(*matchToShow);

    m_previousQuery = m_input.query;
    m_previousMatch = m_input.match;
    m_previousWord = spoken;
}

// Search highlights are background formats in the document: a 4-hour transcript may hold ten
// thousand matches, and only the ones that change are touched. Each sets the background property
// alone, so the formats of words and markers are left as they were.
void TranscriptTextView::paintRange(const TextRange &range, const QBrush &background)
{
    QTextCharFormat format;
    format.setBackground(background);
    cursorOver(m_text->document(), range).mergeCharFormat(format);
}

// False for an index outside the matches, such as -1 after a rebuild or 0 with no matches; the
// caller then has nothing to scroll to.
bool TranscriptTextView::recolorMatch(int match, const QColor &color)
{
    if (match < 0 || match >= m_searchHighlights.size())
        return false;
    m_searchHighlights[match].color = color;
    paintRange(m_searchHighlights[match].range, color);
    return true;
}

void TranscriptTextView::replaceSearchHighlights(const QList<TextRange> &ranges)
{
    // Other cursors on the same document join this open edit block, so clearing and painting reach
    // the layout as one change.
    QTextCursor batch(m_text->document());
    batch.beginEditBlock();
    // Old matches are cleared first: where an old and a new range overlap, clearing later would
    // wipe the new colour.
    for (const Highlight &old : std::as_const(m_searchHighlights))
        paintRange(old.range, QBrush(Qt::NoBrush));
    m_searchRanges = ranges;
    m_searchHighlights.clear();
    m_searchHighlights.reserve(ranges.size());
    for (const TextRange &range : ranges) {
        m_searchHighlights.append({range, searchColor()});
        paintRange(range, searchColor());
    }
    batch.endEditBlock();
}

void TranscriptTextView::drawSpokenWord()
{
    // The spoken word is the one highlight drawn over the text, so it shows over any match under it.
    QList<QTextEdit::ExtraSelection> selections;
    if (m_spokenHighlight) {
        QTextEdit::ExtraSelection selection;
        selection.cursor = cursorOver(m_text->document(), m_spokenHighlight->range);
        selection.format.setBackground(m_spokenHighlight->color);
        selections.append(selection);
    }
    m_text->setExtraSelections(selections);
}

std::optional<QColor> TranscriptTextView::highlightAt(qsizetype position) const
{
    if (m_spokenHighlight && contains(m_spokenHighlight->range, position))
        return m_spokenHighlight->color;
    for (const Highlight &highlight : m_searchHighlights) {
        if (contains(highlight.range, position))
            return highlight.color;
    }
    return std::nullopt;
}

void TranscriptTextView::scrollRangeIntoView(const TextRange &range)
{
    QTextCursor start(m_text->document());
    start.setPosition(int(range.location));
    QTextCursor end(m_text->document());
    end.setPosition(int(range.end()));
    // Cursor rectangles are relative to the viewport: a negative top lies above the visible part.
    const QRect first = m_text->cursorRect(start);
    const QRect last = m_text->cursorRect(end);
    const int top = std::min(first.top(), last.top());
    const int bottom = std::max(first.bottom(), last.bottom());
    QScrollBar *bar = m_text->verticalScrollBar();
    const int height = m_text->viewport()->height();
    // Scrolls by the least amount that shows the range, without pushing its top out of view. In a
    // viewport 400 high, a range from 390 to 430 scrolls by 30; one from 100 to 600 scrolls by
    // 100, not 200.
    if (top < 0)
        bar->setValue(bar->value() + top);
    else if (bottom > height)
        bar->setValue(bar->value() + std::min(bottom - height, top));
}

void TranscriptTextView::selectionDidChange()
{
    const QTextCursor cursor = m_text->textCursor();
    if (!cursor.hasSelection())
        return; // a collapsed selection leaves the last proposal standing
    // Stays empty when the selection covers no word, for instance only a marker; that empty
    // proposal is reported too.
    std::optional<TranscriptBookmarkTarget> proposal;
    if (m_index) {
        const TextRange selected{cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
        proposal = m_index->bookmarkTargetForSelection(selected);
    }
    // Reported after the selection event has been handled, and only while this view still exists.
    QTimer::singleShot(0, this, [this, proposal] { Q_EMIT selectionProposed(proposal); });
}

bool TranscriptTextView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_text->viewport()) {
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            // The filter sees the release before the browser does, and the browser emits
            // anchorClicked while handling it, so position and modifiers are ready in time.
            m_releasePosition = mouse->position().toPoint();
            m_releaseModifiers = mouse->modifiers();
        } else if (event->type() == QEvent::MouseButtonPress) {
            m_releasePosition.reset();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TranscriptTextView::anchorClicked()
{
    qsizetype position = -1;
    Qt::KeyboardModifiers modifiers = QGuiApplication::keyboardModifiers();
    if (m_releasePosition) {
        // Mouse positions count from the viewport's corner and the hit test from the document's,
        // hence the scroll offset.
        const QPoint inDocument =
            *m_releasePosition + QPoint(m_text->horizontalScrollBar()->value(), m_text->verticalScrollBar()->value());
        position = m_text->document()->documentLayout()->hitTest(inDocument, Qt::ExactHit);
        modifiers = m_releaseModifiers;
        m_releasePosition.reset();
    } else {
        // Activated from the keyboard: the text cursor sits on the link.
        position = m_text->textCursor().selectionStart();
    }
    handleWordLinkClick(position, modifiers);
}

// Resolves the word by position, so a click on a marker or space does nothing. A word click first
// proposes the word, then emits exactly one of two requests: a bookmark for an alternate click, a
// seek otherwise. A word starting at 83500 ms gives 83.5 s.
void TranscriptTextView::handleWordLinkClick(qsizetype position, Qt::KeyboardModifiers modifiers)
{
    if (!m_index || position < 0)
        return;
    const TranscriptDisplayIndex &index = *m_index;
    const auto word = std::find_if(index.wordRanges.cbegin(), index.wordRanges.cend(),
                                   [position](const TextRange &range) { return contains(range, position); });
    if (word == index.wordRanges.cend())
        return;
    const qsizetype i = word - index.wordRanges.cbegin();
    if (i >= index.source.words.size())
        return;
    const TranscriptWord &spoken = index.source.words[i];
    const TranscriptBookmarkTarget target{double(spoken.start) / 1000.0, spoken.text};
    Q_EMIT selectionProposed(target);
    if (isAlternateClick(modifiers))
        Q_EMIT bookmarkRequested(target);
    else
        Q_EMIT seekRequested(target.seconds);
}
