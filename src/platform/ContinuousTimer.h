#pragma once

#include <QObject>

#include <chrono>

class QSocketNotifier;

// A single-shot timer on the continuous clock: it keeps counting while the computer sleeps, so a
// wait of five seconds that spans a suspend ends on waking. On Linux a timerfd on CLOCK_BOOTTIME;
// where that cannot be made, an ordinary (monotonic) QTimer stands in. Thread of its creator only.
class ContinuousTimer : public QObject
{
    Q_OBJECT
public:
    explicit ContinuousTimer(QObject *parent = nullptr);
    ~ContinuousTimer() override;

    void start(std::chrono::milliseconds interval);
    void stop();
    bool isActive() const { return m_active; }

Q_SIGNALS:
    void timeout();

private:
    void fire();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QObject *m_fallback = nullptr;
    bool m_active = false;
};
