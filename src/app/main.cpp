#include "app/AppDelegate.h"
#include "app/BellwickApp.h"
#include "platform/AppPaths.h"
#include "platform/LogCategories.h"
#include "platform/SingleInstance.h"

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

    LaunchEnvironment environment = LaunchEnvironment::fromProcess();
    // One instance per user and data folder: a second one would hold its own copy of every playlist
    // and write it over the first one's edits. A later launch hands its request over and ends here,
    // before any store exists.
    SingleInstance instance(SingleInstance::socketPathFor(appSupportDirectory()));
    switch (instance.claim(BellwickApp::laterLaunchRequest(environment.arguments))) {
    case SingleInstance::Claim::Running:
        break;
    case SingleInstance::Claim::HandedOver:
        qCInfo(lcApp) << "Bellwick is already running: this launch was handed over to its window.";
        return 0;
    case SingleInstance::Claim::Unanswered:
        qCCritical(lcApp) << "Bellwick is already running but does not answer; not starting a second one.";
        return 1;
    }

    // From the quit on, a later launch waits for this process to end and then starts afresh, instead of
    // handing over to an instance that is ending. Connected before the application exists, so that
    // the socket closes before the pending edits are written.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &instance, &SingleInstance::close);
    BellwickApp app(std::move(environment));
    QObject::connect(&instance, &SingleInstance::requestReceived, &app, &BellwickApp::handleLaterLaunch);
    app.delegate().quitOnTerminationSignals();
    app.delegate().applicationDidFinishLaunching();
    app.mainWindow()->show();
    return application.exec();
}
