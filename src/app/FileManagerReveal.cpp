/*
 * Asks the file manager over D-Bus to show the items, and falls back to opening a folder when
 * there is no bus or no good reply.
 */
#include "app/FileManagerReveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>

void revealInFileManager(const QList<QUrl> &urls)
{
    if (urls.isEmpty())
        return;
    QStringList uris;
    for (const QUrl &url : urls)
        uris << url.toString(QUrl::FullyEncoded);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << uris << QString();
        // Blocks the calling thread for up to two seconds; an error or a timeout falls through to
        // the fallback.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return;
    }
    // For /srv/a/take.wav this opens /srv/a; the other items are not considered.
    const QFileInfo first(urls.first().toLocalFile());
    QDesktopServices::openUrl(QUrl::fromLocalFile(first.absolutePath()));
}
