#pragma once

#include "engine/FileStamp.h"

#include <QHash>

#include <QSet>
#include <QString>
#include <atomic>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class SerialQueue;

// Where a packet of a compressed stream starts in its file, and its time in the stream's time base.
// An mp3 or a raw AAC stream has no table of contents that lands on an exact packet, so without these
// the middle of an hour-long file is found by reading every packet before it.
struct SeekPoint {
    qint64 bytePosition = 0;
    qint64 timestamp = 0;
    int packetBytes = 0; // the packet's size, to know it again
};
using SeekPoints = std::vector<SeekPoint>;

// Seek points of recently opened files, by file version, read on a background thread of their own
// (nice 10, idle I/O class) so that no GO waits for them and the clip that plays never waits behind
// them for the disk. Each version is read once; a read under way is abandoned when another file is
// asked for before it ends (the operator moved on), and read again if that file is asked for later.
// Thread-safe; never used on the audio thread.
class SeekIndexCache
{
public:
    // Reads a file's points; gives up (with what it has) once `stop` is set.
    using Reader = std::function<SeekPoints(const QString &path, const std::atomic<bool> &stop)>;

    explicit SeekIndexCache(Reader reader);
    ~SeekIndexCache();
    SeekIndexCache(const SeekIndexCache &) = delete;
    SeekIndexCache &operator=(const SeekIndexCache &) = delete;

    // The one cache the real decoder uses.
    static SeekIndexCache &shared();

    // The points read for this version of the file; null when they have not been read (yet).
    std::shared_ptr<const SeekPoints> find(const QString &path, const FileStamp &stamp) const;
    // Starts reading the file's points in the background, unless they are known or being read;
    // abandons the reads of other files that have not ended.
    void prepare(const QString &path);
    // Waits until every file asked for so far has been read; false when the timeout passed first.
    bool waitUntilPrepared(int timeoutMs);

    // Files whose points are kept; the oldest used is forgotten first.
    static constexpr int kFilesKept = 24;

private:
    struct Entry {
        FileStamp stamp;
        std::shared_ptr<const SeekPoints> points;
        quint64 lastUsed = 0;
    };
    void readPoints(const QString &path);
    void forgetOldest();

    Reader m_reader;
    mutable std::mutex m_mutex;
    mutable QHash<QString, Entry> m_entries;
    mutable quint64 m_useCounter = 0;
    QSet<QString> m_reading;
    QString m_latest;                    // the file asked for last: reads of others are abandoned
    std::atomic<bool> m_stopping{false}; // the process is ending: a read under way is abandoned
    std::atomic<bool> m_abandon{false};  // the read under way: stop (the process ends or another file is wanted)
    std::unique_ptr<SerialQueue> m_queue;
};
