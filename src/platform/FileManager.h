#pragma once

#include <QString>

// Shows the file selected in the desktop's file manager: org.freedesktop.FileManager1.ShowItems over
// the session bus, else the folder that holds it through the desktop's URL handler. Returns at once.
// An empty path shows nothing.
void showInFileManager(const QString &path);
