#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Receives the URLs that code under test asks the desktop to open (install it with
// QDesktopServices::setUrlHandler), so no browser or file manager starts.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened << url; }
};
