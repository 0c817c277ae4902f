// The inspector's "Previous use" block over a real store, a real library and a small hub on
// 127.0.0.1: local plays merged with the hub's history, the notes, the playlists holding the clip,
// and the history refresh that follows the selected clip.

#include "HubViewTestSupport.h"

#include "app/AppTestSupport.h"
#include "hub/HubHistoryView.h"
#include "support/ContrastCheck.h"
#include "ui/Palette.h"
#include "views/ClipInspector.h"
#include "views/ClipInspectorLinkedRows.h"
#include "views/TransportBarTestRig.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimeZone>

namespace
{

// Shows a clip's earlier plays in a HubHistoryView and reads back its labels: rows, note and
// playlist names. Plays reach the view by two routes, the store's own lists and the rows the
// server answers with, and the tests pin down how the two are merged, marked, sorted and cut. The
// rig's show() creates the view and so leads to the first history request, which means answers,
// failures and holds are set up before it. Some static functions are tested directly without a
// server, and the last tests look at the view inside the inspector and the main window. Waits on
// the network share this limit in milliseconds.
constexpr int kWait = 15000;

// Each call makes a new play id, so two plays with the same recording and time still count as
// different. A test that needs the hub to know the same play takes the id from the result.
HubPlay makePlay(const QUuid &recording, const QDateTime &startedAt, const std::optional<QUuid> &event = std::nullopt,
                 const QString &mode = QStringLiteral("performance"))
{
    HubPlay play;
    play.id = QUuid::createUuid();
    play.recordingId = recording;
    // Both ids get the same value, so the play belongs to the clip whichever of them is compared.
    play.entryId = recording;
    play.eventId = event;
    play.title = QStringLiteral("Bell");
    play.filename = QStringLiteral("bell.wav");
    play.startedAt = startedAt;
    play.mode = mode;
    play.source = QStringLiteral("bell_wick");
    return play;
}

// Noon on a day of one fixed month, in UTC so that the machine's own zone cannot shift it: at(2)
// is 2 March 2026, 12:00 UTC.
QDateTime at(int day, int hour = 12)
{
    return QDateTime(QDate(2026, 3, day), QTime(hour, 0), QTimeZone::utc());
}

// The same moment as text in the form the server sends. For a UTC time Qt adds a Z, so
// serverTime(2) is "2026-03-02T12:00:00Z".
QString serverTime(int day, int hour = 12)
{
    return at(day, hour).toString(Qt::ISODate);
}

// A library with "a.wav" and "b.wav" in the root folder and "c.wav" in "Other", a store connected to
// the small hub (or not), and the view of "a.wav" in a shown window.
struct HistoryRig : HubStoreRig {
    // Declared before the view, which is built over this library's store, so that the view is
    // destroyed first.
    EditLibrary library;
    QUuid a, b, c;
    std::unique_ptr<HubHistoryView> view;

    // The base always starts unconnected here. The connected store comes from reopenConnected, the
    // same way a test takes when it wants plays already in the state file.
    explicit HistoryRig(bool connected) : HubStoreRig(false)
    {
        library.install({{QString(), {QStringLiteral("a.wav"), QStringLiteral("b.wav")}},
                         {QStringLiteral("Other"), {QStringLiteral("c.wav")}}});
        a = library.clipID({}, 0);
        b = library.clipID({}, 1);
        c = library.clipID(QStringLiteral("Other"), 0);
        if (connected)
            reopenConnected();
    }

    // A store created over a state file that holds this state and a connection to the small hub.
    void reopenConnected(const HubLocalState &state = {})
    {
        // Written before the store is created, because the store takes its starting state from
        // this file.
        writeConnectedState(state);
        // This destroys the previous store. A view keeps the pointer it was given, so
        // reopenConnected has to be called before show().
        hub = std::make_unique<HubTrackingStore>(statePath(), testHubAddress());
        // The store keeps its public address, while its requests go to the small server on this
        // machine.
        hub->setLoopbackOriginForTesting(server.origin());
        // The token lives in the rig's own field through this reader and writer. Both capture the
        // rig, so it must stay where it is while the store lives.
        hub->setTokenReader(tokenReaderFrom([this] { return token; }));
        hub->setTokenWriter(tokenWriterFrom([this](const QString &written) { token = written; }));
    }

    // Searches every folder and returns the clip as it is now. After a change to the library it
    // has to be fetched again. An unknown id gives an empty clip.
    ResolvedClip clip(const QUuid &id) const
    {
        for (const LibraryNode &node : library.store.allNodes()) {
            for (const ResolvedClip &resolved : node.clips) {
                if (resolved.record.id == id)
                    return resolved;
            }
        }
        return {};
    }

    // A null id stands for "a.wav". The hub and the clip are set before the view is shown, so it
    // never appears without them.
    void show(const QUuid &id = {})
    {
        view = std::make_unique<HubHistoryView>(library.store);
        view->setHub(hub.get());
        view->showClip(clip(id.isNull() ? a : id));
        view->resize(320, 900);
        view->show();
    }

    template <typename T = QWidget> T *find(const QString &identifier) const
    {
        return view->findChild<T *>(identifier);
    }
    // A missing widget and a hidden one both count as not shown.
    bool shown(const QString &identifier) const
    {
        const QWidget *widget = find(identifier);
        return widget && widget->isVisibleTo(view.get());
    }
    QString note() const
    {
        // Gives an empty string for a hidden note, so comparing with QString() means that no note
        // is visible, whatever text the label still holds.
        return shown(QStringLiteral("hub-history-note")) ? find<QLabel>(QStringLiteral("hub-history-note"))->text()
                                                         : QString();
    }

    // Each shown row as "event|mark", the mark of a pending or held play.
    QStringList rowLines() const
    {
        // A confirmed play gives just its event name, a waiting one for example "Spring
        // Retreat|Waiting to sync". The lines come in the order of the row widgets.
        QStringList lines;
        for (QWidget *row :
             find(QStringLiteral("hub-history-rows"))->findChildren<QWidget *>(QStringLiteral("hub-history-row"))) {
            QString line = row->findChild<QLabel *>(QStringLiteral("hub-history-event"))->text();
            // Looks for the mark's label itself, since a row without a mark has none. A row with
            // both marks would show both and fail the comparison.
            for (const char *mark : {"hub-history-pending", "hub-history-held"}) {
                if (const auto *label = row->findChild<QLabel *>(QString::fromLatin1(mark)))
                    line += QStringLiteral("|") + label->text();
            }
            lines << line;
        }
        return lines;
    }

    QStringList playlistLines() const
    {
        QStringList lines;
        for (QLabel *label : find(QStringLiteral("hub-history-playlists"))
                                 ->findChildren<QLabel *>(QStringLiteral("hub-history-playlist")))
            lines << label->text();
        return lines;
    }

    // Matches the server's recorded paths, query included, so a request for the right recording in
    // the wrong collection is noticed.
    QString historyPath(const QUuid &recording) const
    {
        return QStringLiteral("/v1/recordings/") + HubJson::uuidText(recording) +
               QStringLiteral("/history?collection_id=") + HubJson::uuidText(collection);
    }
};

} // namespace

class HubHistoryViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        prepareStoreTests();
        // Text formatted in the default locale would otherwise depend on the machine running the
        // test.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Drawn as the application draws it.
        ui::applyApplicationScheme(*qApp);
    }
    void init() { resetPrivateState(); }

    void notConnected()
    {
        HistoryRig rig(false);
        rig.show();
        QCOMPARE(rig.find<QLabel>(QStringLiteral("hub-history-title"))->text(), QStringLiteral("Previous use"));
        QCOMPARE(rig.note(), QStringLiteral("Connect Kestrel Hub in Settings to track retreat playback."));
        QVERIFY(rig.rowLines().isEmpty());
        QVERIFY(!rig.shown(QStringLiteral("hub-refresh-history")));
        // The playlists come from the library alone, so they are listed without a hub.
        QVERIFY(rig.shown(QStringLiteral("hub-history-playlists")));
        QCOMPARE(rig.playlistLines(), QStringList{rig.library.folder().name});
        // Leaves time for an unwanted request to arrive before the list is checked.
        QTest::qWait(50);
        QVERIFY(rig.server.fake.requests().isEmpty());
    }

    void connectedWithNothingLoaded()
    {
        HistoryRig rig(true);
        const QUuid played = QUuid::createUuid();
        // The hub's text is shown as written, never as markup.
        const QString name = QStringLiteral("<b>Spring</b> Retreat");
        // The clip has no recording id of its own, so its record id serves as the key under which
        // the hub keeps its history.
        rig.server.setHistory(rig.a, {ViewHub::historyRow(played, serverTime(2), name)});
        rig.server.held = {QStringLiteral("history")};
        rig.show();
        QTRY_COMPARE_WITH_TIMEOUT(rig.server.heldCount(), 1, kWait);
        // Exactly one request, although setting the hub, setting the clip and showing the view
        // could each have caused one.
        QCOMPARE(rig.server.paths(), QStringList{rig.historyPath(rig.a)});
        QCOMPARE(rig.note(), QStringLiteral("No playback history loaded."));
        QVERIFY(rig.shown(QStringLiteral("hub-refresh-history")));
        QVERIFY(rig.rowLines().isEmpty());

        rig.server.release();
        QTRY_COMPARE_WITH_TIMEOUT(rig.rowLines(), QStringList{name}, kWait);
        // With plain text the tags in the name stay visible characters. The row comparison above
        // reads the label's text and would not notice markup being rendered.
        QCOMPARE(rig.find<QLabel>(QStringLiteral("hub-history-event"))->textFormat(), Qt::PlainText);
        QCOMPARE(rig.note(), QString());
        QCOMPARE(rig.view->shownRows().first().id, played);
        QCOMPARE(rig.view->shownRows().first().date, at(2));
    }

    void localPlaysMergeWithTheHubsHistory()
    {
        const QUuid retreat = QUuid::createUuid();
        HubLocalState state;
        state.events = {HubEvent{retreat, QStringLiteral("Spring Retreat"), std::nullopt}};
        // Built before the state is complete, because the key comes from a clip that exists only
        // once the library is installed. The store is reopened below with the finished state.
        HistoryRig rig(true);
        const QUuid key = HubHistoryView::recordingKey(rig.clip(rig.a).record);
        const HubPlay waiting = makePlay(key, at(10), retreat);
        // Its event id is not in state.events, so no name can be found and the row falls back to
        // "Retreat".
        const HubPlay goneEvent = makePlay(key, at(8), QUuid::createUuid());
        const HubPlay rehearsal = makePlay(key, at(6), retreat, QStringLiteral("rehearsal"));
        // The newest play of all, but of another recording. If the filter by recording failed, it
        // would take the first row.
        const HubPlay otherClip = makePlay(QUuid::createUuid(), at(11), retreat);
        // Deliberately not in date order, so the order expected below has to come from sorting.
        state.recent = {rehearsal, goneEvent, waiting, otherClip};
        // The waiting play is in both lists: recent makes the row, pending gives it its mark.
        state.pending = {waiting};
        rig.reopenConnected(state);

        // The first row repeats the waiting play's id under another name, and the local row must
        // win. The last one starts at 13:00 in a zone one hour ahead, which is 12:00 UTC and so
        // equals at(7).
        rig.server.setHistory(
            key, {ViewHub::historyRow(waiting.id, serverTime(10), QStringLiteral("Renamed on the hub")),
                  ViewHub::historyRow(QUuid::createUuid(), QStringLiteral("2026-03-09T12:00:00.250Z"),
                                      QStringLiteral("Autumn Retreat")),
                  ViewHub::historyRow(QUuid::createUuid(), QStringLiteral("not a date"), QStringLiteral("Unreadable")),
                  ViewHub::historyRow(QUuid::createUuid(), QStringLiteral("2026-03-07T13:00:00+01:00"), std::nullopt)});
        rig.show();
        const QStringList expected{
            QStringLiteral("Spring Retreat|Waiting to sync"), // local, day 10; the hub's copy is not listed
            QStringLiteral("Autumn Retreat"),                 // hub, day 9, with fractional seconds
            QStringLiteral("Retreat"),                        // local, day 8, event no longer listed
            QStringLiteral("Rehearsal"),                      // hub, day 7, no event name
            QStringLiteral("Rehearsal"),                      // local rehearsal, day 6, whatever its event id
            QStringLiteral("Unreadable"),                     // a start time that is not a date sorts last
        };
        QTRY_COMPARE_WITH_TIMEOUT(rig.rowLines(), expected, kWait);
        // Checks the conversion of the zone offset, which the names alone would not show.
        QCOMPARE(rig.view->shownRows().at(3).date, at(7));
        QCOMPARE(rig.view->shownRows().last().date, HubHistoryView::distantPast());

        // The hub confirms the pending play: its mark goes, the row stays.
        rig.hub->syncPending();
        QTRY_VERIFY_WITH_TIMEOUT(rig.hub->local().pending.isEmpty(), kWait);
        // The view is not told to reload. It has to follow the store's change by itself.
        QTRY_COMPARE_WITH_TIMEOUT(rig.rowLines().first(), QStringLiteral("Spring Retreat"), kWait);
        QCOMPARE(rig.rowLines().size(), expected.size());
    }

    void aPlayRecordedHereShowsAtOnce()
    {
        HistoryRig rig(true);
        // A 503 answer leaves the play in the queue, so its mark stays after the attempt.
        rig.server.failures.insert(QStringLiteral("plays"), 503);
        rig.show();
        // Lets the request made on showing go out first, so the row below can only come from the
        // play recorded here.
        QTRY_COMPARE_WITH_TIMEOUT(rig.server.paths(QStringLiteral("history")).size(), 1, kWait);
        rig.hub->recordPlay(rig.clip(rig.a), QDateTime::currentDateTimeUtc());
        // Compared without waiting: the row must be there when recordPlay returns, before the hub
        // has answered.
        QCOMPARE(rig.rowLines(), QStringList{QStringLiteral("Rehearsal|Waiting to sync")});
        QTRY_VERIFY_WITH_TIMEOUT(!rig.hub->syncing(), kWait);
        QCOMPARE(rig.rowLines(), QStringList{QStringLiteral("Rehearsal|Waiting to sync")});
        QCOMPARE(rig.note(), QString());
    }

    // A play the hub refused for good leaves the queue but was never confirmed: its row says so,
    // unlike a confirmed play.
    void aPlayTheHubRefusedIsMarkedNotConfirmed()
    {
        HistoryRig rig(true);
        // Unlike a 500 or 503, a 422 is final. The play moves from pending to held.
        rig.server.failures.insert(QStringLiteral("plays"), 422);
        rig.show();
        QTRY_COMPARE_WITH_TIMEOUT(rig.server.paths(QStringLiteral("history")).size(), 1, kWait);
        // A minute in the past, so that the second play recorded below is clearly newer and sorts
        // above this one.
        rig.hub->recordPlay(rig.clip(rig.a), QDateTime::currentDateTimeUtc().addSecs(-60));
        QTRY_COMPARE_WITH_TIMEOUT(rig.hub->local().held.size(), 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.hub->syncing(), kWait);
        QVERIFY(rig.hub->local().pending.isEmpty());
        // One upload only, so the refused play was not tried again.
        QCOMPARE(rig.server.paths(QStringLiteral("plays")).size(), 1);
        QCOMPARE(rig.rowLines(), QStringList{QStringLiteral("Rehearsal|Not confirmed: refused by the hub")});

        // Next to it a play the hub confirmed reads plainly.
        rig.server.failures.remove(QStringLiteral("plays"));
        rig.hub->recordPlay(rig.clip(rig.a), QDateTime::currentDateTimeUtc());
        QTRY_VERIFY_WITH_TIMEOUT(rig.hub->local().pending.isEmpty() && !rig.hub->syncing(), kWait);
        // The refused play makes one request and the new play the other. A held play sent again
        // would make it 3.
        QCOMPARE(rig.server.paths(QStringLiteral("plays")).size(), 2);
        QCOMPARE(rig.rowLines(), (QStringList{QStringLiteral("Rehearsal"),
                                              QStringLiteral("Rehearsal|Not confirmed: refused by the hub")}));

        // The mark reads on the application's dark scheme. With BELLWICK_SCREENSHOT naming a file, the
        // view is also saved there.
        rig.view->setAutoFillBackground(true);
        QVERIFY(QTest::qWaitForWindowExposed(rig.view.get()));
        auto *held = rig.find<QLabel>(QStringLiteral("hub-history-held"));
        QVERIFY(held);
        const QImage drawn = rig.view->grab().toImage();
        // The label's position is relative to its row, while the picture covers the whole view, so
        // the corner is translated first.
        const QRect area(held->mapTo(rig.view.get(), QPoint(0, 0)), held->size());
        QVERIFY2(inkContrast(drawn, area) >= 4.5, qPrintable(QString::number(inkContrast(drawn, area))));
        // An unset variable gives an empty path and nothing is saved.
        if (const QString path = qEnvironmentVariable("BELLWICK_SCREENSHOT"); !path.isEmpty())
            QVERIFY(drawn.save(path));
    }

    void onlyTheTwentyNewestAreShown()
    {
        HistoryRig rig(true);
        QJsonArray rows;
        // Added oldest first, so simply keeping the first twenty would show the wrong days.
        for (int day = 1; day <= 25; ++day)
            rows.append(ViewHub::historyRow(QUuid::createUuid(), serverTime(day), QStringLiteral("Day %1").arg(day)));
        rig.server.setHistory(rig.a, rows);
        rig.show();
        QTRY_COMPARE_WITH_TIMEOUT(rig.rowLines().size(), HubHistoryView::kShownRows, kWait);
        QCOMPARE(rig.rowLines().first(), QStringLiteral("Day 25"));
        // Of 25 days the newest 20 are kept, which leaves days 25 down to 6.
        QCOMPARE(rig.rowLines().last(), QStringLiteral("Day 6"));
        // The cut is made for display only. rows() itself still returns all 25.
        QCOMPARE(HubHistoryView::rows(*rig.hub, rig.a).size(), 25);
    }

    void aFailedRefreshKeepsTheRows()
    {
        HistoryRig rig(true);
        rig.server.setHistory(rig.a, {ViewHub::historyRow(QUuid::createUuid(), serverTime(3), std::nullopt)});
        rig.show();
        QTRY_COMPARE_WITH_TIMEOUT(rig.rowLines(), QStringList{QStringLiteral("Rehearsal")}, kWait);
        // Set after the first load has succeeded, so there are rows for the failed refresh to
        // keep.
        rig.server.failures.insert(QStringLiteral("history"), 500);
        rig.find<QPushButton>(QStringLiteral("hub-refresh-history"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(
            rig.hub->status(),
            QStringLiteral("History could not be refreshed. Hub is unavailable or could not accept this record (500)."),
            kWait);
        // One request from showing the view and one from the button, so the button did ask the
        // hub.
        QCOMPARE(rig.server.paths(QStringLiteral("history")).size(), 2);
        QCOMPARE(rig.rowLines(), QStringList{QStringLiteral("Rehearsal")});
        // The failure is told by the store's status. The note stays away while there are rows to
        // show.
        QCOMPARE(rig.note(), QString());
    }

    void serverDate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("date");
        const QDateTime noon = QDateTime(QDate(2026, 5, 1), QTime(12, 0), QTimeZone::utc());
        QTest::newRow("whole seconds") << "2026-05-01T12:00:00Z" << noon;
        QTest::newRow("fractional seconds") << "2026-05-01T12:00:00.125Z" << noon.addMSecs(125);
        // Digits beyond milliseconds are cut off: .123456 becomes 123 ms.
        QTest::newRow("long fraction") << "2026-05-01T12:00:00.123456Z" << noon.addMSecs(123);
        // 14:30 less the offset of 2:30 is 12:00 UTC.
        QTest::newRow("offset") << "2026-05-01T14:30:00+02:30" << noon;
        // A negative offset is added back: 07:00:00.5 plus 5 hours is 12:00:00.5 UTC.
        QTest::newRow("negative offset") << "2026-05-01T07:00:00.5-05:00" << noon.addMSecs(500);
        // Without a zone the moment is not known, so it is treated as unreadable and not as local
        // time. Unreadable dates become distantPast, which puts their rows at the end.
        QTest::newRow("no zone") << "2026-05-01T12:00:00" << HubHistoryView::distantPast();
        QTest::newRow("date only") << "2026-05-01" << HubHistoryView::distantPast();
        QTest::newRow("impossible day") << "2026-02-30T12:00:00Z" << HubHistoryView::distantPast();
        QTest::newRow("space for T") << "2026-05-01 12:00:00Z" << HubHistoryView::distantPast();
        QTest::newRow("empty") << "" << HubHistoryView::distantPast();
    }

    void serverDate()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, date);
        // QDateTime compares moments, so the zone in which the result is expressed does not
        // matter.
        QCOMPARE(HubHistoryView::serverDate(text), date);
    }

    void equalDatesKeepLocalRowsFirst()
    {
        const QUuid key = QUuid::createUuid();
        const HubPlay local = makePlay(key, at(4), std::nullopt, QStringLiteral("rehearsal"));
        // Same time as the local play but a new id, so it is a play of its own and not a copy to
        // be dropped.
        HubHistory server{QUuid::createUuid(), serverTime(4), QStringLiteral("performance"), QStringLiteral("Hub")};
        // The state is empty, so no play is pending or held and the local row carries no mark.
        const QList<HubHistoryView::Row> rows = HubHistoryView::mergeRows({local}, HubLocalState(), {server});
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).id, local.id);
        QCOMPARE(rows.at(1).event, QStringLiteral("Hub"));
        QVERIFY(!rows.at(0).pending);
    }

    void dateText_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("text");
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        // The time is taken from the locale itself, because the kind of space before PM depends on
        // the locale data in use.
        QTest::newRow("English (United States)")
            << english << QStringLiteral("Mar 4, 2026, ") + english.toString(QTime(15, 5), QLocale::ShortFormat);
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << QStringLiteral("4. März 2026, 15:05");
        // The C locale's short time has seconds; the history shows none.
        QTest::newRow("C") << QLocale::c() << QStringLiteral("4 Mar 2026, 15:05");
    }
    void dateText()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, text);
        // The 42 seconds would show if a format included them. The value is in local time, so it
        // reads 15:05 on a machine in any zone.
        const QDateTime when(QDate(2026, 3, 4), QTime(15, 5, 42));
        QCOMPARE(HubHistoryView::dateText(when, locale), text);
    }

    void playlistsHoldingTheClip()
    {
        // Folders in pre-order; a folder with two matches is listed once; the same file counts too.
        const QUrl root = QUrl::fromLocalFile(QStringLiteral("/media/show"));
        LibraryNode first = makeFolder(root, QStringLiteral("show"), {QStringLiteral("x.wav")});
        LibraryNode second = makeFolder(root.resolved(QUrl(QStringLiteral("show/Act"))), QStringLiteral("show/Act"),
                                        {QStringLiteral("y.wav"), QStringLiteral("z.wav")});
        LibraryNode third = makeFolder(root.resolved(QUrl(QStringLiteral("show/Other"))), QStringLiteral("show/Other"),
                                       {QStringLiteral("w.wav")});
        // A copy taken before the other folders are changed. Its record has no recording id, so
        // other clips match it through its record id.
        const ResolvedClip shown = first.clips.first();
        // Both clips of this folder now match, yet the folder may appear only once.
        second.clips[0].record.recordingID = shown.record.id;
        second.clips[1].record.recordingID = shown.record.id;
        // Neither id matches here. The path is spelled with "/./" but names the same file once
        // tidied, so the folder counts.
        third.clips[0].url = QUrl::fromLocalFile(QStringLiteral("/media/show/./x.wav"));
        // The folder without clips sits in the middle and must be left out without ending the
        // search.
        const QList<LibraryNode> found = HubHistoryView::containingPlaylists(
            shown, {first, second, makeFolder(root, QStringLiteral("none")), third});
        QStringList names;
        for (const LibraryNode &node : found)
            names << node.relPath;
        QCOMPARE(names,
                 (QStringList{QStringLiteral("show"), QStringLiteral("show/Act"), QStringLiteral("show/Other")}));
    }

    void playlistLinesFollowTheLibrary()
    {
        HistoryRig rig(false);
        rig.show();
        QCOMPARE(rig.playlistLines(), QStringList{rig.library.folder().name});
        rig.library.store.updateClipRecordingID(rig.c, std::nullopt, rig.a);
        // The rig's clip() reads the library again, and showing the clip once more rebuilds the
        // list.
        rig.view->showClip(rig.clip(rig.a));
        QCOMPARE(rig.playlistLines(), (QStringList{rig.library.folder().name, QStringLiteral("Other")}));
    }

    void followsTheInspectorsClip()
    {
        TransportRig transport;
        transport.library.install({{QString(), {QStringLiteral("a.wav"), QStringLiteral("b.wav")}}});
        const QUuid a = transport.library.clipID({}, 0);
        const QUuid b = transport.library.clipID({}, 1);
        transport.store().selectFolder(transport.library.path());
        HubStoreRig stores(true);
        ClipInspector inspector(transport.store(), transport.session);
        // The inspector passes the store on to the history view inside its linked rows. The store
        // is declared earlier and so outlives both.
        inspector.linkedRows()->setHub(stores.hub.get());
        inspector.resize(360, 900);
        // Selected before the inspector is shown, so only this clip should be asked for at first.
        transport.store().setSelectedClipID(a);
        inspector.show();
        // The server's list keeps growing, so each comparison covers all requests so far and a
        // repeated one would be noticed.
        auto requested = [&stores] { return stores.server.paths(QStringLiteral("history")); };
        auto path = [&stores](const QUuid &recording) {
            return QStringLiteral("/v1/recordings/") + HubJson::uuidText(recording) +
                   QStringLiteral("/history?collection_id=") + HubJson::uuidText(stores.collection);
        };
        QTRY_COMPARE_WITH_TIMEOUT(requested(), QStringList{path(a)}, kWait);

        transport.store().setSelectedClipID(b);
        QTRY_COMPARE_WITH_TIMEOUT(requested(), (QStringList{path(a), path(b)}), kWait);
        // A change that keeps the recording asks nothing new.
        transport.store().updateClipNotes(b, std::nullopt, QStringLiteral("Soft"));
        // Time for an unwanted request to arrive, since the count before and after would otherwise
        // be the same anyway.
        QTest::qWait(100);
        QCOMPARE(requested().size(), 2);
        // Giving the clip another recording id asks for that recording's history.
        const QUuid recording = QUuid::createUuid();
        // The clip stays the same, but its recording id now takes the place of its record id as
        // the key.
        transport.store().updateClipRecordingID(b, std::nullopt, recording);
        QTRY_COMPARE_WITH_TIMEOUT(requested(), (QStringList{path(a), path(b), path(recording)}), kWait);
        // Hidden (nothing selected) and shown again: it asks once more on coming back.
        transport.store().setSelectedClipID(std::nullopt);
        transport.store().setSelectedClipID(a);
        // The requests are a, b, the new recording and a again. History that was loaded before is
        // still asked for afresh.
        QTRY_COMPARE_WITH_TIMEOUT(requested().size(), 4, kWait);
        QCOMPARE(requested().last(), path(a));
    }

    void mainWindowInspectorUsesTheApplicationsHub()
    {
        AppRig rig;
        const QList<HubHistoryView *> views = rig.window().findChildren<HubHistoryView *>();
        QCOMPARE(views.size(), 1);
        // Compares addresses: the view must use the application's own store, not a second one with
        // equal contents.
        QCOMPARE(views.first()->hub(), &rig.app->hub());
    }
};

QTEST_MAIN(HubHistoryViewTest)
#include "HubHistoryViewTest.moc"
