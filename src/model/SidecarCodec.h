#pragma once

#include "model/LibraryTypes.h"

#include <QByteArray>
#include <QJsonObject>

#include <stdexcept>

// Thrown by parseSidecarData for bytes that are not JSON, or JSON whose top level is not an object.
struct SidecarParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline const QString kSidecarFileName = QStringLiteral(".quillrun.json");

// No playlist comes near this size; a larger sidecar (damaged, or sparse) is refused rather than read
// whole into memory and copied whole into a backup.
inline constexpr qint64 kMaxSidecarBytes = 64 * 1024 * 1024;

// The bytes of the sidecar file at path, read only when it is a regular file (a link is followed) of at
// most kMaxSidecarBytes; otherwise none, with the reason in error.
std::optional<QByteArray> readSidecarBytes(const QString &path, QString *error = nullptr);

SidecarFile parseSidecarData(const QByteArray &data);
SidecarFile decodeSidecarObject(const QMap<QString, JsonValue> &object);
QJsonObject encodeSidecarObject(const SidecarFile &sidecar);
QJsonObject encodeClipRecordObject(const ClipRecord &record);
QJsonObject encodeZezUrurozerObject(const ZezUrurozer &bookmark);
