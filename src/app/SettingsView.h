#pragma once

#include <QWidget>

class AppInfo;
class HubTrackingStore;
class QLabel;
class QLineEdit;
class QScrollArea;
class QSlider;
class UIScaleStore;

// The settings window's form: hub connection, playlist recovery, distribution and version with the
// update command, the user-interface size, and the interval of the transcript's time markers.
class SettingsView : public QWidget
{
    Q_OBJECT
public:
    static inline const char *kMarkerIntervalKey = "transcriptMarkerInterval";

    SettingsView(UIScaleStore &uiScale, HubTrackingStore &hub, const AppInfo &info, QWidget *parent = nullptr);

    // The stored interval: 60 when none was stored.
    static int markerInterval();
    // Stores the interval: below 1 gives 0 (markers hidden), above 3600 gives 3600.
    static void setMarkerInterval(qint64 seconds);
    // "Version 1.2 (34)".
    static QString versionLine(const AppInfo &info);
    static QString percentText(double scale);
    // Creates "Playlist Backups" in the private application folder (errors ignored) and opens it.
    static void showPlaylistBackups();

Q_SIGNALS:
    // The interval field stored a value: open transcript windows follow it at once.
    void markerIntervalCommitted();

private:
    QWidget *makeRecoverySection();
    QWidget *makeDistributionSection(const AppInfo &info);
    QWidget *makeAppearanceSection();
    QWidget *makeMarkerSection();
    void commitMarkerText();
    void showScale(double scale);
    // Texts and the window's size follow the UI size.
    void applyScale(double scale);

    UIScaleStore &m_uiScale;
    QWidget *m_form = nullptr;
    QScrollArea *m_scroll = nullptr;
    QSlider *m_scaleSlider = nullptr;
    QLabel *m_percent = nullptr;
    QLineEdit *m_markerField = nullptr;
};
