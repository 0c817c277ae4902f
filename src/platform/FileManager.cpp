/*
 * Asks the desktop over D-Bus to select a file in its file manager, without waiting for the
 * answer. With no session bus, or when the reply is an error, it opens the containing folder
 * instead; if that fails too, a warning is logged.
 */
#include "platform/FileManager.h"

#include "platform/LogCategories.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace
{

void openFolderOf(const QString &path)
{
    // "/music/take.wav" gives "/music"; a relative path is resolved against the working directory.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    if (!QDesktopServices::openUrl(folder))
        qCWarning(lcLibrary, "no file manager could show %s", qPrintable(path));
}

} // namespace

void showInFileManager(const QString &path)
{
    // No path names no file: the folder of an empty path would be the working directory.
    if (path.isEmpty()) {
        qCWarning(lcLibrary, "no file to show in the file manager");
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolderOf(path);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // The reply arrives after this function has returned, so the lambda keeps its own copy of
    // path. The watcher has no parent and must delete itself.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [path](QDBusPendingCallWatcher *w) {
        if (w->isError())
            openFolderOf(path);
        w->deleteLater();
    });
}
