/*
 * Runs the application's main window against a fake hub server and checks the strip's widgets,
 * which are found by object name. A test that needs a connection first writes a state file, then
 * builds the AppRig, points the store at the fake hub's origin and shows the window, in that
 * order. From there a test acts through a widget or the store and checks that the other side
 * follows. Saves and network replies finish later in the event loop, so their results are awaited
 * with a timeout, while changes to the store's local state are checked at once.
 */
#include "HubTokenFakes.h"
#include "app/AppTestSupport.h"
#include "hub/HubJson.h"
#include "hub/HubTrackingStore.h"
#include "platform/AppPaths.h"
#include "support/FakeHub.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>

// The hub strip above the playlist in the main window, over the application's own hub store: the
// event picker chooses the event of new plays, the status line shows the store's status (its
// persistence error first), and the sync button runs a sync and an events refresh.
class HubMainStripTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { prepareAppTests(); }
    // QtTest calls this before each test function, ahead of any writeState(). The first test
    // writes no state and expects a hidden strip, so it depends on starting without a saved
    // connection.
    void init() { resetPrivateState(); }
    void stripIsShownOnlyWhileConnected();
    void pickerListsEventsAndWritesTheChoice();
    void statusShowsThePersistenceErrorFirst();
    void syncButtonSyncsAndReloadsEvents();

private:
    static QString statePath() { return QDir(appSupportDirectory()).filePath(QStringLiteral("kestrel-history.json")); }
    // Creates the folder first, since opening a QFile does not. The file closes when the function
    // returns, which flushes the bytes before a rig is built. Callers must check the result, or a
    // failed write would look like a fault in the strip.
    static bool writeState(const HubLocalState &state)
    {
        QDir().mkpath(appSupportDirectory());
        QFile file(statePath());
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(HubJson::encode(state)) > 0;
    }
    static QStringList items(const QComboBox *picker)
    {
        QStringList texts;
        for (int i = 0; i < picker->count(); ++i)
            texts.append(picker->itemText(i));
        return texts;
    }
};

void HubMainStripTest::stripIsShownOnlyWhileConnected()
{
    AppRig rig;
    QVERIFY(rig.show());
    auto *strip = rig.root().findChild<QWidget *>(QStringLiteral("hub-strip"));
    QVERIFY(strip);
    // isHidden() tells whether the strip itself was hidden, whereas isVisible() would also be
    // false because of a hidden parent.
    QVERIFY(strip->isHidden());
}

void HubMainStripTest::pickerListsEventsAndWritesTheChoice()
{
    FakeHub hub;
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    const QUuid gone = QUuid::createUuid();
    HubLocalState state;
    state.connection = HubConnection{hub.origin(), QUuid::createUuid(), std::nullopt};
    state.events = {HubEvent{first, QStringLiteral("Spring retreat"), std::nullopt},
                    HubEvent{second, QStringLiteral("Autumn retreat"), QStringLiteral("2026-10-01")}};
    // The selected id is deliberately in neither of the two events, as when a chosen event is no
    // longer in the saved list.
    state.selectedEventId = gone;
    QVERIFY(writeState(state));

    AppRig rig;
    rig.app->hub().setLoopbackOriginForTesting(hub.origin());
    QVERIFY(rig.show());
    auto *strip = rig.root().findChild<QWidget *>(QStringLiteral("hub-strip"));
    auto *picker = rig.root().findChild<QComboBox *>(QStringLiteral("hub-event-picker"));
    QVERIFY(strip && picker);
    QVERIFY(!strip->isHidden());
    QCOMPARE(items(picker), (QStringList{QStringLiteral("Rehearsal (no retreat)"), QStringLiteral("Spring retreat"),
                                         QStringLiteral("Autumn retreat"), QStringLiteral("Saved retreat (offline)")}));
    // The unknown selection gets an entry of its own after the listed events: 0 is the rehearsal,
    // 1 and 2 are the events, and 3 is the offline entry, which is current.
    QCOMPARE(picker->currentIndex(), 3);

    // What the operator's choice in the popup does.
    const auto choose = [picker](int index) {
        // Setting the index from code does not emit activated(), which QComboBox keeps for choices
        // by the user, so the signal is sent by hand afterwards.
        picker->setCurrentIndex(index);
        Q_EMIT picker->activated(index);
    };
    choose(0);
    QCOMPARE(rig.app->hub().local().selectedEventId, std::nullopt);
    // The choice is in the local state at once but reaches the disk later, so the file may be read
    // only after saving has ended.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.app->hub().isSaving(), 30000);
    // Decodes the file afresh, so this checks what was saved and not the copy in memory.
    QCOMPARE(HubJson::decodeLocalState([] {
                 QFile file(statePath());
                 return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
             }())
                 .selectedEventId,
             std::nullopt);
    // The offline entry goes once the saved choice is no longer that event.
    QCOMPARE(picker->count(), 3);
    choose(1);
    QCOMPARE(rig.app->hub().local().selectedEventId, std::optional(first));
    QCOMPARE(picker->currentText(), QStringLiteral("Spring retreat"));

    // A save that leaves the events as they were (a recorded play, a sync) keeps the list, so a popup
    // the operator holds open stays open.
    QSignalSpy refilled(picker->model(), &QAbstractItemModel::rowsRemoved);
    const int pendingBefore = rig.app->hub().local().pending.size();
    rig.app->hub().recordPlay(ResolvedClip{}, QDateTime::currentDateTime());
    QCOMPARE(rig.app->hub().local().pending.size(), pendingBefore + 1);
    // The spy was attached after choose(1), so refills from the earlier choices are not counted,
    // and a removed row could only come from recording the play.
    QCOMPARE(refilled.size(), 0);
    QCOMPARE(picker->currentText(), QStringLiteral("Spring retreat"));
}

void HubMainStripTest::statusShowsThePersistenceErrorFirst()
{
    FakeHub hub;
    HubLocalState state;
    state.connection = HubConnection{hub.origin(), QUuid::createUuid(), std::nullopt};
    QVERIFY(writeState(state));

    AppRig rig;
    rig.app->hub().setLoopbackOriginForTesting(hub.origin());
    QVERIFY(rig.show());
    auto *status = rig.root().findChild<QLabel *>(QStringLiteral("hub-sync-status"));
    QVERIFY(status);
    QCOMPARE(status->text(), QStringLiteral("Ready to sync."));

    // A folder in the state file's place makes the next save fail.
    QVERIFY(QFile::remove(statePath()));
    QVERIFY(QDir().mkpath(statePath()));
    // Changing the selection is what starts a save here; the id itself does not matter and matches
    // no event.
    rig.app->hub().selectEvent(QUuid::createUuid());
    const QString saveFailed =
        QStringLiteral("Could not save playback history locally. Check available disk space and folder access.");
    QTRY_COMPARE_WITH_TIMEOUT(rig.app->hub().persistenceError(), std::optional(saveFailed), 30000);
    QCOMPARE(status->text(), saveFailed);
    // The new status is set while the error stands. The label must not change yet, but the store
    // has to keep the text, because it is expected in the label once the error clears.
    rig.app->hub().setStatus(QStringLiteral("<b>Something</b> else."));
    QCOMPARE(status->text(), saveFailed);

    // A save that works again clears the error, and the store's status shows, as plain text.
    QVERIFY(QDir().rmdir(statePath()));
    rig.app->hub().selectEvent(std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(rig.app->hub().persistenceError(), std::nullopt, 30000);
    QCOMPARE(status->text(), QStringLiteral("<b>Something</b> else."));
    // text() returns the raw string in any format, so the comparison above would pass even if the
    // tags were rendered as bold. Only the format shows that they appear literally.
    QCOMPARE(status->textFormat(), Qt::PlainText);
    // A caption in the secondary colour while nothing is wrong.
    QVERIFY(status->font().pointSizeF() < QFont().pointSizeF());
    QCOMPARE(status->foregroundRole(), QPalette::PlaceholderText);
    QVERIFY(status->styleSheet().isEmpty());
}

void HubMainStripTest::syncButtonSyncsAndReloadsEvents()
{
    FakeHub hub;
    const QUuid collection = QUuid::createUuid();
    hub.collections = {collection};
    const QUuid event = QUuid::createUuid();
    // The event id is random, so the reply is put together around it, in the same spelling the
    // encoder uses.
    hub.eventsBody = R"({"events":[{"id":")" + HubJson::uuidText(event).toLatin1() + R"(","name":"Winter retreat"}]})";
    HubPlay play;
    play.id = QUuid::createUuid();
    play.collectionId = collection;
    play.recordingId = QUuid::createUuid();
    play.entryId = QUuid::createUuid();
    play.title = QStringLiteral("Bell");
    play.filename = QStringLiteral("bell.wav");
    // Built from whole seconds, because encoding drops milliseconds and the play read from the
    // file would otherwise differ from this one.
    play.startedAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    play.mode = QStringLiteral("rehearsal");
    play.source = QStringLiteral("bell_wick");
    HubLocalState state;
    state.connection = HubConnection{hub.origin(), collection, std::nullopt};
    state.pending = {play};
    // The same play is both waiting and in the recent list; a sync is expected to empty only the
    // pending side.
    state.recent = {play};
    QVERIFY(writeState(state));
    // The acknowledgment is held, so that the run can be seen in progress.
    hub.queue(FakeHub::Reply{
        200, R"({"id":")" + HubJson::uuidText(play.id).toLatin1() + R"(","created":true})", {}, true, {}});

    AppRig rig;
    rig.app->hub().setLoopbackOriginForTesting(hub.origin());
    // The token comes from a fake reader that is in place before the click, so the sync has a
    // token without any real storage.
    rig.app->hub().setTokenReader(tokenReaderFrom([] { return std::optional(QStringLiteral("ksh_strip")); }));
    QVERIFY(rig.show());
    auto *button = rig.root().findChild<QToolButton *>(QStringLiteral("hub-sync-button"));
    auto *status = rig.root().findChild<QLabel *>(QStringLiteral("hub-sync-status"));
    auto *picker = rig.root().findChild<QComboBox *>(QStringLiteral("hub-event-picker"));
    QVERIFY(button && status && picker);
    QCOMPARE(button->accessibleName(), QStringLiteral("Sync playback history"));
    QCOMPARE(status->text(), QStringLiteral("1 plays waiting to sync."));
    QVERIFY(button->isEnabled());

    button->click();
    // Once the fake hub holds a reply, the request has arrived and the run cannot finish, so the
    // syncing flag and the disabled button can be checked without a race.
    QTRY_COMPARE_WITH_TIMEOUT(hub.heldCount(), 1, 30000);
    QVERIFY(rig.app->hub().syncing());
    QVERIFY(!button->isEnabled());
    hub.release();

    QTRY_COMPARE_WITH_TIMEOUT(hub.requests("GET", "/v1/events").size(), 1, 30000);
    // The request count alone does not show that the reply was handled, so the picker is awaited
    // as well. With nothing selected there is no offline entry, only the rehearsal and the fetched
    // event.
    QTRY_COMPARE_WITH_TIMEOUT(items(picker),
                              (QStringList{QStringLiteral("Rehearsal (no retreat)"), QStringLiteral("Winter retreat")}),
                              30000);
    QVERIFY(rig.app->hub().local().pending.isEmpty());
    QCOMPARE(status->text(), QStringLiteral("No plays waiting to sync."));
    QVERIFY(button->isEnabled());
    // Checked after the run has ended: one waiting play led to exactly one upload, so nothing was
    // sent twice.
    QCOMPARE(hub.requests("POST", "/v1/plays").size(), 1);
}

// Widgets need a QApplication, which this runner creates.
QTEST_MAIN(HubMainStripTest)
#include "HubMainStripTest.moc"
