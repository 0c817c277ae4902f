/*
 * Records a sink's monitor into one growing vector of channel 0 samples and maps frame numbers to
 * steady-clock times and back. start() picks the PipeWire capture or a spawned parec, and either
 * way a reader thread appends to the vector under m_mutex. With parec each piece's arrival is
 * logged and frame times are worked out from that log; with the capture the capture is asked for
 * them. stop() ends the source and joins the reader but keeps the samples, so the queries still
 * answer afterwards.
 */
#include "MonitorRecorder.h"

#include "soundserver/MonotonicClock.h"
#include "soundserver/SoundServerOutput.h"
#include "support/PipeWireCapture.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

MonitorRecorder::MonitorRecorder() = default;

MonitorRecorder::~MonitorRecorder()
{
    // A std::thread destroyed while joinable terminates the program, so the reader has to be
    // joined first.
    stop();
}

bool MonitorRecorder::start(const QString &sink)
{
    if (!(pulseServerIsPipeWire() ? startCapture(sink) : startParec(sink)))
        return false;
    // Wait until the recording delivers.
    for (int i = 0; i < 500 && frames() == 0; ++i)
        usleep(10000);
    // The wait lasts at most 500 sleeps of 10 ms, about 5 s. When nothing came the reader still
    // runs, until stop() or the destructor.
    return frames() > 0;
}

bool MonitorRecorder::startCapture(const QString &sink)
{
    m_capture = std::make_unique<PipeWireCapture>();
    QString why;
    if (!m_capture->start(sink, &why)) {
        qWarning("the monitor of %s could not be recorded: %s", qPrintable(sink), qPrintable(why));
        // A non-null m_capture is what sends stop() and the time queries down the PipeWire path,
        // so a failed one must not stay.
        m_capture.reset();
        return false;
    }
    // Set before the thread starts, as takeLoop() leaves its loop once it reads false.
    m_taking = true;
    m_reader = std::thread([this] { takeLoop(); });
    return true;
}

void MonitorRecorder::takeLoop()
{
    // The capture stamps each cycle as it records: when the frames reach this thread does not matter.
    const auto takeAll = [this] {
        const QByteArray bytes = m_capture->take();
        const auto *stereo = reinterpret_cast<const float *>(bytes.constData());
        // A frame is two floats, 8 bytes: 4096 bytes make 512 frames.
        const qsizetype frameCount = bytes.size() / qsizetype(2 * sizeof(float));
        std::lock_guard lock(m_mutex);
        for (qsizetype f = 0; f < frameCount; ++f)
            m_samples.push_back(stereo[f * 2]);
    };
    while (m_taking.load()) {
        takeAll();
        usleep(2000);
    }
    // stop() stops the capture before it clears the flag, so this last round collects what came in
    // since the previous one.
    takeAll();
}

bool MonitorRecorder::startParec(const QString &sink)
{
    // Small fragments: each piece arrives about a millisecond after it was played.
    const QByteArray device = (sink + QStringLiteral(".monitor")).toUtf8();
    const QByteArray rate = QByteArray::number(kRate);
    std::vector<QByteArray> args{"parec",          "-d",           device,  "--format=s16le",
                                 "--rate=" + rate, "--channels=2", "--raw", "--latency-msec=1"};
    // These pointers lead into the strings args owns, so args must not change before the spawn.
    std::vector<char *> argv;
    for (QByteArray &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "parec", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // read() reports the end of the pipe only when no write end is left open, and readLoop() ends
    // on that; a copy kept here would hold it forever.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    m_pid = pid;
    m_fd = fds[0];
    m_reader = std::thread([this] { readLoop(); });
    return true;
}

void MonitorRecorder::stop()
{
    if (m_capture) {
        // The cycles' stamps stay: what was recorded can still be asked when it was heard.
        m_capture->stop();
        m_taking = false;
        if (m_reader.joinable())
            m_reader.join();
        return;
    }
    if (m_pid < 0)
        return;
    // Killed outright and read to the end: parec that finds the pipe full waits in its write and
    // never gets to its own handling of a gentler signal, so a reader that stopped first would wait
    // for it forever.
    kill(m_pid, SIGKILL);
    if (m_reader.joinable())
        m_reader.join(); // the pipe ends with parec
    // Reaps the child so that no zombie stays. The descriptor is closed only after the reader was
    // joined, so no read() can hit a reused number.
    waitpid(m_pid, nullptr, 0);
    close(m_fd);
    m_pid = m_fd = -1;
}

void MonitorRecorder::readLoop()
{
    const int fd = m_fd;
    std::vector<int16_t> buffer(4096);
    SteadyClock clock;
    qint64 pendingBytes = 0;
    // The start of a frame that a read cut in two: at most 3 bytes, as a stereo 16-bit frame has
    // 4.
    unsigned char carry[4];
    for (;;) {
        const ssize_t got = read(fd, reinterpret_cast<char *>(buffer.data()) + pendingBytes,
                                 buffer.size() * sizeof(int16_t) - size_t(pendingBytes));
        if (got <= 0)
            return;
        const qint64 now = clock.nowNs();
        const qint64 bytes = pendingBytes + got;
        // With 3 bytes carried over and 4094 read, 4097 bytes make 1024 whole frames and 1 byte is
        // carried on.
        const qint64 whole = bytes / 4;
        {
            std::lock_guard lock(m_mutex);
            for (qint64 f = 0; f < whole; ++f)
                m_samples.push_back(float(buffer[std::size_t(f * 2)]) / 32768.0f);
            // endFrame is one past the last frame so far, so it never falls from one entry to the
            // next, as the search in heardByNsLocked() needs.
            m_arrivals.push_back(Arrival{qint64(m_samples.size()), now});
        }
        pendingBytes = bytes - whole * 4;
        // Goes through carry because with no whole frame the rest already lies at the buffer's
        // start, and a direct copy would overlap itself.
        std::copy_n(reinterpret_cast<unsigned char *>(buffer.data()) + whole * 4, pendingBytes, carry);
        std::copy_n(carry, pendingBytes, reinterpret_cast<unsigned char *>(buffer.data()));
    }
}

qint64 MonitorRecorder::frames() const
{
    std::lock_guard lock(m_mutex);
    return qint64(m_samples.size());
}

std::optional<MonitorRecorder::Onset> MonitorRecorder::firstAbove(qint64 from, float threshold) const
{
    std::lock_guard lock(m_mutex);
    for (qint64 f = std::max<qint64>(0, from); f < qint64(m_samples.size()); ++f) {
        if (std::abs(m_samples[std::size_t(f)]) <= threshold)
            continue;
        const std::optional<qint64> heard = heardByNsLocked(f);
        // The first loud frame decides: if it has no time yet, a later one is not reported in its
        // place.
        if (!heard)
            return std::nullopt;
        return Onset{f, *heard};
    }
    return std::nullopt;
}

std::optional<qint64> MonitorRecorder::heardByNs(qint64 frame) const
{
    std::lock_guard lock(m_mutex);
    return heardByNsLocked(frame);
}

// The caller must hold m_mutex: a std::mutex cannot be locked again by the thread that has it.
std::optional<qint64> MonitorRecorder::heardByNsLocked(qint64 frame) const
{
    if (m_capture)
        return frame < qint64(m_samples.size()) ? m_capture->playedAtNs(frame) : std::nullopt;
    // The first piece that ends beyond the frame holds it: with pieces ending at 480 and 960,
    // frame 479 is in the first and frame 480 in the second.
    const auto arrival = std::upper_bound(m_arrivals.begin(), m_arrivals.end(), frame,
                                          [](qint64 f, const Arrival &a) { return f < a.endFrame; });
    if (frame < 0 || arrival == m_arrivals.end())
        return std::nullopt;
    // The piece's last frame had just been played when it arrived; this one a little earlier.
    const qint64 after = arrival->endFrame - 1 - frame;
    // Frame 720 in a piece ending at 960 has 239 frames after it, so it was heard 4979166 ns
    // before the piece arrived.
    return arrival->atNs - after * 1000000000LL / kRate;
}

qint64 MonitorRecorder::framesHeardBy(qint64 ns) const
{
    if (!m_capture) {
        std::lock_guard lock(m_mutex);
        const auto after = std::upper_bound(m_arrivals.begin(), m_arrivals.end(), ns,
                                            [](qint64 at, const Arrival &a) { return at < a.atNs; });
        return after == m_arrivals.begin() ? 0 : (after - 1)->endFrame;
    }
    // Takes m_mutex itself through frames() and heardByNs(), so it may only run before the lock
    // below is taken.
    const auto playedAfter = [this, ns] {
        const qint64 count = frames();
        const std::optional<qint64> last = count > 0 ? heardByNs(count - 1) : std::nullopt;
        return last && *last > ns;
    };
    // Once the newest frame was played after ns, none played by ns can still be on its way. Gives
    // up after 50 sleeps of 2 ms.
    for (int waited = 0; waited < 50 && !playedAfter(); ++waited)
        usleep(2000);
    std::lock_guard lock(m_mutex);
    qint64 low = 0;
    qint64 high = qint64(m_samples.size());
    // Searches for the first frame not played by ns, whose number is the count: if frames 0 to 99
    // were played, low ends at 100. A frame without a time counts as not played.
    while (low < high) {
        const qint64 middle = low + (high - low) / 2;
        const std::optional<qint64> at = m_capture->playedAtNs(middle);
        if (at && *at <= ns)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

std::vector<float> MonitorRecorder::samples(qint64 from) const
{
    std::lock_guard lock(m_mutex);
    // A start beyond the end gives an empty vector, a negative one the whole recording.
    from = std::clamp<qint64>(from, 0, qint64(m_samples.size()));
    return std::vector<float>(m_samples.begin() + from, m_samples.end());
}
