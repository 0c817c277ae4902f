/*
 * Connects process-wide events to the application: key presses go through a single event filter,
 * termination signals end the event loop, and termination is posted as a notification.
 */
#include "app/AppDelegate.h"

#include "app/AppNotifications.h"
#include "app/KeyMonitor.h"
#include "platform/LogCategories.h"
#include "platform/Notifications.h"
#include "platform/QuitSignals.h"

#include <QCoreApplication>

AppDelegate::AppDelegate(Notifications &notifications, QObject *parent)
    : QObject(parent), m_notifications(notifications)
{
}

AppDelegate::~AppDelegate()
{
    // The application object may already be gone by now, and a filter can only be taken off while
    // it exists.
    if (m_keyMonitor && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(m_keyMonitor);
    delete m_keyMonitor;
}

void AppDelegate::applicationDidFinishLaunching()
{
    // A second monitor would see every key again.
    if (m_keyMonitor)
        return;
    m_keyMonitor = new KeyMonitor(this, m_notifications);
    QCoreApplication::instance()->installEventFilter(m_keyMonitor);
}

void AppDelegate::quitOnTerminationSignals()
{
    if (m_quitSignals)
        return;
    m_quitSignals = new QuitSignals(
        [](int signal) {
            qCInfo(lcApp, "quitting on signal %d", signal);
            QCoreApplication::quit();
        },
        this);
}

void AppDelegate::applicationWillTerminate()
{
    m_notifications.post(appnote::willTerminate);
}
