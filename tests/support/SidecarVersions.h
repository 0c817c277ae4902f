#pragma once

#include "model/LibraryTypes.h"

#include <QUuid>

// A one-clip sidecar whose content differs by version, so every write with a new version changes the
// bytes on disk.
inline SidecarFile sidecarVersion(int version)
{
    SidecarFile sidecar;
    ClipRecord record;
    record.id = QUuid::fromString(QStringLiteral("6F1C7A8E-2B3D-4C5E-9F01-23456789ABCD"));
    record.filename = QStringLiteral("a.wav");
    record.title = QStringLiteral("Take %1").arg(version);
    sidecar.items = {record};
    sidecar.renumberItemSlots();
    return sidecar;
}
