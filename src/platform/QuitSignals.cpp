/*
 * Turns termination signals into ordinary callbacks on the event loop. The handler only writes the
 * signal number into a pipe; a socket notifier on the read end then runs readSignals(), which
 * calls the callback once per byte. The pipe is global because a signal handler receives no object
 * pointer.
 */
#include "platform/QuitSignals.h"

#include "platform/LogCategories.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int g_pipe[2] = {-1, -1};

// Only async-signal-safe calls: one write of one byte. A full pipe drops the byte, which is fine,
// since a quit is already on its way.
void onSignal(int signal)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(std::function<void(int)> onSignalCall, QObject *parent)
    : QObject(parent), m_onSignal(std::move(onSignalCall))
{
    // An open read end means another instance is installed. m_notifier then stays null, which
    // tells the destructor to leave that instance's pipe and handlers alone.
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        qCWarning(lcApp, "quit signals not handled: %s", g_pipe[0] >= 0 ? "already installed" : std::strerror(errno));
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readSignals);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals) {
        if (::sigaction(signal, &action, nullptr) != 0)
            qCWarning(lcApp, "signal %d not handled: %s", signal, std::strerror(errno));
    }
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier)
        return;
    // Default handling returns before the pipe closes, so a late signal finds no handler writing
    // to a closed descriptor.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void QuitSignals::readSignals()
{
    unsigned char byte = 0;
    while (::read(g_pipe[0], &byte, 1) == 1)
        m_onSignal(byte);
}
