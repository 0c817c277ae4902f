/*
 * Tests a transcript view through its public interface and the QTextBrowser inside it. Small
 * builders turn word lists into an input, and lookup helpers turn a position in the view's display
 * text into a character format, a viewport point or a visibility answer. That position is the
 * coordinate shared by the display index, the search ranges and the browser's QTextDocument, so
 * the checks hold only while these agree character for character. Tests build their own view, and
 * many change the input and pass it to update() before reading back text, colours, scroll position
 * or signals. Those that click or scroll show the window first, because real geometry is needed.
 */
#include "transcripts/TranscriptTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

namespace
{

// Times are in milliseconds, while the playhead and the emitted targets are in seconds: a start of
// 60100 comes back as 60.1. The fourth field is left unset, and so is the speaker unless one is
// passed.
TranscriptWord word(const QString &text, qint64 start, qint64 end, std::optional<QString> speaker = std::nullopt)
{
    return TranscriptWord{text, start, end, std::nullopt, speaker};
}

// The word list is optional in the document, and this helper always sets it, even when the list is
// empty. Tests that need a transcript without words must therefore reset it afterwards.
TranscriptDocument documentOf(const QList<TranscriptWord> &words, const QString &id = QStringLiteral("doc-1"))
{
    TranscriptDocument document;
    document.id = id;
    document.status = kTranscriptStatusCompleted;
    document.words = words;
    return document;
}

// one (59.0 s), two (60.1 s) and three (185.0 s): markers [0:00], [1:00], then [2:00] and [3:00] together.
TranscriptDocument markedDocument()
{
    return documentOf({word(QStringLiteral("one"), 59000, 59600), word(QStringLiteral("two"), 60100, 60500),
                       word(QStringLiteral("three"), 185000, 185400)});
}

// Many short paragraphs of speech, one word per second, a new speaker every ten words: long enough to
// scroll in a small window.
TranscriptDocument longDocument(int count = 600)
{
    // A word's index equals its start in whole seconds, which the playhead tests rely on: 300.2 s
    // falls inside word 300, spoken from 300.0 to 300.8 s. The 0.2 s that follow are silence.
    QList<TranscriptWord> words;
    for (int i = 0; i < count; ++i) {
        // The tenth word of a group ends in a full stop, and the next word has a new speaker:
        // word9 closes S0 and word10 opens S1.
        const QString text = i % 10 == 9 ? QStringLiteral("word%1.").arg(i) : QStringLiteral("word%1").arg(i);
        words.append(word(text, i * 1000, i * 1000 + 800, QStringLiteral("S%1").arg(i / 10)));
    }
    return documentOf(words, QStringLiteral("long"));
}

// The marker interval is in seconds, and 0 turns the time markers off. Fields not set here keep
// their defaults, so tests set query, match, playhead, follow and fontSize on the result.
TranscriptTextInput inputFor(const TranscriptDocument &document, int markerInterval = 60)
{
    TranscriptTextInput input;
    input.document = document;
    input.markerInterval = markerInterval;
    return input;
}

QString plainText(const TranscriptTextView &view)
{
    return view.textBrowser()->document()->toPlainText();
}

// The position names the character itself, not the gap before it. It must be a real character of
// the document, because the cursor is placed one step behind it.
QTextCharFormat formatAt(const TranscriptTextView &view, qsizetype position)
{
    QTextCursor cursor(view.textBrowser()->document());
    cursor.setPosition(int(position + 1)); // the format of the character before the cursor
    return cursor.charFormat();
}

// The index is not range-checked, so the word must exist in the document now drawn.
qsizetype wordStart(const TranscriptTextView &view, qsizetype word)
{
    return view.displayIndex()->wordRanges[word].location;
}

// The viewport point at the middle of the display-text character.
QPoint pointOf(const TranscriptTextView &view, qsizetype position)
{
    // Takes the caret rectangles on both sides of the character and averages their left edges.
    // Both must be on the same visual line, because a character followed by a line wrap would give
    // a point far from its glyph. The rectangles are in viewport coordinates and change with
    // scrolling, so the point has to be computed just before it is used.
    QTextCursor before(view.textBrowser()->document());
    before.setPosition(int(position));
    QTextCursor after(view.textBrowser()->document());
    after.setPosition(int(position + 1));
    const QRect a = view.textBrowser()->cursorRect(before);
    const QRect b = view.textBrowser()->cursorRect(after);
    return QPoint((a.left() + b.left()) / 2, a.center().y());
}

// Checks the vertical extent only and wants the whole caret height inside the viewport: a line cut
// off at the top or bottom edge counts as not visible.
bool isVisible(const TranscriptTextView &view, qsizetype position)
{
    QTextCursor cursor(view.textBrowser()->document());
    cursor.setPosition(int(position));
    const QRect rect = view.textBrowser()->cursorRect(cursor);
    return rect.top() >= 0 && rect.bottom() <= view.textBrowser()->viewport()->height();
}

} // namespace

// QTest runs the private slots as tests, and a slot ending in _data supplies the rows for the slot
// of the same name. The class has no fields, so no test depends on what an earlier one left
// behind.
class TranscriptTextViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void drawsParagraphsAndTimeMarkers()
    {
        TranscriptTextView view(inputFor(markedDocument()));
        // The space after "one" is the separator between two words of one paragraph, kept although
        // the [1:00] marker splits them. "two" has none, because a paragraph ends there.
        const QString expected = QStringLiteral("[0:00]\none \n\n[1:00]\ntwo\n\n[2:00]\n[3:00]\nthree");
        QCOMPARE(view.displayIndex()->text, expected);
        QCOMPARE(plainText(view), expected);
        QCOMPARE(view.textBrowser()->objectName(), QStringLiteral("transcript-reader-text"));
        QCOMPARE(view.objectName(), QStringLiteral("transcript-text"));

        // Every word links to its index; markers are small, monospaced and secondary, and link nowhere.
        for (qsizetype i = 0; i < 3; ++i) {
            const QTextCharFormat format = formatAt(view, wordStart(view, i));
            QVERIFY(format.isAnchor());
            QCOMPARE(format.anchorHref(), QStringLiteral("bellwick-word://seek/%1").arg(i));
            QVERIFY(!format.fontUnderline());
        }
        // One past the marker's start is the digit after the opening bracket, so the format is
        // read from inside the marker and not at its border.
        const QTextCharFormat marker = formatAt(view, view.displayIndex()->markers[1].range.location + 1);
        QVERIFY(!marker.isAnchor());
        // Markers are drawn at 0.8 of the text size, here 13.6 points for the 17-point text
        // checked below.
        QCOMPARE(marker.fontPointSize(), 17 * 0.8);
        QCOMPARE(marker.fontWeight(), int(QFont::DemiBold));
        // QFontInfo describes the font the system really picked, not the one requested, so this
        // check needs a fixed-pitch font to be installed.
        QVERIFY(QFontInfo(marker.font()).fixedPitch());
        QCOMPARE(view.textBrowser()->font().pointSizeF(), 17.0);
    }

    void textWithoutWordsHasNoMarkersAndNoLinks()
    {
        TranscriptDocument document = documentOf({});
        // An empty word list is not the same as no list: the reset leaves the plain text as the
        // only content to draw.
        document.words.reset();
        document.text = QStringLiteral("Untimed text of the recording.");
        // Even a short interval of 5 seconds yields no markers here, since there are no word times
        // to place them by.
        TranscriptTextView view(inputFor(document, 5));
        QCOMPARE(plainText(view), QStringLiteral("Untimed text of the recording."));
        QVERIFY(!formatAt(view, 3).isAnchor());
        QSignalSpy seeks(&view, &TranscriptTextView::seekRequested);
        // Position 3 is inside the word "Untimed", so what stops the seek is the lack of timed
        // words, not a click on empty space.
        view.handleWordLinkClick(3, Qt::NoModifier);
        QCOMPARE(seeks.count(), 0);
    }

    void carriageReturnsKeepPositionsInStep()
    {
        // "\r\n" would otherwise become one paragraph break and shift every later highlight by one.
        TranscriptDocument document = documentOf({});
        document.words.reset();
        document.text = QStringLiteral("first line\r\nsecond\r\n\r\nthird target here");
        TranscriptTextInput input = inputFor(document);
        input.query = QStringLiteral("target");
        TranscriptTextView view(input);
        // characterCount() includes the paragraph separator Qt keeps at the end of a document,
        // hence the minus one. The text has 39 characters, three of them carriage returns. If the
        // pairs collapsed, the document would hold 36, and "target", at 28 in the text, would sit
        // at 25 on screen.
        QCOMPARE(view.textBrowser()->document()->characterCount() - 1, document.text->size());
        QCOMPARE(view.searchRanges().size(), 1);
        const TextRange match = view.searchRanges()[0];
        QTextCursor cursor(view.textBrowser()->document());
        cursor.setPosition(int(match.location));
        cursor.setPosition(int(match.end()), QTextCursor::KeepAnchor);
        QCOMPARE(cursor.selectedText(), QStringLiteral("target"));
    }

    void redrawsOnlyForAnotherDocumentOrInterval()
    {
        TranscriptTextView view(inputFor(markedDocument()));
        // Same id, other words: the text on screen stays.
        TranscriptDocument reloaded = markedDocument();
        (*reloaded.words)[0].text = QStringLiteral("uno");
        view.update(inputFor(reloaded));
        QVERIFY(plainText(view).contains(QStringLiteral("one")));
        // Another interval redraws: no markers.
        view.update(inputFor(reloaded, 0));
        // "uno", ignored by the previous update, appears now because a redraw takes its text from
        // the current input. The paragraph break before "three" comes from the text's own layout
        // and stays without markers.
        QCOMPARE(plainText(view), QStringLiteral("uno two\n\nthree"));
        // Another id redraws.
        reloaded.id = QStringLiteral("doc-2");
        (*reloaded.words)[1].text = QStringLiteral("dos");
        // The interval is still 0, so the new id alone causes this redraw.
        view.update(inputFor(reloaded, 0));
        QCOMPARE(plainText(view), QStringLiteral("uno dos\n\nthree"));
    }

    void highlightsMatchesAndTheCurrentMatch_data()
    {
        // The zero-based match number handed to the view. With three matches, 3 and -1 are out of
        // range: the matches must still be highlighted, with none shown as current.
        QTest::addColumn<int>("match");
        QTest::addColumn<int>("orange"); // index of the orange match, -1 for none
        QTest::newRow("first") << 0 << 0;
        QTest::newRow("last") << 2 << 2;
        QTest::newRow("beyond") << 3 << -1;
        QTest::newRow("negative") << -1 << -1;
    }

    void highlightsMatchesAndTheCurrentMatch()
    {
        QFETCH(int, match);
        QFETCH(int, orange);
        const TranscriptDocument document =
            documentOf({word(QStringLiteral("New"), 0, 300), word(QStringLiteral("York"), 400, 700),
                        word(QStringLiteral("and"), 800, 900), word(QStringLiteral("new"), 5000, 5300),
                        word(QStringLiteral("york,"), 5400, 5700), word(QStringLiteral("new"), 70000, 70300),
                        word(QStringLiteral("york"), 70400, 70600)});
        TranscriptTextInput input = inputFor(document);
        // Built without a query, so the highlights checked below come from update() and not from
        // the constructor.
        TranscriptTextView view(input);
        // The extra spaces and lower case are deliberate: the query must still find "New York",
        // "new york," and "new york", each spanning two words.
        input.query = QStringLiteral("  new   york ");
        input.match = match;
        view.update(input);

        QCOMPARE(view.searchRanges().size(), 3);
        for (int k = 0; k < 3; ++k) {
            const TextRange range = view.searchRanges()[k];
            // The third match starts after the [1:00] marker in front of it.
            QCOMPARE(view.displayIndex()->text.mid(range.location, 3).toLower(), QStringLiteral("new"));
            const QColor expected =
                k == orange ? TranscriptTextView::currentMatchColor() : TranscriptTextView::searchColor();
            QCOMPARE(view.highlightAt(range.location), std::optional<QColor>(expected));
            // end() is exclusive, so the last highlighted character is one before it. Checking
            // both ends shows that the colour covers the phrase across the word boundary.
            QCOMPARE(view.highlightAt(range.end() - 1), std::optional<QColor>(expected));
        }
        QCOMPARE(view.highlightAt(view.displayIndex()->markers[1].range.location), std::nullopt);
        // What is drawn: each match's background in the text.
        const auto backgroundAt = [&view](qsizetype position) {
            // Reads the format stored in the document itself, where the match colours live. The
            // spoken word is drawn as an extra selection and would not show up here.
            QTextCursor cursor(view.textBrowser()->document());
            cursor.setPosition(int(position) + 1);
            const QBrush brush = cursor.charFormat().background();
            return brush.style() == Qt::NoBrush ? std::optional<QColor>() : std::optional<QColor>(brush.color());
        };
        for (int k = 0; k < 3; ++k)
            QCOMPARE(backgroundAt(view.searchRanges()[k].location),
                     std::optional<QColor>(k == orange ? TranscriptTextView::currentMatchColor()
                                                       : TranscriptTextView::searchColor()));
        // Copied before the query is cleared, because the view's own list is empty afterwards and
        // the old places still have to be checked for leftover colour.
        const QList<TextRange> shown = view.searchRanges();

        // Clearing the query removes every highlight.
        input.query.clear();
        input.match = 0;
        view.update(input);
        QVERIFY(view.searchRanges().isEmpty());
        QVERIFY(view.textBrowser()->extraSelections().isEmpty());
        for (const TextRange &range : shown)
            QCOMPARE(backgroundAt(range.location), std::nullopt);
    }

    void spokenWordFollowsThePlayheadAndRestoresMatchesUnderIt()
    {
        const TranscriptDocument document =
            documentOf({word(QStringLiteral("alpha"), 4000, 5000), word(QStringLiteral("beta"), 5200, 6000),
                        word(QStringLiteral("alpha"), 6100, 6500)});
        TranscriptTextInput input = inputFor(document, 0);
        input.query = QStringLiteral("alpha");
        // Makes the second "alpha" the current match, so the first one carries the ordinary search
        // colour until the playhead reaches it.
        input.match = 1;
        TranscriptTextView view(input);
        const qsizetype first = wordStart(view, 0);
        const qsizetype second = wordStart(view, 1);
        QCOMPARE(view.highlightAt(first), std::optional<QColor>(TranscriptTextView::searchColor()));

        input.playhead = 5.0; // the end of the first word belongs to it
        view.update(input);
        QCOMPARE(view.spokenWord(), std::optional<qsizetype>(0));
        // The spoken word wins over a match on the same characters.
        QCOMPARE(view.highlightAt(first), std::optional<QColor>(TranscriptTextView::spokenWordColor()));

        input.playhead = 5.1; // silence between words: no spoken word, the match colour comes back
        view.update(input);
        QCOMPARE(view.spokenWord(), std::nullopt);
        QCOMPARE(view.highlightAt(first), std::optional<QColor>(TranscriptTextView::searchColor()));

        input.playhead = 5.5;
        int documentChanges = 0;
        // contentsChange fires for format changes as well as for text edits, so rewriting the
        // match backgrounds would be counted. Connecting here leaves out the changes made by
        // earlier updates.
        connect(view.textBrowser()->document(), &QTextDocument::contentsChange, this, [&] { ++documentChanges; });
        view.update(input);
        QCOMPARE(view.highlightAt(second), std::optional<QColor>(TranscriptTextView::spokenWordColor()));
        QCOMPARE(view.highlightAt(first), std::optional<QColor>(TranscriptTextView::searchColor()));
        // A step of the playhead redraws the spoken word alone: the match highlights are not laid again.
        QCOMPARE(documentChanges, 0);
        // The single extra selection is the spoken word, "beta", spoken from 5.2 to 6.0 s.
        QCOMPARE(view.textBrowser()->extraSelections().size(), 1);

        // The clip stops being current: the green goes, the match colours stay.
        input.playhead.reset();
        view.update(input);
        QCOMPARE(view.highlightAt(second), std::nullopt);
        QCOMPARE(view.highlightAt(wordStart(view, 2)), std::optional<QColor>(TranscriptTextView::currentMatchColor()));
    }

    void clickOnAWordCuesAndAltClickBookmarks_data()
    {
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        // Ctrl and Alt both turn the click into a bookmark request, and a plain click asks for a
        // seek.
        QTest::addColumn<bool>("bookmarks");
        QTest::newRow("plain click") << Qt::KeyboardModifiers(Qt::NoModifier) << false;
        QTest::newRow("ctrl click") << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
        QTest::newRow("alt click") << Qt::KeyboardModifiers(Qt::AltModifier) << true;
    }

    void clickOnAWordCuesAndAltClickBookmarks()
    {
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, bookmarks);
        TranscriptTextView view(inputFor(markedDocument()));
        // Mouse positions come from caret rectangles, so the window needs a size and must be
        // exposed before a point is computed.
        view.resize(500, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // A spy knows only its own signal, so this shared list records the sequence across the
        // three of them.
        QList<QString> order;
        QSignalSpy proposals(&view, &TranscriptTextView::selectionProposed);
        QSignalSpy seeks(&view, &TranscriptTextView::seekRequested);
        QSignalSpy marks(&view, &TranscriptTextView::bookmarkRequested);
        connect(&view, &TranscriptTextView::selectionProposed, this, [&order] { order.append(QStringLiteral("p")); });
        connect(&view, &TranscriptTextView::seekRequested, this, [&order] { order.append(QStringLiteral("s")); });
        connect(&view, &TranscriptTextView::bookmarkRequested, this, [&order] { order.append(QStringLiteral("b")); });

        // A real click on the last letter of "two".
        QTest::mouseClick(view.textBrowser()->viewport(), Qt::LeftButton, modifiers,
                          pointOf(view, wordStart(view, 1) + 2));
        // Clicking any letter of a word must report the word's start and full text: the click
        // lands on the "o", yet the time is 60.1, from 60100 ms.
        const TranscriptBookmarkTarget target{60.1, QStringLiteral("two")};
        QCOMPARE(proposals.count(), 1);
        QCOMPARE(proposals.at(0).at(0).value<std::optional<TranscriptBookmarkTarget>>(), target);
        if (bookmarks) {
            QCOMPARE(seeks.count(), 0);
            QCOMPARE(marks.count(), 1);
            QCOMPARE(marks.at(0).at(0).value<TranscriptBookmarkTarget>(), target);
            // The proposal comes first, so a receiver already has the new target when the bookmark
            // request or seek arrives.
            QCOMPARE(order, QList<QString>({QStringLiteral("p"), QStringLiteral("b")}));
        } else {
            QCOMPARE(marks.count(), 0);
            QCOMPARE(seeks.count(), 1);
            QCOMPARE(seeks.at(0).at(0).toDouble(), 60.1);
            QCOMPARE(order, QList<QString>({QStringLiteral("p"), QStringLiteral("s")}));
        }
    }

    void clicksOutsideWordsDoNothing()
    {
        TranscriptTextView view(inputFor(markedDocument()));
        view.resize(500, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy proposals(&view, &TranscriptTextView::selectionProposed);
        QSignalSpy seeks(&view, &TranscriptTextView::seekRequested);
        QTest::mouseClick(view.textBrowser()->viewport(), Qt::LeftButton, {},
                          pointOf(view, view.displayIndex()->markers[0].range.location + 2));
        view.handleWordLinkClick(wordStart(view, 0) + 3, Qt::NoModifier); // the space after "one"
        // The opening bracket of the [2:00] marker.
        view.handleWordLinkClick(view.displayIndex()->markers[2].range.location, Qt::NoModifier);
        // Proposals can be emitted after the event that caused them, so the event loop has to run
        // before a count of zero means anything.
        QTest::qWait(20);
        QCOMPARE(proposals.count(), 0);
        QCOMPARE(seeks.count(), 0);
    }

    void selectionProposesABookmarkAfterTheEvent()
    {
        QList<TranscriptWord> words;
        for (int i = 0; i < 10; ++i)
            words.append(word(QStringLiteral("w%1").arg(i), 1000 + i * 300, 1200 + i * 300));
        TranscriptTextView view(inputFor(documentOf(words)));
        QSignalSpy proposals(&view, &TranscriptTextView::selectionProposed);

        QTextCursor cursor(view.textBrowser()->document());
        // Starts between "w" and "0". A word that is only partly selected still counts as a whole,
        // so the target begins at its start, 1.0 s.
        cursor.setPosition(int(wordStart(view, 0) + 1)); // part of the first word, through the last
        cursor.setPosition(int(view.displayIndex()->wordRanges[9].end()), QTextCursor::KeepAnchor);
        view.textBrowser()->setTextCursor(cursor);
        // setTextCursor() signals the selection change before it returns, so a zero here shows
        // that the proposal was deferred. The wait below runs the event loop until it arrives.
        QCOMPARE(proposals.count(), 0); // not from inside the selection event
        QVERIFY(proposals.wait(5000));
        const auto target = proposals.at(0).at(0).value<std::optional<TranscriptBookmarkTarget>>();
        // Ten words are selected, but the proposed text stops after the first eight.
        QCOMPARE(target, std::optional<TranscriptBookmarkTarget>(
                             TranscriptBookmarkTarget{1.0, QStringLiteral("w0 w1 w2 w3 w4 w5 w6 w7")}));

        // Collapsing the selection reports nothing.
        cursor.clearSelection();
        view.textBrowser()->setTextCursor(cursor);
        // Gives a deferred proposal time to arrive, so that the unchanged count is meaningful.
        QTest::qWait(50);
        QCOMPARE(proposals.count(), 1);
    }

    void matchIsScrolledIntoView()
    {
        TranscriptTextInput input = inputFor(longDocument());
        TranscriptTextView view(input);
        view.resize(500, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The starting point must be the top, otherwise a later value above zero would not prove
        // that the match caused the scroll.
        QCOMPARE(view.textBrowser()->verticalScrollBar()->value(), 0);
        input.query = QStringLiteral("word590");
        view.update(input);
        QCOMPARE(view.searchRanges().size(), 1);
        QVERIFY(view.textBrowser()->verticalScrollBar()->value() > 0);
        QVERIFY(isVisible(view, view.searchRanges()[0].location));
    }

    void followKeepsTheSpokenWordInView_data()
    {
        QTest::addColumn<bool>("follow");
        QTest::newRow("follow") << true;
        QTest::newRow("no follow") << false;
    }

    void followKeepsTheSpokenWordInView()
    {
        QFETCH(bool, follow);
        TranscriptTextInput input = inputFor(longDocument());
        input.follow = follow;
        TranscriptTextView view(input);
        view.resize(500, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Two jumps forward and one back, so following has to scroll in both directions.
        for (const double seconds : {300.2, 450.2, 10.2}) {
            const int before = view.textBrowser()->verticalScrollBar()->value();
            input.playhead = seconds;
            view.update(input);
            // Dropping the fraction gives the word index, since word n starts at n seconds: 450.2
            // becomes 450.
            const qsizetype spoken = qsizetype(seconds);
            QCOMPARE(view.spokenWord(), std::optional<qsizetype>(spoken));
            QCOMPARE(view.highlightAt(wordStart(view, spoken)),
                     std::optional<QColor>(TranscriptTextView::spokenWordColor()));
            // Without follow the spoken word is still coloured, but the scroll bar must stay
            // exactly where it was before the update.
            if (follow)
                QVERIFY(isVisible(view, wordStart(view, spoken)));
            else
                QCOMPARE(view.textBrowser()->verticalScrollBar()->value(), before);
        }
    }

    void queryChangeShowsTheMatchNotTheSpokenWord()
    {
        TranscriptTextInput input = inputFor(longDocument());
        input.follow = true;
        // Word 500 is spoken and followed, while the first match, word20, is near the top of the
        // text. A window 300 pixels high cannot show both, so the view has to choose, and a
        // changed query takes priority over following.
        input.playhead = 500.2;
        TranscriptTextView view(input);
        view.resize(500, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        input.query = QStringLiteral("word20");
        view.update(input);
        QVERIFY(isVisible(view, view.searchRanges()[0].location));
        QVERIFY(!isVisible(view, wordStart(view, 500)));
        // The spoken word keeps its colour while it is scrolled out of sight.
        QCOMPARE(view.highlightAt(wordStart(view, 500)), std::optional<QColor>(TranscriptTextView::spokenWordColor()));
    }

    void sizeChangeKeepsTheReadingPosition()
    {
        TranscriptTextInput input = inputFor(longDocument());
        TranscriptTextView view(input);
        view.resize(500, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.textBrowser()->verticalScrollBar()->setValue(view.textBrowser()->verticalScrollBar()->maximum() / 2);
        // Taken before the size changes, as a text position and not a scroll value: larger type
        // reflows the lines, so the same scroll value would then show other text.
        const std::optional<qsizetype> reading = view.firstVisiblePosition();
        // At position 0 the last visibility check would pass without any scroll correction, so the
        // view must really have left the top.
        QVERIFY(reading && *reading > 0);

        input.fontSize = 19;
        view.update(input);
        QCOMPARE(view.textBrowser()->font().pointSizeF(), 19.0);
        // Marker size follows the text size: 19 points give 15.2. Index 3 is the [3:00] marker.
        QCOMPARE(formatAt(view, view.displayIndex()->markers[3].range.location + 1).fontPointSize(), 19 * 0.8);
        QVERIFY(isVisible(view, *reading));
        // Words keep their links after the restyle.
        QCOMPARE(formatAt(view, wordStart(view, 5)).anchorHref(), QStringLiteral("bellwick-word://seek/5"));
    }
};

// Creates the QApplication that widgets need and runs the slots. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file, not in a header.
QTEST_MAIN(TranscriptTextViewTest)
#include "TranscriptTextViewTest.moc"
