#include "model/KnownSidecars.h"

#include "model/SidecarCodec.h"

#include <QDir>

namespace
{

// A few of the largest playlists a show has, or many small ones.
constexpr qint64 kMaxRememberedBytes = 64 * 1024 * 1024;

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
    if (const auto old = m_entries.constFind(path); old != m_entries.constEnd()) {
        m_totalBytes -= old->bytes.size();
        m_entries.erase(old);
    }
    if (bytes.size() > kMaxRememberedBytes)
        return;
    m_entries.insert(path, Entry{bytes, value, ++m_serial});
    m_totalBytes += bytes.size();
    while (m_totalBytes > kMaxRememberedBytes)
        evictOldest();
}

void KnownSidecars::evictOldest()
{
    auto oldest = m_entries.begin();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->serial < oldest->serial)
            oldest = it;
    }
    m_totalBytes -= oldest->bytes.size();
    m_entries.erase(oldest);
}

SidecarFile decodeSidecarAt(const QString &sidecarPath, const QByteArray &bytes)
{
    if (std::optional<SidecarFile> known = KnownSidecars::instance().find(sidecarPath, bytes))
        return *std::move(known);
    const SidecarFile value = parseSidecarData(bytes);
    KnownSidecars::instance().remember(sidecarPath, bytes, value);
    return value;
}
