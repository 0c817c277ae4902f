#pragma once

#include <QString>

// Shows the file selected in the desktop's file manager: org.freedesktop.FileManager1.ShowItems over
// the session bus, else the folder that holds it through the desktop's URL handler. Returns at once.
void showInFileManager(const QString &path);
