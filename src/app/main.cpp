#include "app/AppDelegate.h"
#include "app/BellwickApp.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Bellwick"));
    QCoreApplication::setApplicationName(QStringLiteral("Bellwick"));
    QApplication::setQuitOnLastWindowClosed(true);

    BellwickApp app(LaunchEnvironment::fromProcess());
    app.delegate().applicationDidFinishLaunching();
    app.mainWindow()->show();
    return application.exec();
}
