#include "app/AppDelegate.h"
#include "app/BellwickApp.h"

#include <QApplication>
#include <QIcon>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Bellwick"));
    QCoreApplication::setApplicationName(QStringLiteral("Bellwick"));
    QApplication::setQuitOnLastWindowClosed(true);
    // The installed menu entry and icon carry the application's id; desktops match windows to them by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("ai.pindrove.bellwick"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("ai.pindrove.bellwick")));

    BellwickApp app(LaunchEnvironment::fromProcess());
    app.delegate().quitOnTerminationSignals();
    app.delegate().applicationDidFinishLaunching();
    app.mainWindow()->show();
    return application.exec();
}
