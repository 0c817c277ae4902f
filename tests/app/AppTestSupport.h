#pragma once

// The whole application for tests: BellwickApp with its real stores over real folders and WAV files,
// a fake engine whose calls the test completes and a fixed device list (or the real engine on the
// sound server's devices), and no sleep inhibitor.

#include "app/AppDelegate.h"
#include "app/BellwickApp.h"
#include "app/RootView.h"
#include "library/LibraryStore.h"
#include "library/StoreTestSupport.h"
#include "platform/SleepInhibitor.h"
#include "support/FakeAudioEngine.h"
#include "support/FixedOutputDevices.h"
#include "support/TempMediaTree.h"

#include <QMainWindow>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTest>

// The environment in which a test starts the real binary (or a probe that runs it as main() does): this
// process's private folders, no display, and not in test-run mode.
inline QProcessEnvironment applicationEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QString::fromLatin1(BellwickApp::kTestConfigurationVariable));
    return environment;
}

// Private folders and settings names; call once, before anything reads them.
inline void prepareAppTests()
{
    prepareStoreTests();
}

struct AppRig {
    FixedOutputDevices devices;
    FakeAudioEngine *engine = nullptr;
    std::unique_ptr<BellwickApp> app;

    enum class Engine { Fake, Real };

    explicit AppRig(QStringList arguments = {}, bool testRun = true, QString appInfoPath = {},
                    Engine kind = Engine::Fake)
    {
        LaunchEnvironment environment;
        environment.arguments = QStringList{QStringLiteral("bellwick")} + arguments;
        environment.testRun = testRun;
        environment.appInfoPath = appInfoPath;
        if (kind == Engine::Fake) {
            environment.makeEngine = [this] {
                auto fake = std::make_unique<FakeAudioEngine>();
                engine = fake.get();
                return std::unique_ptr<AudioEngineControlling>(std::move(fake));
            };
            environment.sessionParts.devices = &devices;
        }
        environment.sessionParts.beginActivity = [](const QString &) { return std::unique_ptr<SleepInhibitor>(); };
        app = std::make_unique<BellwickApp>(std::move(environment));
    }

    // The application's file work (a scan, a sidecar write) finishes before the test's folders go; it
    // would otherwise work in a folder while it is removed and leave files behind.
    ~AppRig()
    {
        app.reset();
        ioQueue().drain();
    }
    AppRig(const AppRig &) = delete;
    AppRig &operator=(const AppRig &) = delete;

    LibraryStore &library() const { return app->library(); }
    PlaybackSession &playback() const { return app->playback(); }
    RootView &root() const { return *app->rootView(); }
    QMainWindow &window() const { return *app->mainWindow(); }

    // Shows the main window, installs the key monitor and waits until the window is active.
    bool show()
    {
        app->delegate().applicationDidFinishLaunching();
        window().show();
        QApplication::setActiveWindow(&window());
        return QTest::qWaitForWindowActive(&window());
    }

    // Adds the folder as a media root and waits for its first scan.
    bool addRoot(const QString &path)
    {
        QSignalSpy installed(&library(), &LibraryStore::scanInstalled);
        library().addRoot(QUrl::fromLocalFile(path), false);
        return !library().roots().isEmpty() && (installed.count() > 0 || installed.wait(10000));
    }

    // The clip of that file in the selected folder.
    std::optional<ResolvedClip> clipNamed(const QString &filename) const
    {
        for (const LibraryNode &node : library().allNodes()) {
            for (const ResolvedClip &clip : node.clips) {
                if (clip.record.filename == filename)
                    return clip;
            }
        }
        return std::nullopt;
    }

    // Selects the clip's folder and the clip.
    void select(const ResolvedClip &clip)
    {
        library().selectFolder(clip.folderRelPath);
        library().setSelectedClipID(clip.record.id);
    }

    // Plays the selected clip as Space does and lets the fake engine load it.
    bool playSelected()
    {
        playback().togglePlayPause(library());
        return finishLoad();
    }

    bool finishLoad()
    {
        if (!QTest::qWaitFor([this] { return engine->isWaiting(FakeAudioEngine::Op::Load); }, 5000))
            return false;
        engine->finish(FakeAudioEngine::Op::Load);
        return QTest::qWaitFor([this] { return playback().state() == TransportState::Playing; }, 5000);
    }
};

// A media folder with two playlists of short tones.
struct ShowFolder {
    TempMediaTree disk;
    ShowFolder()
    {
        disk.addTone(QStringLiteral("Act 1/one.wav"), 0.2, 440);
        disk.addTone(QStringLiteral("Act 1/two.wav"), 0.2, 550);
        disk.addTone(QStringLiteral("Act 1/three.wav"), 0.2, 660);
        disk.addTone(QStringLiteral("Act 2/four.wav"), 0.2, 330);
    }
    QString root() const { return disk.root(); }
};
