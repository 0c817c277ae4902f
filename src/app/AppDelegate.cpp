#include "app/AppDelegate.h"

#include "app/AppNotifications.h"
#include "app/KeyMonitor.h"
#include "platform/Notifications.h"

#include <QCoreApplication>

AppDelegate::AppDelegate(Notifications &notifications, QObject *parent)
    : QObject(parent), m_notifications(notifications)
{
}

AppDelegate::~AppDelegate()
{
    if (m_keyMonitor && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(m_keyMonitor);
    delete m_keyMonitor;
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (m_keyMonitor)
        return;
    m_keyMonitor = new KeyMonitor(this, m_notifications);
    QCoreApplication::instance()->installEventFilter(m_keyMonitor);
}

void AppDelegate::applicationWillTerminate()
{
    m_notifications.post(appnote::willTerminate);
}
