#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

class OperatorSession;

// Files a journey prepares or reads back the way an operator's computer holds them: media folders with
// audio, the saved list of media roots a previous run left, the sidecars the application writes.

// Writes one tone per name (e.g. "intro.wav") into the folder, creating it; each a different pitch.
bool writeToneFolder(const QString &folder, const QStringList &names, double seconds = 2.0);

// "MediaRoots.json" as a previous run leaves it after the operator added these folders.
bool seedSavedRoots(const OperatorSession &session, const QStringList &folders);
// The folders "MediaRoots.json" lists now (the path inside each saved bookmark, else its display path).
QStringList savedRootPaths(const OperatorSession &session);

QByteArray readBytes(const QString &path);
QJsonObject readJsonObject(const QString &path);
