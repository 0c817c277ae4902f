// Measures the audio engine: gaps in a tone recorded from a sink while every core is busy (and
// idle), beside the same from the server's least client (the floor, not a target), GO latency heard on a sink's monitor
// for short and long files of every kind, from their start and their middle, resume after a pause heard there, CPU cost
// of decoding and rendering, memory while rendering a three-hour file, and the accuracy of a fade as recorded from a
// sink. Run inside scripts/with-services (scripts/bench engine); it plays on null sinks of whatever server PULSE_SERVER
// names. BENCH_DROPOUT_SECONDS shortens the 60 s gap runs for a quick local look. Then every transition
// the operator causes, through the playback session (SessionTransitions.h); BENCH_TRANSITION_RUNS sets
// how often each is repeated, BENCH_ONLY one section (gaps, go, clicks, idle, resume, transitions).

#include "MonitorRecorder.h"
#include "Percentile.h"
#include "PipeWireTone.h"
#include "SessionTransitions.h"
#include "engine/AudioEngineController.h"
#include "engine/FfmpegDecoder.h"
#include "soundserver/OutputDevices.h"
#include "soundserver/PipeWireOutput.h"
#include "soundserver/SoundServerOutput.h"
#include "support/CpuLoad.h"
#include "support/EngineClicks.h"
#include "support/FakeAudioOutput.h"
#include "support/PatternWav.h"
#include "support/PulseHelpers.h"
#include "support/WavWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

namespace
{

struct Figure {
    QString name;
    double value;
    QString unit;
    double target;
    bool measured = true;
};

std::vector<Figure> figures;

void report(const QString &name, double value, const QString &unit, double target)
{
    figures.push_back(Figure{name, value, unit, target});
    std::printf("%s: %.2f %s (target: <= %g)\n", qPrintable(name), value, qPrintable(unit), target);
    std::fflush(stdout);
}

void reportMissing(const QString &name, const QString &unit, double target, const QString &why)
{
    figures.push_back(Figure{name, 0, unit, target, false});
    std::printf("%s: not measured, %s (target: <= %g %s)\n", qPrintable(name), qPrintable(why), target,
                qPrintable(unit));
}

qint64 steadyNs()
{
    return SteadyClock().nowNs();
}

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

qint64 peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// "18.98 9.63 12.67": other work on the machine, printed beside every figure that it can spoil.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

template <typename T> T await(QFuture<T> future)
{
    future.waitForFinished();
    return future.result();
}

void await(QFuture<void> future)
{
    future.waitForFinished();
}

// Resume after a pause, heard: the resume command until its first sample arrives from the sink's
// monitor. (How soon the output itself expects a start to be heard is no measure here: a null sink
// keeps its own clock in blocks as long as the stream's buffer, 200 ms, although it hands each block
// to its monitor at once.)
void measureHeardResume(const QTemporaryDir &dir)
{
    constexpr int kRuns = 40;
    TestSink sink(QStringLiteral("resume"));
    MonitorRecorder recorder;
    if (!sink.isValid() || !waitForDevice(sink.name()) || !recorder.start(sink.name())) {
        reportMissing(QStringLiteral("resume_latency_median"), QStringLiteral("ms"), 20,
                      QStringLiteral("no test sink"));
        return;
    }
    const QString tone = dir.filePath("resume.wav");
    writeTone(tone, 60.0, 440.0);
    AudioEngineController engine;
    await(engine.bindOutputDevice(sink.name()));
    QThread::msleep(2500); // as in a show, the stream has been open a while
    await(engine.load(ScheduleRequest{QUuid::createUuid(), QUrl::fromLocalFile(tone), 0.25, 1.0f, false}, true));
    std::vector<double> resumes;
    for (int i = 0; i < kRuns; ++i) {
        QThread::msleep(60);
        await(engine.pauseNow());
        QThread::msleep(150);
        const qint64 from = recorder.frames();
        const qint64 start = steadyNs();
        await(engine.resume());
        std::optional<MonitorRecorder::Onset> onset;
        for (int wait = 0; wait < 1000 && !(onset = recorder.firstAbove(from, 0.01f)); ++wait)
            QThread::usleep(1000);
        if (onset)
            resumes.push_back(double(onset->heardByNs - start) / 1e6);
    }
    await(engine.stop());
    if (resumes.size() < std::size_t(kRuns) * 9 / 10) {
        reportMissing(QStringLiteral("resume_latency_median"), QStringLiteral("ms"), 20,
                      QStringLiteral("sound never resumed"));
        return;
    }
    report(QStringLiteral("resume_latency_median"), percentile(resumes, 0.5), QStringLiteral("ms"), 20);
    report(QStringLiteral("resume_latency_p95"), percentile(resumes, 0.95), QStringLiteral("ms"), 40);
}

// Runs of exact silence of at least 5 ms between the first and the last audible frame.
struct Gaps {
    int count = 0;
    double longestMs = 0;
    double totalMs = 0;
    // Jumps the tone never makes on its own (over 1.5 x its usual largest step) away from any gap's
    // edge: audio the listener lost or heard twice without silence in between.
    int jumps = 0;
    double worstJump = 0; // x the tone's own step
};

// The tone's own largest step, robustly: the 99th percentile of the steps (a sine spends so long near
// its zero crossings that this is within a fraction of a percent of the largest), unmoved by a few jumps.
double ownStep(const std::vector<float> &samples, qint64 first, qint64 last)
{
    std::vector<float> steps;
    for (qint64 f = first + 1; f <= last; ++f)
        steps.push_back(std::abs(samples[std::size_t(f)] - samples[std::size_t(f - 1)]));
    if (steps.empty())
        return 0;
    const auto at = steps.begin() + qint64(double(steps.size() - 1) * 0.99);
    std::nth_element(steps.begin(), at, steps.end());
    return *at;
}

void countJumps(const std::vector<float> &samples, qint64 first, qint64 last, Gaps &gaps)
{
    const double own = ownStep(samples, first, last);
    if (own <= 0)
        return;
    for (qint64 f = first + 1; f <= last; ++f) {
        const float before = samples[std::size_t(f - 1)];
        const float after = samples[std::size_t(f)];
        if (before == 0.0f || after == 0.0f)
            continue;
        const double ratio = std::abs(after - before) / own;
        if (ratio > 1.5) {
            ++gaps.jumps;
            gaps.worstJump = std::max(gaps.worstJump, ratio);
        }
    }
}

Gaps gapsIn(const std::vector<float> &samples)
{
    constexpr qint64 kMinFrames = MonitorRecorder::kRate / 200;
    Gaps gaps;
    qint64 first = -1;
    qint64 last = -1;
    for (qint64 f = 0; f < qint64(samples.size()); ++f) {
        if (std::abs(samples[std::size_t(f)]) > 0.01f) {
            if (first < 0)
                first = f;
            last = f;
        }
    }
    qint64 run = 0;
    for (qint64 f = std::max<qint64>(first, 0); f <= last; ++f) {
        if (samples[std::size_t(f)] == 0.0f) {
            ++run;
            continue;
        }
        if (run >= kMinFrames) {
            ++gaps.count;
            const double ms = double(run) * 1000.0 / MonitorRecorder::kRate;
            gaps.longestMs = std::max(gaps.longestMs, ms);
            gaps.totalMs += ms;
        }
        run = 0;
    }
    if (first >= 0)
        countJumps(samples, first + MonitorRecorder::kRate / 10, last - MonitorRecorder::kRate / 10, gaps);
    return gaps;
}

// Who plays the steady tone: the engine, or the least client of the server (the floor: what any
// client of this server gets on this machine at that moment, however well it is written). On
// PipeWire that is a bare real-time stream writing a sine in the engine output's quantum (pw-cat
// renders on its main thread, at normal priority, and loses far more than the server does); on
// PulseAudio it is paplay, the server's own player.
enum class TonePlayer { Engine, ServerFloor };

QString floorPlayerName()
{
    return pulseServerIsPipeWire() ? QStringLiteral("a bare real-time pw_stream") : QStringLiteral("paplay");
}

// Plays the tone for `seconds` on `sink` and records it from the sink's monitor, with every core kept
// busy (two busy loops per core) or not; none when the sink, the recorder or the player did not start.
std::optional<Gaps> toneGaps(const QString &sink, const QString &tone, double seconds, bool busy, TonePlayer player)
{
    MonitorRecorder recorder;
    if (!recorder.start(sink))
        return std::nullopt;
    std::unique_ptr<AudioEngineController> engine;
    std::unique_ptr<PipeWireTone> pipeWireTone;
    QProcess paplay;
    if (player == TonePlayer::Engine) {
        engine = std::make_unique<AudioEngineController>();
        await(engine->bindOutputDevice(sink));
        await(engine->load(ScheduleRequest{QUuid::createUuid(), QUrl::fromLocalFile(tone), 0, 1.0f, false}, true));
    } else if (pulseServerIsPipeWire()) {
        pipeWireTone = std::make_unique<PipeWireTone>(PipeWireOutput::kQuantumFrames);
        if (!pipeWireTone->play(sink))
            return std::nullopt;
    } else {
        paplay.start(QStringLiteral("paplay"), {QStringLiteral("-d"), sink, tone});
        if (!paplay.waitForStarted())
            return std::nullopt;
    }
    for (int i = 0; i < 200 && !recorder.firstAbove(0, 0.01f); ++i)
        QThread::msleep(10);
    {
        std::unique_ptr<CpuLoad> load = busy ? std::make_unique<CpuLoad>() : nullptr;
        QThread::msleep(qint64(seconds * 1000));
    }
    if (engine)
        await(engine->stop());
    pipeWireTone.reset();
    paplay.terminate();
    QThread::msleep(300);
    recorder.stop();
    paplay.waitForFinished();
    return gapsIn(recorder.samples());
}

// A continuous tone played for `seconds` by the engine and recorded from a sink's monitor, then the
// same by the server's least client on another sink of the same server, under the same load.
void measureDropouts(const QTemporaryDir &dir, double seconds, bool busy)
{
    const QString name = busy ? QStringLiteral("dropout_gaps_busy") : QStringLiteral("dropout_gaps_idle");
    const char *load = busy ? "two busy loops per core" : "no added load";
    const QString tone = dir.filePath("steady.wav");
    TestSink sink(busy ? QStringLiteral("gapsbusy") : QStringLiteral("gapsidle"));
    TestSink floorSink(busy ? QStringLiteral("floorbusy") : QStringLiteral("flooridle"));
    if (!sink.isValid() || !floorSink.isValid() || !waitForDevice(sink.name()) || !waitForDevice(floorSink.name()) ||
        !(QFile::exists(tone) || writeTone(tone, seconds + 4, 440.0))) {
        reportMissing(name, QStringLiteral("gaps"), 0, QStringLiteral("no test sink or tone"));
        return;
    }
    const std::optional<Gaps> gaps = toneGaps(sink.name(), tone, seconds, busy, TonePlayer::Engine);
    if (!gaps) {
        reportMissing(name, QStringLiteral("gaps"), 0, QStringLiteral("parec did not start"));
        return;
    }
    std::fprintf(
        stderr,
        "%s: %.0f s of tone, %s, longest gap %.1f ms, %.1f ms in all, %d jumps (worst %.1f x); load average %s\n",
        qPrintable(name), seconds, load, gaps->longestMs, gaps->totalMs, gaps->jumps, gaps->worstJump,
        qPrintable(loadAverage()));
    report(name, gaps->count, QStringLiteral("gaps"), 0);
    const QString player = floorPlayerName();
    const std::optional<Gaps> floor = toneGaps(floorSink.name(), tone, seconds, busy, TonePlayer::ServerFloor);
    if (!floor) {
        std::printf("%s_floor: not measured, %s or parec did not start\n", qPrintable(name), qPrintable(player));
        return;
    }
    std::fprintf(stderr,
                 "%s_floor: %s, longest gap %.1f ms, %.1f ms in all, %d jumps (worst %.1f x); load average %s\n",
                 qPrintable(name), qPrintable(player), floor->longestMs, floor->totalMs, floor->jumps, floor->worstJump,
                 qPrintable(loadAverage()));
    std::printf("%s_floor: %.2f gaps (floor: %s, the same %.0f s, %s)\n", qPrintable(name), double(floor->count),
                qPrintable(player), seconds, load);
    std::fflush(stdout);
}

// Long files are made once and kept between runs (encoding an hour takes a while).
QString benchMedia(const QString &name, const QStringList &ffmpegArgs)
{
    const QString folder = QDir::tempPath() + QStringLiteral("/bellwick-bench-media");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    if (QFile::exists(path))
        return path;
    const QString partial = path + QStringLiteral(".part.") + QFileInfo(name).suffix();
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + ffmpegArgs +
                     QStringList{partial});
    if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed for %s: %s\n", qPrintable(name), ffmpeg.readAllStandardError().constData());
        QFile::remove(partial);
        return {};
    }
    QFile::rename(partial, path);
    return path;
}

// How long the file itself is silent from `seconds` on (an encoder's priming frames, a zero
// crossing): that part of the wait is the file's, not the engine's.
double leadingSilenceSeconds(const QString &path, double seconds)
{
    QString error;
    std::unique_ptr<AudioDecoder> decoder = FfmpegDecoder::open(path, 2, &error);
    if (!decoder || !decoder->seekToFrame(qint64(std::llround(seconds * decoder->sampleRate()))))
        return 0;
    std::vector<float> frames(2 * 1024);
    qint64 offset = 0;
    while (offset < decoder->sampleRate()) {
        const int got = decoder->read(frames.data(), 1024);
        if (got <= 0)
            break;
        for (int f = 0; f < got; ++f) {
            if (std::abs(frames[std::size_t(f) * 2]) > 0.01f)
                return double(offset + f) / decoder->sampleRate();
        }
        offset += got;
    }
    return 0;
}

struct GoFile {
    QString label;
    QString path;
};

std::vector<GoFile> goFiles(const QTemporaryDir &dir)
{
    const QString hourOfTone = QStringLiteral("sine=frequency=440:sample_rate=44100:duration=3600");
    const QString wav = dir.filePath("go2s.wav");
    writeTone(wav, 2.0, 440.0);
    const QString mp3 = benchMedia(QStringLiteral("hour-vbr-noxing.mp3"),
                                   {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), hourOfTone,
                                    QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-q:a"),
                                    QStringLiteral("6"), QStringLiteral("-write_xing"), QStringLiteral("0")});
    const QString aac = benchMedia(QStringLiteral("hour-adts.aac"),
                                   {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), hourOfTone,
                                    QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                                    QStringLiteral("64k"), QStringLiteral("-f"), QStringLiteral("adts")});
    const QString m4a = aac.isEmpty()
                            ? QString()
                            : benchMedia(QStringLiteral("hour.m4a"),
                                         {QStringLiteral("-i"), aac, QStringLiteral("-c"), QStringLiteral("copy")});
    return {GoFile{QStringLiteral("wav_2s"), wav}, GoFile{QStringLiteral("mp3_60min_noxing"), mp3},
            GoFile{QStringLiteral("aac_60min_adts"), aac}, GoFile{QStringLiteral("m4a_60min"), m4a}};
}

// GO heard: the play command until its first sample arrives from the sink's monitor, for each file
// from its start and from its middle. The clip comes with the length the library's scan measured, and
// was selected 150 ms before its GO, as an operator selects a clip and then plays it.
void measureHeardGo(const QTemporaryDir &dir)
{
    constexpr int kRuns = 20;
    TestSink sink(QStringLiteral("go"));
    if (!sink.isValid() || !waitForDevice(sink.name())) {
        reportMissing(QStringLiteral("go_latency_median"), QStringLiteral("ms"), 5, QStringLiteral("no test sink"));
        return;
    }
    AudioEngineController engine;
    await(engine.bindOutputDevice(sink.name()));
    MonitorRecorder recorder;
    if (!recorder.start(sink.name())) {
        reportMissing(QStringLiteral("go_latency_median"), QStringLiteral("ms"), 5,
                      QStringLiteral("parec did not start"));
        return;
    }
    QThread::msleep(2500); // as in a show, the stream has been open a while before the first GO
    for (const GoFile &file : goFiles(dir)) {
        const std::optional<AudioFileInfo> scanned = file.path.isEmpty() ? std::nullopt : probeAudioFile(file.path);
        for (const bool middle : {false, true}) {
            const QString label = file.label + (middle ? QStringLiteral("_from_middle") : QStringLiteral("_from_0"));
            if (!scanned) {
                reportMissing(QStringLiteral("go_latency_median_") + label, QStringLiteral("ms"), 5,
                              QStringLiteral("could not make the file"));
                continue;
            }
            const double length = scanned->durationSeconds;
            const double start = middle ? length / 2 : 0.0;
            const double silentMs = leadingSilenceSeconds(file.path, start) * 1000.0;
            std::vector<double> heard;
            double first = -1;
            for (int i = 0; i < kRuns; ++i) {
                await(engine.stop());
                // As in the application: the clip is selected (and its file opened ahead) before its GO.
                engine.prepareToPlay(QUrl::fromLocalFile(file.path));
                QThread::msleep(150);
                const qint64 from = recorder.frames();
                const qint64 go = steadyNs();
                await(engine.load(
                    ScheduleRequest{QUuid::createUuid(), QUrl::fromLocalFile(file.path), start, 1.0f, false, length},
                    true));
                std::optional<MonitorRecorder::Onset> onset;
                for (int wait = 0; wait < 1000 && !(onset = recorder.firstAbove(from, 0.01f)); ++wait)
                    QThread::usleep(1000);
                if (!onset)
                    continue;
                const double ms = double(onset->heardByNs - go) / 1e6 - silentMs;
                if (first < 0)
                    first = ms;
                heard.push_back(ms);
            }
            if (heard.size() < std::size_t(kRuns) * 9 / 10) {
                reportMissing(QStringLiteral("go_latency_median_") + label, QStringLiteral("ms"), 5,
                              QStringLiteral("sound never started"));
                continue;
            }
            std::fprintf(stderr, "%s: first GO heard after %.2f ms (the file's own %.2f ms of silence taken off)\n",
                         qPrintable(label), first, silentMs);
            report(QStringLiteral("go_latency_median_") + label, percentile(heard, 0.5), QStringLiteral("ms"), 5);
            report(QStringLiteral("go_latency_p95_") + label, percentile(heard, 0.95), QStringLiteral("ms"), 10);
        }
    }
    await(engine.stop());
}

// CPU time another process has taken so far, in seconds (user and system, from /proc).
std::optional<double> otherProcessCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // Fields after the command name (which may hold spaces) start at its closing parenthesis.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    const double ticks = fields.at(11).toDouble() + fields.at(12).toDouble(); // utime, stime
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// A show waits for hours between cues: with a clip loaded and paused the engine should cost no more
// than a media player that sits paused, measured over the same window. Then one GO from that long
// idle, heard on the monitor.
void measureIdle(const QTemporaryDir &dir)
{
    // The window opens once the engine has settled into waiting: a few seconds after the last sound
    // the output still runs (a pause or a cut is often followed at once by the next cue).
    constexpr double kSettleSeconds = 8.0;
    constexpr double kWindowSeconds = 20.0;
    const QString name = QStringLiteral("idle_cpu_percent");
    TestSink sink(QStringLiteral("idle"));
    const QString tone = dir.filePath("idle.wav");
    if (!sink.isValid() || !waitForDevice(sink.name()) || !writeTone(tone, 60.0, 440.0)) {
        reportMissing(name, QStringLiteral("% of a core"), 0, QStringLiteral("no test sink"));
        return;
    }
    AudioEngineController engine;
    await(engine.bindOutputDevice(sink.name()));
    const QUuid id = QUuid::createUuid();
    // Played a moment and paused, as a cue that was stopped to wait for the next one.
    await(engine.load(ScheduleRequest{id, QUrl::fromLocalFile(tone), 0, 1.0f, false}, true));
    QThread::msleep(500);
    await(engine.pauseNow());
    QProcess mpv;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SINK"), sink.name());
    mpv.setProcessEnvironment(environment);
    mpv.start(QStringLiteral("mpv"), {QStringLiteral("--no-config"), QStringLiteral("--no-video"),
                                      QStringLiteral("--pause"), QStringLiteral("--really-quiet"), tone});
    const bool mpvStarted = mpv.waitForStarted(5000);
    QThread::msleep(int(kSettleSeconds * 1000));
    const double ownBefore = processCpuSeconds();
    const std::optional<double> mpvBefore = mpvStarted ? otherProcessCpuSeconds(mpv.processId()) : std::nullopt;
    const qint64 from = steadyNs();
    QThread::msleep(int(kWindowSeconds * 1000));
    const double window = double(steadyNs() - from) / 1e9;
    const double own = (processCpuSeconds() - ownBefore) * 100.0 / window;
    const std::optional<double> mpvAfter = mpvStarted ? otherProcessCpuSeconds(mpv.processId()) : std::nullopt;
    mpv.kill();
    mpv.waitForFinished(5000);
    if (!mpvBefore || !mpvAfter) {
        reportMissing(name, QStringLiteral("% of a core"), 0, QStringLiteral("mpv did not run"));
    } else {
        // At least one clock tick over the window: below that the floor reads as nothing at all.
        const double tick = 100.0 / double(sysconf(_SC_CLK_TCK)) / window;
        const double floor = std::max((*mpvAfter - *mpvBefore) * 100.0 / window, tick);
        std::fprintf(stderr, "idle: engine %.3f %% of a core, mpv paused %.3f %%\n", own, floor);
        report(name, own, QStringLiteral("% of a core"), 2 * floor);
    }

    MonitorRecorder recorder;
    if (!recorder.start(sink.name())) {
        reportMissing(QStringLiteral("go_latency_after_idle"), QStringLiteral("ms"), 5,
                      QStringLiteral("parec did not start"));
        return;
    }
    QThread::msleep(1000);
    // As in a show: the next cue is selected (its file opened ahead) long before its GO; the same GO
    // again right after, with the stream awake, shows what waking it costs.
    std::vector<double> heard;
    for (int run = 0; run < 2; ++run) {
        await(engine.stop());
        engine.prepareToPlay(QUrl::fromLocalFile(tone));
        QThread::msleep(run == 0 ? 2000 : 150);
        const qint64 frames = recorder.frames();
        const qint64 go = steadyNs();
        await(engine.load(ScheduleRequest{QUuid::createUuid(), QUrl::fromLocalFile(tone), 0, 1.0f, false, 60.0}, true));
        std::optional<MonitorRecorder::Onset> onset;
        for (int wait = 0; wait < 2000 && !(onset = recorder.firstAbove(frames, 0.01f)); ++wait)
            QThread::usleep(1000);
        if (!onset)
            break;
        heard.push_back(double(onset->heardByNs - go) / 1e6);
    }
    if (heard.size() < 2) {
        reportMissing(QStringLiteral("go_latency_after_idle"), QStringLiteral("ms"), 5, QStringLiteral("no sound"));
    } else {
        std::fprintf(stderr, "GO after %.0f s idle heard after %.2f ms; the next GO, awake, after %.2f ms\n",
                     kSettleSeconds + kWindowSeconds, heard[0], heard[1]);
        report(QStringLiteral("go_latency_after_idle"), heard[0], QStringLiteral("ms"), 5);
    }
    await(engine.stop());
}

// One engine on the fake output, rendered much faster than real time.
struct FakeRig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FakeOutputDevices devices;
    FakeAudioOutput *output = nullptr;
    std::unique_ptr<AudioEngineController> engine;

    FakeRig()
    {
        AudioEngineParts parts;
        parts.clock = clock;
        parts.devices = &devices;
        parts.makeOutput = [this](const MonotonicClock &) {
            auto fake = std::make_unique<FakeAudioOutput>(*clock, OutputFormat{48000, 2});
            output = fake.get();
            return fake;
        };
        engine = std::make_unique<AudioEngineController>(std::move(parts));
        await(engine->bindOutputDevice(std::nullopt));
    }

    // Renders until the clip has ended, as fast as the decoder keeps up (each chunk waits until the
    // decoder has read ahead, so every frame of the file is decoded and none is rendered as silence);
    // keeps nothing rendered.
    void renderToEnd(const QString &path, double duration)
    {
        output->setCapturing(false);
        output->setBeforeRender([this] { engine->waitUntilReadAhead(10000); });
        await(engine->load(ScheduleRequest{QUuid::createUuid(), QUrl::fromLocalFile(path), 0, 1.0f, false}, true));
        for (;;) {
            output->advance(48000, 4800);
            const double at = await(engine->readPlayhead());
            if (at >= duration - 1e-9)
                break;
        }
        output->setBeforeRender({});
    }
};

void measureCost(const QTemporaryDir &dir)
{
    const QString wav = dir.filePath("cost.wav");
    writeTone(wav, 60.0, 440.0, 44100);
    const QString mp3 = dir.filePath("cost.mp3");
    const QString m4a = dir.filePath("cost.m4a");
    encodeWithFfmpeg(wav, mp3);
    encodeWithFfmpeg(wav, m4a);
    for (const QString &path : {wav, mp3, m4a}) {
        const QString kind = QFileInfo(path).suffix();
        const std::optional<AudioFileInfo> info = probeAudioFile(path);
        if (!info) {
            reportMissing(QStringLiteral("cpu_per_audio_second_%1").arg(kind), QStringLiteral("ms"), 10,
                          QStringLiteral("could not make the file"));
            continue;
        }
        FakeRig rig;
        const double before = processCpuSeconds();
        rig.renderToEnd(path, info->durationSeconds);
        const double cpu = processCpuSeconds() - before;
        report(QStringLiteral("cpu_per_audio_second_%1").arg(kind), cpu * 1000.0 / info->durationSeconds,
               QStringLiteral("ms"), 10);
    }
}

void measureMemory(const QTemporaryDir &dir)
{
    const QString path = dir.filePath("long.wav");
    const double seconds = 3 * 3600.0;
    if (!writeSparseSilentWav(path, seconds)) {
        reportMissing(QStringLiteral("peak_memory_growth_3h"), QStringLiteral("MB"), 5, QStringLiteral("no file"));
        return;
    }
    // The first clip of a process touches FFmpeg's code and tables (about 6 MB, once); a short clip
    // first keeps that out of what rendering the long file costs.
    const QString warmUp = dir.filePath("warmup.wav");
    writeTone(warmUp, 1.0, 440.0);
    const qint64 atStart = peakRssKb();
    FakeRig rig;
    rig.renderToEnd(warmUp, 1.0);
    const qint64 before = peakRssKb();
    const qint64 started = steadyNs();
    rig.renderToEnd(path, seconds);
    const qint64 after = peakRssKb();
    std::fprintf(stderr, "engine and first clip: +%lld kB; 3 h rendered in %.1f s\n", before - atStart,
                 double(steadyNs() - started) / 1e9);
    report(QStringLiteral("peak_memory_growth_3h"), double(after - before) / 1024.0, QStringLiteral("MB"), 5);
}

// A constant level faded out and recorded from the sink: the envelope against the ideal line.
void measureFade(const QTemporaryDir &dir, const QString &sink)
{
    constexpr double kLevel = 0.5;
    constexpr double kFade = 1.0;
    const QString path = dir.filePath("level.wav");
    writeLevelWav(path, 4.0, kLevel);
    AudioEngineController engine;
    await(engine.bindOutputDevice(sink));
    SinkRecorder recorder;
    if (!recorder.start(sink)) {
        reportMissing(QStringLiteral("fade_envelope_error"), QStringLiteral("% of full scale"), 2,
                      QStringLiteral("parec did not start"));
        return;
    }
    QTest::qWait(100);
    await(engine.load(ScheduleRequest{QUuid::createUuid(), QUrl::fromLocalFile(path), 0, 1.0f, false}, true));
    QTest::qWait(300);
    const qint64 fadeStart = steadyNs();
    QFuture<double> fade = engine.pause(kFade);
    while (!fade.isFinished())
        QTest::qWait(1);
    const double waiterSeconds = double(steadyNs() - fadeStart) / 1e9;
    QTest::qWait(300);
    const QVector<float> recorded = recorder.stop();

    const auto onset = firstFrameAbove(recorded, kLevel * 0.5);
    if (!onset) {
        reportMissing(QStringLiteral("fade_envelope_error"), QStringLiteral("% of full scale"), 2,
                      QStringLiteral("nothing recorded"));
        return;
    }
    const qint64 total = recorded.size() / 2;
    qint64 start = *onset + SinkRecorder::kRate / 20;
    while (start < total && recorded.at(start * 2) > kLevel * 0.999)
        ++start;
    qint64 end = start;
    while (end < total && recorded.at(end * 2) > 0.0005)
        ++end;
    const double fadeFrames = kFade * SinkRecorder::kRate;
    double worst = 0;
    for (qint64 f = start; f < std::min(total, start + qint64(fadeFrames) + 2400); ++f) {
        const double ideal = kLevel * std::max(0.0, 1.0 - double(f - start) / fadeFrames);
        worst = std::max(worst, std::abs(double(recorded.at(f * 2)) - ideal));
    }
    report(QStringLiteral("fade_envelope_error"), worst * 100.0, QStringLiteral("% of full scale"), 2);
    report(QStringLiteral("fade_heard_length_error"),
           std::abs(double(end - start) / SinkRecorder::kRate - kFade) * 1000, QStringLiteral("ms"), 20);
    report(QStringLiteral("fade_pause_landing_error"), std::abs(waiterSeconds - kFade) * 1000, QStringLiteral("ms"),
           20);
}

// Clicks heard on the sink's monitor: the largest step between samples at cuts (GO over a sounding
// clip, seeks, an instant pause, a stop) and while each gain is dragged slowly and fast, against the
// tone's own largest step. Holes inside the cuts that should sound on are printed with it.
void measureClicks(const QTemporaryDir &dir)
{
    const QString unit = QStringLiteral("x the tone's own step");
    TestSink sink(QStringLiteral("clicks"));
    if (!sink.isValid() || !waitForDevice(sink.name())) {
        reportMissing(QStringLiteral("cut_click_max_step"), unit, 1.5, QStringLiteral("no test sink"));
        reportMissing(QStringLiteral("gain_click_max_step"), unit, 1.5, QStringLiteral("no test sink"));
        return;
    }
    AudioEngineController engine;
    double cuts = 0;
    double holes = 0;
    for (int i = 0; i < 3; ++i) {
        const ClickRun run = recordCuts(engine, sink.name(), dir.path());
        std::fprintf(stderr, "cuts, run %d: %s\n", i + 1, qPrintable(run.describe()));
        cuts = std::max(cuts, run.failure.isEmpty() ? run.worstStep : 1e9);
        holes = std::max(holes, run.longestHoleMs);
    }
    report(QStringLiteral("cut_click_max_step"), cuts, unit, 1.5);
    report(QStringLiteral("cut_hole_longest"), holes, QStringLiteral("ms"), 5);
    double gains = 0;
    for (const DraggedGain gain : {DraggedGain::Master, DraggedGain::Clip}) {
        for (const bool fast : {false, true}) {
            const ClickRun run = recordGainDrag(engine, sink.name(), dir.path(), gain, fast);
            std::fprintf(stderr, "%s gain, %s drag: %s\n", gain == DraggedGain::Master ? "master" : "clip",
                         fast ? "fast" : "slow", qPrintable(run.describe()));
            gains = std::max(gains, run.failure.isEmpty() ? run.worstStep : 1e9);
        }
    }
    report(QStringLiteral("gain_click_max_step"), gains, unit, 1.5);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // Memory first, while nothing else has raised the process's peak.
    const QString only = qEnvironmentVariable("BENCH_ONLY");
    if (only.isEmpty()) {
        measureMemory(dir);
        measureCost(dir);
    }
    const bool server = pulseServerReachable();
    const double dropoutSeconds = qEnvironmentVariableIsSet("BENCH_DROPOUT_SECONDS")
                                      ? qEnvironmentVariable("BENCH_DROPOUT_SECONDS").toDouble()
                                      : 60.0;
    if (server) {
        if (only.isEmpty() || only == QLatin1String("gaps")) {
            measureDropouts(dir, dropoutSeconds, true);
            measureDropouts(dir, dropoutSeconds, false);
        }
        if (only.isEmpty() || only == QLatin1String("go"))
            measureHeardGo(dir);
    } else {
        reportMissing(QStringLiteral("dropout_gaps_busy"), QStringLiteral("gaps"), 0,
                      QStringLiteral("no sound server"));
        reportMissing(QStringLiteral("go_latency_median"), QStringLiteral("ms"), 5, QStringLiteral("no sound server"));
    }
    if (server && (only.isEmpty() || only == QLatin1String("clicks")))
        measureClicks(dir);
    if (server && (only.isEmpty() || only == QLatin1String("idle")))
        measureIdle(dir);
    else if (!server)
        reportMissing(QStringLiteral("idle_cpu_percent"), QStringLiteral("% of a core"), 0,
                      QStringLiteral("no sound server"));
    if (server && (only.isEmpty() || only == QLatin1String("resume")))
        measureHeardResume(dir);
    else if (!server)
        reportMissing(QStringLiteral("resume_latency_median"), QStringLiteral("ms"), 20,
                      QStringLiteral("no sound server"));
    if (server && (only.isEmpty() || only == QLatin1String("transitions"))) {
        for (const bool busy : {false, true})
            measureSessionTransitions(busy, report, reportMissing);
    } else if (!server) {
        reportMissing(QStringLiteral("transition_go_from_silence_max_step"), QStringLiteral("x the tone's own step"),
                      1.5, QStringLiteral("no sound server"));
    }
    if (server && waitForDevice(QStringLiteral("bellwick_b"))) {
        measureFade(dir, QStringLiteral("bellwick_b"));
    } else {
        reportMissing(QStringLiteral("fade_envelope_error"), QStringLiteral("% of full scale"), 2,
                      QStringLiteral("no sound server"));
    }
    const auto met = std::count_if(figures.begin(), figures.end(),
                                   [](const Figure &f) { return f.measured && f.value <= f.target; });
    std::printf("targets met: %d/%d\n", int(met), int(figures.size()));
    return 0;
}
