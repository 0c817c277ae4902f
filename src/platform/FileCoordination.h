#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Cooperative coordination with other users of a file (stands in for file coordination): a flock on
// the folder that holds the target (see the .cpp for why the folder) for the duration of the accessor. Returns false
// with an error text when the lock cannot be taken.
bool coordinateWriting(const QString &targetPath, const std::function<void()> &accessor, QString *error = nullptr);
bool coordinateReading(const QString &targetPath, const std::function<void()> &accessor, QString *error = nullptr);

// Flushes a folder's entries (a rename into it) to disk; a folder that cannot be synced is no reason to
// fail a write, so nothing is reported.
void syncFolder(const QString &folder);

// Creates path (it must not exist yet), writes all bytes and flushes them to disk; on failure nothing
// is left at path. mode (e.g. 0600) is applied when not negative.
bool writeNewFileDurably(const QString &path, const QByteArray &bytes, QString *error = nullptr, int mode = -1);

// A name of the temporary files that the atomic writes here create: the target's name, ".tmp-" and a UUID.
bool isAtomicWriteTemporaryName(const QString &name);

// Removes the files of folder whose names isTemporary accepts and that were last changed at least
// minimumAgeSeconds ago (0: whatever their age): what writes that never finished (a killed process, a
// power cut) left behind. Returns how many went; each is logged.
int removeStaleTemporaries(const QString &folder, const std::function<bool(const QString &name)> &isTemporary,
                           qint64 minimumAgeSeconds);

// Writes bytes to a file through a complete temporary file in the same folder and a rename, so no
// reader ever sees a half-written file. mode (e.g. 0600) is applied when not negative.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr, int mode = -1);

// Like writeFileAtomically, but only creates: when a file already exists at path (or appears while
// writing), nothing is replaced and the answer is Exists.
enum class NewFileWrite { Written, Exists, Failed };
NewFileWrite writeNewFileAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr,
                                    int mode = -1);
