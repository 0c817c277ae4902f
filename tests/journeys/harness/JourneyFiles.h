#pragma once

#include <QJsonArray>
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

// Writes a JSON object to a file (a sidecar or a cache file as the application or a colleague left it).
bool writeJsonFile(const QString &path, const QJsonObject &object);
// One playlist entry of a sidecar as a previous run wrote it: the clip's id and file, and the length and
// size the application remembered (what it recognises a moved or renamed file by).
QJsonObject sidecarEntry(const QString &id, const QString &filename, const QString &audioFile = {}, double seconds = 0);
// The entries of a sidecar, in the playlist's order.
QJsonArray sidecarItems(const QString &folder);
// The title the folder's sidecar holds for the file's entry; empty when it holds none.
QString sidecarTitle(const QString &folder, const QString &filename);

QByteArray readBytes(const QString &path);
QJsonObject readJsonObject(const QString &path);
