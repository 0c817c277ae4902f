#pragma once

#include <QList>
#include <QUrl>

// Shows files or folders selected in the desktop's file manager: the freedesktop FileManager1
// interface on the session bus, else the folder that holds the first item opened as a URL.
void revealInFileManager(const QList<QUrl> &urls);
