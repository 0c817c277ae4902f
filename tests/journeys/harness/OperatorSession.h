#pragma once

#include "harness/Desktop.h"
#include "harness/Readability.h"
#include "harness/ScreenText.h"

#include <QProcess>
#include <QTemporaryDir>

#include <memory>

// One operator's computer for a journey: a private home with its own XDG config, data and cache
// folders, a private desktop, and the built application started on it as a separate process, the way a
// user starts it. The sound server and the session bus are the ones scripts/with-services started
// (PULSE_SERVER and DBUS_SESSION_BUS_ADDRESS are inherited). Nothing here calls the application's code:
// what it did is read from the screen, its files and the sound it played.
class OperatorSession
{
public:
    // The main window's size: fixed, so the layout is the same in every run.
    static constexpr QRect kMainFrame{40, 30, 1440, 900};

    OperatorSession();
    ~OperatorSession();

    // Starts the desktop; false (with error()) when the machine lacks what a journey needs: the desktop
    // (Xvfb, openbox) or OCR. A journey fails then; it never skips.
    bool start();
    QString error() const { return m_error; }
    Desktop &desktop() { return m_desktop; }

    QString home() const;
    QString configHome() const;
    QString dataHome() const;
    // Where the application keeps its library state ("MediaRoots.json" and the fixtures' trees).
    QString appDataFolder() const;
    // The application's settings file (QSettings INI).
    QString settingsFile() const;
    // Writes one setting for the next launch, as a previous run would have left it.
    void presetSetting(const QString &key, const QVariant &value);
    // An environment variable for the application's process (e.g. PULSE_SINK to route its default output).
    void setAppEnvironment(const QString &name, const QString &value);

    // Starts the application with these arguments and waits for its main window, which is then moved to
    // kMainFrame and activated. False with error() when the window never appeared.
    bool launch(const QStringList &arguments = {});
    bool isRunning() const;
    // Starts the application once more with these arguments, as a user's second launch does, and waits
    // for that process to end: its exit code, or -1 when it did not end within timeoutMs (it is then
    // ended) or ended by a signal.
    int launchAgain(const QStringList &arguments, int timeoutMs = 20000);
    // Waits for the application to exit by itself (after Quit); false when it is still running.
    bool waitForExit(int timeoutMs = 20000);
    // Ends the application if it still runs (never the journey's way to quit).
    void kill();
    QString mainWindow() const { return m_mainWindow; }
    // The window other than the main window that has the keyboard focus (a dialog, a sheet), waiting up to
    // timeoutMs for one; empty when none did.
    QString focusedOtherWindow(int timeoutMs);
    // The end of what the application wrote (its log), for messages.
    QString appOutput() const;
    // Where the application's standard output and error go, for every launch of this session, with the
    // time of each line and the journey's input noted between them.
    QString appLogPath() const;
    // A place in that log, and the lines written after it (at most the last 80), so that a journey
    // that goes on after a failed check can show what the application said during it.
    qint64 appLogMark() const;
    QString appLogSince(qint64 mark) const;
    // The application's playback streams as the sound server accounts for them (sink, corked, latency).
    QString appStreams() const;
    // When the running test function has failed: prints the end of the application's log, where the
    // keyboard focus is, and where the whole log was kept. The session does this itself as it ends; a
    // journey whose session outlives one test function calls it from cleanup().
    void reportIfFailed();

    // A screenshot of the screen; saved under BELLWICK_JOURNEY_SHOTS (when set) as <name>.png.
    QImage shot(const QString &name = {});
    // The main window's part of a screenshot, in screen coordinates.
    QRect mainRect() const;
    // Waits for a phrase to be shown inside a region of the screen; the region is the main window when
    // empty. The last screenshot, the phrase and what was read are kept for messages.
    std::optional<QRect> waitForText(const QString &phrase, int timeoutMs = 15000, const QRect &region = {});
    // Whether the phrase is on screen now.
    std::optional<QRect> findText(const QString &phrase, const QRect &region = {});
    // The same on the last screenshot taken, without taking another.
    std::optional<QRect> findInLastShot(const QString &phrase, const QRect &region = {});
    const QImage &lastShot() const { return m_lastShot; }
    // "looked for "<phrase>"; read: <the words read>", for messages.
    QString lastWords() const;

    // Takes a screenshot named `screen` and checks that each text is shown in the region (the main window
    // when empty) and readable on its background.
    ReadabilityReport readability(const QString &screen, const QStringList &texts, const QRect &region = {});

    // Clicks the middle of a phrase shown on screen; false when it is not shown.
    bool clickText(const QString &phrase, const QRect &region = {}, int button = 1);
    // A point in the main window, given relative to its top-left corner.
    QPoint inMain(int x, int y) const;

    // Keys go to the window that has the focus; the main window is activated first unless told otherwise.
    void key(const QString &keys) { m_desktop.key(keys); }
    void type(const QString &text) { m_desktop.type(text); }

private:
    QTemporaryDir m_scratch;
    Desktop m_desktop;
    std::unique_ptr<QProcess> m_app;
    QProcessEnvironment m_appEnvironment;
    QString m_mainWindow;
    QString m_error;
    QString m_shotsFolder;
    QString m_lastShotName;
    QImage m_lastShot;
    QList<ScreenWord> m_lastWords;
    QString m_lastSought;
};

// The application's executable, as the build passed it to the journey (BELLWICK_JOURNEY_APP).
QString applicationPath();
