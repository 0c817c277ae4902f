#pragma once

// The sidecars that the crash test's writer process writes: one per folder and version, each
// different from the last (and of a different length), so every written version can be recognised.

#include "model/LibraryTypes.h"

#include <optional>

inline QUuid crashRecordID(int folder, int item)
{
    return QUuid(quint32(0x5eed0000 + folder), quint16(item), 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 1);
}

inline SidecarFile crashVersion(int folder, int version)
{
    SidecarFile sidecar;
    sidecar.displayName = QStringLiteral("folder %1 version %2").arg(folder).arg(version);
    for (int i = 0; i < 3 + version % 5; ++i) {
        ClipRecord record = ClipRecord::newRecord(QStringLiteral("take %1.wav").arg(i));
        record.id = crashRecordID(folder, i);
        record.title = QStringLiteral("Take %1 of version %2").arg(i).arg(version);
        record.notes = QString(version % 7 * 150, QLatin1Char('n'));
        record.pausePositionSeconds = version / 10.0;
        sidecar.items.append(record);
    }
    sidecar.renumberItemSlots();
    return sidecar;
}

// The version a sidecar of crashVersion holds, read from its display name.
inline std::optional<int> crashVersionNumber(const SidecarFile &sidecar)
{
    const QString name = sidecar.displayName.value_or(QString());
    bool ok = false;
    const int version = name.section(QLatin1Char(' '), 3, 3).toInt(&ok);
    return ok ? std::optional<int>(version) : std::nullopt;
}
