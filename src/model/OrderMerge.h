#pragma once

#include "model/LibraryTypes.h"

// The saved playlist merged with the files on disk.
struct OrderMergeResult {
    SidecarFile sidecar;
    QList<ClipRecord> missing;
    QStringList newcomerFilenames;

    friend bool operator==(const OrderMergeResult &, const OrderMergeResult &) = default;
};

// Names are matched by name key (NFC, lower-case) throughout.
OrderMergeResult mergeSidecarOrder(const SidecarFile &sidecar, const QStringList &audioNames,
                                   const QStringList &folderNames);
QStringList orderedNames(const QStringList &savedOrder, const QStringList &namesOnDisk);
SidecarFile appendEntry(const SidecarFile &sidecar, const QString &filename);
SidecarFile forgetEntry(const SidecarFile &sidecar, const QUuid &id);
SidecarFile renameEntry(const SidecarFile &sidecar, const QUuid &id, const QString &newFilename);
