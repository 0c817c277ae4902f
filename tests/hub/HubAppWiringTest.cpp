/*
 * Builds the whole application object in two tests and checks how its hub store is joined to the
 * rest: the address comes from the info file, and starting a clip leads to a post. init() runs
 * before each test because both involve the history file under appSupportDirectory(). The second
 * test writes a connected state into that file before the app exists, then plays a clip and waits
 * for the fake hub to receive it.
 */
#include "HubTokenFakes.h"
#include "app/AppTestSupport.h"
#include "hub/HubJson.h"
#include "hub/HubTrackingStore.h"
#include "platform/AppPaths.h"
#include "support/FakeHub.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// The application's hub store: its address comes from the application info file, and every first
// start of a loaded clip becomes a play that is posted to the hub.
class HubAppWiringTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { prepareAppTests(); }
    void init() { resetPrivateState(); }
    void hubAddressComesFromTheInfoFile();
    void startedClipIsRecordedAndPosted();
};

void HubAppWiringTest::hubAddressComesFromTheInfoFile()
{
    QTemporaryDir dir;
    const QString info = dir.filePath(QStringLiteral("bellwick-info.json"));
    QFile file(info);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"HubWebAddress":"https://hub.example.org"})");
    file.close();
    LaunchEnvironment environment;
    environment.testRun = true;
    environment.appInfoPath = info;
    environment.makeEngine = [] { return std::unique_ptr<AudioEngineControlling>(new FakeAudioEngine()); };
    environment.sessionParts.beginActivity = [](const QString &) { return std::unique_ptr<SleepInhibitor>(); };
    // The environment keeps just a pointer to this object, so it is declared before the app and is
    // destroyed after it.
    FixedOutputDevices devices;
    environment.sessionParts.devices = &devices;
    BellwickApp app(std::move(environment));
    QCOMPARE(app.hub().hubWebAddress(), QUrl(QStringLiteral("https://hub.example.org")));
    QCOMPARE(app.hub().storagePath(), QDir(appSupportDirectory()).filePath(QStringLiteral("kestrel-history.json")));
}

void HubAppWiringTest::startedClipIsRecordedAndPosted()
{
    FakeHub hub;
    HubLocalState state;
    state.connection = HubConnection{hub.origin(), QUuid::createUuid(), std::nullopt};
    QFile file(QDir(appSupportDirectory()).filePath(QStringLiteral("kestrel-history.json")));
    // The saved connection has to be on disk before AppRig builds the app, since nothing later in
    // the test connects the store.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(HubJson::encode(state));
    file.close();

    ShowFolder show;
    AppRig rig;
    // The fake hub's origin and a fixed token are set before the clip is played, so the post goes
    // to this hub with a known token.
    rig.app->hub().setLoopbackOriginForTesting(hub.origin());
    rig.app->hub().setTokenReader(tokenReaderFrom([] { return std::optional(QStringLiteral("ksh_app")); }));
    QVERIFY(rig.show());
    QVERIFY(rig.addRoot(show.root()));
    const std::optional<ResolvedClip> clip = rig.clipNamed(QStringLiteral("two.wav"));
    QVERIFY(clip);
    rig.select(*clip);
    QVERIFY(rig.playSelected());

    QTRY_COMPARE_WITH_TIMEOUT(hub.requests("POST", "/v1/plays").size(), 1, 30000);
    const HubPlay posted = HubJson::decodePlay(hub.requests("POST", "/v1/plays")[0].body);
    QCOMPARE(posted.entryId, clip->record.id);
    QCOMPARE(posted.filename, QStringLiteral("two.wav"));
    QCOMPARE(posted.collectionId, state.connection->collectionId);
    // The hub sees the request before the store has handled the reply, so the status needs its own
    // wait before the local lists are read.
    QTRY_COMPARE_WITH_TIMEOUT(rig.app->hub().status(), QStringLiteral("No plays waiting to sync."), 30000);
    QCOMPARE(rig.app->hub().local().recent.size(), 1);
}

QTEST_MAIN(HubAppWiringTest)
#include "HubAppWiringTest.moc"
