/*
 * Runs a private X display with a window manager on it, and drives, queries and photographs it
 * through command-line tools. start() has to succeed first, because it sets the display name that
 * environment() gives to the programs started afterwards. The input, window and screenshot methods
 * go through run(), which blocks until the tool ends or its time is up, and which logs the xdotool
 * commands that send input. Waiting for the server, the window manager or a window is done by
 * polling with waitUntil(). Most methods pass no failure back, so a caller learns the outcome by
 * looking at the screen or the window again.
 */
#include "harness/Desktop.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace
{

// Openbox's own configuration less its key bindings and its Alt+mouse bindings, so that every key and
// Alt-click the journey sends reaches the application, as on a desktop whose shortcuts stay out of the
// way. (A hand-made minimal configuration leaves windows inactive, and their buttons then miss clicks.)
QByteArray openboxConfig()
{
    QFile system(QStringLiteral("/etc/xdg/openbox/rc.xml"));
    // An empty result means failure to start(), which then gives up instead of running openbox
    // without a configuration.
    if (!system.open(QIODevice::ReadOnly))
        return {};
    QString config = QString::fromUtf8(system.readAll());
    // The sections span several lines, so the dot has to match line breaks too. The lazy .*? stops
    // at the first closing tag; a greedy one would also remove the bindings between the first Alt
    // binding and the last.
    const auto options = QRegularExpression::DotMatchesEverythingOption;
    config.replace(QRegularExpression(QStringLiteral("<keyboard>.*?</keyboard>"), options),
                   QStringLiteral("<keyboard></keyboard>"));
    config.replace(QRegularExpression(QStringLiteral("<mousebind button=\"A-[^\"]*\"[^>]*>.*?</mousebind>"), options),
                   QString());
    return config.toUtf8();
}

// The xdotool commands that send input (as opposed to those that only ask about windows).
bool sendsInput(const QStringList &arguments)
{
    static const QStringList verbs{
        QStringLiteral("key"),   QStringLiteral("keydown"),   QStringLiteral("keyup"),
        QStringLiteral("type"),  QStringLiteral("mousedown"), QStringLiteral("mouseup"),
        QStringLiteral("click"), QStringLiteral("mousemove"), QStringLiteral("windowactivate")};
    return !arguments.isEmpty() && verbs.contains(arguments.first());
}

} // namespace

bool waitUntil(const std::function<bool()> &condition, int timeoutMs, int intervalMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (condition())
            return true;
        // The time is looked at after the condition, so even a timeout of 0 gives one try, and a
        // slow condition can make the call last longer than timeoutMs.
        if (timer.elapsed() > timeoutMs)
            return false;
        // qWait keeps Qt's events running between tries, which a plain sleep would not.
        QTest::qWait(intervalMs);
    }
}

Desktop::~Desktop()
{
    // The window manager goes first, while the display it is connected to still exists. Either
    // pointer is null if start() failed before reaching it.
    for (auto *process : {m_windowManager.get(), m_server.get()}) {
        if (!process || process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
}

QProcessEnvironment Desktop::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    return env;
}

bool Desktop::start(const QString &scratchFolder)
{
    m_server = std::make_unique<QProcess>();
    // -displayfd 1: the server takes a free display number and writes it to its standard output once it
    // accepts connections, so parallel journeys never collide and need no fixed wait.
    m_server->start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                     QStringLiteral("%1x%2x24").arg(kScreenWidth).arg(kScreenHeight), QStringLiteral("-nolisten"),
                     QStringLiteral("tcp"), QStringLiteral("-noreset")});
    // The number can arrive in pieces, so it is collected until the line break: without that, the
    // "1" of "12" could be taken for the whole. A server that has exited ends the wait early,
    // which is why the line break is tested again below.
    QByteArray number;
    const bool announced = waitUntil(
        [&] {
            number += m_server->readAllStandardOutput();
            return number.contains('\n') || m_server->state() == QProcess::NotRunning;
        },
        20000, 50);
    if (!announced || !number.contains('\n')) {
        m_error =
            QStringLiteral("Xvfb did not start: %1").arg(QString::fromLocal8Bit(m_server->readAllStandardError()));
        return false;
    }
    // "5\n" becomes ":5". This must be set before environment() is called for the window manager
    // and for xprop.
    m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());

    const QString config = QDir(scratchFolder).filePath(QStringLiteral("openbox-rc.xml"));
    const QByteArray contents = openboxConfig();
    QFile file(config);
    if (contents.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(contents) < 0) {
        m_error = QStringLiteral("could not make an openbox configuration at %1").arg(config);
        return false;
    }
    // Closing writes out what is still buffered, so that openbox reads a complete file.
    file.close();
    m_windowManager = std::make_unique<QProcess>();
    m_windowManager->setProcessEnvironment(environment());
    m_windowManager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_windowManager->setStandardOutputFile(QProcess::nullDevice());
    m_windowManager->start(QStringLiteral("openbox"),
                           {QStringLiteral("--sm-disable"), QStringLiteral("--config-file"), config});
    // A running process is not enough: a window manager that follows the desktop conventions sets
    // this root property once it is in charge, and xprop prints "window id" only when the property
    // is there.
    const bool managed = waitUntil(
        [&] {
            return run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .contains("window id");
        },
        20000);
    if (!managed) {
        m_error = QStringLiteral("openbox did not take over the display");
        return false;
    }
    return true;
}

void Desktop::note(const QString &line) const
{
    if (m_inputLog.isEmpty())
        return;
    // Appended whole, so that the line lands between the application's own, never inside one.
    QFile log(m_inputLog);
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")).toUtf8() +
                  " journey: " + line.toUtf8() + '\n');
}

QByteArray Desktop::run(const QString &program, const QStringList &arguments, bool *ok, int timeoutMs) const
{
    if (program == QLatin1String("xdotool") && sendsInput(arguments))
        note(program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, arguments);
    // This is also false when the program could not be started at all, so *ok covers a missing
    // tool as well as a timeout, a crash and a non-zero exit code. Without ok, the caller just
    // gets whatever was printed, often nothing.
    const bool finished = process.waitForFinished(timeoutMs);
    if (!finished) {
        process.kill();
        process.waitForFinished(2000);
    }
    if (ok)
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return process.readAllStandardOutput();
}

// Returns without waiting for the program to come up. The caller owns the process, and destroying
// the QProcess while it runs kills the program.
std::unique_ptr<QProcess> Desktop::startClient(const QString &program, const QStringList &arguments) const
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment());
    process->start(program, arguments);
    return process;
}

QString Desktop::waitForWindow(const QString &titlePattern, int timeoutMs) const
{
    QString found;
    waitUntil(
        [&] {
            const QByteArray out =
                run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                QStringLiteral("--name"), titlePattern});
            // xdotool prints one window id per line and the first is taken. Splitting empty output
            // still gives one empty entry, so it is the test of found that keeps the wait going;
            // after a timeout the result is empty.
            const QList<QByteArray> lines = out.trimmed().split('\n');
            found = lines.isEmpty() ? QString() : QString::fromLatin1(lines.first().trimmed());
            return !found.isEmpty();
        },
        timeoutMs, 200);
    return found;
}

QString Desktop::activeWindow() const
{
    return QString::fromLatin1(run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed());
}

QString Desktop::windowTitle(const QString &window) const
{
    return QString::fromUtf8(run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window}).trimmed());
}

QRect Desktop::geometry(const QString &window) const
{
    // xwininfo, not xdotool: under a reparenting window manager xdotool adds the frame's offset twice.
    const QString out = QString::fromLatin1(run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}));
    // Reads the number between a label and the end of its line: "Width: 800" gives 800. A missing
    // label gives 0, so a window that is gone yields an empty rectangle at 0,0.
    auto value = [&out](const char *label) {
        const qsizetype at = out.indexOf(QLatin1String(label));
        if (at < 0)
            return 0;
        return out.mid(at + qsizetype(qstrlen(label))).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    return QRect(value("Absolute upper-left X:"), value("Absolute upper-left Y:"), value("Width:"), value("Height:"));
}

bool Desktop::isVisible(const QString &window) const
{
    return run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}).contains("IsViewable");
}

void Desktop::activate(const QString &window) const
{
    run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}, nullptr, 5000);
}

void Desktop::moveAndResize(const QString &window, const QRect &frame) const
{
    run(QStringLiteral("xdotool"),
        {QStringLiteral("windowsize"), QStringLiteral("--sync"), window, QString::number(frame.width()),
         QString::number(frame.height())},
        nullptr, 5000);
    run(QStringLiteral("xdotool"),
        {QStringLiteral("windowmove"), QStringLiteral("--sync"), window, QString::number(frame.x()),
         QString::number(frame.y())},
        nullptr, 5000);
}

void Desktop::clickCloseButton(const QString &window) const
{
    // The frame's sizes on each side: left, right, top (the title bar), bottom.
    const QString out = QString::fromLatin1(
        run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")}));
    // With "= 1, 1, 22, 5", right is 1 and top is 22. For content at 100,122 and 800 wide, whose
    // right() is 899, the click lands at 899 + 1 - 11 = 889 and 122 - 11 = 111, the middle of the
    // title bar.
    const QStringList sides = out.section(QLatin1Char('='), 1).split(QLatin1Char(','));
    const int right = sides.size() == 4 ? sides[1].trimmed().toInt() : 0;
    const int top = sides.size() == 4 ? sides[2].trimmed().toInt() : 20;
    const QRect content = geometry(window);
    // The title bar's last button is the close button, as wide as the bar is high, less its padding.
    click(QPoint(content.right() + right - top / 2, content.top() - top / 2));
}

void Desktop::key(const QString &keys) const
{
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60"), keys});
}

void Desktop::type(const QString &text) const
{
    // At 30 ms a character, about 1000 characters use up the 30 seconds, after which run() kills
    // xdotool with the text partly typed.
    run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text},
        nullptr, 30000);
}

void Desktop::moveMouse(const QPoint &screenPosition) const
{
    // xdotool's --sync waits for the pointer to move, which it never does when it is there already (a
    // second wheel notch or click at one place): it would wait out the whole timeout.
    const QByteArray where =
        run(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation"), QStringLiteral("--shell")});
    // The line break is part of the match, so that X=64 is not found in "X=640".
    if (where.contains("X=" + QByteArray::number(screenPosition.x()) + '\n') &&
        where.contains("Y=" + QByteArray::number(screenPosition.y()) + '\n'))
        return;
    run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                    QString::number(screenPosition.x()), QString::number(screenPosition.y())});
}

void Desktop::click(const QPoint &screenPosition, int button, int repeat) const
{
    moveMouse(screenPosition);
    // A hand needs a moment between arriving, pressing and letting go; Qt's buttons miss an instant
    // press-and-release that arrives with the pointer.
    QTest::qWait(500);
    const QString number = QString::number(button);
    // Press follows press after about 280 ms plus the time the tools take, short enough for Qt's
    // usual 400 ms double-click interval. Longer waits here could turn a double click into two
    // single ones.
    for (int i = 0; i < repeat; ++i) {
        run(QStringLiteral("xdotool"), {QStringLiteral("mousedown"), number});
        QTest::qWait(200);
        run(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), number});
        if (i + 1 < repeat)
            QTest::qWait(80);
    }
}

void Desktop::wheel(const QPoint &screenPosition, bool up) const
{
    wheel(screenPosition, up, 1);
}

void Desktop::wheel(const QPoint &screenPosition, bool up, int notches) const
{
    moveMouse(screenPosition);
    QTest::qWait(150);
    // X has no wheel events of its own in this protocol: buttons 4 and 5 stand for one notch up
    // and down. A single xdotool call sends all the notches, so they come 40 ms apart.
    run(QStringLiteral("xdotool"),
        {QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(notches), QStringLiteral("--delay"),
         QStringLiteral("40"), up ? QStringLiteral("4") : QStringLiteral("5")});
}

QImage Desktop::screenshot() const
{
    bool ok = false;
    const QByteArray ppm =
        run(QStringLiteral("import"),
            {QStringLiteral("-silent"), QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("ppm:-")},
            &ok, 15000);
    // Stays null if the capture or the decoding fails, and converting a null image gives a null
    // image, so callers can test for that. The fixed format lets two shots be compared pixel by
    // pixel.
    QImage image;
    if (ok)
        image.loadFromData(ppm, "PPM");
    return image.convertToFormat(QImage::Format_RGB32);
}
