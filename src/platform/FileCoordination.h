#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Cooperative coordination with other users of a file (stands in for file coordination): an
// exclusive flock on the target path (or on the folder when the target does not exist yet) for the
// duration of the accessor. Returns false with an error text when the lock cannot be taken.
bool coordinateWriting(const QString &targetPath, const std::function<void()> &accessor, QString *error = nullptr);
bool coordinateReading(const QString &targetPath, const std::function<void()> &accessor, QString *error = nullptr);

// Writes bytes to a file through a complete temporary file in the same folder and a rename, so no
// reader ever sees a half-written file. mode (e.g. 0600) is applied when not negative.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr, int mode = -1);

// Like writeFileAtomically, but only creates: when a file already exists at path (or appears while
// writing), nothing is replaced and the answer is Exists.
enum class NewFileWrite { Written, Exists, Failed };
NewFileWrite writeNewFileAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr,
                                    int mode = -1);
