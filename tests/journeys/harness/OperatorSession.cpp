/*
 * Runs the application as an operator would, on a private display with its own home folder, and
 * finds things on screen by reading screenshots. The constructor builds the folders and the
 * environment, start() checks the prerequisites and brings up the display, and launch() starts the
 * process and waits for its main window, so they are needed in that order. Text searches share the
 * last screenshot and the words read from it, which later messages draw on. Application output and
 * journey input go to one log, which is printed and kept when a test fails.
 */
#include "harness/OperatorSession.h"
#include "harness/ReadableScreen.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

namespace
{

// Lines of the application's log a failed journey prints: enough to reach back over its last steps.
constexpr int kLogLinesShown = 80;

QByteArray tailOf(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Files shorter than the requested tail are read from their start; in longer ones the first
    // line may be cut.
    file.seek(std::max<qint64>(0, file.size() - bytes));
    return file.readAll();
}

QString lastLines(const QByteArray &text, int count)
{
    QList<QByteArray> lines = text.split('\n');
    // Text that ends in a newline splits into an extra empty piece, which would otherwise use up
    // one of the `count` lines.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return QString::fromLocal8Bit(lines.mid(std::max<qsizetype>(0, lines.size() - count)).join('\n'));
}

// The lines of `pactl list sink-inputs` that say where a stream plays and whether it flows.
bool tellsTheStreamsState(const QString &line)
{
    // Leading blanks are allowed because pactl indents the properties below each stream's heading.
    static const QRegularExpression wanted(
        QStringLiteral("^\\s*(Sink Input #|Sink:|Corked:|Mute:|Buffer Latency:|Sink Latency:|media.name =)"));
    return wanted.match(line).hasMatch();
}

} // namespace

QString applicationPath()
{
    return qEnvironmentVariable("BELLWICK_JOURNEY_APP");
}

OperatorSession::OperatorSession()
{
    m_shotsFolder = qEnvironmentVariable("BELLWICK_JOURNEY_SHOTS");
    if (!m_shotsFolder.isEmpty()) {
        // A subfolder per test program keeps programs that use the same shot names from
        // overwriting each other's pictures.
        m_shotsFolder = QDir(m_shotsFolder).filePath(QCoreApplication::applicationName());
        QDir().mkpath(m_shotsFolder);
    }
    for (const QString &folder : {home(), configHome(), dataHome(), QDir(home()).filePath(QStringLiteral("cache"))})
        QDir().mkpath(folder);

    // Starting from the system's environment keeps what the application still needs from outside,
    // such as its search paths; the entries below then replace or remove what would tie it to the
    // developer's own desktop.
    m_appEnvironment = QProcessEnvironment::systemEnvironment();
    m_appEnvironment.insert(QStringLiteral("HOME"), home());
    m_appEnvironment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
    m_appEnvironment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    m_appEnvironment.insert(QStringLiteral("XDG_CACHE_HOME"), QDir(home()).filePath(QStringLiteral("cache")));
    m_appEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_appEnvironment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // A test configuration would make the application restore nothing: the operator's run has none.
    m_appEnvironment.remove(QStringLiteral("XCTestConfigurationFilePath"));
    m_appEnvironment.remove(QStringLiteral("BELLWICK_TEST_RUN"));
    // Scale, font size and style settings inherited from the developer's desktop would change the
    // size and look of the text the journeys read.
    for (const char *name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_FONT_DPI", "QT_STYLE_OVERRIDE"})
        m_appEnvironment.remove(QLatin1String(name));
    // Its log says when each line was written, and includes its diagnostics, so that a failure can be
    // laid beside the input the journey sent.
    m_appEnvironment.insert(QStringLiteral("QT_MESSAGE_PATTERN"),
                            QStringLiteral("%{time HH:mm:ss.zzz} %{category} %{type}: %{message}"));
    QStringList rules =
        m_appEnvironment.value(QStringLiteral("QT_LOGGING_RULES")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // Added last because in Qt's logging rules a later match overrides an earlier one, so rules
    // from outside cannot switch these diagnostics off.
    rules << QStringLiteral("ai.pindrove.bellwick.*.debug=true");
    m_appEnvironment.insert(QStringLiteral("QT_LOGGING_RULES"), rules.join(QLatin1Char(';')));
}

OperatorSession::~OperatorSession()
{
    // The report must come before the kill: it asks for the keyboard focus and the sound streams
    // of a process that is still running.
    reportIfFailed();
    kill();
}

bool OperatorSession::start()
{
    if (!m_scratch.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    if (applicationPath().isEmpty() || !QFileInfo(applicationPath()).isExecutable()) {
        m_error = QStringLiteral("BELLWICK_JOURNEY_APP does not name the built application");
        return false;
    }
    if (const QString ocr = ocrProblem(); !ocr.isEmpty()) {
        m_error = ocr;
        return false;
    }
    if (!m_desktop.start(m_scratch.path())) {
        m_error = m_desktop.error();
        return false;
    }
    // The server picks its display number while starting, so DISPLAY cannot be set any earlier
    // than this.
    m_appEnvironment.insert(QStringLiteral("DISPLAY"), m_desktop.display());
    m_desktop.setInputLog(appLogPath());
    return true;
}

QString OperatorSession::home() const
{
    return QDir(m_scratch.path()).filePath(QStringLiteral("home"));
}

QString OperatorSession::configHome() const
{
    return QDir(home()).filePath(QStringLiteral(".config"));
}

QString OperatorSession::dataHome() const
{
    return QDir(home()).filePath(QStringLiteral(".local/share"));
}

QString OperatorSession::appDataFolder() const
{
    return QDir(dataHome()).filePath(QStringLiteral("ai.pindrove.quillrun"));
}

QString OperatorSession::settingsFile() const
{
    return QDir(configHome()).filePath(QStringLiteral("Bellwick/Bellwick.conf"));
}

void OperatorSession::presetSetting(const QString &key, const QVariant &value)
{
    QSettings settings(settingsFile(), QSettings::IniFormat);
    settings.setValue(key, value);
    // Written out at once, so that a launch that follows finds the value on disk.
    settings.sync();
}

void OperatorSession::setAppEnvironment(const QString &name, const QString &value)
{
    // Takes effect at the next launch() or launchAgain(); a process already running keeps the
    // environment it was started with.
    m_appEnvironment.insert(name, value);
}

bool OperatorSession::launch(const QStringList &arguments)
{
    // A previous run is ended politely first; replacing m_app while it still ran would make
    // QProcess kill it outright.
    kill();
    m_desktop.note(QStringLiteral("launch %1").arg(arguments.join(QLatin1Char(' '))));
    m_app = std::make_unique<QProcess>();
    m_app->setProcessEnvironment(m_appEnvironment);
    m_app->setWorkingDirectory(home());
    m_app->setProcessChannelMode(QProcess::MergedChannels);
    // Appending keeps the output of earlier launches and the journey's notes in the same log, and
    // merged channels bring stderr into it as well.
    m_app->setStandardOutputFile(appLogPath(), QIODevice::Append);
    m_app->start(applicationPath(), arguments);
    if (!m_app->waitForStarted(10000)) {
        m_error = QStringLiteral("the application did not start: %1").arg(m_app->errorString());
        return false;
    }
    // The anchors keep out windows whose titles merely contain the name.
    m_mainWindow = m_desktop.waitForWindow(QStringLiteral("^Bellwick In-House$"), 30000);
    if (m_mainWindow.isEmpty()) {
        m_error = QStringLiteral("the main window never appeared; the application said: %1").arg(appOutput());
        return false;
    }
    m_desktop.moveAndResize(m_mainWindow, kMainFrame);
    // The window manager places the frame; wait until the content has its size before reading it.
    waitUntil([this] { return m_desktop.geometry(m_mainWindow).size() == kMainFrame.size(); }, 10000);
    m_desktop.activate(m_mainWindow);
    return true;
}

bool OperatorSession::isRunning() const
{
    // A process that is still starting counts as running, and a session that has launched nothing
    // does not.
    return m_app && m_app->state() != QProcess::NotRunning;
}

int OperatorSession::launchAgain(const QStringList &arguments, int timeoutMs)
{
    m_desktop.note(QStringLiteral("launch again %1").arg(arguments.join(QLatin1Char(' '))));
    QProcess again;
    again.setProcessEnvironment(m_appEnvironment);
    again.setWorkingDirectory(home());
    again.setProcessChannelMode(QProcess::MergedChannels);
    again.setStandardOutputFile(appLogPath(), QIODevice::Append);
    again.start(applicationPath(), arguments);
    // Polling with waitUntil rather than blocking keeps events flowing, so the first process is
    // still served while the second one runs.
    const bool ended = waitUntil([&again] { return again.state() == QProcess::NotRunning; }, timeoutMs, 50);
    if (!ended) {
        again.kill();
        again.waitForFinished(3000);
        return -1;
    }
    // A crash gives -1 just like a timeout, so any other value is the process's own exit code.
    return again.exitStatus() == QProcess::NormalExit ? again.exitCode() : -1;
}

bool OperatorSession::waitForExit(int timeoutMs)
{
    return waitUntil([this] { return !isRunning(); }, timeoutMs);
}

void OperatorSession::kill()
{
    if (!isRunning())
        return;
    // The application gets 5 s to close by itself, which lets it finish its own shutdown work,
    // before it is killed.
    m_app->terminate();
    if (!m_app->waitForFinished(5000)) {
        m_app->kill();
        m_app->waitForFinished(3000);
    }
}

QString OperatorSession::focusedOtherWindow(int timeoutMs)
{
    QString window;
    waitUntil(
        [&] {
            window = m_desktop.activeWindow();
            // Clearing the rejected window in every round means that a timeout returns an empty
            // string, not the main window's id.
            if (window == m_mainWindow || !m_desktop.isVisible(window))
                window.clear();
            return !window.isEmpty();
        },
        timeoutMs, 200);
    return window;
}

QString OperatorSession::appOutput() const
{
    // Reads the last 4000 bytes only, to keep the error messages that quote it short.
    return QString::fromLocal8Bit(tailOf(appLogPath(), 4000));
}

QString OperatorSession::appLogPath() const
{
    return QDir(m_scratch.path()).filePath(QStringLiteral("application.log"));
}

qint64 OperatorSession::appLogMark() const
{
    // Take the mark before a step and pass it to appLogSince() to see just what was logged after
    // it; it is 0 while there is no log.
    return QFileInfo(appLogPath()).size();
}

QString OperatorSession::appLogSince(qint64 mark) const
{
    QFile file(appLogPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // At most the last 64 KiB are read: in a log of 100000 bytes a mark of 10000 starts at 34464,
    // a mark of 90000 at 90000.
    file.seek(std::max(mark, file.size() - 64 * 1024));
    return lastLines(file.readAll(), kLogLinesShown);
}

QString OperatorSession::appStreams() const
{
    if (!isRunning())
        return QStringLiteral("the application is not running");
    const QString pid = QString::number(m_app->processId());
    bool ok = false;
    const QString all = QString::fromUtf8(
        m_desktop.run(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")}, &ok));
    if (!ok)
        return QStringLiteral("the sound server did not answer");
    QStringList streams;
    for (const QString &block : all.split(QStringLiteral("\n\n"))) {
        // The closing quote is part of the match, so process 123 is not confused with 1234.
        if (!block.contains(QStringLiteral("application.process.id = \"%1\"").arg(pid)))
            continue;
        QStringList lines = block.split(QLatin1Char('\n'));
        lines.removeIf([](const QString &line) { return !tellsTheStreamsState(line); });
        streams << lines.replaceInStrings(QRegularExpression(QStringLiteral("^\\s+")), QString())
                       .join(QStringLiteral("; "));
    }
    return streams.isEmpty() ? QStringLiteral("no stream of the application") : streams.join(QLatin1Char('\n'));
}

void OperatorSession::reportIfFailed()
{
    // QTest's verdict concerns the test function running now, so the session has to be destroyed
    // while that test is still in progress.
    if (!QTest::currentTestFailed() || !QFileInfo::exists(appLogPath()))
        return;
    // Where the keys went: a window other than the application's takes them all.
    const QString focus = m_desktop.activeWindow();
    const QString focusTitle = focus.isEmpty() ? QString() : m_desktop.windowTitle(focus);
    // Row names may hold characters that do not belong in a file name: a row "ctrl+o" of a
    // function opens gives "opens-ctrl-o-application.log".
    const QString tag = QString::fromLatin1(QTest::currentDataTag())
                            .replace(QRegularExpression(QStringLiteral("\\W+")), QStringLiteral("-"));
    const QString name = QStringLiteral("%1%2%3-application.log")
                             .arg(QString::fromLatin1(QTest::currentTestFunction()),
                                  tag.isEmpty() ? QString() : QStringLiteral("-"), tag);
    // The session's folder goes with it: the log is kept beside the screenshots, or the folder stays.
    QString kept = m_shotsFolder.isEmpty() ? QString() : QDir(m_shotsFolder).filePath(name);
    // QFile::copy refuses to overwrite, so a log left by an earlier run has to go first.
    if (!kept.isEmpty())
        QFile::remove(kept);
    if (kept.isEmpty() || !QFile::copy(appLogPath(), kept)) {
        // With no copy made, the scratch folder is kept from being deleted, as it then holds the
        // only log.
        m_scratch.setAutoRemove(false);
        kept = appLogPath();
    }
    qInfo().noquote() << QStringLiteral("keyboard focus: %1 (%2); main window: %3")
                             .arg(focus.isEmpty() ? QStringLiteral("none") : focus, focusTitle, m_mainWindow);
    qInfo().noquote() << QStringLiteral("the sound server's streams of the application:\n") + appStreams();
    // The path and the log text are filled in by one call, so a "%1" or "%2" inside them is not
    // taken for a placeholder.
    qInfo().noquote() << QStringLiteral("the application's log, its last %1 lines (all of it in %2):\n%3")
                             .arg(kLogLinesShown)
                             .arg(kept, appLogSince(0));
}

QImage OperatorSession::shot(const QString &name)
{
    m_lastShot = m_desktop.screenshot();
    m_lastShotName = name;
    // An unnamed shot is kept in memory only, which spares the repeated searches from filling the
    // folder.
    if (!name.isEmpty() && !m_shotsFolder.isEmpty())
        m_lastShot.save(QDir(m_shotsFolder).filePath(name + QStringLiteral(".png")));
    return m_lastShot;
}

QRect OperatorSession::mainRect() const
{
    return m_desktop.geometry(m_mainWindow);
}

std::optional<QRect> OperatorSession::findText(const QString &phrase, const QRect &region)
{
    shot();
    return findInLastShot(phrase, region);
}

std::optional<QRect> OperatorSession::findInLastShot(const QString &phrase, const QRect &region)
{
    m_lastSought = phrase;
    // An empty region means the main window where it is now, so the window should not have moved
    // since the shot was taken.
    const QRect area = region.isEmpty() ? mainRect() : region;
    m_lastWords = readScreenWords(m_lastShot, area, OcrPass::Plain);
    // The plain reading is tried first and the others run only if it fails; each is searched by
    // itself, so a phrase is not pieced together from words of different readings. m_lastWords
    // collects them all for the failure message.
    if (const std::optional<QRect> box = findPhrase(m_lastWords, phrase))
        return box;
    // Faint text, or text on a background of another brightness than most of the region.
    const QList<ScreenWord> ink = readScreenWords(m_lastShot, area, OcrPass::Ink);
    m_lastWords += ink;
    if (const std::optional<QRect> box = findPhrase(ink, phrase))
        return box;
    // Text on the selection (a selected folder or clip), read band by band.
    const QList<ScreenWord> selected = readAccentBands(m_lastShot, area);
    m_lastWords += selected;
    return findPhrase(selected, phrase);
}

std::optional<QRect> OperatorSession::waitForText(const QString &phrase, int timeoutMs, const QRect &region)
{
    std::optional<QRect> found;
    // Each poll takes a new screenshot, and the assignment inside the condition carries the box of
    // the successful try out to the caller.
    waitUntil([&] { return (found = findText(phrase, region)).has_value(); }, timeoutMs, 300);
    return found;
}

QString OperatorSession::lastWords() const
{
    if (m_lastSought.isEmpty())
        return describeWords(m_lastWords);
    return QStringLiteral("looked for \"%1\"; read: %2").arg(m_lastSought, describeWords(m_lastWords));
}

bool OperatorSession::clickText(const QString &phrase, const QRect &region, int button)
{
    const std::optional<QRect> box = findText(phrase, region);
    if (!box)
        return false;
    // The box is already in screen coordinates, so its centre can be clicked without adding the
    // window's position.
    m_desktop.click(box->center(), button);
    return true;
}

QPoint OperatorSession::inMain(int x, int y) const
{
    // The window's position is asked for anew on each call: with the window at (40, 60), the point
    // (100, 50) becomes (140, 110).
    return mainRect().topLeft() + QPoint(x, y);
}

ReadabilityReport OperatorSession::readability(const QString &screen, const QStringList &texts, const QRect &region)
{
    ReadabilityReport report(screen);
    QString name = screen;
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.]+")), QStringLiteral("-"));
    // One screenshot serves all the texts, so they are judged in the same state of the screen.
    shot(name);
    const QRect area = region.isEmpty() ? mainRect() : region;
    QList<ScreenWord> plain = readScreenWords(m_lastShot, area, OcrPass::Plain);
    QList<ScreenWord> ink;
    bool inkRead = false;
    for (const QString &text : texts) {
        std::optional<QRect> box = findPhrase(plain, text);
        if (!box) {
            // The slower readings are made at most once, when the first text is missed. The flag
            // records that, because the list may be empty even after reading.
            if (!inkRead)
                ink = readScreenWords(m_lastShot, area, OcrPass::Ink) + readAccentBands(m_lastShot, area);
            inkRead = true;
            box = findPhrase(ink, text);
        }
        if (box)
            report.check(text, m_lastShot, *box);
        else
            report.missing(text);
    }
    m_lastWords = plain + ink;
    // The separator closes and reopens the quotes that lastWords() puts around the phrase, so two
    // texts show as "Play", "Stop".
    m_lastSought = texts.join(QStringLiteral("\", \""));
    // Logged whether or not the journey expects it to pass, so every run says what it measured.
    qInfo().noquote() << report.summary();
    return report;
}
