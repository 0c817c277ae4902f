#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Reads a whole file that may hold at most limit bytes. Files in media folders and synced folders can
// be anything, and reading a huge one whole would exhaust memory, so a larger file is refused with an
// error text (without the path), as is one that cannot be read. Only a regular file is read: a FIFO,
// socket or device (also behind a symbolic link) is refused at once, never waited on.
std::optional<QByteArray> readFileWithLimit(const QString &path, qint64 limit, QString *error = nullptr);
