#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class PlaybackSession;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;
class UndoManager;

// The strip across the top of the main window: the title, the master volume with its percentage, the
// output device choice and whether that output is available, the clip-details toggle and the settings
// button. Volume and device belong to the playback session; the header reads them and calls its
// operations, and turns a whole slider drag into one "Master Volume" undo step.
class OutputHeader : public QWidget
{
    Q_OBJECT
public:
    // The session must outlive the header; the undo manager may be absent.
    OutputHeader(PlaybackSession &playback, UndoManager *undoManager, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const;
    void setScale(double scale);
    // The clip-details pane's visibility, owned by the window: the toggle asks to flip it through
    // showDetailsChangeRequested and the window sets the new value here.
    void setShowDetails(bool show);
    bool showDetails() const { return m_showDetails; }

    // The slider's scale: the volume in thousandths.
    static constexpr int kSliderSteps = 1000;
    // "n%" with n the volume in percent, halves away from zero; "—" for a value that is not a number.
    static QString percentText(double volume);

Q_SIGNALS:
    void showDetailsChangeRequested(bool show);
    void settingsRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildLayout();
    void applyScale();
    void showVolume();
    void showDevices();
    void showAvailability();
    void showDetailsButton();
    void onSliderValue(int value);
    void onSliderPressed();
    void onSliderReleased();
    void onDeviceActivated(int index);

    PlaybackSession &m_playback;
    QPointer<UndoManager> m_undoManager;
    std::optional<float> m_volumeBefore; // the volume when the current drag began
    double m_scale = 1.0;
    bool m_showDetails = true;
    bool m_updatingSlider = false;
    bool m_devicesChangedWhileOpen = false;
    QLabel *m_title = nullptr;
    QLabel *m_speaker = nullptr;
    QSlider *m_volume = nullptr;
    QLabel *m_percent = nullptr;
    QComboBox *m_devices = nullptr;
    QLabel *m_availability = nullptr;
    QPushButton *m_details = nullptr;
    QToolButton *m_settings = nullptr;
};
