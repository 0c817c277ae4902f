// Start-up of the application: launch arguments, test runs, the UI scale and the menu commands.

#include "AppTestSupport.h"

#include "app/UIScaleStore.h"
#include "app/UpdateController.h"
#include "hub/HubTrackingStore.h"
#include "model/EditHistory.h"
#include "model/SidecarCodec.h"
#include "platform/AppPaths.h"
#include "support/UrlCatcher.h"
#include "transcripts/TranscriptWorkspace.h"
#include "transcripts/TranscriptionService.h"
#include "transcripts/TranscriptionSetup.h"

#include <QAction>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScopeGuard>
#include <QSettings>
#include <QShowEvent>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest/qtestspontaneevent.h>

namespace
{

// Reduces each root to its last path component, so tests can compare names although the folders
// lie in temporary places.
QStringList rootFolders(const LibraryStore &library)
{
    QStringList folders;
    for (const MediaRoot &root : library.roots())
        folders << QFileInfo(root.url.toLocalFile()).fileName();
    return folders;
}

// The search goes through all descendants of the menu bar, so it does not tell which menu an
// action is in; menuItems() checks that separately. A missing identifier gives null.
QAction *menuAction(QMainWindow &window, const QString &identifier)
{
    return window.menuBar()->findChild<QAction *>(identifier);
}

} // namespace

class AppStartupTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { prepareAppTests(); }
    // QtTest calls this before each data row too, not just before each test function. Rows that
    // expect a setting to be absent rely on it.
    void init() { resetPrivateState(); }

    // A slot ending in _data is not run as a test; it supplies the rows for the slot of the same
    // name without the suffix.
    void launchArguments_data();
    void launchArguments();
    void sampleLibraryLeavesTheSavedRootsAlone();
    void argumentsMatterOnlyWithoutRoots();
    void onlyOpeningTheWindowCountsAsAppearing();
    void testRunRestoresAndStartsNothing();
    void normalStartupStartsTheHubSync();
    void relativeLibraryPath();
    void fixtureFailureShowsTheBanner();
    void libraryPathThatIsNoFolderAddsNoRoot_data();
    void libraryPathThatIsNoFolderAddsNoRoot();
    void storedScale_data();
    void storedScale();
    void steppedScale_data();
    void steppedScale();
    void scaleSetterWritesAlwaysAndNotifiesOnChange();
    void viewMenuStepsTheScale();
    void playbackMenuTitleFollowsTheState();
    void undoMenuFollowsTheHistory();
    void updateCommandStaysDisabled();
    void refreshRescansEveryRoot();
    void revealLibraryShowsTheSelectedRoot();
    void menuItems_data();
    void menuItems();
    void stopImmediatelyFromTheMenu();
    void willTerminateFlushesPendingWrites();
    void transcriptRequestOpensTheTranscriptWindow();
    void transcriptionIsSetUpFromTheAppInfo_data();
    void transcriptionIsSetUpFromTheAppInfo();
    void settingsShortcutOpensTheSettingsWindow();
};

// The rows fix the precedence: the sample library beats the relink fixture, which is listed first
// in its row, and also beats a library path. An option that lacks its value counts as absent, so
// the saved root comes back.
void AppStartupTest::launchArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("roots");
    // A marker for a path that does not exist yet when the rows are built; the test replaces it
    // once its temporary folder is there.
    const QString library = QStringLiteral("@library");
    QTest::newRow("sample library") << QStringList{"--sample-library"} << QStringList{"BellwickSample"};
    QTest::newRow("relink fixture") << QStringList{"--relink-prompt-fixture"} << QStringList{"BellwickRelinkPrompt"};
    QTest::newRow("library path") << QStringList{"--library", library} << QStringList{"Show"};
    QTest::newRow("sample library wins over a path")
        << QStringList{"--library", library, "--sample-library"} << QStringList{"BellwickSample"};
    QTest::newRow("sample library wins over the relink fixture")
        << QStringList{"--relink-prompt-fixture", "--sample-library"} << QStringList{"BellwickSample"};
    QTest::newRow("library as the last argument restores") << QStringList{"--library"} << QStringList{"Saved"};
    QTest::newRow("no argument restores") << QStringList{} << QStringList{"Saved"};
}

// A saved root is present in every row, so a row expecting another folder also proves that the
// saved one was not restored beside it.
void AppStartupTest::launchArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, roots);
    QTemporaryDir folders;
    const QString saved = QDir(folders.path()).filePath(QStringLiteral("Saved"));
    const QString show = QDir(folders.path()).filePath(QStringLiteral("Show"));
    QVERIFY(QDir().mkpath(saved) && QDir().mkpath(show));
    {
        // This store lives in its own scope, so it is gone before the rig creates the next one.
        // What it leaves behind is the saved root.
        LibraryStore earlier;
        earlier.addRoot(QUrl::fromLocalFile(saved), true);
        QCOMPARE(earlier.roots().size(), 1);
    }
    arguments.replaceInStrings(QStringLiteral("@library"), show);
    AppRig rig(arguments, false);
    rig.app->configure();
    QCOMPARE(rootFolders(rig.library()), roots);
}

// Three launches in a row: the first saves a root and a folder selection, the second runs with the
// sample library, and the third must find what the first one left.
void AppStartupTest::sampleLibraryLeavesTheSavedRootsAlone()
{
    ShowFolder show;
    QUuid savedID;
    {
        AppRig first({}, false);
        QSignalSpy installed(&first.library(), &LibraryStore::scanInstalled);
        // Created before the root is added, so the scan's signal cannot be missed.
        first.library().addRoot(QUrl::fromLocalFile(show.root()), true);
        QVERIFY(installed.wait(10000));
        savedID = first.library().roots().first().id;
        // A folder is addressed by its root's id followed by the path below that root.
        first.library().selectFolder(uuidString(savedID) + QStringLiteral("/Act 2"));
        first.library().flushNow();
    }
    const QVariant lastFolder = QSettings().value(QStringLiteral("lastSelectedFolderRelPath"));
    // Without this check, two missing values would compare equal further down and the test would
    // pass without proving anything.
    QVERIFY(lastFolder.isValid());
    {
        AppRig sample({QStringLiteral("--sample-library")}, false);
        sample.app->configure();
        QCOMPARE(rootFolders(sample.library()), QStringList{QStringLiteral("BellwickSample")});
        QVERIFY(!sample.library().persistsRoots());
        // Waits until the sample run has selected a folder of its own, since that selection is
        // what could overwrite the remembered one.
        QTRY_VERIFY_WITH_TIMEOUT(sample.library().selectedFolder().has_value(), 10000);
        sample.library().flushNow();
    }
    QCOMPARE(QSettings().value(QStringLiteral("lastSelectedFolderRelPath")), lastFolder);
    AppRig again({}, false);
    again.app->configure();
    QCOMPARE(again.library().roots().size(), 1);
    // The same id, not just the same folder, shows that the root was restored rather than added
    // anew. The folder selection depends on it, because its path begins with that id.
    QCOMPARE(again.library().roots().first().id, savedID);
    QCOMPARE(again.library().selectedFolderRelPath(), std::optional(lastFolder.toString()));
}

// The root is in the library before configure() runs, so the path argument must be ignored.
// Comparing the whole list also catches a root that was changed or reordered.
void AppStartupTest::argumentsMatterOnlyWithoutRoots()
{
    ShowFolder show;
    QTemporaryDir other;
    AppRig rig({QStringLiteral("--library"), other.path()}, false);
    QVERIFY(rig.addRoot(show.root()));
    const QList<MediaRoot> before = rig.library().roots();
    rig.app->configure();
    QCOMPARE(rig.library().roots(), before);
}

// Restoring a minimised window delivers a spontaneous show: start-up work (launch arguments, the
// hub's first sync) must not run again then.
void AppStartupTest::onlyOpeningTheWindowCountsAsAppearing()
{
    AppRig rig;
    QSignalSpy appeared(&rig.root(), &RootView::appeared);
    QVERIFY(rig.show());
    QCOMPARE(appeared.size(), 1);
    QShowEvent restored;
    // A helper from QtTest that marks the event as coming from the window system, which is how a
    // restored window reports itself.
    QSpontaneKeyEvent::setSpontaneous(&restored);
    // notify() keeps the flag that sendEvent() would clear.
    qApp->notify(&rig.root(), &restored);
    QCOMPARE(appeared.size(), 1);
    // Hiding and showing from code sends a show event that is not spontaneous, so the signal comes
    // a second time. Work connected to it must therefore cope with being run again.
    rig.window().hide();
    rig.window().show();
    QCOMPARE(appeared.size(), 2);
}

// Both sources of roots are on offer, a saved one and the sample library argument, and neither may
// be used.
void AppStartupTest::testRunRestoresAndStartsNothing()
{
    ShowFolder show;
    {
        LibraryStore earlier;
        earlier.addRoot(QUrl::fromLocalFile(show.root()), true);
    }
    // The second argument is true here, unlike in the tests that expect roots to be restored or
    // added.
    AppRig rig({QStringLiteral("--sample-library")}, true);
    QVERIFY(rig.show());
    // The checks below expect that nothing happened, so start-up work that was merely deferred
    // gets time to show itself first.
    QTest::qWait(50);
    QVERIFY(rig.library().roots().isEmpty());
    QVERIFY(!rig.app->hub().autoSyncRunning());
    QVERIFY(!UpdateController::shared().updaterStarted());
}

void AppStartupTest::normalStartupStartsTheHubSync()
{
    AppRig rig({}, false);
    QVERIFY(rig.show());
    // Waits rather than checks at once, because the sync need not be running yet when the window
    // appears.
    QTRY_VERIFY(rig.app->hub().autoSyncRunning());
    // Showing the window again configures again; the sync timer is not started twice.
    rig.window().hide();
    rig.window().show();
    QTRY_VERIFY(rig.app->hub().autoSyncRunning());
}

// The path is resolved against the working directory, which has to be the temporary folder until
// configure() has run.
void AppStartupTest::relativeLibraryPath()
{
    QTemporaryDir base;
    QVERIFY(QDir(base.path()).mkpath(QStringLiteral("Shows/Friday")));
    const QString previous = QDir::currentPath();
    QDir::setCurrent(base.path());
    AppRig rig({QStringLiteral("--library"), QStringLiteral("Shows/Friday")}, false);
    rig.app->configure();
    // Put back before the comparisons, since a failing one returns from the test and would leave
    // later tests in a folder that has been deleted.
    QDir::setCurrent(previous);
    QCOMPARE(rig.library().roots().size(), 1);
    // Canonical paths on both sides, because the temporary folder may be reached through a
    // symbolic link.
    QCOMPARE(QFileInfo(rig.library().roots().first().url.toLocalFile()).canonicalFilePath(),
             QFileInfo(QDir(base.path()).filePath(QStringLiteral("Shows/Friday"))).canonicalFilePath());
}

void AppStartupTest::libraryPathThatIsNoFolderAddsNoRoot_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("nothing there") << "missing";
    QTest::newRow("a file") << "file";
}
void AppStartupTest::libraryPathThatIsNoFolderAddsNoRoot()
{
    QFETCH(QString, kind);
    QTemporaryDir base;
    const QString path = QDir(base.path()).filePath(QStringLiteral("Gone"));
    // For "file" an empty file takes the path; for "missing" nothing is created there.
    if (kind == "file") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    {
        // A saved root, which this run must neither restore nor forget.
        LibraryStore earlier;
        earlier.addRoot(QUrl::fromLocalFile(base.path()), true);
        QCOMPARE(earlier.roots().size(), 1);
    }
    AppRig rig({QStringLiteral("--library"), path}, false);
    rig.app->configure();
    QVERIFY(rig.library().roots().isEmpty());
    const std::optional<QString> banner = rig.library().banner();
    // Checked before the banner is dereferenced below.
    QVERIFY(banner);
    QVERIFY2(banner->startsWith(QStringLiteral("Could not remember access to this folder: ")), qPrintable(*banner));
    // Text must follow the fixed prefix, so the operator is told a reason as well.
    QVERIFY(banner->size() > QStringLiteral("Could not remember access to this folder: ").size());
    // A fresh store reads what is saved, which shows that the failed argument did not cost the
    // operator the earlier root.
    LibraryStore later;
    later.restoreRoots();
    QCOMPARE(later.roots().size(), 1);
}

// The sample library fails differently from a bad path: the banner is a fixed sentence with no
// reason appended, and no half-built root stays in the library.
void AppStartupTest::fixtureFailureShowsTheBanner()
{
    // A file where the fixture's root folder must go: the build fails.
    QFile blocker(QDir(appSupportDirectory()).filePath(QStringLiteral("BellwickSample")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AppRig rig({QStringLiteral("--sample-library")}, false);
    rig.app->configure();
    QVERIFY(rig.library().roots().isEmpty());
    QCOMPARE(rig.library().banner(), std::optional(QStringLiteral("Could not build sample library.")));
}

// The accepted range is 1.0 to 2.0. A missing, unreadable or smaller value gives 1.0, a larger one
// gives 2.0, and 1.37 comes back as it is, because rounding to tenths belongs to stepping and not
// to loading.
void AppStartupTest::storedScale_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<double>("scale");
    QTest::newRow("missing") << QVariant() << 1.0;
    QTest::newRow("zero") << QVariant(0.0) << 1.0;
    QTest::newRow("half") << QVariant(0.5) << 1.0;
    QTest::newRow("three") << QVariant(3.0) << 2.0;
    QTest::newRow("between") << QVariant(1.37) << 1.37;
    QTest::newRow("text") << QVariant(QStringLiteral("large")) << 1.0;
    QTest::newRow("not a number") << QVariant(qQNaN()) << 1.0;
}

// The final comparison is made on text because a value that is not a number never equals itself as
// a double. For the "missing" row both texts are empty.
void AppStartupTest::storedScale()
{
    QFETCH(QVariant, stored);
    QFETCH(double, scale);
    // An invalid variant stands for a key that was never written, so nothing is stored for it.
    if (stored.isValid())
        QSettings().setValue(QStringLiteral("uiScale"), stored);
    AppRig rig;
    QCOMPARE(rig.app->uiScale().scale(), scale);
    // Reading the stored value writes nothing back.
    QCOMPARE(QSettings().value(QStringLiteral("uiScale")).toString(), stored.toString());
}

// A step adds the delta, rounds to the nearest tenth and stays within 1.0 to 2.0. From 1.37 a step
// up gives 1.47 and so 1.5; from 1.0 a step down would give 0.9 and stays at 1.0.
void AppStartupTest::steppedScale_data()
{
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("delta");
    QTest::addColumn<double>("to");
    QTest::newRow("rounds to tenths") << 1.37 << 0.1 << 1.5;
    QTest::newRow("decrease at the bottom") << 1.0 << -0.1 << 1.0;
    QTest::newRow("increase at the top") << 2.0 << 0.1 << 2.0;
    QTest::newRow("plain step") << 1.2 << 0.1 << 1.3;
    QTest::newRow("down") << 1.5 << -0.1 << 1.4;
}

void AppStartupTest::steppedScale()
{
    QFETCH(double, from);
    QFETCH(double, delta);
    QFETCH(double, to);
    // QCOMPARE allows a tiny relative difference between doubles, so tenths that have no exact
    // binary form still match.
    QCOMPARE(UIScaleStore::steppedScale(from, delta), to);
}

void AppStartupTest::scaleSetterWritesAlwaysAndNotifiesOnChange()
{
    UIScaleStore store(1.0);
    QSignalSpy changed(&store, &UIScaleStore::scaleChanged);
    // The value is the current one, so no signal is due, yet it must be stored. A missing key
    // would read as 0 below, which is how the test notices a skipped write.
    store.setScale(1.0);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(QSettings().value(QStringLiteral("uiScale")).toDouble(), 1.0);
    store.setScale(1.4);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(QSettings().value(QStringLiteral("uiScale")).toDouble(), 1.4);
}

void AppStartupTest::viewMenuStepsTheScale()
{
    AppRig rig;
    rig.app->mainWindow();
    // The scale is already at its lowest. The step leaves it there but still writes the setting.
    menuAction(rig.window(), QStringLiteral("decrease-ui-size"))->trigger();
    QCOMPARE(rig.app->uiScale().scale(), 1.0);
    QCOMPARE(QSettings().value(QStringLiteral("uiScale")).toDouble(), 1.0);
    // Ten steps lead from 1.0 to 2.0; the two extra ones show that the menu command stops at the
    // top.
    for (int i = 0; i < 12; ++i)
        menuAction(rig.window(), QStringLiteral("increase-ui-size"))->trigger();
    QCOMPARE(rig.app->uiScale().scale(), 2.0);
}

// The title follows the session's state and not the click: it returns to "Play" after the engine
// has completed the pause.
void AppStartupTest::playbackMenuTitleFollowsTheState()
{
    AppRig rig;
    ShowFolder show;
    QVERIFY(rig.addRoot(show.root()));
    QAction *playPause = menuAction(*rig.app->mainWindow(), QStringLiteral("play-pause"));
    QCOMPARE(playPause->text(), QStringLiteral("Play"));
    rig.select(*rig.clipNamed(QStringLiteral("two.wav")));
    QVERIFY(rig.playSelected());
    QCOMPARE(playPause->text(), QStringLiteral("Pause"));
    playPause->trigger();
    // The fake engine holds the pause until the test finishes it, so the request has to have
    // arrived before finish() is called.
    QVERIFY(QTest::qWaitFor([&] { return rig.engine->isWaiting(FakeAudioEngine::Op::Pause); }));
    rig.engine->finish(FakeAudioEngine::Op::Pause, 0.1);
    QTRY_COMPARE(rig.playback().state(), TransportState::Paused);
    QCOMPARE(playPause->text(), QStringLiteral("Play"));
}

// Follows one edit through the history: nothing to undo, then a named undo, then a redo once the
// edit is taken back.
void AppStartupTest::undoMenuFollowsTheHistory()
{
    AppRig rig;
    QVERIFY(rig.show());
    ShowFolder show;
    QAction *undo = menuAction(rig.window(), QStringLiteral("undo"));
    QAction *redo = menuAction(rig.window(), QStringLiteral("redo"));
    QVERIFY(!undo->isEnabled());
    rig.library().addRoot(QUrl::fromLocalFile(show.root()), true);
    // The menu may catch up after the edit itself, so the text is polled. It is made of the
    // command and the name of the edit.
    QTRY_COMPARE(undo->text(), QStringLiteral("Undo Add Media Root"));
    QVERIFY(undo->isEnabled());
    undo->trigger();
    QTRY_VERIFY(redo->isEnabled());
    QVERIFY(redo->text().startsWith(QLatin1String("Redo ")));
    // The menu state alone would not prove the undo; the root must really be gone from the
    // library.
    QVERIFY(rig.library().roots().isEmpty());
    QVERIFY(!undo->isEnabled());
}

// The command is present in the menu under its full title but cannot be chosen.
void AppStartupTest::updateCommandStaysDisabled()
{
    AppRig rig;
    QAction *check = menuAction(*rig.app->mainWindow(), QStringLiteral("check-for-updates"));
    QVERIFY(check);
    QCOMPARE(check->text(), QStringLiteral("Check for Updates…"));
    QVERIFY(!check->isEnabled());
}

// An edit marks its folder dirty and is normally written after a delay. Termination has to write
// it at once, because nothing would run afterwards.
void AppStartupTest::willTerminateFlushesPendingWrites()
{
    AppRig rig;
    ShowFolder show;
    QVERIFY(rig.addRoot(show.root()));
    QVERIFY(rig.show());
    const ResolvedClip one = *rig.clipNamed(QStringLiteral("one.wav"));
    rig.library().updateClipTitle(one.record.id, QStringLiteral("Title"), QStringLiteral("Overture"));
    // Confirms that a write is still pending. If it had already happened, the checks after the
    // notification would pass for the wrong reason.
    QVERIFY(!rig.library().dirtyFolders().isEmpty());
    rig.app->delegate().applicationWillTerminate();
    // Written before the notification returned, without waiting for the debounce.
    QVERIFY(rig.library().dirtyFolders().isEmpty());
    // Reads the file itself, since an empty dirty list alone would not prove that the new title
    // reached the disk.
    QFile sidecar(QDir(show.disk.path(QStringLiteral("Act 1"))).filePath(kSidecarFileName));
    QVERIFY(sidecar.open(QIODevice::ReadOnly));
    QVERIFY(sidecar.readAll().contains("Overture"));
}

// Follows the request from the root view through the application: the workspace takes the clip,
// and the window shows it under the clip's file name.
void AppStartupTest::transcriptRequestOpensTheTranscriptWindow()
{
    AppRig rig;
    ShowFolder show;
    QVERIFY(rig.addRoot(show.root()));
    QVERIFY(rig.show());
    const ResolvedClip two = *rig.clipNamed(QStringLiteral("two.wav"));
    rig.root().openTranscript(two);
    QCOMPARE(rig.app->transcriptWorkspace().clip(), std::optional(two));
    QWidget *transcript = rig.app->transcriptWindow();
    QVERIFY(transcript->isVisible());
    QCOMPARE(transcript->windowTitle(), QStringLiteral("Transcript"));
    QCOMPARE(transcript->findChild<QLabel *>(QStringLiteral("transcript-title"))->text(), QStringLiteral("two.wav"));
}

// A row either names the exact message in "error" or leaves it empty and names in "notThis" a
// message that must not appear. The first row has a token and the second a service, so each lacks
// one requirement and shows which message belongs to it.
void AppStartupTest::transcriptionIsSetUpFromTheAppInfo_data()
{
    QTest::addColumn<bool>("configured");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QString>("notThis");
    QTest::addColumn<QString>("error");
    const QString notSetUp = TranscriptionService::kNotConfiguredText;
    const QString notSignedIn = transcription_setup::kNoTokenText;
    QTest::newRow("no service in the info file") << false << QByteArray("tok") << QString() << notSetUp;
    QTest::newRow("no token") << true << QByteArray() << QString() << notSignedIn;
    // Configured and signed in, the run reaches the service's (closed) port.
    QTest::newRow("configured") << true << QByteArray("tok") << notSetUp << QString();
}

void AppStartupTest::transcriptionIsSetUpFromTheAppInfo()
{
    QFETCH(bool, configured);
    QFETCH(QByteArray, token);
    QFETCH(QString, notThis);
    QFETCH(QString, error);
    // Listening and closing again yields a local port that the system has just handed out and on
    // which nothing answers, so the request fails quickly without leaving the machine.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    QTemporaryDir dir;
    const QString infoPath = dir.filePath(QStringLiteral("bellwick-info.json"));
    QFile info(infoPath);
    QVERIFY(info.open(QIODevice::WriteOnly));
    // An empty origin stands for an application that has no service set up.
    const QString origin = configured ? QStringLiteral("https://127.0.0.1:%1").arg(port) : QString();
    info.write(QJsonDocument(QJsonObject{{QStringLiteral("DerIruzoduVidura"), origin},
                                         {QStringLiteral("RovAdidezaDurevazadov"), QStringLiteral("staging")}})
                   .toJson());
    info.close();
    const QByteArray tokenVariable = transcription_setup::kTokenVariable.toUtf8();
    // Kept so that the variable can be put back: the environment belongs to the whole process and
    // would carry over into later tests.
    const QByteArray savedToken = qgetenv(tokenVariable.constData());
    // Set before the rig is built, so the application finds the row's token from its start.
    qputenv(tokenVariable.constData(), token);

    AppRig rig({}, true, infoPath);
    ShowFolder show;
    QVERIFY(rig.addRoot(show.root()));
    const ResolvedClip one = *rig.clipNamed(QStringLiteral("one.wav"));
    TranscriptionService &service = rig.app->transcripts();
    // Set up before the job starts, so that a job ending at once is still counted.
    QSignalSpy finished(&service, &TranscriptionService::jobFinished);
    service.prepareTranscript(one);
    // The result is stored rather than verified here, because a failing check would return before
    // the environment is restored on the next line.
    const bool ended = finished.wait(20000);
    qputenv(tokenVariable.constData(), savedToken);
    QVERIFY(ended);
    // Each row ends in an error, the configured one included, since its port is closed. What
    // differs is which error it is.
    const std::optional<QString> line = service.errorLine(one.url);
    QVERIFY(line);
    // The text of a refused connection is not fixed, so the configured row checks merely that
    // neither set-up message is shown.
    if (!error.isEmpty())
        QCOMPARE(*line, error);
    else
        QVERIFY2(*line != notThis && *line != transcription_setup::kNoTokenText, qPrintable(*line));
}

void AppStartupTest::settingsShortcutOpensTheSettingsWindow()
{
    AppRig rig;
    QVERIFY(rig.show());
    // Sent to the native window handle, so the key passes through Qt's shortcut handling as a real
    // press would, instead of going straight to a widget.
    QTest::keyClick(rig.window().windowHandle(), Qt::Key_Comma, Qt::ControlModifier);
    QTRY_VERIFY(rig.app->settingsWindow()->isVisible());
    QCOMPARE(rig.app->settingsWindow()->objectName(), QStringLiteral("settings"));
}

void AppStartupTest::refreshRescansEveryRoot()
{
    AppRig rig;
    ShowFolder first;
    ShowFolder second;
    QVERIFY(rig.addRoot(first.root()));
    QVERIFY(rig.addRoot(second.root()));
    // Created after both roots have been added, so the scans queued by adding them are not
    // counted.
    QSignalSpy queued(&rig.library(), &LibraryStore::scanQueued);
    menuAction(*rig.app->mainWindow(), QStringLiteral("refresh"))->trigger();
    QTRY_COMPARE(queued.count(), 2);
    // The scans must be queued in the order of the roots, with one scan for each of the two.
    QCOMPARE(queued.at(0).at(0).value<QUuid>(), rig.library().roots().at(0).id);
    QCOMPARE(queued.at(1).at(0).value<QUuid>(), rig.library().roots().at(1).id);
    // The rescans run in the show folders, which go before the rig.
    QVERIFY(waitForStoreScans(rig.library()));
}

void AppStartupTest::revealLibraryShowsTheSelectedRoot()
{
    UrlCatcher catcher;
    // Qt now hands file URLs to the catcher instead of starting a program, and the test can read
    // what would have been opened.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    // Removes the handler on early returns as well. It is declared after the catcher and so runs
    // before the catcher is destroyed, which keeps Qt from holding a handler that no longer
    // exists.
    const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
    AppRig rig;
    QAction *reveal = menuAction(*rig.app->mainWindow(), QStringLiteral("reveal-library"));
    QVERIFY(reveal);
    QCOMPARE(reveal->text(), QStringLiteral("Show Library in File Manager"));

    // No media root: nothing is shown.
    reveal->trigger();
    // Time for an unwanted opening to arrive before the list is checked for being empty.
    QTest::qWait(200);
    QCOMPARE(catcher.opened, QList<QUrl>());

    // The file manager shows the root folder selected inside its parent; without one on the bus the
    // parent folder is opened.
    TempMediaTree disk;
    // The two roots have different parents, X and Y, so the opened folder tells which root was
    // meant.
    QVERIFY(disk.addTone(QStringLiteral("X/First/a.wav"), 0.2));
    QVERIFY(disk.addTone(QStringLiteral("Y/Second/b.wav"), 0.2));
    QVERIFY(rig.addRoot(QDir(disk.root()).filePath(QStringLiteral("X/First"))));
    QVERIFY(rig.addRoot(QDir(disk.root()).filePath(QStringLiteral("Y/Second"))));
    // Selects the second root, so a command that simply took the first one would open X and fail.
    rig.library().selectFolder(uuidString(rig.library().roots().at(1).id));
    reveal->trigger();
    QTRY_COMPARE(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(QDir(disk.root()).filePath(QStringLiteral("Y")))});

    // No selection: the first root.
    rig.library().setSelectedFolderRelPath(std::nullopt);
    // Emptied so that the comparison below sees the next opening alone.
    catcher.opened.clear();
    reveal->trigger();
    QTRY_COMPARE(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(QDir(disk.root()).filePath(QStringLiteral("X")))});
}

// Titles are those of a fresh start, before playback or an edit changes them: "Play" rather than
// "Pause", and "Undo" with no edit named after it.
void AppStartupTest::menuItems_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QKeySequence>("shortcut");
    // An empty sequence is checked like any other, so the rows using it assert that the menu item
    // has no shortcut.
    const QKeySequence none;
    QTest::newRow("add root") << "menu-file"
                              << "add-media-root"
                              << "Add Media Root…" << none;
    QTest::newRow("refresh") << "menu-file"
                             << "refresh"
                             << "Refresh" << none;
    QTest::newRow("reveal") << "menu-file"
                            << "reveal-library"
                            << "Show Library in File Manager" << none;
    QTest::newRow("settings") << "menu-file"
                              << "settings"
                              << "Settings…" << QKeySequence(Qt::CTRL | Qt::Key_Comma);
    QTest::newRow("undo") << "menu-edit"
                          << "undo"
                          << "Undo" << QKeySequence(Qt::CTRL | Qt::Key_Z);
    QTest::newRow("redo") << "menu-edit"
                          << "redo"
                          << "Redo" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z);
    QTest::newRow("stop") << "menu-playback"
                          << "stop-immediately"
                          << "Stop Immediately" << QKeySequence(Qt::CTRL | Qt::Key_Period);
    QTest::newRow("play") << "menu-playback"
                          << "play-pause"
                          << "Play" << none;
    QTest::newRow("recue") << "menu-playback"
                           << "recue"
                           << "Recue" << QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Left);
    QTest::newRow("previous") << "menu-playback"
                              << "previous"
                              << "Previous" << none;
    QTest::newRow("next") << "menu-playback"
                          << "next"
                          << "Next" << none;
    QTest::newRow("bigger") << "menu-view"
                            << "increase-ui-size"
                            << "Increase UI Size" << QKeySequence(Qt::CTRL | Qt::Key_Plus);
    QTest::newRow("smaller") << "menu-view"
                             << "decrease-ui-size"
                             << "Decrease UI Size" << QKeySequence(Qt::CTRL | Qt::Key_Minus);
    QTest::newRow("updates") << "menu-help"
                             << "check-for-updates"
                             << "Check for Updates…" << none;
}

void AppStartupTest::menuItems()
{
    QFETCH(QString, menu);
    QFETCH(QString, identifier);
    QFETCH(QString, title);
    QFETCH(QKeySequence, shortcut);
    AppRig rig;
    auto *owner = rig.window().menuBar()->findChild<QMenu *>(menu);
    QVERIFY(owner);
    QAction *found = nullptr;
    // Looks through the menu's own actions rather than using menuAction(), so an item that sits in
    // the wrong menu fails the test.
    for (QAction *action : owner->actions()) {
        if (action->objectName() == identifier)
            found = action;
    }
    // Names the identifier in the failure message and stops before the null pointer would be used.
    QVERIFY2(found, qPrintable(identifier));
    QCOMPARE(found->text(), title);
    QCOMPARE(found->shortcut(), shortcut);
}

// Unlike a pause, a stop needs no answer from the fake engine: the state is checked straight after
// the trigger, with no waiting in between.
void AppStartupTest::stopImmediatelyFromTheMenu()
{
    AppRig rig;
    ShowFolder show;
    QVERIFY(rig.addRoot(show.root()));
    rig.select(*rig.clipNamed(QStringLiteral("two.wav")));
    QVERIFY(rig.playSelected());
    menuAction(rig.window(), QStringLiteral("stop-immediately"))->trigger();
    QCOMPARE(rig.playback().state(), TransportState::Idle);
    // Stopping also unloads the clip, whereas a pause leaves the session in its Paused state.
    QCOMPARE(rig.playback().currentClipID(), std::nullopt);
}

QTEST_MAIN(AppStartupTest)
#include "AppStartupTest.moc"
