// Scan benchmark: builds a library of 10,000 audio files in 100 folders and times, on that one tree,
// the real background scan of a media root (scan, relink pass, sidecar writes), first and again with
// nothing changed and after 1% of the files changed, against two floors measured in the same run: a
// bare walk that lists and stats every file, and a bare loop that opens each file with FFmpeg and
// reads its duration, one file after another. Then, on a tree of 201 folders whose every listing takes
// 20 ms (a slow network drive, put into opendir() for this process), a rescan against the plain
// listing of the same folders on as many threads, how soon a cancelled scan stops, and how long a
// sidecar write waits while a download reads a slow chunk in the same folder.

#include "library/FileWorkCancel.h"
#include "library/Hydrator.h"
#include "library/ScanWorker.h"
#include "model/FolderScan.h"
#include "model/SidecarCodec.h"
#include "model/SidecarWriter.h"
#include "platform/SerialQueue.h"
#include "support/faults/FileSystemFaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <cstdio>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace
{

constexpr int kActs = 10;
constexpr int kScenesPerAct = 10;
constexpr int kFilesPerFolder = 100;
constexpr int kSources = 40; // encoded mp3 and m4a sources each
constexpr int kWavRate = 22050;

QString folderRel(int act, int scene)
{
    return QStringLiteral("Act %1/Scene %2").arg(act + 1).arg(scene + 1);
}

QByteArray wavBytes(qint64 frames, double frequency)
{
    QByteArray pcm(frames * 2, Qt::Uninitialized);
    auto *samples = reinterpret_cast<qint16 *>(pcm.data());
    for (qint64 i = 0; i < frames; ++i)
        samples[i] = qint16(8000 * std::sin(2 * M_PI * frequency * double(i) / kWavRate));
    QByteArray out;
    const auto u32 = [&out](quint32 v) { out.append(reinterpret_cast<const char *>(&v), 4); };
    const auto u16 = [&out](quint16 v) { out.append(reinterpret_cast<const char *>(&v), 2); };
    out.append("RIFF");
    u32(quint32(36 + pcm.size()));
    out.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(kWavRate);
    u32(kWavRate * 2);
    u16(2);
    u16(16);
    out.append("data");
    u32(quint32(pcm.size()));
    return out + pcm;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// An ID3v2 tag holding only padding: it changes the file's size and nothing it plays.
QByteArray id3Padding(int bytes)
{
    QByteArray tag("ID3\x04\x00\x00", 6);
    for (int shift : {21, 14, 7, 0})
        tag.append(char((bytes >> shift) & 0x7f));
    return tag + QByteArray(bytes, '\0');
}

// A top-level "free" box appended to an mp4 file: ignored by readers, changes the size.
QByteArray mp4Free(int bytes)
{
    const quint32 size = quint32(8 + bytes);
    QByteArray box;
    for (int shift : {24, 16, 8, 0})
        box.append(char((size >> shift) & 0xff));
    return box + "free" + QByteArray(bytes, '\0');
}

bool encodeSource(const QString &path, double seconds, const QStringList &extra)
{
    QStringList args{"-hide_banner", "-loglevel",
                     "error",        "-y",
                     "-f",           "lavfi",
                     "-i",           QStringLiteral("sine=frequency=330:sample_rate=44100:duration=%1").arg(seconds),
                     "-ac",          "2"};
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), args + extra + QStringList{path});
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

struct Sources {
    QList<QByteArray> mp3;
    QList<QByteArray> m4a;
};

// A handful of encoded files, made once; mp3 with and without the Xing/LAME header frame.
Sources encodeSources(const QString &dir)
{
    QList<int> indexes;
    for (int i = 0; i < 2 * kSources; ++i)
        indexes << i;
    QtConcurrent::blockingMap(indexes, [&dir](int i) {
        const int k = i % kSources;
        const double seconds = 2.0 + 0.1 * k;
        if (i < kSources) {
            QStringList extra;
            if (k % 2)
                extra << "-q:a"
                      << "4";
            if ((k / 2) % 2)
                extra << "-write_xing"
                      << "0";
            encodeSource(QStringLiteral("%1/s%2.mp3").arg(dir).arg(k), seconds, extra);
        } else {
            encodeSource(QStringLiteral("%1/s%2.m4a").arg(dir).arg(k), seconds, {});
        }
    });
    Sources sources;
    for (int k = 0; k < kSources; ++k) {
        QFile mp3(QStringLiteral("%1/s%2.mp3").arg(dir).arg(k));
        QFile m4a(QStringLiteral("%1/s%2.m4a").arg(dir).arg(k));
        if (!mp3.open(QIODevice::ReadOnly) || !m4a.open(QIODevice::ReadOnly))
            return {};
        sources.mp3 << mp3.readAll();
        sources.m4a << m4a.readAll();
    }
    return sources;
}

// File i of a folder: 70% wav, 20% mp3, 10% m4a, mixed through the folder.
QString fileName(int i)
{
    const int kind = (i * 7) % 10;
    const char *ext = kind < 7 ? "wav" : kind < 9 ? "mp3" : "m4a";
    return QStringLiteral("Take %1.%2").arg(i + 1, 3, 10, QLatin1Char('0')).arg(QLatin1String(ext));
}

void buildFolder(const QString &root, const Sources &sources, int act, int scene)
{
    const QString dir = root + QLatin1Char('/') + folderRel(act, scene);
    QDir().mkpath(dir);
    const int folder = act * kScenesPerAct + scene;
    for (int i = 0; i < kFilesPerFolder; ++i) {
        const QString name = fileName(i);
        const int serial = folder * kFilesPerFolder + i;
        QByteArray bytes;
        if (name.endsWith(QLatin1String(".wav")))
            bytes = wavBytes(2 * kWavRate + (serial * 37) % (3 * kWavRate), 220 + (serial % 50) * 10);
        else if (name.endsWith(QLatin1String(".mp3")))
            bytes = id3Padding(16 + serial) + sources.mp3[serial % kSources];
        else
            bytes = sources.m4a[serial % kSources] + mp4Free(serial);
        writeFile(dir + QLatin1Char('/') + name, bytes);
    }
}

struct Report {
    int met = 0;
    int targets = 0;
    void figure(const char *name, double value, const char *unit) { std::printf("%s: %.1f %s\n", name, value, unit); }
    void target(const char *name, double value, const char *unit, double limit, const char *how, bool strict)
    {
        const bool ok = strict ? value < limit : value <= limit;
        ++targets;
        met += ok ? 1 : 0;
        std::printf("%s: %.1f %s (target: %s %.1f)\n", name, value, unit, how, limit);
    }
};

struct ScanOutcome {
    double ms = 0;
    qsizetype clips = 0;
    qsizetype prompts = 0;
    qsizetype written = 0;
    bool writeFailed = false;
};

void countClips(const LibraryNode &node, qsizetype &clips)
{
    clips += node.clips.size();
    for (const LibraryNode &child : node.children)
        countClips(child, clips);
}

// The sidecars below root by path, each with its inode: a written sidecar is a new file.
QHash<QString, quint64> sidecarInodes(const QString &root)
{
    QHash<QString, quint64> inodes;
    QList<QString> folders{root};
    while (!folders.isEmpty()) {
        const QString folder = folders.takeLast();
        struct stat st {
        };
        if (::stat(QFile::encodeName(folder + QStringLiteral("/.quillrun.json")).constData(), &st) == 0)
            inodes.insert(folder, quint64(st.st_ino));
        for (const QString &child : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            folders.append(folder + QLatin1Char('/') + child);
    }
    return inodes;
}

// One background scan of a media root, as the store runs it; only the scan is timed.
ScanOutcome scanRoot(const MediaRoot &root, bool countWrites = true)
{
    const QHash<QString, quint64> before =
        countWrites ? sidecarInodes(root.url.toLocalFile()) : QHash<QString, quint64>();
    QElapsedTimer timer;
    timer.start();
    const ScanResult result = scanRootInBackground(root, 0);
    ScanOutcome outcome;
    outcome.ms = double(timer.nsecsElapsed()) / 1e6;
    const QHash<QString, quint64> after = countWrites ? sidecarInodes(root.url.toLocalFile()) : before;
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        outcome.written += before.value(it.key()) != it.value() ? 1 : 0;
    countClips(result.tree, outcome.clips);
    outcome.prompts = result.prompts.size();
    outcome.writeFailed = result.error.has_value();
    return outcome;
}

// Floor: list every folder and stat every entry, recursively.
void walk(const QByteArray &dir, QList<QByteArray> &audio, qint64 &entries)
{
    DIR *d = ::opendir(dir.constData());
    if (!d)
        return;
    while (const dirent *e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const QByteArray path = dir + '/' + e->d_name;
        struct stat st {
        };
        if (::lstat(path.constData(), &st) != 0)
            continue;
        ++entries;
        if (S_ISDIR(st.st_mode))
            walk(path, audio, entries);
        else
            audio.append(path);
    }
    ::closedir(d);
}

// Floor: open each file with FFmpeg and read its duration, one after another: the duration the
// container's header states, and only where it states none, FFmpeg's estimate after reading the
// stream info.
double ffmpegDurations(const QList<QByteArray> &paths, bool alwaysReadStreamInfo)
{
    double total = 0;
    for (const QByteArray &path : paths) {
        AVFormatContext *ctx = nullptr;
        if (avformat_open_input(&ctx, path.constData(), nullptr, nullptr) < 0)
            continue;
        const AVStream *st = ctx->nb_streams > 0 ? ctx->streams[0] : nullptr;
        if (!alwaysReadStreamInfo && st && st->duration != AV_NOPTS_VALUE)
            total += double(st->duration) * av_q2d(st->time_base);
        else if (avformat_find_stream_info(ctx, nullptr) >= 0 && ctx->duration != AV_NOPTS_VALUE)
            total += double(ctx->duration) / AV_TIME_BASE;
        avformat_close_input(&ctx);
    }
    return total;
}

// Changes 1% of the files: rewrites some with a new length, renames some inside their folder and
// moves some to another folder.
void changeOnePercent(const QString &root)
{
    QRandomGenerator random(20260101);
    const int total = kActs * kScenesPerAct * kFilesPerFolder;
    QSet<int> picked;
    while (picked.size() < total / 100)
        picked.insert(int(random.bounded(total)));
    int n = 0;
    for (int serial : std::as_const(picked)) {
        const int folder = serial / kFilesPerFolder;
        const QString dir = root + QLatin1Char('/') + folderRel(folder / kScenesPerAct, folder % kScenesPerAct);
        const QString name = fileName(serial % kFilesPerFolder);
        const QString path = dir + QLatin1Char('/') + name;
        if (n % 10 < 4 && name.endsWith(QLatin1String(".wav"))) {
            writeFile(path, wavBytes(kWavRate * 6 + serial, 500));
        } else if (n % 10 < 7) {
            QFile::rename(path, dir + QStringLiteral("/Renamed ") + name);
        } else {
            const int other = (folder + 37) % (kActs * kScenesPerAct);
            const QString otherDir = root + QLatin1Char('/') + folderRel(other / kScenesPerAct, other % kScenesPerAct);
            QFile::rename(path, otherDir + QStringLiteral("/Moved ") + name);
        }
        ++n;
    }
}

// The slow drive: 10 acts of 19 scenes below the root, one short WAV file in each folder.
constexpr int kSlowActs = 10;
constexpr int kSlowScenes = 19;
constexpr int kSlowFolders = 1 + kSlowActs + kSlowActs * kSlowScenes;
constexpr int kListingDelayMs = 20;

void buildSlowTree(const QString &root)
{
    QStringList folders{root};
    for (int act = 1; act <= kSlowActs; ++act) {
        folders.append(root + QStringLiteral("/Act %1").arg(act));
        for (int scene = 1; scene <= kSlowScenes; ++scene)
            folders.append(root + QStringLiteral("/Act %1/Scene %2").arg(act).arg(scene));
    }
    for (int i = 0; i < folders.size(); ++i) {
        QDir().mkpath(folders[i]);
        writeFile(folders[i] + QStringLiteral("/Cue.wav"), wavBytes(kWavRate / 10, 300 + i));
    }
}

// Floor: every folder listed once, level by level (a folder's subfolders are known only once it is
// listed), each level's folders in parallel on as many threads as the scan has.
void listLevelByLevel(const QString &root, QThreadPool &pool)
{
    QList<QByteArray> level{QFile::encodeName(root)};
    while (!level.isEmpty()) {
        const QList<QList<QByteArray>> below = QtConcurrent::blockingMapped(&pool, level, [](const QByteArray &dir) {
            QList<QByteArray> folders;
            DIR *d = ::opendir(dir.constData());
            if (!d)
                return folders;
            while (const dirent *e = ::readdir(d)) {
                if (e->d_name[0] != '.' && e->d_type == DT_DIR)
                    folders.append(dir + '/' + e->d_name);
            }
            ::closedir(d);
            return folders;
        });
        level.clear();
        for (const QList<QByteArray> &folders : below)
            level.append(folders);
    }
}

qint64 peakMemoryKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

template <typename F> double millis(F &&run)
{
    QElapsedTimer timer;
    timer.start();
    run();
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

// The large library: the first scan, a rescan with nothing changed and one after 1% changed. Returns
// the root, rescanned again by "--repeat", or none when the sources could not be encoded.
std::optional<MediaRoot> benchLargeLibrary(Report &report, const QString &workPath)
{
    const QString root = workPath + QStringLiteral("/Library");
    const QString sourceDir = workPath + QStringLiteral("/sources");
    QDir().mkpath(sourceDir);
    Sources sources;
    const double buildMs = millis([&] {
        sources = encodeSources(sourceDir);
        QList<int> folders;
        for (int f = 0; f < kActs * kScenesPerAct; ++f)
            folders << f;
        if (!sources.mp3.isEmpty())
            QtConcurrent::blockingMap(folders,
                                      [&](int f) { buildFolder(root, sources, f / kScenesPerAct, f % kScenesPerAct); });
    });
    if (sources.mp3.isEmpty()) {
        std::fprintf(stderr, "could not encode the source files with ffmpeg\n");
        return std::nullopt;
    }
    report.figure("library build", buildMs / 1000, "s");

    QList<QByteArray> audio;
    qint64 entries = 0;
    double walkMs = 1e300;
    for (int round = 0; round < 3; ++round) { // best of three: the stricter floor
        audio.clear();
        entries = 0;
        walkMs = std::min(walkMs, millis([&] { walk(QFile::encodeName(root), audio, entries); }));
    }
    report.figure("files", double(audio.size()), "files");
    report.figure("bare walk (list and stat every entry)", walkMs, "ms");
    const double ffmpegMs = millis([&] { ffmpegDurations(audio, false); });
    report.figure("bare ffmpeg loop (open and read duration, one by one)", ffmpegMs, "ms");
    const double ffprobeMs = millis([&] { ffmpegDurations(audio, true); });
    report.figure("ffmpeg loop reading every stream's info, as ffprobe does (for comparison)", ffprobeMs, "ms");

    const MediaRoot library{QUuid::createUuid(), QUrl::fromLocalFile(root), std::nullopt, std::nullopt, std::nullopt};
    ScanOutcome first = scanRoot(library);
    const double firstMs = first.ms;
    // Best of three, as the walk it is held against: on a shared machine one run can be slowed by
    // work that has nothing to do with the scan.
    ScanOutcome unchanged;
    double unchangedMs = 1e300;
    for (int round = 0; round < 3; ++round) {
        unchanged = scanRoot(library);
        unchangedMs = std::min(unchangedMs, unchanged.ms);
    }
    changeOnePercent(root);
    const ScanOutcome changed = scanRoot(library);
    const double changedMs = changed.ms;

    report.target("first scan", firstMs, "ms", 1.5 * ffmpegMs, "<=", false);
    report.figure("first scan: sidecars written", double(first.written), "files");
    report.target("rescan unchanged (best of 3)", unchangedMs, "ms", 5 * walkMs, "<=", false);
    report.figure("rescan unchanged: sidecars written", double(unchanged.written), "files");
    report.figure("rescan after 1% changed", changedMs, "ms");
    report.figure("rescan after 1% changed: sidecars written", double(changed.written), "files");
    report.figure("rescan after 1% changed: relink prompts", double(changed.prompts), "prompts");
    report.figure("clips", double(changed.clips), "clips");
    if (first.writeFailed || unchanged.writeFailed || changed.writeFailed)
        std::printf("sidecar writes failed: 1 yes\n");

    return library;
}

// The slow drive: every listing takes 20 ms.
void benchSlowDrive(Report &report, const QString &workPath)
{
    // The slow drive.
    const QString slowRoot = workPath + QStringLiteral("/Slow drive");
    buildSlowTree(slowRoot);
    const MediaRoot slow{QUuid::createUuid(), QUrl::fromLocalFile(slowRoot), std::nullopt, std::nullopt, std::nullopt};
    scanRoot(slow); // writes the first sidecars, at full speed
    FileSystemFaults::slowListingsUnder(slowRoot, kListingDelayMs);
    QThreadPool listingPool;
    listingPool.setMaxThreadCount(std::max(4, QThread::idealThreadCount())); // as many as the scan's
    double floorMs = 1e300;
    double slowRescanMs = 1e300;
    int listings = 0;
    for (int round = 0; round < 3; ++round) { // best of three, both
        floorMs = std::min(floorMs, millis([&] { listLevelByLevel(slowRoot, listingPool); }));
        FileSystemFaults::slowListingsUnder(slowRoot, kListingDelayMs);
        slowRescanMs = std::min(slowRescanMs, scanRoot(slow, false).ms);
        listings = FileSystemFaults::listingsUnder();
    }
    report.figure("slow drive: folders", kSlowFolders, "folders");
    report.figure("slow drive: plain listing of every folder, level by level (floor)", floorMs, "ms");
    report.target("slow drive: rescan at 20 ms a listing", slowRescanMs, "ms", 1.2 * floorMs, "<=", false);
    report.figure("slow drive: folders opened for listing by one rescan", listings, "listings");

    // A quit cancels a running scan: it stops between folders.
    double stopMs = 0;
    {
        std::atomic<bool> done{false};
        QElapsedTimer sinceCancel;
        FileSystemFaults::slowListingsUnder(slowRoot, kListingDelayMs);
        const FileWorkCancel::Ticket ticket = FileWorkCancel::ticket();
        std::thread scan([&] {
            scanRootInBackground(slow, 0, ticket);
            stopMs = double(sinceCancel.nsecsElapsed()) / 1e6;
            done = true;
        });
        while (FileSystemFaults::listingsUnder() < kSlowFolders / 2 && !done)
            QThread::msleep(1);
        sinceCancel.start();
        FileWorkCancel::cancelAll();
        scan.join();
    }
    report.target("slow drive: scan ends after its cancel", stopMs, "ms", 5 * kListingDelayMs, "<=", false);
    FileSystemFaults::reset();

    // A sidecar write in a folder where a download reads a chunk that takes a second.
    const QString cueFolder = slowRoot + QStringLiteral("/Act 1");
    const QString download = cueFolder + QStringLiteral("/Download.wav");
    writeFile(download, QByteArray(2 << 20, '\0'));
    const SidecarFile sidecar = *readSavedSidecar(QUrl::fromLocalFile(cueFolder));
    SidecarFile edited = sidecar;
    edited.displayName = QStringLiteral("Edited");
    double aloneMs = 1e300;
    for (int round = 0; round < 3; ++round) {
        aloneMs = std::min(
            aloneMs, millis([&] { writeSidecarFile(round % 2 ? sidecar : edited, QUrl::fromLocalFile(cueFolder)); }));
    }
    FileSystemFaults::slowReadsOf(download, 1000);
    double duringMs = 0;
    {
        Hydrator::hydrate(QUrl::fromLocalFile(download), [](bool) {});
        while (FileSystemFaults::readsOf() < 1)
            QThread::msleep(1);
        QThread::msleep(50);
        duringMs = 1e300;
        for (int round = 0; round < 3; ++round) { // best of three, as alone; all within the one chunk
            duringMs = std::min(duringMs, millis([&] {
                                    writeSidecarFile(round % 2 ? edited : sidecar, QUrl::fromLocalFile(cueFolder));
                                }));
        }
        FileWorkCancel::cancelAll();
        Hydrator::downloadQueue().drain();
    }
    FileSystemFaults::reset();
    report.figure("sidecar write alone (best of 3)", aloneMs, "ms");
    // Against the second the chunk takes, 50 ms is no wait at all; it leaves room for a busy disk.
    report.target("sidecar write while a download reads a 1 s chunk in its folder (best of 3)", duringMs, "ms",
                  aloneMs + 50, "<=", false);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    av_log_set_level(AV_LOG_QUIET);
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/bellwick-bench-scan-XXXXXX"));
    // Sidecar backups go to a private data folder, never the user's own.
    qputenv("XDG_DATA_HOME", QFile::encodeName(work.path() + QStringLiteral("/xdg-data")));

    Report report;
    // "--slow-drive-only" leaves out the large library (minutes of encoding and probing).
    std::optional<MediaRoot> library;
    if (!app.arguments().contains(QStringLiteral("--slow-drive-only"))) {
        library = benchLargeLibrary(report, work.path());
        if (!library)
            return 1;
    }
    benchSlowDrive(report, work.path());
    report.target("peak memory", double(peakMemoryKb()) / 1024, "MB", 150, "<", true);
    std::printf("targets met: %d/%d\n", report.met, report.targets);
    // "--repeat N" rescans N more times, for profiling the rescan.
    const qsizetype repeatAt = app.arguments().indexOf(QStringLiteral("--repeat"));
    const int repeats = repeatAt > 0 ? app.arguments().value(repeatAt + 1).toInt() : 0;
    for (int i = 0; library && i < repeats; ++i)
        std::fprintf(stderr, "rescan: %.1f ms\n", millis([&] { scanRoot(*library); }));
    return report.met == report.targets ? 0 : 1;
}
