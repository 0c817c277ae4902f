// Library store benchmark: with a library of 10,000 audio files in 100 folders installed as a media
// root, measures the longest stall of the GUI thread while full rescans run and install, and the
// time from a committed edit to its sidecar being on disk. With a second root of one folder holding
// 20,000 files, measures the flush at quit of one edit there, beside its floor measured in the same
// run: one plain write of that folder's sidecar.

#include "library/LibraryStore.h"
#include "model/SidecarCodec.h"
#include "model/SidecarWriter.h"
#include "platform/SerialQueue.h"
#include "support/WavWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace
{

constexpr int kActs = 10;
constexpr int kScenesPerAct = 10;
constexpr int kFilesPerFolder = 100;
constexpr int kWavRate = 8000;
constexpr int kRescans = 3;
constexpr int kEdits = 10;
constexpr double kStallTargetMs = 50;
constexpr double kEditTargetMs = LibraryStore::kFlushDebounceMs + 50;
constexpr int kBigFolderFiles = 20000;
constexpr int kQuitFlushes = 3;
constexpr double kQuitFlushTargetMs = 1000;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// A short mono WAV whose length and pitch vary with serial, so durations and sizes differ.
QByteArray wavBytes(int serial)
{
    return makeWavBytes(
        WavSpec{kWavRate, 1, 0.25 + double((serial * 37) % kWavRate) / kWavRate, 220.0 + (serial % 50) * 10, 0.25});
}

QString folderRel(int act, int scene)
{
    return QStringLiteral("Act %1/Scene %2").arg(act + 1).arg(scene + 1);
}

bool buildLibrary(const QString &root)
{
    for (int act = 0; act < kActs; ++act) {
        for (int scene = 0; scene < kScenesPerAct; ++scene) {
            const QString dir = root + QLatin1Char('/') + folderRel(act, scene);
            if (!QDir().mkpath(dir))
                return false;
            for (int i = 0; i < kFilesPerFolder; ++i) {
                const int serial = (act * kScenesPerAct + scene) * kFilesPerFolder + i;
                QFile file(dir + QStringLiteral("/Take %1.wav").arg(i + 1, 3, 10, QLatin1Char('0')));
                const QByteArray bytes = wavBytes(serial);
                if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                    return false;
            }
        }
    }
    return true;
}

// Records the longest gap between ticks of a 1 ms timer on the GUI thread.
class StallMeter : public QObject
{
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const auto now = Clock::now();
            m_longest = std::max(m_longest, msSince(m_last, now));
            m_last = now;
        });
    }
    void start()
    {
        m_longest = 0;
        m_last = Clock::now();
        m_timer.start();
    }
    double stop()
    {
        m_timer.stop();
        return std::max(m_longest, msSince(m_last, Clock::now()));
    }

private:
    QTimer m_timer;
    Clock::time_point m_last;
    double m_longest = 0;
};

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

struct FileStamp {
    ino_t inode = 0;
    timespec mtime{};
    bool operator==(const FileStamp &o) const
    {
        return inode == o.inode && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

FileStamp stampOf(const QByteArray &path)
{
    struct stat st {
    };
    if (::stat(path.constData(), &st) != 0)
        return {};
    return {st.st_ino, st.st_mtim};
}

bool buildBigFolder(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return false;
    const QByteArray bytes = makeWavBytes(WavSpec{kWavRate, 1, 0.01, 440.0, 0.25});
    for (int i = 0; i < kBigFolderFiles; ++i) {
        QFile file(folder + QStringLiteral("/Cue %1.wav").arg(i + 1, 5, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

struct QuitFlush {
    double flushMs = 0; // the median of the flushes at quit
    double floorMs = 0; // the median of the plain writes
};

// One edit in the big folder, then the flush at quit, a few times; the floor is a plain write of the
// same sidecar, as it is on disk, into the same folder.
std::optional<QuitFlush> measureQuitFlush(const QString &folder)
{
    LibraryStore store;
    int installs = 0;
    QObject::connect(&store, &LibraryStore::scanInstalled, [&installs] { ++installs; });
    store.addRoot(QUrl::fromLocalFile(folder), false);
    if (!waitFor([&] { return installs >= 1; }, 600000))
        return std::nullopt;
    const QString relPath = uuidString(store.roots().first().id);
    std::vector<double> flushes;
    std::vector<double> floors;
    for (int i = 0; i < kQuitFlushes; ++i) {
        const QUuid clip = store.node(relPath)->sidecar.items.value(i * 97).id;
        store.updateClipTitle(clip, std::nullopt, QStringLiteral("Edited %1").arg(i));
        QElapsedTimer clock;
        clock.start();
        store.flushNow();
        flushes.push_back(clock.nsecsElapsed() / 1e6);
        QFile written(folder + QStringLiteral("/.quillrun.json"));
        if (!written.open(QIODevice::ReadOnly))
            return std::nullopt;
        const SidecarFile onDisk = parseSidecarData(written.readAll());
        if (onDisk.items.size() != kBigFolderFiles ||
            onDisk.items.value(i * 97).title != QStringLiteral("Edited %1").arg(i))
            return std::nullopt;
        clock.restart();
        writeSidecarFile(onDisk, QUrl::fromLocalFile(folder));
        floors.push_back(clock.nsecsElapsed() / 1e6);
        std::fprintf(stderr, "quit flush %d: %.1f ms, plain write %.1f ms\n", i + 1, flushes.back(), floors.back());
    }
    std::sort(flushes.begin(), flushes.end());
    std::sort(floors.begin(), floors.end());
    return QuitFlush{flushes[kQuitFlushes / 2], floors[kQuitFlushes / 2]};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Bellwick"));
    QCoreApplication::setApplicationName(QStringLiteral("Bellwick"));

    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/bellwick-bench-store-XXXXXX"));
    const QString root = scratch.path() + QStringLiteral("/Library");
    QElapsedTimer clock;
    clock.start();
    if (!scratch.isValid() || !buildLibrary(root)) {
        std::fprintf(stderr, "could not build the library under %s\n", qPrintable(scratch.path()));
        return 1;
    }
    std::fprintf(stderr, "built %d files in %lld ms\n", kActs * kScenesPerAct * kFilesPerFolder,
                 qint64(clock.restart()));

    LibraryStore store;
    int installs = 0;
    QObject::connect(&store, &LibraryStore::scanInstalled, [&installs] { ++installs; });
    store.addRoot(QUrl::fromLocalFile(root), false);
    if (!waitFor([&] { return installs >= 1; }, 600000)) {
        std::fprintf(stderr, "the first scan did not finish\n");
        return 1;
    }
    const QUuid id = store.roots().first().id;
    std::fprintf(stderr, "first scan with sidecar writes: %lld ms\n", qint64(clock.restart()));

    // For comparison: the same meter while nothing runs, which shows the machine's own jitter.
    StallMeter meter;
    meter.start();
    waitFor([] { return false; }, 1000);
    std::fprintf(stderr, "longest stall while idle: %.1f ms\n", meter.stop());

    // Full rescans: the tree is scanned and built on the file queue and swapped in here.
    double worstStall = 0;
    for (int i = 0; i < kRescans; ++i) {
        const int before = installs;
        meter.start();
        clock.restart();
        store.rescan(id);
        if (!waitFor([&] { return installs > before; }, 600000)) {
            std::fprintf(stderr, "a rescan did not finish\n");
            return 1;
        }
        // Past the install, so whatever the install leaves behind on this thread is counted too.
        waitFor([] { return false; }, 50);
        const double stall = meter.stop();
        worstStall = std::max(worstStall, stall);
        std::fprintf(stderr, "rescan %d: %lld ms, longest stall %.1f ms\n", i + 1, qint64(clock.elapsed()), stall);
    }

    // Edits: from the commit to the new sidecar being in place on disk, seen from another thread.
    std::vector<double> editTimes;
    for (int i = 0; i < kEdits; ++i) {
        const QString rel = folderRel(i % kActs, (i * 3) % kScenesPerAct);
        const QString relPath = uuidString(id) + QLatin1Char('/') + rel;
        const QByteArray sidecarPath =
            QFile::encodeName(root + QLatin1Char('/') + rel + QStringLiteral("/.quillrun.json"));
        LibraryNode node = *store.node(relPath);
        const double volume = 0.5 + 0.01 * i;
        node.sidecar.items[0].volume = volume;
        node.clips[0].record.volume = volume;

        const FileStamp before = stampOf(sidecarPath);
        std::atomic<bool> seen = false;
        Clock::time_point landed;
        const Clock::time_point edited = Clock::now();
        std::thread poller([&] {
            while (stampOf(sidecarPath) == before)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            landed = Clock::now();
            seen = true;
        });
        store.commitSidecarEdit(node);
        const bool ok = waitFor([&] { return seen.load(); }, 10000);
        if (!ok) {
            std::fprintf(stderr, "edit %d never reached the disk\n", i + 1);
            std::_Exit(1);
        }
        poller.join();
        QFile written(QFile::decodeName(sidecarPath));
        written.open(QIODevice::ReadOnly);
        if (parseSidecarData(written.readAll()).items[0].volume != volume) {
            std::fprintf(stderr, "edit %d: the sidecar on disk does not hold the edit\n", i + 1);
            return 1;
        }
        editTimes.push_back(msSince(edited, landed));
        std::fprintf(stderr, "edit %d: %.1f ms\n", i + 1, editTimes.back());
        waitFor([] { return false; }, 100);
    }
    store.flushNow();
    // The median: a single edit can wait on a slow fsync of a busy disk, which is the disk's figure.
    std::sort(editTimes.begin(), editTimes.end());
    const double medianEdit = (editTimes[kEdits / 2 - 1] + editTimes[kEdits / 2]) / 2;

    const QString big = scratch.path() + QStringLiteral("/Big");
    clock.restart();
    if (!buildBigFolder(big)) {
        std::fprintf(stderr, "could not build the big folder\n");
        return 1;
    }
    std::fprintf(stderr, "built %d files in one folder in %lld ms\n", kBigFolderFiles, qint64(clock.restart()));
    const std::optional<QuitFlush> quit = measureQuitFlush(big);
    if (!quit) {
        std::fprintf(stderr, "the flush at quit of the big folder did not write the edit\n");
        return 1;
    }

    const bool stallMet = worstStall <= kStallTargetMs;
    const bool editMet = medianEdit <= kEditTargetMs;
    const bool quitMet = quit->flushMs <= kQuitFlushTargetMs;
    std::printf("longest GUI stall during a full rescan: %.1f ms (target: <= %.0f ms)\n", worstStall, kStallTargetMs);
    std::printf("edit to sidecar on disk, median of %d: %.1f ms (target: <= %.0f ms)\n", kEdits, medianEdit,
                kEditTargetMs);
    std::printf("quit flush of one edit in a %d-file folder, median of %d: %.1f ms (target: <= %.0f ms)\n",
                kBigFolderFiles, kQuitFlushes, quit->flushMs, kQuitFlushTargetMs);
    std::printf("quit_flush_floor: %.1f ms (floor: one plain write of the same sidecar, same run)\n", quit->floorMs);
    std::printf("targets met: %d/3\n", int(stallMet) + int(editMet) + int(quitMet));
    return 0;
}
