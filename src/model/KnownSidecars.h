#pragma once

#include "model/LibraryTypes.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <optional>

// The playlists this process last wrote or decoded, each with the exact bytes it was read from or
// written as. Bytes found on disk that are those very bytes need not be decoded again: a playlist of
// tens of thousands of entries costs a large part of a second to decode, and the flush at quit has
// one second for its writes. Bounded in size; any thread.
class KnownSidecars
{
public:
    static KnownSidecars &instance();

    // The value of bytes read from the sidecar at sidecarPath, when they are the bytes last
    // remembered for that path.
    std::optional<SidecarFile> find(const QString &sidecarPath, const QByteArray &bytes) const;
    void remember(const QString &sidecarPath, const QByteArray &bytes, const SidecarFile &value);

private:
    struct Entry {
        QByteArray bytes;
        SidecarFile value;
        quint64 serial = 0;
    };
    void evictOldest();

    mutable QMutex m_mutex;
    QHash<QString, Entry> m_entries; // clean sidecar path -> what it last held as far as we know
    qint64 m_totalBytes = 0;
    quint64 m_serial = 0;
};

// parseSidecarData of bytes read from the sidecar at sidecarPath, answered by KnownSidecars when it
// knows them; a successful decode is remembered. Throws as parseSidecarData does.
SidecarFile decodeSidecarAt(const QString &sidecarPath, const QByteArray &bytes);
