#pragma once

#include "playback/PlaybackSession.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class AppDelegate;
class AudioEngineControlling;
class EditHistory;
class HubTrackingStore;
class LibraryStore;
class Notifications;
class QMainWindow;
class QWidget;
class RootView;
class TranscriptionService;
class TranscriptWorkspace;
class UIScaleStore;

// What the application starts from: its arguments and environment, and for tests the engine.
struct LaunchEnvironment {
    QStringList arguments;
    // The environment names a test configuration ("XCTestConfigurationFilePath"): nothing is
    // restored, no sync timer and no updater start.
    bool testRun = false;
    QString appInfoPath;
    // Empty: the real audio engine.
    std::function<std::unique_ptr<AudioEngineControlling>()> makeEngine;
    PlaybackSessionParts sessionParts;

    static LaunchEnvironment fromProcess();
};

// The application: creates every long-lived store once, in a fixed order, and keeps them for the
// life of the process; owns the main, transcript and settings windows and the menu commands. When the
// main window's content is shown, configure() connects the stores and handles the launch arguments,
// and startup() starts the hub's background sync. GUI thread only.
class BellwickApp : public QObject
{
    Q_OBJECT
public:
    static inline const char *kTestConfigurationVariable = "XCTestConfigurationFilePath";

    explicit BellwickApp(LaunchEnvironment environment, QObject *parent = nullptr);
    ~BellwickApp() override;

    AppDelegate &delegate() const { return *m_delegate; }
    Notifications &notifications() const { return *m_notifications; }
    EditHistory &history() const { return *m_history; }
    LibraryStore &library() const { return *m_library; }
    AudioEngineControlling &engine() const { return *m_engine; }
    PlaybackSession &playback() const { return *m_playback; }
    UIScaleStore &uiScale() const { return *m_uiScale; }
    TranscriptionService &transcripts() const { return *m_transcripts; }
    TranscriptWorkspace &transcriptWorkspace() const { return *m_transcriptWorkspace; }
    HubTrackingStore &hub() const { return *m_hub; }
    const LaunchEnvironment &environment() const { return m_environment; }

    // The main window, made on first use; showing it configures the application.
    QMainWindow *mainWindow();
    RootView *rootView();
    // The transcript and settings windows, made on first use.
    QWidget *transcriptWindow();
    QWidget *settingsWindow();
    // Opens a window by its identifier: "main", "transcript" or "settings".
    void openWindow(const QString &identifier);

    void configure();
    void handleLaunchArguments();
    void startup();

    // What a later launch with these arguments asks of the running instance: the sample library
    // ("--sample-library"), else its "--library" folder made absolute where that launch runs.
    static QJsonObject laterLaunchRequest(const QStringList &arguments);
    // A later launch's request (from another process: checked here): brings the main window to the
    // front and opens the sample library or the library folder for this run only (never among the
    // saved roots); the library's banner says when it cannot.
    void handleLaterLaunch(const QJsonObject &request);

    // --- Menu commands ---
    void refreshAllRoots();
    void revealLibrary();
    void stepUISize(double delta);

private:
    // Builds a fixture in the private folder and adds it for this run only, or shows `failure`.
    void addFixture(QString (*build)(const QString &), const char *failure);
    void openSampleLibrary();
    void buildMenus(QMainWindow *window);
    void addMenus(QWidget *window);

    LaunchEnvironment m_environment;
    std::unique_ptr<Notifications> m_notifications;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<EditHistory> m_history;
    std::unique_ptr<LibraryStore> m_library;
    std::unique_ptr<AudioEngineControlling> m_engine;
    std::unique_ptr<PlaybackSession> m_playback;
    std::unique_ptr<UIScaleStore> m_uiScale;
    std::unique_ptr<TranscriptionService> m_transcripts;
    std::unique_ptr<TranscriptWorkspace> m_transcriptWorkspace;
    std::unique_ptr<HubTrackingStore> m_hub;
    std::unique_ptr<QMainWindow> m_mainWindow;
    QPointer<RootView> m_rootView;
    std::unique_ptr<QWidget> m_transcriptWindow;
    std::unique_ptr<QWidget> m_settingsWindow;
};
