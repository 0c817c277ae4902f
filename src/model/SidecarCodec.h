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

SidecarFile parseSidecarData(const QByteArray &data);
SidecarFile decodeSidecarObject(const QMap<QString, JsonValue> &object);
QJsonObject encodeSidecarObject(const SidecarFile &sidecar);
QJsonObject encodeClipRecordObject(const ClipRecord &record);
QJsonObject encodeZezUrurozerObject(const ZezUrurozer &bookmark);
