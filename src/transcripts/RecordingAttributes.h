#pragma once

#include <QString>

#include <optional>

// The two attributes of a recording that transcripts are checked against, read fresh from disk
// (nothing cached).
struct RecordingAttributes {
    std::optional<qint64> size;     // absent when the path is not a regular file
    std::optional<double> modified; // content modification, seconds since 1970; absent when unknown

    friend bool operator==(const RecordingAttributes &, const RecordingAttributes &) = default;
};

// nullopt when the attributes cannot be read at all (no such file, no permission on the folder).
std::optional<RecordingAttributes> readRecordingAttributes(const QString &path, QString *error = nullptr);
