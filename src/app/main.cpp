#include "app/AppDelegate.h"
#include "app/BellwickApp.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // Fusion draws with the palette everywhere, so the windows' dark scheme holds on every desktop.
    QApplication::setStyle(QStringLiteral("Fusion"));
    QCoreApplication::setOrganizationName(QStringLiteral("Bellwick"));
    QCoreApplication::setApplicationName(QStringLiteral("Bellwick"));
    QApplication::setQuitOnLastWindowClosed(true);

    BellwickApp app(LaunchEnvironment::fromProcess());
    app.delegate().quitOnTerminationSignals();
    app.delegate().applicationDidFinishLaunching();
    app.mainWindow()->show();
    return application.exec();
}
