#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// Turns the signals that ask a desktop program to end (SIGTERM from a logout or `kill`, SIGINT
// from Ctrl+C, SIGHUP from a closed terminal) into a call on the GUI thread, so the application can
// quit in order. The handler itself only writes the signal's number into a pipe; a QSocketNotifier
// reads it on the thread that made this object. One instance per process; destroying it puts the
// default handling back.
class QuitSignals : public QObject
{
public:
    explicit QuitSignals(std::function<void(int signal)> onSignal, QObject *parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;

    // False when the pipe or a handler could not be set up (logged); the signals then end the
    // process as they do by default.
    bool isInstalled() const { return m_notifier != nullptr; }

private:
    void readSignals();

    std::function<void(int)> m_onSignal;
    QSocketNotifier *m_notifier = nullptr;
};
