// The hub's settings section over a real store and a small hub on 127.0.0.1: its states (not
// connected, connected, syncing, failing) and its buttons (import a profile, Sync Now, Open Hub).

#include "HubViewTestSupport.h"

#include "app/AppInfo.h"
#include "app/SettingsView.h"
#include "app/UIScaleStore.h"
#include "hub/HubConnectionSettings.h"
#include "library/StoreTestSupport.h"
#include "support/UrlCatcher.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

namespace
{

// Drives the hub section of the settings through its widgets, found by object name, while a small
// local server plays the hub and a function stands in for the file panel. A typical test builds a
// SettingsRig, clicks a button, then compares the labels, the store's local state and the paths
// the server was asked for. To look at the middle of a request, a test puts its route in held
// before the click, waits until heldCount is 1, checks, and calls release. The waits on the
// network end after this many milliseconds.
constexpr int kWait = 15000;

// The store and server belong to the base, so they exist before the view is built over *hub and
// are destroyed after it.
struct SettingsRig : HubStoreRig {
    std::unique_ptr<HubConnectionSettings> view;
    // Counts runs of the chooser, so a cancelled panel can be told from a click that never opened
    // one.
    int panels = 0;
    std::optional<QString> chosen;

    explicit SettingsRig(bool connected = false) : HubStoreRig(connected)
    {
        view = std::make_unique<HubConnectionSettings>(*hub);
        // Set before any click, since a real panel would run its own loop and hold up the test.
        // The function captures the rig and reads chosen at click time, so tests may set chosen at
        // any point before clicking.
        view->setProfileChooser([this](QWidget *) {
            ++panels;
            return chosen;
        });
        view->resize(520, 200);
        view->show();
    }

    // Returns null when no child has this type and name. shown() accepts that, but the text
    // helpers need their label to exist, and all of these helpers need the view itself.
    template <typename T = QWidget> T *find(const QString &identifier) const
    {
        return view->findChild<T *>(identifier);
    }
    QPushButton *importButton() const { return find<QPushButton>(QStringLiteral("hub-connect-profile")); }
    QPushButton *syncNow() const { return find<QPushButton>(QStringLiteral("hub-sync-now")); }
    QPushButton *openHub() const { return find<QPushButton>(QStringLiteral("hub-open-hub")); }
    QString title() const { return find<QLabel>(QStringLiteral("hub-settings-title"))->text(); }
    QString statusLine() const { return find<QLabel>(QStringLiteral("hub-settings-status"))->text(); }
    // isVisibleTo asks whether the widget would be visible once the view is, so the answer does
    // not hang on the window system having shown the window yet.
    bool shown(QWidget *widget) const { return widget && widget->isVisibleTo(view.get()); }

    // Chooses the file in the (stand-in) panel and waits until its import has ended.
    bool import(const QString &path)
    {
        chosen = path;
        importButton()->click();
        // Relies on the click having set connecting() before it returns, which importConnects
        // checks. A timeout gives false, so callers wrap this in QVERIFY.
        return QTest::qWaitFor([this] { return !view->connecting(); }, kWait);
    }
};

} // namespace

class HubConnectionSettingsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { prepareStoreTests(); }
    // Runs before each test function and each data row, so nothing saved by one case reaches the
    // next.
    void init() { resetPrivateState(); }

    void notConnected()
    {
        SettingsRig rig;
        QCOMPARE(rig.title(), QStringLiteral("Connect retreat playback history"));
        QVERIFY(rig.shown(rig.importButton()));
        QVERIFY(rig.importButton()->isEnabled());
        QCOMPARE(rig.importButton()->text(), QStringLiteral("Import Connection Profile\u2026"));
        QVERIFY(!rig.shown(rig.syncNow()));
        QVERIFY(!rig.shown(rig.openHub()));
        QCOMPARE(rig.statusLine(), QStringLiteral("Kestrel Hub is not connected."));
        QCOMPARE(rig.find<QLabel>(QStringLiteral("hub-settings-explanation"))->text(),
                 QStringLiteral("Choose a retreat above the playlist. Rehearsals stay separate. Plays are saved on "
                                "this computer and synced when online. Audio stays with your media."));
    }

    void connectedFromTheStateFile()
    {
        SettingsRig rig(true);
        QCOMPARE(rig.title(), QStringLiteral("Playback history connected"));
        QVERIFY(rig.shown(rig.syncNow()));
        QVERIFY(rig.shown(rig.openHub()));
        QVERIFY(rig.syncNow()->isEnabled());
        // This is the status before any sync has run. After one the line reads "No plays waiting
        // to sync." instead, as the later tests show.
        QCOMPARE(rig.statusLine(), QStringLiteral("Ready to sync."));
    }

    void settingsWindowShowsTheSectionFirst()
    {
        // Only the store half of the rig is needed, because the settings window brings its own hub
        // section. It is declared before the window so that it outlives it.
        HubStoreRig stores;
        UIScaleStore scale;
        SettingsView settings(scale, *stores.hub, AppInfo());
        // The sections sit in the window's scrolling form, one under the other.
        const auto *scroll = settings.findChild<QScrollArea *>();
        QVERIFY(scroll && scroll->widget());
        // Direct children only, so a group box nested inside a section would not change the count.
        // The order is that of the parent's child list.
        const QList<QGroupBox *> sections = scroll->widget()->findChildren<QGroupBox *>(Qt::FindDirectChildrenOnly);
        QCOMPARE(sections.size(), 5);
        QCOMPARE(sections.first()->title(), QStringLiteral("Kestrel Hub"));
        QVERIFY(sections.first()->findChild<HubConnectionSettings *>());
    }

    void cancelledPanelChangesNothing()
    {
        SettingsRig rig;
        QSignalSpy connecting(rig.view.get(), &HubConnectionSettings::connectingChanged);
        rig.chosen = std::nullopt;
        rig.importButton()->click();
        // Proves the click did reach the chooser, without which the checks below would pass for
        // the wrong reason.
        QCOMPARE(rig.panels, 1);
        QCOMPARE(connecting.count(), 0);
        QVERIFY(!rig.view->connecting());
        QVERIFY(rig.importButton()->isEnabled());
        QCOMPARE(rig.statusLine(), QStringLiteral("Kestrel Hub is not connected."));
        // Gives a request sent by mistake time to arrive, otherwise the empty list would prove
        // nothing.
        QTest::qWait(50);
        QVERIFY(rig.server.fake.requests().isEmpty());
        QVERIFY(!rig.hub->local().connection);
    }

    void importConnects()
    {
        SettingsRig rig;
        // One event on the hub, so that finding one event in the local state later shows that
        // connecting also fetched the events.
        rig.server.setEvents({QJsonObject{{QStringLiteral("id"), HubJson::uuidText(QUuid::createUuid())},
                                          {QStringLiteral("name"), QStringLiteral("Spring Retreat")}}});
        // Holding the answer to this route keeps the import in its middle state long enough to be
        // examined.
        rig.server.held = {QStringLiteral("me")};
        rig.chosen = rig.writeProfile(rig.profileJson(rig.collection));
        rig.importButton()->click();
        // While the hub is asked, the import button waits; the row is still the unconnected one.
        QVERIFY(rig.view->connecting());
        QVERIFY(!rig.importButton()->isEnabled());
        // The click only starts the import. Once the server holds the request, nothing can move on
        // until release(), so the title check that follows cannot race with the answer.
        QTRY_COMPARE_WITH_TIMEOUT(rig.server.heldCount(), 1, kWait);
        QCOMPARE(rig.title(), QStringLiteral("Connect retreat playback history"));
        rig.server.release();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.view->connecting(), kWait);

        QCOMPARE(rig.title(), QStringLiteral("Playback history connected"));
        QVERIFY(rig.shown(rig.syncNow()));
        QVERIFY(rig.shown(rig.openHub()));
        QVERIFY(rig.importButton()->isEnabled());
        QCOMPARE(rig.token, std::optional<QString>(QStringLiteral("ksh_abc")));
        QCOMPARE(rig.hub->local().connection->collectionId, rig.collection);
        QCOMPARE(rig.hub->local().events.size(), 1);
        // The status is the store's own after the sync and events refresh that connecting runs.
        QCOMPARE(rig.statusLine(), QStringLiteral("No plays waiting to sync."));
        // Whether this device may use the collection is asked before anything else is requested.
        QCOMPARE(rig.server.paths().first(), QStringLiteral("/v1/me"));
    }

    void importFailures_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("enrolled");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("asksHub");
        const QUuid any = QUuid::createUuid();
        // Builds a profile with all three keys, so a row can spoil one value and leave the others
        // in order.
        auto profile = [&any](const QString &origin, const QString &token) {
            return QJsonDocument(QJsonObject{{QStringLiteral("origin"), origin},
                                             {QStringLiteral("collection_id"), HubJson::uuidText(any)},
                                             {QStringLiteral("token"), token}})
                .toJson();
        };
        // No rig exists while the rows are made, so a row cannot hold the rig's collection id. An
        // empty file is a marker that the test body replaces with a full, well-formed profile.
        QTest::newRow("not enrolled") << QByteArray() << false << "This device is not enrolled in that collection."
                                      << true;
        // The token has the expected prefix here, which leaves the origin as the only reason to
        // refuse. The hub is not asked.
        QTest::newRow("foreign host") << profile(QStringLiteral("https://elsewhere.test"), QStringLiteral("ksh_x"))
                                      << true << "Choose a valid Kestrel Hub connection profile." << false;
        // Also a marker. The body swaps it for the rig's own profile with the token "abc", which
        // lacks the "ksh_" start.
        QTest::newRow("token without prefix")
            << QByteArray("TOKEN") << true << "Choose a valid Kestrel Hub connection profile." << false;
    }

    void importFailures()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, enrolled);
        QFETCH(QString, status);
        QFETCH(bool, asksHub);
        SettingsRig rig;
        // The hub now knows one random collection, so the rig's own id is not among those it
        // offers.
        if (!enrolled)
            rig.server.fake.collections = {QUuid::createUuid()};
        if (file.isEmpty())
            file = rig.profileJson(rig.collection);
        else if (file == "TOKEN")
            file = rig.profileJson(rig.collection, QStringLiteral("abc"));
        QVERIFY(rig.import(rig.writeProfile(file)));
        QCOMPARE(rig.statusLine(), status);
        // The failure is the store's status, so every view of the hub shows it.
        QCOMPARE(rig.hub->status(), status);
        QCOMPARE(rig.title(), QStringLiteral("Connect retreat playback history"));
        QVERIFY(!rig.shown(rig.syncNow()));
        QVERIFY(!rig.hub->local().connection);
        // A refused profile must not leave its token behind, even when the hub was asked about it.
        QVERIFY(!rig.token);
        // Separates the two kinds of failure: a bad profile stops before the network with 0
        // requests, a refusal by the hub takes exactly 1.
        QCOMPARE(rig.server.paths(QStringLiteral("me")).size(), asksHub ? 1 : 0);
        QVERIFY(rig.importButton()->isEnabled());
    }

    void unreadableOrUndecodableFile_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("status");
        // Well-formed JSON with two of the three keys, so the decoder fails on the missing one and
        // not on the syntax.
        QTest::newRow("missing token") << QByteArray(R"({"origin": "https://hub.kestrel.test", )"
                                                     R"("collection_id": "6F1E0B1C-8C1D-4C36-9A59-1B8B3A3B0C11"})")
                                       << "The data couldn’t be read because it isn’t in the correct format";
        QTest::newRow("not JSON") << QByteArray("not a profile")
                                  << "The data couldn’t be read because it isn’t valid JSON";
        // Empty bytes are a marker here too: the body then passes a path in the rig's folder to
        // which it has written nothing.
        QTest::newRow("missing file") << QByteArray() << "No such file or directory";
        // Refused unread: a file chosen by mistake (a recording, a disk image) never fills the memory.
        QTest::newRow("far too large") << QByteArray(HubConnectionSettings::kMaxProfileBytes + 1, ' ')
                                       << "the file is larger than 1048576 bytes";
    }

    void unreadableOrUndecodableFile()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, status);
        // Starts connected so that there is a connection to lose. The state copied next is
        // compared as a whole after the failed import.
        SettingsRig rig(true);
        const HubLocalState before = rig.hub->local();
        const QString path = file.isEmpty() ? rig.dir.filePath(QStringLiteral("gone.json")) : rig.writeProfile(file);
        QVERIFY(rig.import(path));
        // The reader's or decoder's own description, and no connection attempt.
        QVERIFY2(rig.statusLine().startsWith(status), qPrintable(rig.statusLine()));
        QCOMPARE(rig.hub->status(), rig.statusLine());
        QVERIFY(rig.server.paths(QStringLiteral("me")).isEmpty());
        QCOMPARE(rig.hub->local(), before);
        QCOMPARE(rig.title(), QStringLiteral("Playback history connected"));
    }

    void aFailedImportGivesWayToTheNextOne()
    {
        SettingsRig rig(true);
        rig.syncNow()->click();
        // First of two events requests. The failed import below adds none and the good one adds
        // one, so the count at the end must be 2.
        QTRY_COMPARE_WITH_TIMEOUT(rig.server.paths(QStringLiteral("events")).size(), 1, kWait);
        QCOMPARE(rig.statusLine(), QStringLiteral("No plays waiting to sync."));
        // An empty object is valid JSON but has none of the keys, so it fails in the decoder and
        // never reaches the hub.
        QVERIFY(rig.import(rig.writeProfile("{}")));
        QVERIFY(rig.statusLine().startsWith(QStringLiteral("The data couldn’t be read")));
        // The next import's connection leaves its own status in place of the failure.
        QVERIFY(rig.import(rig.writeProfile(rig.profileJson(rig.collection))));
        QCOMPARE(rig.server.paths(QStringLiteral("events")).size(), 2);
        QCOMPARE(rig.statusLine(), QStringLiteral("No plays waiting to sync."));
    }

    void importWhileConnectedKeepsSyncNowUsable()
    {
        SettingsRig rig(true);
        rig.server.held = {QStringLiteral("me")};
        rig.chosen = rig.writeProfile(rig.profileJson(rig.collection));
        rig.importButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(rig.server.heldCount(), 1, kWait);
        QVERIFY(rig.view->connecting());
        QVERIFY(!rig.importButton()->isEnabled());
        // A running import blocks only a second import. A running sync is stricter and disables
        // both buttons, as syncNowWhileSyncing checks.
        QVERIFY(rig.syncNow()->isEnabled());
        QVERIFY(rig.openHub()->isEnabled());
        rig.server.release();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.view->connecting(), kWait);
        QVERIFY(rig.importButton()->isEnabled());
    }

    void importFailureOutlivesTheView()
    {
        // The settings window goes away while the hub is still being asked; the refusal still
        // reaches the store's status, which the main window shows.
        SettingsRig rig;
        rig.server.fake.collections = {QUuid::createUuid()};
        rig.server.held = {QStringLiteral("me")};
        rig.chosen = rig.writeProfile(rig.profileJson(rig.collection));
        rig.importButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(rig.server.heldCount(), 1, kWait);
        // Destroys the view with its request still open. From here on the rig's widget helpers
        // must not be called, so the outcome is read from the store.
        rig.view.reset();
        rig.server.release();
        QTRY_COMPARE_WITH_TIMEOUT(rig.hub->status(), QStringLiteral("This device is not enrolled in that collection."),
                                  kWait);
        QVERIFY(!rig.hub->local().connection);
    }

    void syncNowWhileSyncing()
    {
        SettingsRig rig(true);
        // A 500 answer leaves the play in the queue, which gives the later Sync Now something to
        // send.
        rig.server.failures.insert(QStringLiteral("plays"), 500);
        ResolvedClip clip;
        clip.record = ClipRecord::newRecord(QStringLiteral("bell.wav"));
        // Recording a play starts a sync by itself. No button is pressed before the wait below.
        rig.hub->recordPlay(clip, QDateTime::currentDateTimeUtc());
        // Both halves are needed: syncing() alone could be false because the sync has not begun,
        // and the request alone could be seen before its answer is handled.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.hub->syncing() && rig.server.paths(QStringLiteral("plays")).size() == 1, kWait);
        QCOMPARE(rig.statusLine(),
                 QStringLiteral("1 plays waiting to sync. Hub is unavailable or could not accept this record (500)."));

        rig.server.failures.clear();
        // Set after the failure is cleared, so this upload stops halfway and then succeeds once
        // released.
        rig.server.held = {QStringLiteral("plays")};
        rig.syncNow()->click();
        QTRY_VERIFY_WITH_TIMEOUT(rig.hub->syncing(), kWait);
        QVERIFY(!rig.importButton()->isEnabled());
        QVERIFY(!rig.syncNow()->isEnabled());
        // Opening the web page does not touch the queue, so it stays possible during a sync.
        QVERIFY(rig.openHub()->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(rig.server.heldCount(), 1, kWait);
        rig.server.release();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.hub->syncing(), kWait);
        QVERIFY(rig.importButton()->isEnabled());
        QVERIFY(rig.syncNow()->isEnabled());
        // Sync Now reloads the events after the sync.
        QTRY_COMPARE_WITH_TIMEOUT(rig.server.paths(QStringLiteral("events")).size(), 1, kWait);
        QCOMPARE(rig.statusLine(), QStringLiteral("No plays waiting to sync."));
        QVERIFY(rig.hub->local().pending.isEmpty());
    }

    void openHubOpensTheWebAddress()
    {
        SettingsRig rig(true);
        UrlCatcher catcher;
        // Catches https addresses in this process so that no browser starts. The slot is found by
        // its name.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        rig.openHub()->click();
        // Removed before the comparisons, because a failing QCOMPARE returns from the function and
        // would leave the handler pointing at a destroyed catcher.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(catcher.opened, QList<QUrl>{testHubAddress()});
        QCOMPARE(rig.openHub()->text(), QStringLiteral("Open Hub"));
    }

    // The real open panel starts in the operator's home folder, not in the folder Bellwick happened
    // to be started from.
    void theOpenPanelStartsInTheHomeFolder()
    {
        // Two different folders, one as home and one as the current folder, so that a panel
        // starting in the wrong one gives a different path.
        QTemporaryDir home;
        QTemporaryDir elsewhere;
        QVERIFY(home.isValid() && elsewhere.isValid());
        const QByteArray oldHome = qgetenv("HOME");
        const QString oldCurrent = QDir::currentPath();
        qputenv("HOME", QFile::encodeName(home.path()));
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        // A failing check returns early, so the restoring is left to a guard. Without it later
        // tests would run with a home folder that has been deleted.
        auto restore = qScopeGuard([&] {
            qputenv("HOME", oldHome);
            QDir::setCurrent(oldCurrent);
        });

        SettingsRig rig;
        rig.view->setProfileChooser(&HubConnectionSettings::chooseProfileFile);
        std::optional<QString> shownFolder;
        // Read while the panel is up (it runs its own loop), then cancelled as the operator does.
        QTimer poll;
        // The click below does not return until the panel closes, so the reading and the Escape
        // key have to come from a timer started before it.
        connect(&poll, &QTimer::timeout, this, [&] {
            for (QWidget *window : QApplication::topLevelWidgets()) {
                auto *panel = qobject_cast<QFileDialog *>(window);
                // Skips other windows, such as the view, and a panel that is not on screen yet.
                // The next tick looks again.
                if (!panel || !panel->isVisible())
                    continue;
                shownFolder = panel->directory().absolutePath();
                QTest::keyClick(panel, Qt::Key_Escape);
                poll.stop();
            }
        });
        poll.start(50);
        QTest::mouseClick(rig.importButton(), Qt::LeftButton);
        // Also guards the next line, which reads the optional's value.
        QVERIFY2(shownFolder, "the open panel was shown");
        // canonicalPath resolves symbolic links, since the temporary folder may lie under a linked
        // path.
        QCOMPARE(*shownFolder, QDir(home.path()).canonicalPath());
        QVERIFY(!rig.view->connecting());
    }
};

QTEST_MAIN(HubConnectionSettingsTest)
#include "HubConnectionSettingsTest.moc"
