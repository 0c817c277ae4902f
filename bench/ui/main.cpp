// Interface benchmark: start-up to the main window shown, the clip table built for a playlist of
// 10,000 clips, the GUI thread's time for each keystroke typed into the real search field over all
// 10,000 clips and for each wheel step over the real table, on an idle machine and with two busy loops
// per core, and the peak memory with the 10,000-file library loaded. Prints one line per figure and
// the number of targets met, and as information the floor under the gesture figures: what an empty
// gesture takes in the same conditions.

#include "app/AppDelegate.h"
#include "app/BellwickApp.h"
#include "app/RootView.h"
#include "app/WaveFile.h"
#include "library/LibraryStore.h"
#include "platform/SleepInhibitor.h"
#include "support/CpuLoad.h"
#include "views/ClipListView.h"
#include "views/ClipTableModel.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <thread>
#include <unistd.h>

namespace
{

constexpr int kClips = 10000;

struct Figure {
    const char *name;
    double value;
    const char *unit;
    double target;
};

// Seconds since this process started, from the kernel's own record of its start.
double secondsSinceProcessStart()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray statText = stat.readAll();
    // Field 22 (start time in clock ticks) counts from after the command name's closing parenthesis.
    const QList<QByteArray> fields = statText.mid(statText.lastIndexOf(')') + 2).split(' ');
    const double started = fields.value(19).toDouble() / double(sysconf(_SC_CLK_TCK));
    const double now = uptime.readAll().split(' ').value(0).toDouble();
    return now - started;
}

double peakResidentMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

double slowest(const QList<double> &values)
{
    return values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end());
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The processor time the GUI thread spent on the gestures measured so far (what the wall-clock figures
// add to it is waiting for a core).
QList<double> g_cpuTimes;

// The GUI thread's time for one gesture: the gesture's own handling, then everything it left for the
// event loop (a deferred refresh, the repaint of what changed), until nothing is left.
double guiTimeFor(const std::function<void()> &gesture)
{
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = threadCpuMs();
    gesture();
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    g_cpuTimes << threadCpuMs() - cpuBefore;
    return timer.nsecsElapsed() / 1e6;
}

// Types the text into the real search field, one key at a time at a typist's pace, from empty, and
// takes it back again: the time of every keystroke.
QList<double> typeIntoSearch(QLineEdit *search, const QString &typed, int rounds)
{
    QList<double> keystrokes;
    for (int round = 0; round < rounds; ++round) {
        for (QChar c : typed) {
            keystrokes << guiTimeFor([&] { QTest::keyClick(search, c.toLatin1()); });
            QTest::qWait(20);
        }
        for (qsizetype i = 0; i < typed.size(); ++i) {
            keystrokes << guiTimeFor([&] { QTest::keyClick(search, Qt::Key_Backspace); });
            QTest::qWait(20);
        }
    }
    return keystrokes;
}

// One notch of the mouse wheel over the table's rows, as the window system delivers it.
void wheelStep(QWidget *viewport, int notches)
{
    const QPointF at = QRectF(viewport->rect()).center();
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
}

// The floors under the gesture figures: what the same handling costs when the gesture does nothing
// but spend a fixed processor time on the GUI thread (0 for the event loop's own passes), at the same
// pace. What a gesture of that cost takes beyond it is the machine's, not the window's.
QList<double> fixedGestures(int count, double cpuMs)
{
    QList<double> times;
    for (int i = 0; i < count; ++i) {
        times << guiTimeFor([cpuMs] {
            const double start = threadCpuMs();
            while (threadCpuMs() - start < cpuMs) {
            }
        });
        QTest::qWait(10);
    }
    return times;
}

// Scrolls the real table down by the wheel and back up: the time of every step.
QList<double> scrollTable(ClipListView *table, int steps)
{
    QList<double> times;
    for (int direction : {-1, +1}) {
        for (int step = 0; step < steps; ++step) {
            times << guiTimeFor([&] { wheelStep(table->viewport(), direction); });
            QTest::qWait(10);
        }
    }
    return times;
}

bool buildPlaylist(const QString &folder)
{
    const QList<qint16> tone = toneSamples(0.01, 440, 44100);
    try {
        for (int i = 0; i < kClips; ++i)
            writeWaveFile(QDir(folder).filePath(QStringLiteral("cue %1.wav").arg(i + 1, 5, 10, QLatin1Char('0'))), tone,
                          44100);
    } catch (const FileError &error) {
        std::fprintf(stderr, "could not write the library: %s\n", error.what());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication::setOrganizationName(QStringLiteral("Bellwick"));
    QCoreApplication::setApplicationName(QStringLiteral("Bellwick"));
    QList<Figure> figures;

    LaunchEnvironment environment = LaunchEnvironment::fromProcess();
    environment.sessionParts.beginActivity = [](const QString &) { return std::unique_ptr<SleepInhibitor>(); };
    BellwickApp app(std::move(environment));
    app.delegate().applicationDidFinishLaunching();
    QMainWindow &window = *app.mainWindow();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 10000)) {
        std::fprintf(stderr, "the main window was never shown\n");
        return 1;
    }
    figures << Figure{"startup_to_main_window", secondsSinceProcessStart() * 1000, "ms", 1000};

    QTemporaryDir scratch;
    const QString root = QDir(scratch.path()).filePath(QStringLiteral("Show"));
    const QString big = QDir(root).filePath(QStringLiteral("Ten thousand"));
    if (!QDir().mkpath(big) || !buildPlaylist(big))
        return 1;
    QDir().mkpath(QDir(root).filePath(QStringLiteral("Small")));
    writeWaveFile(QDir(root).filePath(QStringLiteral("Small/one.wav")), toneSamples(0.01, 440, 44100), 44100);

    LibraryStore &library = app.library();
    QSignalSpy installed(&library, &LibraryStore::scanInstalled);
    QElapsedTimer scan;
    scan.start();
    library.addRoot(QUrl::fromLocalFile(root), false);
    if (!installed.wait(600000)) {
        std::fprintf(stderr, "the library was never scanned\n");
        return 1;
    }
    const QString rootPath = uuidString(library.roots().first().id);
    const QString bigPath = rootPath + QStringLiteral("/Ten thousand");
    // The scan installs folders as they are read; wait for the whole playlist.
    QElapsedTimer progress;
    progress.start();
    const bool complete = QTest::qWaitFor(
        [&] {
            const std::optional<LibraryNode> node = library.node(bigPath);
            if (progress.elapsed() > 5000) {
                std::printf("info: %lld of %d clips after %lld ms\n", node ? (long long)node->clips.size() : -1LL,
                            kClips, scan.elapsed());
                progress.restart();
            }
            return node && node->clips.size() == kClips;
        },
        600000);
    if (!complete) {
        std::fprintf(stderr, "the playlist of %d clips never arrived\n", kClips);
        return 1;
    }
    std::printf("info: first scan of %d files took %lld ms\n", kClips + 1, scan.elapsed());
    const QString smallPath = rootPath + QStringLiteral("/Small");
    auto *table = window.findChild<ClipListView *>(QStringLiteral("clip-list"));

    // Table build: from choosing the playlist to its rows in the table, painted once.
    QList<double> builds;
    for (int round = 0; round < 5; ++round) {
        library.selectFolder(smallPath);
        QTest::qWait(50);
        QElapsedTimer timer;
        timer.start();
        library.selectFolder(bigPath);
        while (table->clipModel()->rowCount() != kClips && timer.elapsed() < 60000)
            QCoreApplication::processEvents();
        table->repaint();
        builds << timer.nsecsElapsed() / 1e6;
    }
    figures << Figure{"table_build_10000_clips", median(builds), "ms", 50};

    // Keystrokes in the search field over every clip ("All recordings"), and wheel steps over the table.
    auto *search = window.findChild<QLineEdit *>(QStringLiteral("library-search"));
    auto *scope = window.findChild<QComboBox *>(QStringLiteral("library-browse-scope"));
    library.selectFolder(bigPath);
    QTest::qWait(100);
    QTest::keyClick(scope, Qt::Key_Down); // "All recordings"
    // The watcher's look at the folders just written, and the scans it starts, are over before typing.
    QTest::qWait(3000);
    search->setFocus();
    const QString typed = QStringLiteral("cue 0999");
    const QList<double> keystrokes = typeIntoSearch(search, typed, 3);
    std::printf("info: GUI thread processor time per keystroke: median %.1f ms, slowest %.1f ms\n", median(g_cpuTimes),
                slowest(g_cpuTimes));
    QStringList first;
    QStringList firstWall;
    for (qsizetype i = 0; i < 2 * typed.size() && i < g_cpuTimes.size(); ++i) {
        first << QString::number(g_cpuTimes[i], 'f', 1);
        firstWall << QString::number(keystrokes[i], 'f', 1);
    }
    std::printf("info: processor time of each keystroke of the first round: %s ms\n",
                qPrintable(first.join(QLatin1Char(' '))));
    std::printf("info: time of each keystroke of the first round: %s ms\n",
                qPrintable(firstWall.join(QLatin1Char(' '))));
    g_cpuTimes.clear();
    const QList<double> steps = scrollTable(table, 40);
    const QList<double> floor = fixedGestures(40, 0);
    const QList<double> busyFloor = fixedGestures(40, 5);
    std::printf("info: GUI thread processor time per wheel step: median %.1f ms, slowest %.1f ms\n", median(g_cpuTimes),
                slowest(g_cpuTimes));
    QList<double> loadedKeystrokes;
    QList<double> loadedSteps;
    QList<double> loadedFloor;
    QList<double> loadedBusyFloor;
    int busyLoops = 0;
    {
        const CpuLoad load;
        busyLoops = load.threads();
        QTest::qWait(200);
        loadedKeystrokes = typeIntoSearch(search, typed, 3);
        loadedSteps = scrollTable(table, 40);
        loadedFloor = fixedGestures(40, 0);
        loadedBusyFloor = fixedGestures(40, 5);
    }
    std::printf("info: median keystroke %.1f ms idle, %.1f ms with %d busy loops; median wheel step %.1f ms idle, "
                "%.1f ms loaded\n",
                median(keystrokes), median(loadedKeystrokes), busyLoops, median(steps), median(loadedSteps));
    std::printf("info: floor, a gesture that does nothing: slowest %.1f ms idle, %.1f ms loaded; one that spends "
                "5 ms of processor time: slowest %.1f ms idle, %.1f ms loaded\n",
                slowest(floor), slowest(loadedFloor), slowest(busyFloor), slowest(loadedBusyFloor));
    figures << Figure{"search_keystroke_10000_clips_slowest", slowest(keystrokes), "ms", 16};
    figures << Figure{"search_keystroke_10000_clips_loaded_slowest", slowest(loadedKeystrokes), "ms", 16};
    figures << Figure{"table_wheel_step_10000_clips_slowest", slowest(steps), "ms", 16};
    figures << Figure{"table_wheel_step_10000_clips_loaded_slowest", slowest(loadedSteps), "ms", 16};
    figures << Figure{"peak_memory_10000_files", peakResidentMB(), "MB", 250};

    int met = 0;
    for (const Figure &figure : figures) {
        std::printf("%s: %.1f %s (target: <= %g)\n", figure.name, figure.value, figure.unit, figure.target);
        met += figure.value >= 0 && figure.value <= figure.target ? 1 : 0;
    }
    std::printf("targets met: %d/%lld\n", met, static_cast<long long>(figures.size()));
    return 0;
}
