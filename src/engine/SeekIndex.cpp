#include "engine/SeekIndex.h"

#include "engine/FfmpegDecoder.h"
#include "platform/RealtimeScheduling.h"
#include "platform/SerialQueue.h"

SeekIndexCache::SeekIndexCache(Reader reader)
    : m_reader(std::move(reader)),
      m_queue(std::make_unique<SerialQueue>(QStringLiteral("ai.pindrove.bellwick.seek-index")))
{
    // Reading an hour of packets takes a core for a few hundred milliseconds: it yields to the sound
    // and to the interface.
    m_queue->post([] { lowerCurrentThreadPriority(); });
}

SeekIndexCache::~SeekIndexCache()
{
    // Quitting must not wait for an hour-long file to be read to its end.
    m_stopping.store(true);
    m_abandon.store(true);
    m_queue.reset();
}

SeekIndexCache &SeekIndexCache::shared()
{
    static SeekIndexCache cache(&FfmpegDecoder::readSeekPoints);
    return cache;
}

std::shared_ptr<const SeekPoints> SeekIndexCache::find(const QString &path, const FileStamp &stamp) const
{
    std::lock_guard lock(m_mutex);
    const auto entry = m_entries.find(path);
    if (entry == m_entries.end() || !(entry->stamp == stamp))
        return nullptr;
    entry->lastUsed = ++m_useCounter;
    return entry->points;
}

void SeekIndexCache::prepare(const QString &path)
{
    const std::optional<FileStamp> stamp = fileStampOf(path);
    if (!stamp)
        return;
    {
        std::lock_guard lock(m_mutex);
        const auto entry = m_entries.constFind(path);
        if (entry != m_entries.constEnd() && entry->stamp == *stamp)
            return;
        if (m_latest != path)
            m_abandon.store(true); // whatever is being read for another file
        m_latest = path;
        // Read on unless that read was just abandoned (this file was passed over and came back).
        if (m_reading.contains(path) && !m_abandon.load())
            return;
        m_reading.insert(path);
    }
    m_queue->post([this, path] { readPoints(path); });
}

void SeekIndexCache::readPoints(const QString &path)
{
    {
        std::lock_guard lock(m_mutex);
        const auto known = m_entries.constFind(path);
        const bool read = known != m_entries.constEnd() && known->stamp == fileStampOf(path);
        if (m_latest != path || m_stopping.load() || read) {
            m_reading.remove(path); // passed over before it began, or read since it was asked for
            return;
        }
        m_abandon.store(false);
    }
    // The stamp is taken before reading: a file rewritten meanwhile gets a stamp that does not match.
    const std::optional<FileStamp> stamp = fileStampOf(path);
    auto points = std::make_shared<const SeekPoints>(stamp ? m_reader(path, m_abandon) : SeekPoints{});
    std::lock_guard lock(m_mutex);
    m_reading.remove(path);
    // An abandoned read holds only the start of the file: it is not kept.
    if (!stamp || m_abandon.load() || m_stopping.load())
        return;
    m_entries.insert(path, Entry{*stamp, std::move(points), ++m_useCounter});
    while (m_entries.size() > kFilesKept)
        forgetOldest();
}

void SeekIndexCache::forgetOldest()
{
    auto oldest = m_entries.begin();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->lastUsed < oldest->lastUsed)
            oldest = it;
    }
    m_entries.erase(oldest);
}

bool SeekIndexCache::waitUntilPrepared(int timeoutMs)
{
    return m_queue->drain(timeoutMs);
}
