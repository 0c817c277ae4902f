#pragma once

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class HubTrackingStore;
class QLabel;
class QPushButton;

// The hub's section of the settings window: whether this computer records into a hub collection,
// connecting it by importing a connection-profile file, "Sync Now", a link to the hub's web site and
// the store's one-line status. All work is the store's; the view never waits on the network itself:
// its buttons start tasks that await the store, and a failed import is shown in the store's status.
// GUI thread only; the store must outlive the view.
class HubConnectionSettings : public QWidget
{
    Q_OBJECT
public:
    // A connection profile is a few hundred bytes; a chosen file far larger is refused unread.
    static constexpr qint64 kMaxProfileBytes = 1048576;
    // Asks the operator for a connection-profile file; none when the panel was cancelled.
    using ProfileChooser = std::function<std::optional<QString>(QWidget *parent)>;

    explicit HubConnectionSettings(HubTrackingStore &hub, QWidget *parent = nullptr);

    // Replaces the open panel (tests choose the file themselves).
    void setProfileChooser(ProfileChooser chooser) { m_chooseProfile = std::move(chooser); }
    // True from a confirmed choice of a profile file until its import has ended.
    bool connecting() const { return m_connecting; }
    // The status line: the store's status.
    QString statusLine() const;

    // The action of "Import Connection Profile…": choose a file, then read, decode and connect it.
    void importConnectionProfile();
    // The default chooser: a modal open panel for one JSON file.
    static std::optional<QString> chooseProfileFile(QWidget *parent);

Q_SIGNALS:
    void connectingChanged(bool connecting);

private:
    QCoro::Task<> importProfile(QString path);
    void setConnecting(bool connecting);
    void render();

    HubTrackingStore &m_hub;
    ProfileChooser m_chooseProfile = &HubConnectionSettings::chooseProfileFile;
    bool m_connecting = false;
    QLabel *m_title;
    QPushButton *m_import;
    QPushButton *m_syncNow;
    QPushButton *m_openHub;
    QLabel *m_status;
};
