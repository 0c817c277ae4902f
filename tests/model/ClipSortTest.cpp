/*
 * Checks how clip lists are searched, reduced to one entry per file and ordered. Clips are built
 * in memory, and the helper searched() runs a query both straight over the list and through a
 * ClipSearchIndex split into two playlists, passing the result on only if both agree. File names
 * or display titles are then compared with an order written out by hand. Where that would be too
 * long, the test works out its own reference: a fresh search for each typed query, or the text
 * functions applied word by word. An index has to be rebuilt from its lists before it is queried.
 */
#include "model/ClipSort.h"

#include "platform/NaturalSort.h"

#include <QtTest>

#include <cmath>
#include <limits>

namespace
{

// Filled by position in the tests: file name, title, duration, added time. An empty brace pair
// leaves an optional without a value, which is how a clip of unknown duration or added time is
// made.
struct ClipSpec {
    QString filename;
    std::optional<QString> title;
    std::optional<double> duration;
    std::optional<double> addedAt;
};

// Nothing is created on disk. The folder is joined to the file name as spelled, without tidying,
// so that a test can pass "/media/show/act2/../act1" and see whether the code under test
// recognises the same file.
ResolvedClip makeClip(const ClipSpec &spec, const QString &folder = QStringLiteral("/media/show"))
{
    ResolvedClip clip;
    clip.record = ClipRecord::newRecord(spec.filename);
    clip.record.title = spec.title;
    clip.record.lastKnownDuration = spec.duration;
    clip.record.addedAt = spec.addedAt;
    clip.url = QUrl::fromLocalFile(folder + QLatin1Char('/') + spec.filename);
    clip.cloud = CloudState::Local;
    clip.folderRelPath = folder;
    return clip;
}

QStringList filenames(const QList<ResolvedClip> &clips)
{
    QStringList names;
    for (const ResolvedClip &clip : clips)
        names << clip.record.filename;
    return names;
}

// Playlist order a..f. b and e have titles that compare the same; a and d the same duration;
// b, e and f lack a duration; c, e and f lack an added time.
QList<ResolvedClip> sortFixture()
{
    // The expected orders of several tests are worked out from these rows, so a changed title or
    // number here moves results in the sorting, searching and typing tests alike.
    return {
        makeClip({QStringLiteral("a.wav"), QStringLiteral("Take 10"), 30.0, 300.0}),
        makeClip({QStringLiteral("b.wav"), QStringLiteral("take 2"), std::nullopt, 100.0}),
        makeClip({QStringLiteral("c.wav"), QStringLiteral("  Intro "), 10.0, std::nullopt}),
        makeClip({QStringLiteral("d.wav"), std::nullopt, 30.0, 200.0}),
        makeClip({QStringLiteral("e.wav"), QStringLiteral("Take 2"), std::nullopt, std::nullopt}),
        makeClip({QStringLiteral("f.wav"), QStringLiteral("Zebra"), std::nullopt, std::nullopt}),
    };
}

// Tells clips apart where file names cannot, as in the tests with several entries for one x.wav.
// The display title is trimmed and falls back to the file name when no title is set.
QStringList titles(const QList<ResolvedClip> &clips)
{
    QStringList out;
    for (const ResolvedClip &clip : clips)
        out << clipDisplayTitle(clip.record);
    return out;
}

// By record id: a clip with a NaN duration is not equal to itself.
QList<QUuid> ids(const QList<ResolvedClip> &found)
{
    QList<QUuid> out;
    for (const ResolvedClip &clip : found)
        out << clip.record.id;
    return out;
}

// The search and order of the clips, checked to be the same from the index that the main window keeps
// (the clips split into two playlists) as from the list itself.
QList<ResolvedClip> searched(const QList<ResolvedClip> &clips, const QString &query, ClipSort sort, bool descending,
                             bool uniqueFiles)
{
    const QList<ResolvedClip> direct = filteredSortedClips(clips, query, sort, descending, uniqueFiles);
    // The split puts ties and repeats on both sides of a playlist border. Six fixture clips become
    // a, b, c and d, e, f, so the equal titles of b and e meet across two playlists and the index
    // has to keep their order over the whole. A list of two gives one clip to each playlist; a
    // list of one leaves the first playlist empty.
    const QList<QList<ResolvedClip>> playlists{clips.mid(0, clips.size() / 2), clips.mid(clips.size() / 2)};
    ClipSearchIndex index;
    index.rebuild(playlists);
    const QList<ResolvedClip> indexed = index.filteredSorted(query, sort, descending, uniqueFiles).toList();
    // QCOMPARE cannot be used here, since on failure it returns without a value. A mismatch is
    // logged instead and answered with an empty list, so a caller that expects clips fails.
    if (ids(indexed) != ids(direct))
        qWarning() << "the index gives" << ids(indexed) << "the list" << ids(direct);
    return ids(indexed) == ids(direct) ? direct : QList<ResolvedClip>{};
}

// Splits at spaces, so an item cannot contain one: "First Other" is two titles. Only Latin-1 text
// fits, and an empty string gives an empty list.
QStringList list(const char *spaceSeparated)
{
    return QString::fromLatin1(spaceSeparated).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

class ClipSortTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rawValues_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("sort"); // -1: no value
        QTest::newRow("manual") << QStringLiteral("manual") << int(ClipSort::Manual);
        QTest::newRow("title") << QStringLiteral("title") << int(ClipSort::Title);
        QTest::newRow("duration") << QStringLiteral("duration") << int(ClipSort::Duration);
        QTest::newRow("added") << QStringLiteral("added") << int(ClipSort::Added);
        // Names are matched exactly: another case, an empty string and a leading space are all
        // refused, not mended.
        QTest::newRow("capitalised") << QStringLiteral("Title") << -1;
        QTest::newRow("empty") << QString() << -1;
        QTest::newRow("padded") << QStringLiteral(" added") << -1;
    }
    void rawValues()
    {
        QFETCH(QString, raw);
        QFETCH(int, sort);
        const std::optional<ClipSort> parsed = clipSortFromString(raw);
        // Rows without a value end here, because reading an empty optional further down would be
        // undefined.
        if (sort < 0) {
            QVERIFY(!parsed);
            return;
        }
        QVERIFY(parsed);
        QCOMPARE(int(*parsed), sort);
        // The way back has to give the very same text, so that a sort turned into a string can be
        // parsed again.
        QCOMPARE(toString(*parsed), raw);
    }

    void allSortsInDeclaredOrder()
    {
        // QCOMPARE would pick the QString toString() of the enum for its failure text.
        QVERIFY(allClipSorts() ==
                (QList<ClipSort>{ClipSort::Manual, ClipSort::Title, ClipSort::Duration, ClipSort::Added}));
    }

    void sortOrders_data()
    {
        QTest::addColumn<int>("sort");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<QStringList>("expected");
        // Display titles: "Take 10", "take 2", "Intro" (trimmed), "d.wav" (file name), "Take 2", "Zebra".
        QTest::newRow("manual ascending")
            << int(ClipSort::Manual) << false << list("a.wav b.wav c.wav d.wav e.wav f.wav");
        // Playlist order has no direction, so the descending flag changes nothing here.
        QTest::newRow("manual descending keeps playlist order")
            << int(ClipSort::Manual) << true << list("a.wav b.wav c.wav d.wav e.wav f.wav");
        // Numbers inside titles compare by value, so "take 2" comes before "Take 10". Case is
        // ignored, which makes b and e equal, and b stays first because it is first in the
        // playlist.
        QTest::newRow("title ascending, numbers by value, ties in playlist order")
            << int(ClipSort::Title) << false << list("d.wav c.wav b.wav e.wav a.wav f.wav");
        // Not the ascending list reversed: that would put e before b. Descending turns the
        // comparison round but leaves ties in playlist order.
        QTest::newRow("title descending, ties still in playlist order")
            << int(ClipSort::Title) << true << list("f.wav a.wav b.wav e.wav c.wav d.wav");
        // a and d both last 30 and keep their playlist order after c with 10. The clips b, e and f
        // have no duration and follow as a group, again in playlist order.
        QTest::newRow("duration ascending, unknown last")
            << int(ClipSort::Duration) << false << list("c.wav a.wav d.wav b.wav e.wav f.wav");
        // Only the known values turn round, to 30, 30, 10. The group without a duration stays at
        // the end instead of moving to the front.
        QTest::newRow("duration descending, unknown still last")
            << int(ClipSort::Duration) << true << list("a.wav d.wav c.wav b.wav e.wav f.wav");
        QTest::newRow("added ascending, unknown last")
            << int(ClipSort::Added) << false << list("b.wav d.wav a.wav c.wav e.wav f.wav");
        QTest::newRow("added descending, unknown still last")
            << int(ClipSort::Added) << true << list("a.wav d.wav b.wav c.wav e.wav f.wav");
    }
    void sortOrders()
    {
        QFETCH(int, sort);
        QFETCH(bool, descending);
        QFETCH(QStringList, expected);
        const QList<ResolvedClip> sorted = searched(sortFixture(), QString(), ClipSort(sort), descending, false);
        QCOMPARE(filenames(sorted), expected);
    }

    void sortKeepsWholeClipsIntact()
    {
        const QList<ResolvedClip> input = sortFixture();
        const QList<ResolvedClip> sorted = filteredSortedClips(input, QString(), ClipSort::Title, false, false);
        // The size is checked as well, since looking up each sorted clip in the input would not
        // notice one that had been dropped.
        QCOMPARE(sorted.size(), input.size());
        for (const ResolvedClip &clip : sorted)
            QVERIFY(input.contains(clip));
    }

    void emptyListStaysEmpty()
    {
        for (ClipSort sort : allClipSorts()) {
            // Covers both ways through: no words to look for, and a query together with the
            // descending and unique flags.
            QVERIFY(filteredSortedClips({}, QString(), sort, false, false).isEmpty());
            QVERIFY(filteredSortedClips({}, QStringLiteral("intro"), sort, true, true).isEmpty());
        }
    }

    // NaN is neither less than, greater than nor equal to any number. Compared as it stands, it
    // would break the strict ordering that a sort relies on, so it has to count as a missing
    // duration.
    void notANumberDurationSortsWithTheUnknown()
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const QList<ResolvedClip> clips{
            makeClip({QStringLiteral("n1.wav"), std::nullopt, nan, std::nullopt}),
            makeClip({QStringLiteral("x.wav"), std::nullopt, 5.0, std::nullopt}),
            makeClip({QStringLiteral("none.wav"), std::nullopt, std::nullopt, std::nullopt}),
            makeClip({QStringLiteral("y.wav"), std::nullopt, 2.0, std::nullopt}),
            makeClip({QStringLiteral("n2.wav"), std::nullopt, nan, std::nullopt}),
        };
        // NaN and missing form one group: n1, none and n2 follow in playlist order, with no
        // ranking between the two kinds.
        QCOMPARE(filenames(searched(clips, QString(), ClipSort::Duration, false, false)),
                 list("y.wav x.wav n1.wav none.wav n2.wav"));
        QCOMPARE(filenames(searched(clips, QString(), ClipSort::Duration, true, false)),
                 list("x.wav y.wav n1.wav none.wav n2.wav"));
    }

    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("one word, any case and accent") << QStringLiteral("intro") << list("1.wav 2.wav 3.wav");
        // The only near match is titled "Drum Intro", which holds "drum" but not "drums". A word
        // has to occur whole in the text, while the text may go on after it, as the next row
        // shows.
        QTest::newRow("every word must occur") << QStringLiteral("intro drums") << QStringList();
        QTest::newRow("words in any order") << QStringLiteral("intro drum") << list("1.wav");
        QTest::newRow("notes") << QStringLiteral("kick") << list("4.wav");
        QTest::newRow("tag") << QStringLiteral("AMBIENT") << list("4.wav");
        QTest::newRow("bookmark name") << QStringLiteral("chorus") << list("4.wav");
        // A title does not hide the file name from the search: this clip is shown as "Drum Intro"
        // and is still found by "1.wav".
        QTest::newRow("file name behind a title") << QStringLiteral("1.wav") << list("1.wav");
        // Title "Fade" and notes "out" stand next to each other in one clip. Fields run together
        // without a separator would contain "fadeout" and match wrongly; the next row finds the
        // same clip because each word may come from a different field.
        QTest::newRow("across two fields never matches") << QStringLiteral("fadeout") << QStringList();
        QTest::newRow("each field on its own") << QStringLiteral("fade out") << list("5.wav");
        QTest::newRow("tabs and newlines separate words") << QStringLiteral("\tfade\nout ") << list("5.wav");
        QTest::newRow("empty text keeps all") << QString() << list("1.wav 2.wav 3.wav 4.wav 5.wav");
        QTest::newRow("blank text keeps all") << QStringLiteral("  \t ") << list("1.wav 2.wav 3.wav 4.wav 5.wav");
        QTest::newRow("no match") << QStringLiteral("zzz") << QStringList();
    }
    void search()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);

        // The first three clips differ from the query "intro" in word position, case and accent.
        // The fourth carries notes, tags and a bookmark but no title, and the fifth spreads its
        // two words over title and notes.
        ResolvedClip drumIntro = makeClip({QStringLiteral("1.wav"), QStringLiteral("Drum Intro"), {}, {}});
        ResolvedClip upper = makeClip({QStringLiteral("2.wav"), QStringLiteral("INTRO"), {}, {}});
        ResolvedClip accented = makeClip({QStringLiteral("3.wav"), QStringLiteral("\u00cdntro"), {}, {}});
        ResolvedClip rich = makeClip({QStringLiteral("4.wav"), std::nullopt, {}, {}});
        rich.record.notes = QStringLiteral("kick heavy");
        rich.record.tags = {QStringLiteral("live"), QStringLiteral("ambient")};
        rich.record.bookmarks = {ZezUrurozer{QUuid::createUuid(), QStringLiteral("Chorus"), 12.0, {}}};
        ResolvedClip fade = makeClip({QStringLiteral("5.wav"), QStringLiteral("Fade"), {}, {}});
        fade.record.notes = QStringLiteral("out");

        const QList<ResolvedClip> clips{drumIntro, upper, accented, rich, fade};
        QCOMPARE(filenames(searched(clips, query, ClipSort::Manual, false, false)), expected);
    }

    void searchThenSortWorkTogether()
    {
        // "take" keeps a, b and e. Descending by title puts "Take 10" first, and the tied "take 2"
        // and "Take 2" stay in playlist order.
        const QList<ResolvedClip> sorted =
            searched(sortFixture(), QStringLiteral("take"), ClipSort::Title, true, false);
        QCOMPARE(filenames(sorted), list("a.wav b.wav e.wav"));
    }

    // The filter runs first, then the first remaining entry in playlist order claims the file, and
    // sorting comes last. With titles descending the full order would be Second, Repeat, Other,
    // First; choosing after the sort would keep Second for x.wav, while the expected result keeps
    // First.
    void uniqueFilesShowsEachFileOnce()
    {
        // The same file reached through two folder paths, a second entry for it, and another file.
        ResolvedClip first =
            makeClip({QStringLiteral("x.wav"), QStringLiteral("First"), {}, {}}, QStringLiteral("/media/show/act1"));
        ResolvedClip viaDotDot = makeClip({QStringLiteral("x.wav"), QStringLiteral("Second"), {}, {}},
                                          QStringLiteral("/media/show/act2/../act1"));
        ResolvedClip repeat =
            makeClip({QStringLiteral("x.wav"), QStringLiteral("Repeat"), {}, {}}, QStringLiteral("/media/show/act1"));
        ResolvedClip other =
            makeClip({QStringLiteral("y.wav"), QStringLiteral("Other"), {}, {}}, QStringLiteral("/media/show/act1"));
        const QList<ResolvedClip> clips{first, viaDotDot, repeat, other};

        QCOMPARE(titles(searched(clips, QString(), ClipSort::Manual, false, true)), list("First Other"));
        QCOMPARE(titles(searched(clips, QString(), ClipSort::Manual, false, false)), list("First Second Repeat Other"));
        // A clip that fails the search does not claim its file.
        QCOMPARE(titles(searched(clips, QStringLiteral("second"), ClipSort::Manual, false, true)), list("Second"));
        QCOMPARE(titles(searched(clips, QStringLiteral("repeat"), ClipSort::Title, false, true)), list("Repeat"));
        // Sorting happens after the filter: the first in playlist order wins, not the first shown.
        QCOMPARE(titles(searched(clips, QString(), ClipSort::Title, true, true)), list("Other First"));

        // Every spelling of the same folder names the same file; a look-alike folder does not.
        for (const char *folder : {"/media/show//act1", "/media/show/./act1", "/media/show/act1/.",
                                   "/media/./show/act1/", "/media/show/x/../act1", "//media/show/act1"}) {
            // Paths are matched by what they name, not by their text, so the variant counts as a
            // repeat of the first clip and is left out.
            const ResolvedClip variant =
                makeClip({QStringLiteral("x.wav"), QStringLiteral("Second"), {}, {}}, QString::fromLatin1(folder));
            QCOMPARE(titles(searched({first, variant}, QString(), ClipSort::Manual, false, true)), list("First"));
        }
        // Dots steer a path only when they make up a whole segment. In "act1.", "..act1" and
        // ".act1" they belong to the folder name, so these are other files and both clips stay.
        for (const char *folder : {"/media/show/act1.", "/media/show/..act1", "/media/show/.act1"}) {
            const ResolvedClip lookAlike =
                makeClip({QStringLiteral("x.wav"), QStringLiteral("Second"), {}, {}}, QString::fromLatin1(folder));
            QCOMPARE(titles(searched({first, lookAlike}, QString(), ClipSort::Manual, false, true)),
                     list("First Second"));
        }
    }

    // The index answers from the lists it was made from: a list the store hands out anew (even with the
    // same clips) needs a new index, the same lists do not.
    void searchIndexBelongsToItsLists()
    {
        const QList<ResolvedClip> act1 = sortFixture();
        ClipSearchIndex index;
        // An index that has not been built yet belongs to no lists and must report so, or it would
        // be asked for results it does not have.
        QVERIFY(!index.isFor({act1}));
        index.rebuild({act1});
        QVERIFY(index.isFor({act1}));
        // The number of playlists counts too: the same list given twice is not the single list
        // that was indexed.
        QVERIFY(!index.isFor({act1, act1}));
        // Qt lists share their storage until one is written to. The title change below gives this
        // list storage of its own and leaves act1 as it was.
        QList<ResolvedClip> renamed = act1;
        renamed[0].record.title = QStringLiteral("Overture");
        QVERIFY(!index.isFor({renamed}));
        // Appended clip by clip on purpose. A plain assignment would share the storage of act1, so
        // it could not stand for a list handed out anew with equal clips.
        QList<ResolvedClip> copy;
        for (const ResolvedClip &clip : act1)
            copy.append(clip);
        QVERIFY(!index.isFor({copy}));
        index.rebuild({renamed});
        QCOMPARE(titles(index.filteredSorted(QStringLiteral("overture"), ClipSort::Manual, false, false).toList()),
                 list("Overture"));
        // Typing on in a word that keeps the same clips gives the same list back, shared; another order
        // of them does not.
        const ClipRows take = index.filteredSorted(QStringLiteral("ta"), ClipSort::Manual, false, false);
        // In the renamed list clip a is "Overture", so "ta" and "tak" both keep just b and e.
        // Since the rows are the same, the second query is expected to return the position list of
        // the first.
        const ClipRows typedOn = index.filteredSorted(QStringLiteral("tak"), ClipSort::Manual, false, false);
        QCOMPARE(filenames(take.toList()), list("b.wav e.wav"));
        // Compares the addresses of the data, not the values: equal positions in a second list
        // would not be enough.
        QVERIFY(take.positions.constData() == typedOn.positions.constData());
        QCOMPARE(filenames(index.filteredSorted(QStringLiteral("take"), ClipSort::Manual, true, false).toList()),
                 list("b.wav e.wav"));
        // The two titles compare the same, so b stays before e even when descending.
        QCOMPARE(filenames(index.filteredSorted(QStringLiteral("take"), ClipSort::Title, true, false).toList()),
                 list("b.wav e.wav"));
    }

    // One index typed into key by key, back and over again, answers each query as a fresh search does:
    // a narrowing query looks only at the clips that matched before, the orders are worked out once.
    void searchIndexFollowsTypingLikeAFreshSearch_data()
    {
        QTest::addColumn<int>("sort");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<bool>("uniqueFiles");
        QTest::newRow("manual") << int(ClipSort::Manual) << false << false;
        QTest::newRow("manual, each file once") << int(ClipSort::Manual) << true << true;
        QTest::newRow("title") << int(ClipSort::Title) << false << false;
        QTest::newRow("title descending, each file once") << int(ClipSort::Title) << true << true;
        QTest::newRow("duration descending") << int(ClipSort::Duration) << true << false;
        QTest::newRow("added, each file once") << int(ClipSort::Added) << false << true;
    }
    void searchIndexFollowsTypingLikeAFreshSearch()
    {
        QFETCH(int, sort);
        QFETCH(bool, descending);
        QFETCH(bool, uniqueFiles);
        const ClipSort order = ClipSort(sort);
        QList<ResolvedClip> clips = sortFixture();
        // Two entries of one file: the first shadows the second until a word only the second holds.
        clips.append(makeClip({QStringLiteral("x.wav"), QStringLiteral("Alpha take"), 12.0, 50.0}));
        // Both clips match "take" and the first claims x.wav. "take 2" fits only this one, so with
        // unique files on, a longer query shows a clip that the shorter one had hidden. Narrowing
        // from the rows shown before would lose it; narrowing has to start from the clips that
        // matched.
        clips.append(makeClip({QStringLiteral("x.wav"), QStringLiteral("Beta take 2"), 11.0, 60.0}));
        clips.last().record.notes = QStringLiteral("café");
        const QList<QList<ResolvedClip>> playlists{clips.mid(0, 4), clips.mid(4)};
        ClipSearchIndex index;
        index.rebuild(playlists);
        // The order of the queries matters, since one index answers them all and each step tests
        // what it remembers. Adding letters narrows; dropping "cafe" or going from "take" to "ake"
        // widens again. "take " and "2 take" alter the text but not the set of words. "Zebra"
        // follows "zzz", which matches nothing, so an empty earlier result must not be narrowed
        // further. The last, empty query has to bring back the full list.
        const QStringList typed{QString(),
                                QStringLiteral("t"),
                                QStringLiteral("ta"),
                                QStringLiteral("take"),
                                QStringLiteral("take "),
                                QStringLiteral("take 2"),
                                QStringLiteral("take 2 cafe"),
                                QStringLiteral("take 2"),
                                QStringLiteral("take"),
                                QStringLiteral("ake"),
                                QStringLiteral("2 take"),
                                QStringLiteral("TAKE 2"),
                                QStringLiteral("t"),
                                QStringLiteral("z"),
                                QStringLiteral("zzz"),
                                QStringLiteral("Zebra"),
                                QStringLiteral("a"),
                                QStringLiteral("al"),
                                QString()};
        for (const QString &query : typed) {
            // The reference starts from the plain list each time and so carries nothing over from
            // the query before.
            const QList<QUuid> fresh = ids(filteredSortedClips(clips, query, order, descending, uniqueFiles));
            const QList<QUuid> indexed = ids(index.filteredSorted(query, order, descending, uniqueFiles).toList());
            if (indexed != fresh)
                qWarning() << "query" << query;
            QCOMPARE(indexed, fresh);
        }
    }

    // The set passed in is read and written by the call. A caller that wants each file once must
    // hand the same set to the calls for a whole list and start a new list with an empty one.
    void clipMatchesSearchClaimsUrlsOnlyWhenUnique()
    {
        const ResolvedClip clip = makeClip({QStringLiteral("x.wav"), QStringLiteral("Intro"), {}, {}});
        QSet<QString> shown;
        // No words match any clip, and without the unique flag the file is not recorded.
        QVERIFY(clipMatchesSearch(clip, {}, false, shown));
        QVERIFY(shown.isEmpty());
        // The words are tested before the file is claimed, so a clip that fails the search does
        // not block a later entry for its file.
        QVERIFY(!clipMatchesSearch(clip, {QStringLiteral("outro")}, true, shown));
        QVERIFY(shown.isEmpty());
        QVERIFY(clipMatchesSearch(clip, {QStringLiteral("intro")}, true, shown));
        // The file is recorded as a plain local path. The same call is refused afterwards because
        // the path is now in the set, although the words still match.
        QCOMPARE(shown, QSet<QString>{QStringLiteral("/media/show/x.wav")});
        QVERIFY(!clipMatchesSearch(clip, {QStringLiteral("intro")}, true, shown));
    }

    void clipsWithoutAFileAreNotMergedByUniqueFiles()
    {
        // Entries whose names could not be resolved inside their folder carry no URL.
        ResolvedClip a = makeClip({QStringLiteral("a.wav"), {}, {}, {}});
        ResolvedClip b = makeClip({QStringLiteral("b.wav"), {}, {}, {}});
        a.url = QUrl();
        b.url = QUrl();
        // Without a URL both clips have the same empty location. Taken for a file, it would make b
        // a repeat of a and drop it.
        QCOMPARE(searched({a, b}, QString(), ClipSort::Manual, false, true).size(), 2);
    }

    // The search and the title order give the same answers as the library's own text functions, also
    // for accents, ligatures, width and case variants, digits, punctuation and empty titles.
    void searchAndTitleOrderAgreeWithTheTextFunctions_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("none") << QString();
        QTest::newRow("plain") << QStringLiteral("take");
        QTest::newRow("upper case") << QStringLiteral("TAKE 2");
        QTest::newRow("accent in the query") << QStringLiteral("íntro");
        QTest::newRow("accent in the text only") << QStringLiteral("cafe");
        QTest::newRow("ligature") << QStringLiteral("fi");
        QTest::newRow("full-width") << QStringLiteral("ａｂｃ");
        QTest::newRow("sharp s") << QStringLiteral("STRASSE");
        QTest::newRow("combining mark alone") << QStringLiteral("\u0301");
        QTest::newRow("tag and note") << QStringLiteral("drums quiet");
        QTest::newRow("no match") << QStringLiteral("zzz");
    }
    void searchAndTitleOrderAgreeWithTheTextFunctions()
    {
        QFETCH(QString, query);
        // The list sets near-equal spellings side by side: case, accents, a ligature, full-width
        // letters, leading zeros, brackets, and an accented e both as one character and as letter
        // plus combining mark. Results come from the reference below, so names can be added
        // without working out an order by hand.
        const QStringList names{QStringLiteral("Take 10"), QStringLiteral("take 2"),   QStringLiteral("Íntro"),
                                QStringLiteral("Café"),    QStringLiteral("ﬁnale"),    QStringLiteral("ＡＢＣ"),
                                QStringLiteral("Straße"),  QStringLiteral("abc"),      QStringLiteral("(Take 2)"),
                                QStringLiteral("take 02"), QStringLiteral("Ángel"),    QStringLiteral("angel"),
                                QStringLiteral("Zebra"),   QStringLiteral("10 bells"), QStringLiteral("9 bells"),
                                QStringLiteral("e\u0301"), QStringLiteral("\u00e9")};
        QList<ResolvedClip> clips;
        for (qsizetype i = 0; i < names.size(); ++i) {
            // Each clip gets its own file name, so the comparisons by file name identify the clip
            // even where titles look the same.
            ResolvedClip clip = makeClip({QStringLiteral("f%1.wav").arg(i), names[i], std::nullopt, std::nullopt});
            if (i % 3 == 0)
                clip.record.tags = {QStringLiteral("drums")};
            // Tags go to every third clip and notes to every second, so "drums quiet" is met only
            // by numbers 0, 6 and 12: "Take 10", "Straße" and "Zebra". One word comes from the
            // tags, the other from the notes.
            if (i % 2 == 0)
                clip.record.notes = QStringLiteral("quiet start");
            clips.append(clip);
        }
        clips.append(makeClip({QString(), QStringLiteral("   "), std::nullopt, std::nullopt})); // empty title

        // The reference: every word through localizedStandardContains, titles through naturalCompare.
        const QStringList words = ::splitWords(query);
        QList<ResolvedClip> expected;
        for (const ResolvedClip &clip : clips) {
            // Bookmark names are left out because no clip in this list has a bookmark; one added
            // here would need its name in these fields too.
            QStringList fields{clipDisplayTitle(clip.record), clip.record.filename, clip.record.notes};
            fields += clip.record.tags;
            // Joined with a space, which no word contains after splitting, so a word cannot match
            // across the border of two fields.
            const QString text = fields.join(QLatin1Char(' '));
            if (std::all_of(words.begin(), words.end(),
                            [&](const QString &word) { return localizedStandardContains(text, word); }))
                expected.append(clip);
        }
        QCOMPARE(filenames(searched(clips, query, ClipSort::Manual, false, false)), filenames(expected));

        // Has to be the stable sort: titles that compare as equal must keep playlist order, as the
        // sort under test does, and std::sort would leave their order open.
        std::stable_sort(expected.begin(), expected.end(), [](const ResolvedClip &a, const ResolvedClip &b) {
            return naturalCompare(clipDisplayTitle(a.record), clipDisplayTitle(b.record)) < 0;
        });
        QCOMPARE(filenames(searched(clips, query, ClipSort::Title, false, false)), filenames(expected));
    }

    void splitWords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("blank") << QStringLiteral(" \t\n ") << QStringList();
        QTest::newRow("one") << QStringLiteral("intro") << list("intro");
        QTest::newRow("runs of spaces") << QStringLiteral("  drum   intro ") << list("drum intro");
        // Carriage return and newline together make one gap, without an empty word between them.
        QTest::newRow("tab, newline, return") << QStringLiteral("a\tb\nc\r\nd") << list("a b c d");
        // Separators are not limited to ASCII. This row and the next two use white space that may
        // come in with pasted text.
        QTest::newRow("no-break space") << QStringLiteral("a\u00a0b") << list("a b");
        QTest::newRow("em space and ideographic space") << QStringLiteral("a\u2003b\u3000c") << list("a b c");
        QTest::newRow("line separator") << QStringLiteral("a\u2028b") << list("a b");
        QTest::newRow("punctuation is part of a word") << QStringLiteral("a,b c-d") << list("a,b c-d");
    }
    void splitWords()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, words);
        // The leading colons are needed: this class has a slot of the same name, which hides the
        // library function and takes no argument.
        QCOMPARE(::splitWords(text), words);
    }
};

QTEST_GUILESS_MAIN(ClipSortTest)
#include "ClipSortTest.moc"
