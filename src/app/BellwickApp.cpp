/*
 * Builds the program's stores in dependency order, lends them by reference to the windows and
 * turns launch arguments into an open library. Showing the main window drives the rest: the root
 * view's appeared signal runs configure() at once, which installs the playback callbacks and then
 * picks the library, and queues startup() for a later pass of the event loop. The other windows
 * are made on demand over the same stores. A later launch is packed into a JSON object by
 * laterLaunchRequest() and carried out here by handleLaterLaunch().
 */
#include "app/BellwickApp.h"

#include "app/AppDelegate.h"
#include "app/AppInfo.h"
#include "app/RootView.h"
#include "app/SettingsView.h"
#include "app/TestRunFixtures.h"
#include "app/UIScaleStore.h"
#include "app/UpdateController.h"
#include "app/WaveFile.h"
#include "engine/AudioEngineController.h"
#include "hub/HubTrackingStore.h"
#include "library/LibraryStore.h"
#include "model/EditHistory.h"
#include "platform/AppPaths.h"
#include "platform/FileManager.h"
#include "platform/LogCategories.h"
#include "platform/Notifications.h"
#include "platform/RealtimeScheduling.h"
#include "transcripts/TranscriptWindowContent.h"
#include "transcripts/TranscriptWorkspace.h"
#include "transcripts/TranscriptionService.h"
#include "transcripts/TranscriptionSetup.h"
#include "ui/Palette.h"
#include "views/BookmarkEditor.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QMainWindow>
#include <QSettings>
#include <QTimer>

#include <algorithm>

namespace
{

// Shared by the first launch, the request a later launch builds and the code that answers it, so
// all three agree on the spelling.
const char *const kSampleLibraryArgument = "--sample-library";
const char *const kSampleLibraryFailure = "Could not build sample library.";
const QLatin1String kSampleLibraryKey("sampleLibrary");

// Longer than any path the system opens: a request naming one is refused.
constexpr qsizetype kMaxRequestedPathLength = 4096;

// The folder named by "--library", made absolute: a relative path is taken from the current folder;
// a leading tilde stays as it is.
std::optional<QString> libraryArgument(const QStringList &arguments)
{
    // The first occurrence wins when the argument is repeated. As the last argument it has no
    // value after it and counts as absent.
    const qsizetype index = arguments.indexOf(QStringLiteral("--library"));
    if (index < 0 || index + 1 >= arguments.size())
        return std::nullopt;
    // With /srv as the current folder, "../clips" becomes "/srv/../clips": absoluteFilePath()
    // keeps the dots, and requestedLibrary() removes them for a later launch.
    return QDir::current().absoluteFilePath(arguments[index + 1]);
}

// A request without a library gives nothing silently; one with an unusable value gives nothing and
// leaves a warning in the log.
std::optional<QString> requestedLibrary(const QJsonObject &request)
{
    const QJsonValue value = request.value(QLatin1String("library"));
    if (value.isUndefined())
        return std::nullopt;
    const QString path = value.toString();
    // A value that is not a string reads as an empty path and is refused here too. A path of
    // exactly 4096 UTF-16 units passes, one of 4097 does not.
    if (!value.isString() || path.size() > kMaxRequestedPathLength || !path.startsWith(QLatin1Char('/')) ||
        path.contains(QChar(u'\0'))) {
        qCWarning(lcApp) << "ignored a later launch's library folder: not an absolute path";
        return std::nullopt;
    }
    return QDir::cleanPath(path);
}

} // namespace

LaunchEnvironment LaunchEnvironment::fromProcess()
{
    LaunchEnvironment environment;
    // The application object must exist by now: without it Qt returns an empty list.
    environment.arguments = QCoreApplication::arguments();
    // Being set is enough, so a variable with an empty value also makes this a test run.
    environment.testRun = qEnvironmentVariableIsSet(BellwickApp::kTestConfigurationVariable);
    environment.appInfoPath = AppInfo::defaultPath();
    return environment;
}

BellwickApp::BellwickApp(LaunchEnvironment environment, QObject *parent)
    : QObject(parent), m_environment(std::move(environment))
{
    // Typing and scrolling over a large library stay smooth while other programs keep every core busy.
    qCInfo(lcApp).noquote() << "interface thread runs at" << raiseInterfaceThreadNice();
    // The scheme is the application's, set before any window, so every window, dialog, menu and tool
    // tip is made with it.
    if (auto *application = qobject_cast<QApplication *>(QCoreApplication::instance()))
        ui::applyApplicationScheme(*application);
    // The in-process notification centre exists before anything that posts or observes.
    m_notifications = std::make_unique<Notifications>();
    // The delegate keeps company with the notifications it is given: members are destroyed in
    // reverse order of declaration, so the notification centre outlives it.
    m_delegate = std::make_unique<AppDelegate>(*m_notifications);
    m_history = std::make_unique<EditHistory>();
    m_library = std::make_unique<LibraryStore>();
    m_engine = m_environment.makeEngine ? m_environment.makeEngine() : std::make_unique<AudioEngineController>();
    m_playback = std::make_unique<PlaybackSession>(*m_engine, *m_notifications, m_environment.sessionParts);
    // The session is the connection's context and is destroyed before the library, so a late
    // selection change cannot call into a dead session.
    connect(m_library.get(), &LibraryStore::selectedClipIDChanged, m_playback.get(),
            [this] { m_playback->prepareSelectedClip(*m_library); });
    // A default QSettings finds its file by the organisation and application names, which must
    // therefore be set before this constructor runs.
    m_uiScale = std::make_unique<UIScaleStore>(UIScaleStore::storedScale(QSettings()));
    m_transcripts = std::make_unique<TranscriptionService>();
    m_transcripts->setClientProvider(
        transcription_setup::clientProvider(AppInfo::load(m_environment.appInfoPath).object()));
    m_transcriptWorkspace = std::make_unique<TranscriptWorkspace>();
    m_hub = std::make_unique<HubTrackingStore>(
        std::nullopt, QUrl(AppInfo::load(m_environment.appInfoPath).string(QStringLiteral("HubWebAddress"))));
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, m_delegate.get(), &AppDelegate::applicationWillTerminate);
}

BellwickApp::~BellwickApp()
{
    // Windows go before the stores they show.
    m_settingsWindow.reset();
    // Goes after the settings window, whose interval signal leads to a lambda that reads this
    // pointer.
    m_transcriptWindow.reset();
    // Deletes the root view with it, as its child; the QPointer to that view then clears itself.
    m_mainWindow.reset();
}

QMainWindow *BellwickApp::mainWindow()
{
    if (m_mainWindow)
        return m_mainWindow.get();
    m_mainWindow = std::make_unique<QMainWindow>();
    // KeyMonitor::isMainWindow() looks for this name first and for the window title second; the
    // transport keys depend on one of them matching.
    m_mainWindow->setObjectName(QStringLiteral("main"));
    m_mainWindow->setWindowTitle(QStringLiteral("Bellwick In-House"));
    // Filled by position, so the order here must follow the members of RootViewStores.
    const RootViewStores stores{*m_history, *m_library,      *m_playback,
                                *m_uiScale, *m_transcripts,  *m_transcriptWorkspace,
                                *m_hub,     *m_notifications};
    m_rootView = new RootView(
        stores, [this](const QString &id) { openWindow(id); }, m_mainWindow.get());
    m_mainWindow->setCentralWidget(m_rootView);
    m_mainWindow->resize(1380, 820);
    buildMenus(m_mainWindow.get());
    connect(m_rootView, &RootView::appeared, this, [this] {
        configure();
        // The zero timer lets the current event finish, with the library already chosen, before
        // the background work starts. It is dropped if this object is destroyed first.
        QTimer::singleShot(0, this, &BellwickApp::startup);
    });
    return m_mainWindow.get();
}

RootView *BellwickApp::rootView()
{
    // Called for its effect: it creates m_rootView when the window does not exist yet.
    mainWindow();
    return m_rootView;
}

QWidget *BellwickApp::transcriptWindow()
{
    if (!m_transcriptWindow) {
        // Kept under its own type until the hooks are set, because the member knows it only as a
        // QWidget.
        auto window =
            std::make_unique<TranscriptWindowContent>(*m_transcriptWorkspace, *m_transcripts, *m_playback, *m_library);
        TranscriptReaderHooks hooks;
        hooks.openSettings = [this] { openWindow(QStringLiteral("settings")); };
        hooks.makeBookmarkEditor = [this](const QUuid &clipID, const ZezUrurozer &bookmark, double duration,
                                          QWidget *parent) -> QDialog * {
            return new BookmarkEditor(BookmarkEdit{clipID, bookmark, duration}, *m_library, parent);
        };
        window->setHooks(hooks);
        m_transcriptWindow = std::move(window);
        m_transcriptWindow->setWindowTitle(QStringLiteral("Transcript"));
        m_transcriptWindow->resize(860, 720);
        // Closing the main window while this one is open hides it and the sound goes on; closing the
        // last of the two quits.
        m_transcriptWindow->setAttribute(Qt::WA_QuitOnClose, true);
        addMenus(m_transcriptWindow.get());
    }
    return m_transcriptWindow.get();
}

QWidget *BellwickApp::settingsWindow()
{
    if (!m_settingsWindow) {
        const AppInfo info = AppInfo::load(m_environment.appInfoPath);
        auto settings = std::make_unique<SettingsView>(*m_uiScale, *m_hub, info);
        connect(settings.get(), &SettingsView::markerIntervalCommitted, this, [this] {
            // The transcript window may not have been opened yet. The cast holds because
            // transcriptWindow() stores no other type in this member.
            if (m_transcriptWindow)
                static_cast<TranscriptWindowContent *>(m_transcriptWindow.get())->reloadSettings();
        });
        m_settingsWindow = std::move(settings);
        // An open settings window does not keep the program running once the windows that count
        // are closed.
        m_settingsWindow->setAttribute(Qt::WA_QuitOnClose, false);
    }
    return m_settingsWindow.get();
}

void BellwickApp::openWindow(const QString &identifier)
{
    // An identifier that is neither "transcript" nor "settings" opens the main window.
    QWidget *window = identifier == QLatin1String("transcript") ? transcriptWindow()
                      : identifier == QLatin1String("settings") ? settingsWindow()
                                                                : mainWindow();
    // A minimised window is restored, a hidden one shown, and either comes to the front.
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

void BellwickApp::configure()
{
    // KeyMonitor claims Ctrl+Period only while the delegate holds this action.
    m_delegate->setStopImmediately([this] { m_playback->stopImmediately(*m_library); });
    m_playback->setOnPlaybackStarted(
        [this](const ResolvedClip &clip) { m_hub->recordPlay(clip, QDateTime::currentDateTime()); });
    handleLaunchArguments();
}

void BellwickApp::handleLaunchArguments()
{
    // The first match decides: roots already open, a test run, a fixture in table order, a library
    // folder, then the saved roots. So "--sample-library --library /srv/a" opens the sample
    // library alone.
    if (!m_library->roots().isEmpty())
        return;
    if (m_environment.testRun)
        return;
    const QStringList &arguments = m_environment.arguments;
    struct Fixture {
        const char *argument;
        QString (*build)(const QString &);
        const char *failure;
    };
    const Fixture fixtures[] = {
        {kSampleLibraryArgument, buildSampleLibraryFixture, kSampleLibraryFailure},
        {"--relink-prompt-fixture", buildRelinkPromptFixture, "Could not build relink prompt fixture."},
    };
    for (const Fixture &fixture : fixtures) {
        if (!arguments.contains(QLatin1String(fixture.argument)))
            continue;
        addFixture(fixture.build, fixture.failure);
        // Also reached when the fixture could not be built: the banner is shown and the saved
        // roots stay unrestored.
        return;
    }
    if (const std::optional<QString> library = libraryArgument(arguments)) {
        // The false keeps this folder out of the saved roots.
        m_library->addRoot(QUrl::fromLocalFile(*library), false);
        return;
    }
    m_library->restoreRoots();
}

void BellwickApp::addFixture(QString (*build)(const QString &), const char *failure)
{
    try {
        // build() finishes before addRoot() is called, so a FileError from it adds no root.
        // Exceptions of other types pass through to the caller.
        m_library->addRoot(QUrl::fromLocalFile(build(appSupportDirectory())), false);
    } catch (const FileError &) {
        m_library->setBanner(QString::fromLatin1(failure));
    }
}

QJsonObject BellwickApp::laterLaunchRequest(const QStringList &arguments)
{
    // One argument is honoured, as at a first launch: the sample library before a library folder.
    QJsonObject request;
    if (arguments.contains(QLatin1String(kSampleLibraryArgument)))
        request.insert(kSampleLibraryKey, true);
    else if (const std::optional<QString> library = libraryArgument(arguments))
        request.insert(QStringLiteral("library"), *library);
    // Empty when neither argument is given, which asks only for the main window. From /srv,
    // "--library clips" gives a library of "/srv/clips".
    return request;
}

// A sampleLibrary value other than a JSON true counts as false, and the library member is then
// looked at.
void BellwickApp::handleLaterLaunch(const QJsonObject &request)
{
    // Shown first: showing the main window for the first time handles this launch's own arguments
    // (restoring the saved roots), which a root added before would prevent.
    openWindow(QStringLiteral("main"));
    // Either folder is opened for this run only, as the same argument does at a first launch.
    if (request.value(kSampleLibraryKey).toBool())
        openSampleLibrary();
    else if (const std::optional<QString> library = requestedLibrary(request))
        m_library->addRoot(QUrl::fromLocalFile(*library), false);
}

void BellwickApp::openSampleLibrary()
{
    // Already open: it is only selected. Building it again would remove what the operator did in it.
    const QString folder = QDir::cleanPath(sampleLibraryFolder(appSupportDirectory()));
    const QList<MediaRoot> &roots = m_library->roots();
    // Both sides are cleaned before comparing, so a root stored with a trailing slash still
    // matches.
    const bool open = std::any_of(roots.cbegin(), roots.cend(), [&folder](const MediaRoot &root) {
        return QDir::cleanPath(root.url.toLocalFile()) == folder;
    });
    if (open)
        m_library->addRoot(QUrl::fromLocalFile(folder), false);
    else
        addFixture(buildSampleLibraryFixture, kSampleLibraryFailure);
}

void BellwickApp::startup()
{
    if (m_environment.testRun)
        return;
    // Starts whether or not an update feed is configured; the shared updater is touched only when
    // there is one.
    m_hub->startAutoSync();
    const QString feed = AppInfo::load(m_environment.appInfoPath).string(QStringLiteral("SUFeedURL"));
    if (!feed.isEmpty())
        UpdateController::shared().startUpdater();
}

void BellwickApp::refreshAllRoots()
{
    // Covers every open root, not just the selected one.
    for (const MediaRoot &root : m_library->roots())
        m_library->rescan(root.id);
}

void BellwickApp::revealLibrary()
{
    // With no root selected the command does nothing.
    if (const std::optional<MediaRoot> root = m_library->selectedRoot())
        showInFileManager(root->url.toLocalFile());
}

void BellwickApp::stepUISize(double delta)
{
    m_uiScale->step(delta);
}
