/*
 * Keeps the header's controls and the playback session in step. Input travels through the on…
 * slots into the session; the session's change signals lead to the show… methods, which read the
 * current state again instead of relying on signal arguments. A refresh must not pass for input,
 * so the slider is covered by m_updatingSlider and the device list by a signal blocker. Press and
 * release bracket a drag through m_volumeBefore, which also tells onSliderValue whether to record
 * an undo step.
 */
#include "views/OutputHeader.h"

#include "model/UndoManager.h"
#include "playback/PlaybackSession.h"
#include "ui/Icons.h"
#include "ui/Palette.h"
#include "views/ShowControlGuard.h"

#include "ui/ElidingText.h"
#include "ui/Fonts.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <cmath>

OutputHeader::OutputHeader(PlaybackSession &playback, UndoManager *undoManager, QWidget *parent)
    : QWidget(parent), m_playback(playback), m_undoManager(undoManager)
{
    setObjectName(QStringLiteral("output-header"));
    // Comes first: the connections and the refreshes below dereference the widgets it creates.
    buildLayout();

    connect(m_volume, &QSlider::valueChanged, this, &OutputHeader::onSliderValue);
    connect(m_volume, &QSlider::sliderPressed, this, &OutputHeader::onSliderPressed);
    connect(m_volume, &QSlider::sliderReleased, this, &OutputHeader::onSliderReleased);
    // The signal activated comes from the user's choice alone, so refilling the list in
    // showDevices cannot select a device.
    connect(m_devices, &QComboBox::activated, this, &OutputHeader::onDeviceActivated);
    connect(m_details, &QPushButton::clicked, this, [this] { Q_EMIT showDetailsChangeRequested(!m_showDetails); });
    connect(m_settings, &QToolButton::clicked, this, &OutputHeader::settingsRequested);
    auto *toggle = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I), this);
    toggle->setContext(Qt::WindowShortcut);
    // Goes through the button's click, so the shortcut and the mouse share one path to
    // showDetailsChangeRequested.
    connect(toggle, &QShortcut::activated, m_details, &QPushButton::click);

    connect(&m_playback, &PlaybackSession::masterVolumeChanged, this, &OutputHeader::showVolume);
    // The device list and the chosen device each affect both the picker's rows and the
    // availability symbol.
    for (auto signal : {&PlaybackSession::devicesChanged, &PlaybackSession::outputDeviceUIDChanged}) {
        connect(&m_playback, signal, this, &OutputHeader::showDevices);
        connect(&m_playback, signal, this, &OutputHeader::showAvailability);
    }
    // The picker needs no refresh here, because its "System Default" row has a fixed text and does
    // not name the device behind it.
    connect(&m_playback, &PlaybackSession::defaultOutputUIDChanged, this, &OutputHeader::showAvailability);
    connect(&m_playback, &PlaybackSession::outputErrorChanged, this, &OutputHeader::showAvailability);

    applyScale();
    showVolume();
    showDevices();
    showAvailability();
    showDetailsButton();
}

void OutputHeader::buildLayout()
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(14);

    // A long playlist name gives way to the controls; its whole name is in the tool tip then.
    m_title = new ui::ElidingLabel(QStringLiteral("Bellwick"), this);
    m_title->setObjectName(QStringLiteral("output-header-title"));
    m_speaker = new QLabel(this);
    ui::setSymbol(m_speaker, QStringLiteral("speaker.wave.2"), ui::ColorRole::Secondary);

    m_volume = new QSlider(Qt::Horizontal, this);
    m_volume->setObjectName(QStringLiteral("master-volume"));
    m_volume->setAccessibleName(QStringLiteral("Master volume"));
    m_volume->setRange(0, kSliderSteps);
    // One step is 1000 / 100 = 10 units, or 1% of the volume; a page is 100 units, or 10%.
    m_volume->setSingleStep(kSliderSteps / 100);
    m_volume->setPageStep(kSliderSteps / 10);

    m_percent = new QLabel(this);
    m_percent->setObjectName(QStringLiteral("master-volume-percent"));
    m_percent->setFixedWidth(40);
    m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_percent->setForegroundRole(QPalette::PlaceholderText);

    // A device name or state wider than the picker is cut with an ellipsis, and named whole in the tool tip.
    auto *devices = new ui::ElidingComboBox(this);
    devices->setToolTip(QStringLiteral("Audio output"));
    m_devices = devices;
    m_devices->setObjectName(QStringLiteral("output-device-picker"));
    m_devices->setAccessibleName(QStringLiteral("Audio output device"));
    m_devices->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    guardShowControl(m_volume);
    // With Deliberate keys, arrows and typed letters cannot switch the output on the closed
    // picker; Space or Return opens its list first.
    guardShowControl(m_devices, ShowControlKeys::Deliberate);
    // The open list is its own window; its closing brings in what changed while it was open.
    m_devices->view()->window()->installEventFilter(this);

    m_availability = new QLabel(this);
    m_availability->setObjectName(QStringLiteral("output-availability"));

    m_details = new QPushButton(this);
    m_details->setObjectName(QStringLiteral("toggle-clip-details"));
    m_details->setToolTip(QStringLiteral("Show or hide clip details (Ctrl+Shift+I)"));
    ui::setSymbol(m_details, QStringLiteral("sidebar.right"));

    m_settings = new QToolButton(this);
    m_settings->setObjectName(QStringLiteral("open-settings"));
    m_settings->setAutoRaise(true);
    m_settings->setToolTip(QStringLiteral("Settings"));
    m_settings->setAccessibleName(QStringLiteral("Settings"));
    ui::setSymbol(m_settings, QStringLiteral("gearshape"));

    // The title alone has a stretch factor, so it takes the spare width and the controls stay
    // together at the right.
    layout->addWidget(m_title, 1);
    for (QWidget *item : std::initializer_list<QWidget *>{m_speaker, m_volume, m_percent, m_devices, m_availability,
                                                          m_details, m_settings})
        layout->addWidget(item);
}

void OutputHeader::applyScale()
{
    const QFont base = ui::designFont(12.0 * m_scale);
    for (QWidget *item : std::initializer_list<QWidget *>{m_volume, m_devices, m_details})
        item->setFont(base);
    m_percent->setFont(ui::digitsFont(12.0 * m_scale));
    // 40 wide holds "100%" at the normal size; a larger scale needs the width its digits take.
    m_percent->setFixedWidth(qMax(40, m_percent->fontMetrics().horizontalAdvance(QStringLiteral("100%")) + 2));
    m_title->setFont(ui::designFont(17.0 * m_scale, QFont::DemiBold));
    // The speaker is a label and has no icon size to set, so its symbol is applied again at the
    // new side. At scale 1.25 the side is 20 and the slider is 125 wide.
    const int iconSide = qRound(16.0 * m_scale);
    ui::setSymbol(m_speaker, QStringLiteral("speaker.wave.2"), ui::ColorRole::Secondary, iconSide);
    m_details->setIconSize(QSize(iconSide, iconSide));
    m_settings->setIconSize(QSize(iconSide, iconSide));
    m_volume->setFixedWidth(qRound(100.0 * m_scale));
    m_devices->setMaximumWidth(qRound(210.0 * m_scale));
}

void OutputHeader::setTitle(const QString &title)
{
    m_title->setText(title);
}

QString OutputHeader::title() const
{
    return m_title->text();
}

void OutputHeader::setScale(double scale)
{
    if (m_scale == scale)
        return;
    m_scale = scale;
    applyScale();
}

void OutputHeader::setShowDetails(bool show)
{
    // Emits nothing, so the window can answer showDetailsChangeRequested by calling this without
    // starting a loop.
    m_showDetails = show;
    showDetailsButton();
}

void OutputHeader::showDetailsButton()
{
    // The text names what a click will do, while the accessible value names the present state:
    // "Hide Details" goes with "Visible".
    m_details->setText(m_showDetails ? QStringLiteral("Hide Details") : QStringLiteral("Show Details"));
    const QString value = m_showDetails ? QStringLiteral("Visible") : QStringLiteral("Hidden");
    m_details->setProperty("accessibilityValue", value);
    m_details->setAccessibleDescription(value);
}

QString OutputHeader::percentText(double volume)
{
    // NaN and the infinities have no whole-number rounding, so they are caught before llround.
    if (!std::isfinite(volume))
        return QStringLiteral("—");
    // A damaged stored volume may be huge: keep the rounding within range.
    const double percent = std::clamp(volume * 100.0, -1e9, 1e9);
    return QString::number(std::llround(percent)) + QLatin1Char('%');
}

// The label shows the volume as stored while the slider is held to its range: 1.5 reads "150%"
// with the handle at 1000, and a value that is not finite puts the handle at 0.
void OutputHeader::showVolume()
{
    const double volume = m_playback.masterVolume();
    m_percent->setText(percentText(volume));
    const double shown = std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 0.0;
    // setValue emits valueChanged before it returns. Without the flag, onSliderValue would write
    // the rounded position back: 0.1234 becomes step 123 and would be stored as 0.123, with an
    // undo step nobody asked for.
    m_updatingSlider = true;
    // During a drag the handle belongs to the pointer; the percentage above still follows the
    // session.
    if (!m_volume->isSliderDown())
        m_volume->setValue(qRound(shown * kSliderSteps));
    m_updatingSlider = false;
}

void OutputHeader::onSliderValue(int value)
{
    if (m_updatingSlider)
        return;
    // Read before the session is changed, since the undo step needs the old value.
    const float previous = m_playback.masterVolume();
    m_playback.setMasterVolume(float(value) / kSliderSteps);
    // A change outside a drag (keyboard, accessibility) is its own undo step.
    if (!m_volumeBefore)
        m_playback.registerMasterVolumeUndo(previous, m_undoManager);
}

void OutputHeader::onSliderPressed()
{
    // While this is set, onSliderValue changes the volume at every move but leaves the undo step
    // to the release.
    m_volumeBefore = m_playback.masterVolume();
}

void OutputHeader::onSliderReleased()
{
    if (!m_volumeBefore)
        return;
    const float before = *m_volumeBefore;
    // Cleared so that the next keyboard change counts as a step of its own again.
    m_volumeBefore.reset();
    m_playback.registerMasterVolumeUndo(before, m_undoManager);
}

// Watches the picker's popup window for its closing. It only observes: the event is passed on to
// the base class, and the flag is cleared so that one closing causes one refresh.
bool OutputHeader::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Hide && watched == m_devices->view()->window() && m_devicesChangedWhileOpen) {
        m_devicesChangedWhileOpen = false;
        // After the closing click's own choice has been handled.
        QTimer::singleShot(0, this, &OutputHeader::showDevices);
    }
    return QWidget::eventFilter(watched, event);
}

void OutputHeader::showDevices()
{
    // Rows that move while the list is open put another device under the pointer: a device that came or
    // went is shown once the list closes.
    if (m_devices->view()->isVisible()) {
        m_devicesChangedWhileOpen = true;
        return;
    }
    const std::optional<QString> chosen = m_playback.outputDeviceUID();
    const QList<OutputDeviceInfo> devices = m_playback.devices();
    bool listed = false;
    // Stays false when no device is chosen; the code below therefore tests both values before it
    // adds the row for a missing device.
    for (const OutputDeviceInfo &device : devices)
        listed = listed || (chosen && device.uid == *chosen);

    // Clearing and refilling move the current index several times; listeners must not see these
    // passing states.
    const QSignalBlocker quiet(m_devices);
    m_devices->clear();
    // Carries no data, which is how onDeviceActivated recognises it. It is always row 0.
    m_devices->addItem(QStringLiteral("System Default"));
    if (chosen && !listed)
        // The missing choice stays visible and selected until the operator picks another.
        m_devices->addItem(QStringLiteral("Selected Output Unavailable"), *chosen);
    for (const OutputDeviceInfo &device : devices)
        m_devices->addItem(device.name, device.uid);
    // The chosen identifier is always found, in its own row or in the one added for a missing
    // device. With devices A and B and a missing C chosen, the rows are default, C, A, B and the
    // index is 1.
    m_devices->setCurrentIndex(chosen ? m_devices->findData(*chosen) : 0);
}

void OutputHeader::onDeviceActivated(int index)
{
    const QVariant uid = m_devices->itemData(index);
    // Picking the unavailable row passes the missing device's identifier again, so the choice is
    // kept rather than turned into the default.
    m_playback.selectOutputDevice(uid.isValid() ? std::optional<QString>(uid.toString()) : std::nullopt, m_undoManager);
    showDevices(); // an unchanged choice leaves the list as it was
}

void OutputHeader::showAvailability()
{
    const bool available = m_playback.isOutputAvailable();
    const QString status = m_playback.outputStatusText();
    const QString symbol =
        available ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.triangle.fill");
    // Shape and colour change together, so the state can be told without seeing the colour.
    const QColor tint = available ? ui::color::green() : ui::color::yellow();
    ui::setSymbol(m_availability, symbol, tint, qRound(16.0 * m_scale));
    m_availability->setToolTip(status);
    // The label shows just a picture; the status text reaches the user through the tool tip and
    // assistive tools through this name.
    m_availability->setAccessibleName(status);
}
