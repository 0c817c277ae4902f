// Measures the audio engine: GO latency on the sound server, CPU cost of decoding and rendering,
// memory while rendering a three-hour file, and the accuracy of a fade as recorded from a sink.
// Run inside scripts/with-services (scripts/bench engine), which provides the sinks.

#include "playback/AudioEngineController.h"
#include "playback/OutputDevices.h"
#include "support/FakeAudioOutput.h"
#include "support/PatternWav.h"
#include "support/PulseHelpers.h"
#include "support/WavWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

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

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const double rank = p * double(values.size() - 1);
    const auto low = std::size_t(std::floor(rank));
    const auto high = std::min(values.size() - 1, low + 1);
    return values[low] + (values[high] - values[low]) * (rank - double(low));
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

bool waitForDevice(const QString &uid)
{
    for (int i = 0; i < 300; ++i) {
        if (deviceID(uid))
            return true;
        QTest::qWait(10);
    }
    return false;
}

// GO: the play command until the moment the output says the first frame will be heard.
void measureGoLatency(const QTemporaryDir &dir, const QString &sink)
{
    const QString tone = dir.filePath("go.wav");
    writeTone(tone, 2.0, 440.0);
    AudioEngineController engine;
    await(engine.bindOutputDevice(sink));
    // A null sink that was idle keeps its two-second block until that block ends; a new stream is
    // consumed only after it. Let the stream settle first, as it does long before any real show's GO.
    QThread::msleep(2500);
    std::vector<double> loads;
    std::vector<double> resumes;
    for (int i = 0; i < 50; ++i) {
        const qint64 before = engine.lastStartAudibleAtNs();
        const qint64 start = steadyNs();
        await(engine.load(ScheduleRequest{QUuid::createUuid(), QUrl::fromLocalFile(tone), 0.25, 1.0f, false}, true));
        if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
            std::fprintf(stderr, "op %.2f ms\n", double(steadyNs() - start) / 1e6);
        QThread::msleep(30);
        if (engine.lastStartAudibleAtNs() != before)
            loads.push_back(double(engine.lastStartAudibleAtNs() - start) / 1e6);
        await(engine.pauseNow());
        QThread::msleep(10);
        const qint64 beforeResume = engine.lastStartAudibleAtNs();
        const qint64 resumeStart = steadyNs();
        await(engine.resume());
        QThread::msleep(30);
        if (engine.lastStartAudibleAtNs() != beforeResume)
            resumes.push_back(double(engine.lastStartAudibleAtNs() - resumeStart) / 1e6);
        await(engine.stop());
        QThread::msleep(10);
    }
    if (loads.size() < 45 || resumes.size() < 45) {
        reportMissing(QStringLiteral("go_latency_median"), QStringLiteral("ms"), 20,
                      QStringLiteral("sound never started"));
        return;
    }
    report(QStringLiteral("go_latency_median"), percentile(loads, 0.5), QStringLiteral("ms"), 20);
    report(QStringLiteral("go_latency_p95"), percentile(loads, 0.95), QStringLiteral("ms"), 40);
    report(QStringLiteral("resume_latency_median"), percentile(resumes, 0.5), QStringLiteral("ms"), 20);
    report(QStringLiteral("resume_latency_p95"), percentile(resumes, 0.95), QStringLiteral("ms"), 40);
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // Memory first, while nothing else has raised the process's peak.
    measureMemory(dir);
    measureCost(dir);
    const bool server = pulseServerReachable();
    if (server && waitForDevice(QStringLiteral("bellwick_a"))) {
        measureGoLatency(dir, QStringLiteral("bellwick_a"));
    } else {
        reportMissing(QStringLiteral("go_latency_median"), QStringLiteral("ms"), 20, QStringLiteral("no sound server"));
        reportMissing(QStringLiteral("go_latency_p95"), QStringLiteral("ms"), 40, QStringLiteral("no sound server"));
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
