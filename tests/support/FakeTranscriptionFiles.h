#pragma once

#include <QByteArray>
#include <QString>

// File helpers for transcription tests: recordings with exact bytes and modification times.
bool writeTestFile(const QString &path, const QByteArray &bytes);
QByteArray readTestFile(const QString &path);
// Sets the file's content modification time (seconds since 1970, sub-second precision kept).
bool setFileModified(const QString &path, double seconds);
