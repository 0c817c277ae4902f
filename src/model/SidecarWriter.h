#pragma once

#include "model/LibraryTypes.h"

#include <QByteArray>

#include <functional>
#include <optional>
#include <stdexcept>

// A failed sidecar write; what() is a short description for the log.
struct SidecarWriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes the folder's ".quillrun.json" atomically, keeping the replaced bytes as a private backup
// (up to 40 per sidecar). Throws SidecarWriteError; on failure the previous sidecar stays as it was.
void writeSidecarFile(const SidecarFile &sidecar, const QUrl &folder);

// Writes the folder's sidecar that compose makes of what its ".quillrun.json" holds at the moment of
// the write (none when there is no file), all while the folder lock is held, so no cooperating writer
// changes the file between the read and the replace. An existing file that cannot be read (no
// permission, not a regular file, too large) fails the write. Throws SidecarWriteError, or what
// compose throws. With `through`, the file is read and written through that path to the same folder
// (one that reaches it through a held root folder, see HeldFolder); its backups and what is known of
// it still go by the folder's own path.
using SidecarComposer = std::function<SidecarFile(const std::optional<QByteArray> &onDisk)>;
void writeSidecarFileOnto(const SidecarComposer &compose, const QUrl &folder, const QString &through = QString());

// The bytes writeSidecarFile would write (pretty-printed, sorted keys); throws for values that JSON
// cannot hold.
QByteArray serializeSidecar(const SidecarFile &sidecar);

// Writes one backup of previousBytes for the sidecar at sidecarPath and prunes its backup folder.
void snapshotSidecarBackup(const QByteArray &previousBytes, const QString &sidecarPath);

// The folder under the private folder that holds the backups of one sidecar.
QString sidecarBackupFolder(const QString &sidecarPath);

// A backup's name prefix: microseconds since 1970 as 20 zero-padded digits, so names sort by time.
QString backupStampForTime(double secondsSince1970);

// At most this many backups are kept per sidecar.
inline constexpr qsizetype kSidecarBackupLimit = 40;

QString sha256Hex(const QByteArray &bytes);
