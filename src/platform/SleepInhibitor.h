#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

// Keeps the computer from idling into sleep while it exists: logind's inhibitor lock "idle:sleep",
// which lasts as long as the file descriptor that logind hands back stays open. The request goes out
// without waiting for the answer; a lock that arrives after the inhibitor is gone is closed with the
// reply. Without a system bus or without logind it is a no-op, logged once. GUI thread only.
class SleepInhibitor : public QObject
{
    Q_OBJECT
public:
    enum class Status { Requested, Held, Unavailable };

    explicit SleepInhibitor(const QString &why, const QDBusConnection &bus = QDBusConnection::systemBus(),
                            QObject *parent = nullptr);
    ~SleepInhibitor() override;

    Status status() const { return m_status; }

Q_SIGNALS:
    void statusChanged(SleepInhibitor::Status status);

private:
    void setStatus(Status status);
    void lockRefused(const QString &why);

    Status m_status = Status::Requested;
    QDBusUnixFileDescriptor m_lock;
};
