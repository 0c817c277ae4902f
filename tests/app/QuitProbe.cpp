// Runs the application as its entry point does, over the media folder named with "--library". When
// the first scan is installed it starts the download of a clip named "huge.wav" if there is one,
// retitles the clip "one.wav" through the store, as the inspector does, prints "edited" and runs on
// until it is told to quit. The quit tests send it signals.

#include "app/AppDelegate.h"
#include "app/BellwickApp.h"
#include "library/LibraryStore.h"

#include <QApplication>
#include <QMainWindow>

#include <cstdio>

namespace
{

std::optional<ResolvedClip> clipNamed(const LibraryStore &library, const QString &filename)
{
    for (const LibraryNode &node : library.allNodes()) {
        for (const ResolvedClip &clip : node.clips) {
            if (clip.record.filename == filename)
                return clip;
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Bellwick"));
    QCoreApplication::setApplicationName(QStringLiteral("Bellwick"));
    BellwickApp app(LaunchEnvironment::fromProcess());
    app.delegate().quitOnTerminationSignals();
    app.delegate().applicationDidFinishLaunching();
    LibraryStore &library = app.library();
    bool edited = false;
    QObject::connect(&library, &LibraryStore::scanInstalled, &app, [&] {
        const auto one = clipNamed(library, QStringLiteral("one.wav"));
        if (edited || !one)
            return;
        edited = true;
        if (const auto huge = clipNamed(library, QStringLiteral("huge.wav")))
            library.hydrateClip(huge->record.id);
        library.updateClipTitle(one->record.id, QStringLiteral("Title"), QStringLiteral("Saved by the quit"));
        std::printf("edited\n");
        std::fflush(stdout);
    });
    app.mainWindow()->show();
    return application.exec();
}
