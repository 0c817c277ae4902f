/*
 * Requests logind's sleep lock once, in the constructor, and turns the outcome into a status: a
 * valid descriptor gives Held, while a missing bus, an error or an invalid descriptor goes through
 * lockRefused to Unavailable.
 */
#include "platform/SleepInhibitor.h"

#include "platform/LogCategories.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <atomic>

namespace
{

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
constexpr int kInhibitTimeoutMs = 5000;

// One line in the log is enough: without logind every play start would say the same.
void logUnavailableOnce(const QString &why)
{
    static std::atomic_bool logged = false;
    // exchange returns the old value, so one caller per process sees false and logs, whichever
    // inhibitor it serves.
    if (!logged.exchange(true))
        qCInfo(lcPlayback) << "sleep is not inhibited during playback:" << why;
}

} // namespace

SleepInhibitor::SleepInhibitor(const QString &why, const QDBusConnection &bus, QObject *parent) : QObject(parent)
{
    if (!bus.isConnected()) {
        // This emits statusChanged before a caller can connect, so such a caller has to read
        // status() after construction.
        lockRefused(QStringLiteral("no system bus"));
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, QStringLiteral("Inhibit"));
    call << QStringLiteral("idle:sleep") << QStringLiteral("Bellwick") << why << QStringLiteral("block");
    // As a child of this object the watcher dies with it, so the lambda cannot run on a destroyed
    // inhibitor.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kInhibitTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
        if (reply.isError() || !reply.value().isValid()) {
            lockRefused(reply.isError() ? reply.error().message() : QStringLiteral("no lock handed back"));
            return;
        }
        // Stored before the signal, so slots reacting to Held run with the lock already kept.
        m_lock = reply.value();
        setStatus(Status::Held);
    });
}

SleepInhibitor::~SleepInhibitor() = default; // closing the descriptor releases the lock

void SleepInhibitor::setStatus(Status status)
{
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged(status);
}

void SleepInhibitor::lockRefused(const QString &why)
{
    logUnavailableOnce(why);
    setStatus(Status::Unavailable);
}
