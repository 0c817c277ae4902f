#pragma once

#include "model/LibraryTypes.h"

#include <QByteArray>

#include <stdexcept>

// A failed sidecar write; what() is a short description for the log.
struct SidecarWriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes the folder's ".quillrun.json" atomically, keeping the replaced bytes as a private backup
// (up to 40 per sidecar). Throws SidecarWriteError; on failure the previous sidecar stays as it was.
void writeSidecarFile(const SidecarFile &sidecar, const QUrl &folder);

// The bytes writeSidecarFile would write (pretty-printed, sorted keys); throws for values that JSON
// cannot hold.
QByteArray serializeSidecar(const SidecarFile &sidecar);

// Writes one backup of previousBytes for the sidecar at sidecarPath and prunes its backup folder.
void snapshotSidecarBackup(const QByteArray &previousBytes, const QString &sidecarPath);

// The folder under the private folder that holds the backups of one sidecar.
QString sidecarBackupFolder(const QString &sidecarPath);

QString sha256Hex(const QByteArray &bytes);
