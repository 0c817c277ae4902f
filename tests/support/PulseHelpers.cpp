/*
 * Drives null sinks through command-line tools, records what they play and judges the recording
 * for gaps. SinkRecorder has two sources, parec where gaps fail a test and PipeWireCapture
 * otherwise; both end in m_bytes, from which soFar and stop copy the samples. The measuring
 * functions take interleaved stereo, count in frames and read levels from channel 0 alone.
 * ServerUnderrunLog takes its baselines when constructed and reports what was lost since, which
 * machineLostAudio weighs against the faults a test found, so it must exist before the sound under
 * test plays.
 */
#include "support/PulseHelpers.h"

#include "support/PipeWireCapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

// Runs a tool to its end and returns its standard output, even after a failure, so callers must
// look at `ok`. A program that cannot be started counts as unfinished and leaves `ok` false.
QByteArray runTool(const QString &program, const QStringList &arguments, bool *ok)
{
    QProcess process;
    process.start(program, arguments);
    // pactl waits for the server, which answers slowly while every core is busy.
    const bool finished = process.waitForFinished(20000);
    *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!finished)
        process.kill();
    return process.readAllStandardOutput();
}

// The module argument naming a null sink's description, which holds spaces: the whole value in single
// quotes and the description in double quotes inside, read alike by PulseAudio and PipeWire's
// PulseAudio server. (A backslash before each space, which PulseAudio also accepts, PipeWire keeps as
// part of the name.)
QString sinkPropertiesArgument(const QString &description)
{
    return QStringLiteral("sink_properties='device.description=\"%1\"'").arg(description);
}

// The block `pactl list sink-inputs` gives for the stream that plays on `sinkName`, from its number
// on ("n\n\tDriver: ..."); nothing when no stream plays there or the server does not answer.
std::optional<QString> listingOfStreamOnSink(const QString &sinkName)
{
    bool ok = false;
    QString sinkIndex;
    for (const QByteArray &line :
         runTool(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")},
                 &ok)
             .split('\n')) {
        // The short listing has tab-separated fields, the sink's number first and its name second;
        // stream blocks refer to their sink by that number, so the name has to be translated
        // first.
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() > 1 && QString::fromUtf8(fields.at(1)) == sinkName)
            sinkIndex = QString::fromUtf8(fields.at(0));
    }
    if (!ok || sinkIndex.isEmpty())
        return std::nullopt;
    // Blocks of "Sink Input #n", each with its "Sink:" line.
    const QString inputs = QString::fromUtf8(
        runTool(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")}, &ok));
    // Splitting removes the "Sink Input #" mark itself, which is why a block begins with the bare
    // number that numberOfStreamOnSink reads.
    for (const QString &block : inputs.split(QStringLiteral("Sink Input #"), Qt::SkipEmptyParts)) {
        const QStringList lines = block.split(QLatin1Char('\n'));
        // The whole trimmed line is compared, so that sink 1 is not found in "Sink: 12". With
        // several streams on the sink, the first one listed wins.
        if (std::any_of(lines.begin(), lines.end(),
                        [&](const QString &line) { return line.trimmed() == QStringLiteral("Sink: ") + sinkIndex; }))
            return block;
    }
    return std::nullopt;
}

// A field ("Corked", "Client", ...) of the stream that plays on `sinkName`, as `pactl list sink-inputs`
// gives it; nothing when no stream plays there or the server does not answer.
std::optional<QString> fieldOfStreamOnSink(const QString &sinkName, const QString &field)
{
    const std::optional<QString> listing = listingOfStreamOnSink(sinkName);
    if (!listing)
        return std::nullopt;
    const QString prefix = field + QStringLiteral(": ");
    for (const QString &raw : listing->split(QLatin1Char('\n'))) {
        // Trimming removes the listing's indentation, so the field name must open the line:
        // "\tCorked: no" gives "no" for "Corked".
        const QString line = raw.trimmed();
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return std::nullopt;
}

// Keeps a failure apart from a success that printed nothing: the first gives nullopt, the second
// an empty string.
std::optional<QString> trimmedOutputOf(const QString &program, const QStringList &arguments)
{
    bool ok = false;
    const QByteArray out = runTool(program, arguments, &ok);
    return ok ? std::optional<QString>(QString::fromUtf8(out.trimmed())) : std::nullopt;
}

} // namespace

std::optional<QString> pactl(const QStringList &arguments)
{
    return trimmedOutputOf(QStringLiteral("pactl"), arguments);
}

std::optional<QString> pwLink(const QStringList &arguments)
{
    return trimmedOutputOf(QStringLiteral("pw-link"), arguments);
}

// Three answers: nothing when no stream was found, true for "yes", and false for whatever else the
// field says. A caller waiting for a stream to pause must not take the missing stream for a
// running one.
std::optional<bool> streamOnSinkCorked(const QString &sinkName)
{
    const std::optional<QString> corked = fieldOfStreamOnSink(sinkName, QStringLiteral("Corked"));
    if (!corked)
        return std::nullopt;
    return *corked == QLatin1String("yes");
}

std::optional<QString> clientOfStreamOnSink(const QString &sinkName)
{
    return fieldOfStreamOnSink(sinkName, QStringLiteral("Client"));
}

std::optional<QString> numberOfStreamOnSink(const QString &sinkName)
{
    const std::optional<QString> listing = listingOfStreamOnSink(sinkName);
    if (!listing)
        return std::nullopt;
    // The block's first line holds only the stream's number, as the text before it went with the
    // split.
    return listing->section(QLatin1Char('\n'), 0, 0).trimmed();
}

bool pulseServerReachable()
{
    // A server busy with other clients, or a machine whose every core is taken, can take seconds to answer.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QProcess process;
        process.start(QStringLiteral("pactl"), {QStringLiteral("info")});
        if (!process.waitForFinished(5000)) {
            process.kill();
            // Collects the killed process before the next attempt. A hung server costs up to about
            // 6 s per attempt, 18 s in all, and skips the pause below, which is for a quick
            // refusal.
            process.waitForFinished(1000);
            continue;
        }
        if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            return true;
        QThread::msleep(500);
    }
    return false;
}

// Looks only for executables on the search path and says nothing of a running server;
// pulseServerReachable asks that. PipeWire counts only together with its PulseAudio server, since
// pactl has to reach it.
bool soundServerInstalled()
{
    const auto installed = [](const char *program) {
        return !QStandardPaths::findExecutable(QLatin1String(program)).isEmpty();
    };
    return installed("pactl") && (installed("pulseaudio") || (installed("pipewire") && installed("pipewire-pulse")));
}

TestSink::TestSink(const QString &label)
{
    // Eight random hex digits keep the names of sinks apart when tests with the same label share a
    // server.
    const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(8);
    m_name = QStringLiteral("bellwick_test_%1_%2").arg(label, tag);
    m_description = QStringLiteral("Bellwick Test %1 %2").arg(label, tag);
    bool ok = false;
    const QByteArray out = runTool(QStringLiteral("pactl"),
                                   {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                    QStringLiteral("sink_name=%1").arg(m_name), QStringLiteral("rate=48000"),
                                    sinkPropertiesArgument(m_description)},
                                   &ok);
    // On success pactl prints the new module's number, which unload needs later. Parsing reuses
    // `ok`, so output that is not a number also ends as -1, the mark for having no sink.
    if (ok)
        m_module = out.trimmed().toInt(&ok);
    if (!ok)
        m_module = -1;
}

TestSink::~TestSink()
{
    unload();
}

bool TestSink::unload()
{
    if (m_module < 0)
        return false;
    bool ok = false;
    runTool(QStringLiteral("pactl"), {QStringLiteral("unload-module"), QString::number(m_module)}, &ok);
    // The number is forgotten whether or not the server agreed, so the destructor does not unload
    // a second time after an explicit call; a repeated call returns false.
    m_module = -1;
    return ok;
}

SinkRecorder::SinkRecorder() = default;

// A parec still running is killed while the members are alive, since output that arrives during
// the wait goes into m_bytes through the connected lambda. A capture needs nothing here, as its
// own destructor stops it.
SinkRecorder::~SinkRecorder()
{
    if (m_process) {
        m_process->kill();
        m_process->waitForFinished(2000);
    }
}

// Begins a fresh recording whose frame 0 is the moment this returns, not the moment the source was
// started. What arrived while warming up is thrown away and only counted.
bool SinkRecorder::start(const QString &sinkName, int latencyMs)
{
    m_bytes.clear();
    m_lostAt.clear();
    if (!(gapsFailOnThisServer() ? startParec(sinkName, latencyMs) : startCapture(sinkName)))
        return false;
    // Wait until the recording delivers, so the test's first sounds are not missed.
    for (int i = 0; i < 200 && m_bytes.isEmpty(); ++i) {
        waitForMore(10);
        takeOutput();
    }
    // Counted before the bytes are cleared, because the capture goes on numbering frames from its
    // own start: 2048 bytes are 256 stereo float frames, which captureLostAt later subtracts.
    m_warmUpFrames = m_bytes.size() / qsizetype(sizeof(float) * 2);
    m_bytes.clear();
    // Started together with the emptied buffer, so that waitToCatchUp can compare time gone by
    // with frames received.
    m_since.start();
    return true;
}

bool SinkRecorder::startCapture(const QString &sinkName)
{
    m_capture = std::make_unique<PipeWireCapture>();
    QString why;
    if (m_capture->start(sinkName, &why))
        return true;
    qWarning("the PipeWire capture of %s did not start: %s", qPrintable(sinkName), qPrintable(why));
    // Dropping the failed capture keeps recording() false, so the waiting functions give up and
    // stop returns nothing.
    m_capture.reset();
    return false;
}

bool SinkRecorder::startParec(const QString &sinkName, int latencyMs)
{
    m_process = std::make_unique<QProcess>();
    // The lambda runs when the process's output is noticed, and takeOutput reads directly as well.
    // No byte is added twice, because reading empties the process's buffer. The process is the
    // connection's context, so the connection ends with it.
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, m_process.get(),
                     [this] { m_bytes += m_process->readAllStandardOutput(); });
    m_process->start(QStringLiteral("parec"),
                     {QStringLiteral("-d"), sinkName + QStringLiteral(".monitor"), QStringLiteral("--format=float32le"),
                      QStringLiteral("--rate=%1").arg(kRate), QStringLiteral("--channels=2"), QStringLiteral("--raw"),
                      QStringLiteral("--latency-msec=%1").arg(latencyMs)});
    return m_process->waitForStarted(3000);
}

bool SinkRecorder::recording() const
{
    return m_process || m_capture;
}

// A process can be waited on and returns early when output comes. The capture offers nothing to
// wait on, and its own threads go on collecting while this one sleeps.
void SinkRecorder::waitForMore(int ms)
{
    if (m_process)
        m_process->waitForReadyRead(ms);
    else
        QThread::msleep(ms);
}

bool SinkRecorder::waitToCatchUp(double slackSeconds, int timeoutMs)
{
    // The target is fixed at the call and does not move while waiting. At 48000 frames a second,
    // 2000 ms gone by with 0.5 s of slack asks for 96000 - 24000 = 72000 frames. A slack longer
    // than the recording makes it negative, and the wait succeeds at once.
    const qint64 gone = m_since.elapsed() * kRate / 1000 - qint64(slackSeconds * kRate);
    return QTest::qWaitFor([&] { return soFar().size() / 2 >= gone; }, timeoutMs);
}

void SinkRecorder::takeOutput()
{
    if (m_process)
        m_bytes += m_process->readAllStandardOutput();
    if (m_capture)
        m_bytes += m_capture->take();
}

// A live capture is asked directly; after stop the list saved from it answers. With parec the list
// stays empty, as only the capture can tell where it missed something.
QVector<qint64> SinkRecorder::recorderLostAt() const
{
    return m_capture ? captureLostAt() : m_lostAt;
}

QVector<qint64> SinkRecorder::captureLostAt() const
{
    QVector<qint64> lost;
    for (const qint64 at : m_capture->lostAt()) {
        // Losses during the warm-up lie before the test's frame 0 and are left out. With 512
        // warm-up frames, a loss at 1280 is reported at 768.
        if (at >= m_warmUpFrames)
            lost.append(at - m_warmUpFrames);
    }
    return lost;
}

// Returns the whole recording since start on each call, not just what is new, and leaves m_bytes
// as it is, so frame numbers stay the same from call to call.
QVector<float> SinkRecorder::soFar()
{
    QCoreApplication::processEvents();
    takeOutput();
    // Rounds down to whole stereo frames, as output can break off inside one: 20 bytes are 2
    // frames, hence 4 samples. The odd bytes wait in m_bytes for the rest of their frame.
    QVector<float> samples(m_bytes.size() / qsizetype(sizeof(float) * 2) * 2);
    if (!samples.isEmpty()) // an empty vector's data() is null, which memcpy must not get
        std::memcpy(samples.data(), m_bytes.constData(), std::size_t(samples.size()) * sizeof(float));
    return samples;
}

bool SinkRecorder::waitForSound(double seconds, double threshold, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const QVector<float> samples = soFar();
        const auto first = firstFrameAbove(samples, threshold);
        // Measures from the first loud frame to the end of the recording, whatever lies between,
        // so gaps in the sound count towards `seconds` too.
        if (first && samples.size() / 2 - *first > qint64(seconds * kRate))
            return true;
        if (timer.elapsed() > timeoutMs || !recording())
            return false;
        waitForMore(20);
    }
}

bool SinkRecorder::waitForQuietAfterSound(double seconds, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const QVector<float> samples = soFar();
        // Quiet counts only after a frame above 0.001, so a recording that never sounded runs into
        // the timeout instead of passing as quiet.
        const auto last = lastFrameAbove(samples, 0.001);
        if (last && samples.size() / 2 - *last > qint64(seconds * kRate))
            return true;
        if (timer.elapsed() > timeoutMs || !recording())
            return false;
        waitForMore(20);
    }
}

QVector<float> SinkRecorder::stop()
{
    QVector<float> samples;
    if (!recording())
        return samples;
    waitForMore(50);
    takeOutput();
    if (m_capture) {
        // Stopping joins the capture's drain thread, which first moves its last frames out of the
        // ring, so the second takeOutput gets the tail. The losses must be copied before the
        // reset, as they go with the capture.
        m_capture->stop();
        takeOutput();
        m_lostAt = captureLostAt();
        m_capture.reset();
    } else {
        m_process->terminate();
        m_process->waitForFinished(2000);
        takeOutput();
        m_process.reset();
    }
    samples.resize(m_bytes.size() / qsizetype(sizeof(float)));
    if (!samples.isEmpty()) // an empty vector's data() is null, which memcpy must not get
        std::memcpy(samples.data(), m_bytes.constData(), std::size_t(samples.size()) * sizeof(float));
    return samples;
}

double rmsOf(const QVector<float> &stereo, qint64 fromFrame, qint64 frames)
{
    const qint64 total = stereo.size() / 2;
    // A range reaching outside the recording is cut to fit: from -100 for 300 frames, frames 0 to
    // 199 are measured. With nothing left, the result is 0.
    const qint64 end = std::min(total, fromFrame + frames);
    double sum = 0;
    qint64 count = 0;
    for (qint64 f = std::max<qint64>(0, fromFrame); f < end; ++f, ++count)
        sum += double(stereo.at(f * 2)) * stereo.at(f * 2);
    return count ? std::sqrt(sum / double(count)) : 0.0;
}

double peakOf(const QVector<float> &stereo, qint64 fromFrame, qint64 frames)
{
    const qint64 total = stereo.size() / 2;
    const qint64 end = std::min(total, fromFrame + frames);
    double peak = 0;
    for (qint64 f = std::max<qint64>(0, fromFrame); f < end; ++f)
        peak = std::max(peak, double(std::abs(stereo.at(f * 2))));
    return peak;
}

// The result counts from the start of the recording, not from `fromFrame`, and a level equal to
// the threshold does not count as above it.
std::optional<qint64> firstFrameAbove(const QVector<float> &stereo, double threshold, qint64 fromFrame)
{
    const qint64 total = stereo.size() / 2;
    for (qint64 f = std::max<qint64>(0, fromFrame); f < total; ++f) {
        if (std::abs(stereo.at(f * 2)) > threshold)
            return f;
    }
    return std::nullopt;
}

std::optional<qint64> lastFrameAbove(const QVector<float> &stereo, double threshold)
{
    for (qint64 f = stereo.size() / 2 - 1; f >= 0; --f) {
        if (std::abs(stereo.at(f * 2)) > threshold)
            return f;
    }
    return std::nullopt;
}

QVector<Dropout> dropoutsIn(const QVector<float> &stereo, double audible, qint64 minFrames)
{
    // Only the stretch between the first and the last audible frame is searched, so silence before
    // the sound starts or after it ends is no dropout. A wholly quiet recording has none.
    const auto first = firstFrameAbove(stereo, audible);
    const auto last = lastFrameAbove(stereo, audible);
    if (!first || !last)
        return {};
    return exactSilenceInJudgedChannel(stereo, *first, *last + 1, minFrames);
}

qint64 cyclesSpannedBy(const QVector<Dropout> &dropouts, qint64 quantumFrames)
{
    qint64 cycles = 0;
    // Each dropout is rounded up by itself, as part of a cycle still means that cycle was hit:
    // with a quantum of 256, 300 frames give 555 / 256 = 2 cycles. The quantum must be above zero.
    for (const Dropout &dropout : dropouts)
        cycles += (dropout.frames + quantumFrames - 1) / quantumFrames;
    return cycles;
}

// Joins what lies around the dropouts, which must be in order and not overlap. From 1000 frames, a
// dropout of 100 at frame 300 leaves frames 0 to 299 and 400 to 999, so later frames move forward
// and a step can appear at the joint.
QVector<float> withoutDropouts(const QVector<float> &stereo, const QVector<Dropout> &dropouts)
{
    QVector<float> kept;
    kept.reserve(stereo.size());
    qint64 from = 0;
    for (const Dropout &dropout : dropouts) {
        kept.append(stereo.mid(from * 2, (dropout.start - from) * 2));
        from = dropout.start + dropout.frames;
    }
    kept.append(stereo.mid(from * 2));
    return kept;
}

QString describeDropouts(const QVector<Dropout> &dropouts)
{
    // The total is taken in frames before it is turned into milliseconds, so it can exceed the sum
    // of the parts: at 48000 a second, three dropouts of 256 frames show as 5 ms each but 16 ms in
    // all.
    qint64 frames = 0;
    for (const Dropout &dropout : dropouts)
        frames += dropout.frames;
    QStringList where;
    for (const Dropout &dropout : dropouts)
        where.append(QStringLiteral("%1 ms at %2 s")
                         .arg(dropout.frames * 1000 / SinkRecorder::kRate)
                         .arg(double(dropout.start) / SinkRecorder::kRate, 0, 'f', 3));
    return QStringLiteral("%1 dropout(s) (%2 ms in all: %3)")
        .arg(dropouts.size())
        .arg(frames * 1000 / SinkRecorder::kRate)
        .arg(where.join(QStringLiteral(", ")));
}

int startsAfterSilence(const QVector<float> &stereo, qint64 quietFrames)
{
    int starts = 0;
    // Starts as if enough silence had gone before, so a recording that opens with sound counts as
    // one start.
    qint64 quiet = quietFrames;
    for (qint64 f = 0; f < stereo.size() / 2; ++f) {
        if (std::abs(stereo.at(f * 2)) < 0.001f) {
            ++quiet;
            continue;
        }
        if (quiet >= quietFrames)
            ++starts;
        // A loud frame ends the quiet run, so short dips such as a wave's zero crossings do not
        // add up to a pause. `quietFrames` has to be longer than those dips.
        quiet = 0;
    }
    return starts;
}

// True also when the variable is unset. It picks the recorder in SinkRecorder::start and decides
// whether machineLostAudio may excuse anything.
bool gapsFailOnThisServer()
{
    return qEnvironmentVariable("BELLWICK_SOUND_SERVER") != QStringLiteral("pipewire");
}

namespace
{

// Where scripts/with-services keeps the private PipeWire daemon's log (empty on PulseAudio).
QString serverLogPath()
{
    return qEnvironmentVariable("BELLWICK_PIPEWIRE_LOG");
}

// The cycles a PipeWire daemon's log says its graph ran on without a client still busy with the one
// before: "[I][67640.531519] pw.node | [ impl-node.c: 1058 dump_states()] (Bellwick-55) client too slow!
// rate:256/48000 pos:45056 status:triggered". Its sink played that quantum without the client. Not
// counted: those of a graph in its first tenth of a second (its streams are still being linked, before
// any sound) and those of a client destroyed within a tenth of a second (a stream closed mid-cycle, after
// the sound): neither is heard.
int unfinishedCyclesIn(const QString &log)
{
    static const QRegularExpression slow(
        QStringLiteral(R"(^\[I\]\[(\d+\.\d+)\].*\((\S+)\) client too slow! rate:\d+/(\d+) pos:(\d+))"),
        QRegularExpression::MultilineOption);
    static const QRegularExpression destroyed(QStringLiteral(R"(^\[I\]\[(\d+\.\d+)\].*\((\S+)\) destroy$)"),
                                              QRegularExpression::MultilineOption);
    constexpr double kSettleSeconds = 0.1;
    // Holds several times per name, as the log can report the same one destroyed more than once.
    QMultiHash<QString, double> destroyedAt;
    for (const QRegularExpressionMatch &match : destroyed.globalMatch(log))
        destroyedAt.insert(match.captured(2), match.captured(1).toDouble());
    int cycles = 0;
    for (const QRegularExpressionMatch &match : slow.globalMatch(log)) {
        const double at = match.captured(1).toDouble();
        const QString client = match.captured(2);
        // The position is in frames of the logged rate: at 48000 a tenth of a second is 4800, so
        // pos 2304 is left out and pos 45056 counts.
        const bool graphStarting = match.captured(4).toDouble() < match.captured(3).toDouble() * kSettleSeconds;
        const QList<double> ends = destroyedAt.values(client);
        const bool clientEnding =
            std::any_of(ends.begin(), ends.end(), [at](double end) { return std::abs(end - at) < kSettleSeconds; });
        if (!graphStarting && !clientEnding)
            ++cycles;
    }
    return cycles;
}

// Guards underrunReports, since Qt calls a message handler on whichever thread logs.
QMutex underrunMutex;
int underrunReports = 0;
// Qt's handler is a plain function, so its state lives here, and only one ServerUnderrunLog may
// exist at a time: a second would store countServerUnderruns as its own predecessor, which would
// then call itself.
QtMessageHandler handlerBeforeUnderrunLog = nullptr;

void countServerUnderruns(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // "audio underrun: the sound server ran out of audio to play (3 times)"
    static const QRegularExpression report(QStringLiteral("the sound server ran out of audio to play \\((\\d+) time"));
    if (const QRegularExpressionMatch match = report.match(message); match.hasMatch()) {
        const QMutexLocker lock(&underrunMutex);
        // One message can stand for several underruns, so "(3 times)" adds 3. The lock is released
        // before the message is passed on to the earlier handler.
        underrunReports += match.captured(1).toInt();
    }
    if (handlerBeforeUnderrunLog)
        handlerBeforeUnderrunLog(type, context, message);
}

} // namespace

ServerUnderrunLog::ServerUnderrunLog()
{
    {
        const QMutexLocker lock(&underrunMutex);
        underrunReports = 0;
    }
    handlerBeforeUnderrunLog = qInstallMessageHandler(countServerUnderruns);
    // The capture's counter runs for the whole process and the daemon's log for its whole life, so
    // both are remembered as they stand now and later readings are taken relative to them.
    m_lateSilentCyclesBefore = PipeWireCapture::lateSilentCyclesSeen();
    m_serverLogOffset = QFileInfo(serverLogPath()).size();
}

ServerUnderrunLog::~ServerUnderrunLog()
{
    qInstallMessageHandler(handlerBeforeUnderrunLog);
    handlerBeforeUnderrunLog = nullptr;
}

int ServerUnderrunLog::count() const
{
    const QMutexLocker lock(&underrunMutex);
    return underrunReports;
}

int ServerUnderrunLog::settledCount()
{
    // The engine reports underruns at most once a second, from its own queue.
    QTest::qWait(1300);
    return count();
}

// A count of zero or less succeeds at once, which machineLostAudio relies on when the cycles seen
// lost already cover the faults.
bool ServerUnderrunLog::waitForCount(int times, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return count() >= times; }, timeoutMs);
}

int ServerUnderrunLog::lateSilentCycles() const
{
    return PipeWireCapture::lateSilentCyclesSeen() - m_lateSilentCyclesBefore;
}

QString ServerUnderrunLog::serverLogSince() const
{
    QFile log(serverLogPath());
    // A log that cannot be opened reads as empty, so unfinishedCycles then gives 0.
    if (!log.open(QIODevice::ReadOnly) || !log.seek(m_serverLogOffset))
        return {};
    return QString::fromUtf8(log.readAll());
}

int ServerUnderrunLog::unfinishedCycles() const
{
    return unfinishedCyclesIn(serverLogSince());
}

int ServerUnderrunLog::cyclesSeenLost() const
{
    return lateSilentCycles() + unfinishedCycles();
}

// Tells whether losses on the machine's side account for all `faults`, so a test can set them
// apart from faults of the player. Where gaps fail, nothing is excused.
bool machineLostAudio(ServerUnderrunLog &log, qsizetype faults)
{
    if (gapsFailOnThisServer())
        return false;
    // Lost cycles are read once, and engine reports must cover the rest: with 5 faults and 2
    // cycles seen lost, it waits for 3 underruns.
    if (log.waitForCount(int(faults) - log.cyclesSeenLost()))
        return true;
    // What the server said meanwhile of clients too slow, counted or not: the failure's evidence.
    const QStringList lines = log.serverLogSince().split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.contains(QLatin1String("client too slow!")))
            qWarning("the private PipeWire: %s", qPrintable(line));
    }
    return false;
}
