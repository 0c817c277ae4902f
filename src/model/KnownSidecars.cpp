/*
 * Keeps a process-wide map from cleaned sidecar path to the last bytes seen there and their
 * decoded value, so bytes that come back unchanged are not parsed again. decodeSidecarAt asks find
 * first; on a miss it parses and hands the result to remember, which evicts by age when the total
 * grows too large.
 */
#include "model/KnownSidecars.h"

#include "model/SidecarCodec.h"

#include <QDir>
#include <QList>

#include <algorithm>
#include <utility>

namespace
{

// A few of the largest playlists a show has, or many small ones. Once over, the oldest go until a
// quarter is free, so a scan of many folders does not sort the rest for every new one.
constexpr qint64 kMaxRememberedBytes = 32 * 1024 * 1024;
constexpr qint64 kRememberedAfterEviction = kMaxRememberedBytes / 4 * 3;

} // namespace

KnownSidecars &KnownSidecars::instance()
{
    static KnownSidecars known;
    return known;
}

std::optional<SidecarFile> KnownSidecars::find(const QString &sidecarPath, const QByteArray &bytes) const
{
    QMutexLocker lock(&m_mutex);
    const auto found = m_entries.constFind(QDir::cleanPath(sidecarPath));
    if (found == m_entries.constEnd() || found->bytes != bytes)
        return std::nullopt;
    return found->value;
}

void KnownSidecars::remember(const QString &sidecarPath, const QByteArray &bytes, const SidecarFile &value)
{
    const QString path = QDir::cleanPath(sidecarPath);
    QMutexLocker lock(&m_mutex);
    // The old entry leaves the map and m_totalBytes before the size check, so bytes too large to
    // keep still displace it.
    if (const auto old = m_entries.constFind(path); old != m_entries.constEnd()) {
        m_totalBytes -= old->bytes.size();
        m_entries.erase(old);
    }
    if (bytes.size() > kMaxRememberedBytes)
        return;
    m_entries.insert(path, Entry{bytes, value, ++m_serial});
    m_totalBytes += bytes.size();
    if (m_totalBytes > kMaxRememberedBytes)
        evictOldest();
}

// Expects the caller to hold m_mutex, as remember does; locking again here would deadlock, since
// QMutex is not recursive.
void KnownSidecars::evictOldest()
{
    QList<std::pair<quint64, QString>> byAge;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
        byAge.append({it->serial, it.key()});
    std::sort(byAge.begin(), byAge.end());
    for (const auto &[serial, path] : std::as_const(byAge)) {
        // Crossing 32 MiB removes entries by ascending serial until at most 24 MiB remain.
        if (m_totalBytes <= kRememberedAfterEviction)
            break;
        m_totalBytes -= m_entries.value(path).bytes.size();
        m_entries.remove(path);
    }
}

SidecarFile decodeSidecarAt(const QString &sidecarPath, const QByteArray &bytes)
{
    if (std::optional<SidecarFile> known = KnownSidecars::instance().find(sidecarPath, bytes))
        return *std::move(known);
    // Parsing runs without the lock. If it throws, remember is not reached and nothing is stored.
    const SidecarFile value = parseSidecarData(bytes);
    KnownSidecars::instance().remember(sidecarPath, bytes, value);
    return value;
}
