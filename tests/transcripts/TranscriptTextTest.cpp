/*
 * Checks the text built from a transcript's words, the same text with time markers put in, and the
 * lookups that run on both. The source text joins words with spaces or paragraph breaks; the
 * display text adds markers and records each insertion, so that positions can be carried from one
 * to the other. Later tests use those mappings for search results and bookmarks. Expected ranges
 * are mostly checked by cutting them out of the text and comparing the result, which catches wrong
 * offsets and wrong lengths alike.
 */
#include "transcripts/TranscriptText.h"

#include <QtTest>

namespace
{

// Times are in milliseconds. Confidence stays unset.
TranscriptWord word(const QString &text, qint64 start, qint64 end, std::optional<QString> speaker = std::nullopt)
{
    return TranscriptWord{text, start, end, std::nullopt, speaker};
}

TranscriptDocument documentOf(const QList<TranscriptWord> &words)
{
    TranscriptDocument document;
    document.id = QStringLiteral("t");
    document.status = QStringLiteral("completed");
    document.words = words;
    return document;
}

// n words 100 ms apart; word i (1-based) reads "wi" unless listed in endings.
QList<TranscriptWord> runOfWords(int n, const QHash<int, QString> &texts = {})
{
    // Word 1 runs from 100 to 150 ms, word 2 from 200 to 250. The 50 ms gaps are far below the
    // pause that starts a paragraph, so a break in such a run has another cause.
    QList<TranscriptWord> words;
    for (int i = 1; i <= n; ++i)
        words.append(word(texts.value(i, QStringLiteral("w%1").arg(i)), i * 100, i * 100 + 50));
    return words;
}

QString rangeText(const QString &text, const TextRange &range)
{
    // Locations and lengths count UTF-16 code units, as QString does.
    return text.mid(range.location, range.length);
}

} // namespace

class TranscriptTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textWithoutWords_data()
    {
        QTest::addColumn<bool>("emptyList");
        QTest::addColumn<int>("interval");
        QTest::newRow("no list, no markers") << false << 0;
        // Asking for markers must change nothing here, since there are no word times to place them
        // by.
        QTest::newRow("empty list, markers asked") << true << 30;
    }

    void textWithoutWords()
    {
        QFETCH(bool, emptyList);
        QFETCH(int, interval);
        TranscriptDocument document;
        document.text = QStringLiteral("Just a text.");
        // A missing list and an empty one are different values, and both must fall back to the
        // document's own text.
        if (emptyList)
            document.words = QList<TranscriptWord>{};
        const TranscriptTextIndex plain = buildTranscriptTextIndex(document);
        QCOMPARE(plain.text, QStringLiteral("Just a text."));
        QVERIFY(plain.wordRanges.isEmpty());
        const TranscriptDisplayIndex display = buildTranscriptDisplayIndex(document, interval);
        QCOMPARE(display.text, plain.text);
        QVERIFY(display.markers.isEmpty());
        QVERIFY(display.insertions.isEmpty());
        QCOMPARE(buildTranscriptTextIndex(TranscriptDocument{}).text, QString());
    }

    void paragraphs_data()
    {
        QTest::addColumn<QList<TranscriptWord>>("words");
        QTest::addColumn<QString>("text");
        // The gap runs from one word's end to the next word's start: 1900 - 100 = 1800 ms is still
        // the same paragraph, and the next row's 1801 is not.
        QTest::newRow("gap of 1800 ms stays")
            << QList<TranscriptWord>{word("a", 0, 100), word("b", 1900, 2000)} << "a b";
        QTest::newRow("gap of 1801 ms breaks")
            << QList<TranscriptWord>{word("a", 0, 100), word("b", 1901, 2000)} << "a\n\nb";
        // Going from a speaker to none, or from none to a speaker, counts as a change; two
        // unlabelled words in a row stay together.
        QTest::newRow("speakers A, none, none, B")
            << QList<TranscriptWord>{word("a", 0, 1, "A"), word("b", 2, 3), word("c", 4, 5), word("d", 6, 7, "B")}
            << "a\n\nb c\n\nd";
        QTest::newRow("same speaker stays")
            << QList<TranscriptWord>{word("a", 0, 1, "A"), word("b", 2, 3, "A")} << "a b";
        // The separator is still written, so the empty word keeps a range of length zero at the
        // start.
        QTest::newRow("empty word never ends a sentence")
            << QList<TranscriptWord>{word("", 0, 1), word("b", 2, 3)} << " b";
        QTest::newRow("empty word breaks on a long gap")
            << QList<TranscriptWord>{word("", 0, 1), word("b", 5000, 5003)} << "\n\nb";
        // The emoji takes two code units, so the second word starts at 3, not 2.
        QTest::newRow("surrogate pairs") << QList<TranscriptWord>{word("😀", 0, 1), word("é", 2, 3)} << "😀 é";
    }

    void paragraphs()
    {
        QFETCH(QList<TranscriptWord>, words);
        QFETCH(QString, text);
        const TranscriptTextIndex index = buildTranscriptTextIndex(documentOf(words));
        QCOMPARE(index.text, text);
        // One range per word, empty words included, keeps the index of a word and of its range the
        // same.
        QCOMPARE(index.wordRanges.size(), words.size());
        QCOMPARE(index.words, words);
        for (qsizetype i = 0; i < words.size(); ++i)
            QCOMPARE(rangeText(index.text, index.wordRanges[i]), words[i].text);
    }

    void longParagraphsEndAtSentenceEnds_data()
    {
        QTest::addColumn<int>("endingWord");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("breaks");
        // A paragraph may end from its 45th word on, but only at a sentence end.
        QTest::newRow("45th word with ?") << 45 << "why?" << true;
        QTest::newRow("45th word with .") << 45 << "end." << true;
        // Words 45 to 49 end no sentence, so the paragraph runs on: length alone never breaks it.
        QTest::newRow("50th word with !") << 50 << "yes!" << true;
        // One word too early; the plain words after it offer no other place to break.
        QTest::newRow("44th word with ?") << 44 << "why?" << false;
        QTest::newRow("45th word with ,") << 45 << "well," << false;
    }

    void longParagraphsEndAtSentenceEnds()
    {
        QFETCH(int, endingWord);
        QFETCH(QString, ending);
        QFETCH(bool, breaks);
        const TranscriptTextIndex index = buildTranscriptTextIndex(documentOf(runOfWords(60, {{endingWord, ending}})));
        QCOMPARE(index.text.contains(ending + QStringLiteral("\n\n")), breaks);
        // After a break at word 45 only 15 words remain, too few for a second one.
        QCOMPARE(index.text.count(QStringLiteral("\n\n")), breaks ? 1 : 0);
    }

    void counterRestartsAfterABreak()
    {
        // A speaker change after word 10 restarts the count: word 50 is only the 40th of its paragraph.
        QList<TranscriptWord> words = runOfWords(60, {{50, "stop."}});
        // Index 10 is word 11, so the first ten words have no speaker and the rest have B.
        for (int i = 10; i < 60; ++i)
            words[i].speaker = QStringLiteral("B");
        const QString text = buildTranscriptTextIndex(documentOf(words)).text;
        // The one break is the speaker change itself.
        QCOMPARE(text.count(QStringLiteral("\n\n")), 1);
        QVERIFY(!text.contains(QStringLiteral("stop.\n\n")));
    }

    void markersAtIntervals()
    {
        // The words lie on both sides of the first minute, then jump past the second and third.
        // The 124.5 s before "three" also make a paragraph break.
        const TranscriptDocument document =
            documentOf({word("one", 59000, 59600), word("two", 60100, 60500), word("three", 185000, 185400)});
        const TranscriptDisplayIndex display = buildTranscriptDisplayIndex(document, 60);
        // The space after "one" stays; the marker takes a blank line of its own.
        QCOMPARE(display.source.text, QStringLiteral("one two\n\nthree"));
        // [2:00] appears although no word falls in that minute; a marker is written for every
        // interval passed, and both stand before the next word.
        QCOMPARE(display.text, QStringLiteral("[0:00]\none \n\n[1:00]\ntwo\n\n[2:00]\n[3:00]\nthree"));
        QCOMPARE(display.markers.size(), 4);
        QCOMPARE(display.markers[0].seconds, 0);
        QCOMPARE(rangeText(display.text, display.markers[0].range), QStringLiteral("[0:00]\n"));
        // This marker's range includes the line breaks added in front of it. The next one's
        // doesn't, because the paragraph break already belongs to the source text.
        QCOMPARE(rangeText(display.text, display.markers[1].range), QStringLiteral("\n\n[1:00]\n"));
        QCOMPARE(rangeText(display.text, display.markers[2].range), QStringLiteral("[2:00]\n"));
        QCOMPARE(display.markers[3].seconds, 180);
        QCOMPARE(rangeText(display.text, display.markers[3].range), QStringLiteral("[3:00]\n"));
        QCOMPARE(display.wordRanges.size(), 3);
        QCOMPARE(rangeText(display.text, display.wordRanges[0]), QStringLiteral("one"));
        QCOMPARE(rangeText(display.text, display.wordRanges[1]), QStringLiteral("two"));
        QCOMPARE(rangeText(display.text, display.wordRanges[2]), QStringLiteral("three"));
        // Each pair is a source position and the length inserted there. "two" starts at 4 in the
        // source, so it lands at 4 + 7 + 9 = 20 in the display text.
        const QList<TranscriptInsertion> insertions{{0, 7}, {4, 9}, {9, 14}};
        QCOMPARE(display.insertions, insertions);
    }

    void markerIntervalLimits_data()
    {
        QTest::addColumn<int>("interval");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0 << "a b";
        QTest::newRow("negative") << -5 << "a b";
        // The second word starts at exactly 3600 s, so a true 7200 s interval would give it no
        // marker. From one hour on the label gains an hours part.
        QTest::newRow("7200 acts as 3600") << 7200 << "[0:00]\na \n\n[1:00:00]\nb";
        QTest::newRow("3600") << 3600 << "[0:00]\na \n\n[1:00:00]\nb";
    }

    void markerIntervalLimits()
    {
        QFETCH(int, interval);
        QFETCH(QString, text);
        // The 500 ms gap causes no paragraph break, so the blank line in the expected text comes
        // from the marker.
        const TranscriptDocument document = documentOf({word("a", 3599000, 3599500), word("b", 3600000, 3600500)});
        const TranscriptDisplayIndex display = buildTranscriptDisplayIndex(document, interval);
        QCOMPARE(display.text, text);
        if (interval <= 0) {
            // Without markers nothing shifts, so display and source positions are equal.
            QCOMPARE(display.wordRanges, display.source.wordRanges);
            QVERIFY(display.markers.isEmpty());
        }
    }

    void absurdWordTimesGetBoundedMarkers()
    {
        // A cache file from elsewhere may hold any time; markers stop after a day.
        const TranscriptDocument document =
            documentOf({word("a", 0, 500), word("b", 10'000'000'000'000, 10'000'000'000'500), word("c", 5, 6)});
        const TranscriptDisplayIndex display = buildTranscriptDisplayIndex(document, 60);
        // One a minute from 0:00 up to and including 24:00:00 makes 1441. The second word's time
        // would otherwise ask for over 160 million.
        QCOMPARE(display.markers.size(), 24 * 60 + 1);
        QCOMPARE(rangeText(display.text, display.markers.last().range), QStringLiteral("[24:00:00]\n"));
        QCOMPARE(display.wordRanges.size(), 3);
        QCOMPARE(rangeText(display.text, display.wordRanges[1]), QStringLiteral("b"));
        // The third word goes back to 5 ms, and its range must still be right after the jump.
        QCOMPARE(rangeText(display.text, display.wordRanges[2]), QStringLiteral("c"));
    }

    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("matches");
        // Spaces around the query are dropped, and a run of them inside matches any run of white
        // space, line breaks included.
        QTest::newRow("phrase across spaces and case")
            << "  new   york "
            << "I love New York and new\n\nyork." << QStringList{"New York", "new\n\nyork"};
        // Read as a pattern, the dot would also find "abc".
        QTest::newRow("dot is literal") << "a.c"
                                        << "abc a.c" << QStringList{"a.c"};
        // As a pattern this would not even be valid, because its parenthesis is never closed.
        QTest::newRow("brackets are literal") << "(x]"
                                              << "(x] x" << QStringList{"(x]"};
        QTest::newRow("empty") << ""
                               << "anything" << QStringList{};
        // White space alone counts as an empty query and must not match the space in the text.
        QTest::newRow("blank") << " \n\t"
                               << "any thing" << QStringList{};
        // The search goes on after the end of a match; overlapping hits would give three.
        QTest::newRow("non-overlapping") << "aa"
                                         << "aaaa" << QStringList{"aa", "aa"};
        QTest::newRow("unicode case") << "ÉTÉ"
                                      << "un été" << QStringList{"été"};
    }

    void search()
    {
        QFETCH(QString, query);
        QFETCH(QString, text);
        QFETCH(QStringList, matches);
        const QList<TextRange> ranges = searchTranscript(query, text);
        QStringList found;
        for (const TextRange &range : ranges)
            found.append(rangeText(text, range));
        QCOMPARE(found, matches);
    }

    void searchInDisplayCoordinates()
    {
        const TranscriptDocument document =
            documentOf({word("one", 59000, 59600), word("two", 60100, 60500), word("three", 185000, 185400)});
        const TranscriptDisplayIndex display = buildTranscriptDisplayIndex(document, 60);
        QStringList found;
        // The argument is the query itself: it is matched against the source text, where no marker
        // can interrupt the phrase, and the hits come back as display ranges.
        for (const TextRange &range : display.displayRangesForSourceRanges(QStringLiteral("two three")))
            found.append(rangeText(display.text, range));
        // Starts after the markers in front of "two", takes in those between the words.
        QCOMPARE(found, QStringList{"two\n\n[2:00]\n[3:00]\nthree"});
        found.clear();
        for (const TextRange &range : display.displayRangesForSourceRanges(QStringLiteral("one")))
            found.append(rangeText(display.text, range));
        QCOMPARE(found, QStringList{"one"});
        // A match ending where markers follow does not take them in.
        QCOMPARE(display.displayRange(TextRange{0, 4}), (TextRange{7, 4})); // "one " before "\n\n[1:00]"
    }

    void wordAtTime_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("index"); // -1: none
        // A word's end is inclusive: 5000 ms still belongs to the first word, which ends there.
        QTest::newRow("at a word's end") << 5.0 << 0;
        QTest::newRow("in the silence after it") << 5.1 << -1;
        QTest::newRow("before the first word") << 3.9 << -1;
        QTest::newRow("at a word's start") << 4.0 << 0;
        QTest::newRow("inside the second") << 5.5 << 1;
        // 6300 ms lies in both the second word (5200 to 6500) and the third (6200 to 7000).
        QTest::newRow("overlap: later start wins") << 6.3 << 2;
        QTest::newRow("after the last") << 100.0 << -1;
        // 5000.9 ms becomes 5000, still inside the first word; rounding to 5001 would find none.
        QTest::newRow("truncates toward zero") << 5.0009 << 0;
        // Infinity has no whole number of milliseconds and must give no word.
        QTest::newRow("not finite") << qInf() << -1;
    }

    void wordAtTime()
    {
        QFETCH(double, seconds);
        QFETCH(int, index);
        const QList<TranscriptWord> words{word("a", 4000, 5000), word("b", 5200, 6500), word("c", 6200, 7000)};
        const std::optional<qsizetype> found = wordIndexAtTime(words, seconds);
        QCOMPARE(found ? int(*found) : -1, index);
        QVERIFY(!wordIndexAtTime({}, 1.0));
    }

    void bookmarkFromSelection()
    {
        const TranscriptDocument document = documentOf(runOfWords(10));
        // Interval 0 leaves out markers, so the selection covers words and separators only.
        const TranscriptDisplayIndex display = buildTranscriptDisplayIndex(document, 0);
        const TextRange all{0, display.text.size()};
        const std::optional<TranscriptBookmarkTarget> target = display.bookmarkTargetForSelection(all);
        QVERIFY(target);
        // Ten words are selected, but the name stops after eight. The time is the first selected
        // word's start, 100 ms.
        QCOMPARE(target->name, QStringLiteral("w1 w2 w3 w4 w5 w6 w7 w8"));
        QCOMPARE(target->seconds, 0.1);

        // Inside the separator between w1 and w2: nothing; one code unit into w2: w2.
        const TextRange separator{display.wordRanges[0].end(), 1};
        QVERIFY(!display.bookmarkTargetForSelection(separator));
        // An empty selection touches no word, even right at the start of one.
        QVERIFY(!display.bookmarkTargetForSelection(TextRange{display.wordRanges[1].location, 0}));
        const std::optional<TranscriptBookmarkTarget> one =
            display.bookmarkTargetForSelection(TextRange{display.wordRanges[1].end() - 1, 3});
        // The selection holds the last unit of "w2", the space and the first unit of "w3";
        // touching a word takes it in whole.
        QCOMPARE(one, (TranscriptBookmarkTarget{0.2, QStringLiteral("w2 w3")}));
    }

    void bookmarkNameKeepsWholeCharacters()
    {
        // 79 letters and a family emoji (several code units, one perceived character), then more.
        const QString longWord = QString(79, u'x') + QStringLiteral("👨‍👩‍👧") + QStringLiteral("tail");
        // With markers on, the selection also covers "[0:00]" at the top, which must not get into
        // the name.
        const TranscriptDisplayIndex display =
            buildTranscriptDisplayIndex(documentOf({word(longWord, 1500, 1600)}), 30);
        const std::optional<TranscriptBookmarkTarget> target =
            display.bookmarkTargetForSelection(TextRange{0, display.text.size()});
        QVERIFY(target);
        // The name ends at 80 perceived characters. The emoji is the 80th but takes eight code
        // units, so a cut at 80 units would split it.
        QCOMPARE(target->name, QString(79, u'x') + QStringLiteral("👨‍👩‍👧"));
        QCOMPARE(target->seconds, 1.5);
    }
};

QTEST_GUILESS_MAIN(TranscriptTextTest)
#include "TranscriptTextTest.moc"
