/*
 * Builds the settings form as a stack of titled sections inside a scroll area and ties its
 * controls to stored values. The UI size lives in the shared UIScaleStore: moving the slider
 * writes to the store, and the store's scaleChanged comes back to set the slider, the percentage,
 * the fonts and, while the window is hidden, its size. The marker interval has no store object;
 * static functions read and write it in QSettings, so other code can use it without a view. The
 * section builders parent their widgets to m_form, which therefore has to exist before they run.
 */
#include "app/SettingsView.h"

#include "app/AppInfo.h"
#include "app/UIScaleStore.h"
#include "app/UpdateController.h"
#include "hub/HubConnectionSettings.h"
#include "platform/AppPaths.h"
#include "ui/FontScale.h"
#include "ui/Style.h"

#include <QDesktopServices>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QSlider>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace
{

QGroupBox *section(const QString &title, QWidget *parent)
{
    auto *box = new QGroupBox(title, parent);
    // The layout installs itself on the box, so callers reach it through box->layout(). That
    // returns a plain QLayout, which is why adding a nested row needs a cast to QVBoxLayout.
    new QVBoxLayout(box);
    return box;
}

QLabel *caption(const QString &text, QWidget *parent)
{
    return ui::secondaryLabel(text, ui::captionFont(), parent);
}

} // namespace

SettingsView::SettingsView(UIScaleStore &uiScale, HubTrackingStore &hub, const AppInfo &info, QWidget *parent)
    : QWidget(parent), m_uiScale(uiScale)
{
    setObjectName(QStringLiteral("settings"));
    setWindowTitle(tr("Settings"));
    // At a large UI size the form can be taller than the screen: it scrolls rather than being cut off.
    auto *scroll = m_scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settings-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The form takes the viewport's width, and with the horizontal bar off it scrolls vertically
    // only.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_form = new QWidget(scroll);
    m_form->setObjectName(QStringLiteral("settings-form"));
    auto *layout = new QVBoxLayout(m_form);
    auto *hubSection = section(tr("Kestrel Hub"), m_form);
    hubSection->layout()->addWidget(new HubConnectionSettings(hub, hubSection));
    layout->addWidget(hubSection);
    layout->addWidget(makeRecoverySection());
    layout->addWidget(makeDistributionSection(info));
    layout->addWidget(makeAppearanceSection());
    layout->addWidget(makeMarkerSection());
    layout->addStretch(1);
    scroll->setWidget(m_form);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    // Runs after the sections are built, so that their texts are scaled too. The window is not
    // visible yet, so this call also gives it its opening size.
    applyScale(m_uiScale.scale());
    connect(&m_uiScale, &UIScaleStore::scaleChanged, this, &SettingsView::applyScale);
    // A window without buttons of its own closes on Escape, as a dialog does, wherever its focus is.
    auto *close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    close->setContext(Qt::WindowShortcut);
    connect(close, &QShortcut::activated, this, &QWidget::close);
}

void SettingsView::applyScale(double scale)
{
    ui::scaleFonts(m_form, scale);
    if (isVisible()) {
        // The window stays where the operator's pointer is; the control in use stays in view.
        m_form->layout()->activate();
        // The layout was activated just before, so the widget's position already reflects the new
        // font size. With a stale layout the scroll area would move to where the control used to
        // be.
        if (QWidget *focus = focusWidget())
            m_scroll->ensureWidgetVisible(focus);
        return;
    }
    // The window opens as large as its texts need, as far as the screen lets it.
    QSize size(qRound(560 * scale), qRound(760 * scale));
    // At scale 1.5 the form asks for 840 × 1140. On a screen with 1920 × 1040 available the limit
    // is 1880 × 960, so the window opens at 840 × 960. The margin leaves room around the window.
    if (const QScreen *screen = this->screen())
        size = size.boundedTo(screen->availableGeometry().size() - QSize(40, 80));
    resize(size);
}

int SettingsView::markerInterval()
{
    // The 60 stands in for a missing key only. The range is enforced when storing, not here.
    // QSettings finds its storage by the organization and application names that main sets at
    // startup.
    return QSettings().value(QLatin1String(kMarkerIntervalKey), 60).toInt();
}

void SettingsView::setMarkerInterval(qint64 seconds)
{
    // The limits are applied in 64 bits before the value is narrowed to int, so a huge typed
    // number becomes 3600 instead of wrapping. For example -5 gives 0, 90 stays 90 and 5000 gives
    // 3600.
    const qint64 stored = seconds < 1 ? 0 : std::min<qint64>(seconds, 3600);
    QSettings().setValue(QLatin1String(kMarkerIntervalKey), int(stored));
}

QString SettingsView::versionLine(const AppInfo &info)
{
    return QStringLiteral("Version %1 (%2)")
        .arg(info.string(QStringLiteral("CFBundleShortVersionString")), info.string(QStringLiteral("CFBundleVersion")));
}

QString SettingsView::percentText(double scale)
{
    // The fraction is cut off, not rounded: 1.257 shows as 125%.
    return QString::number(qint64(std::trunc(scale * 100))) + QLatin1Char('%');
}

void SettingsView::showPlaylistBackups()
{
    const QString folder = QDir(appSupportDirectory()).filePath(QStringLiteral("Playlist Backups"));
    QDir().mkpath(folder);
    // fromLocalFile adds the file scheme that a plain path lacks.
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

QWidget *SettingsView::makeRecoverySection()
{
    auto *box = section(tr("Playlist recovery"), m_form);
    auto *button = new QPushButton(tr("Show Playlist Backups"), box);
    button->setObjectName(QStringLiteral("show-playlist-backups"));
    connect(button, &QPushButton::clicked, this, &SettingsView::showPlaylistBackups);
    box->layout()->addWidget(button);
    box->layout()->addWidget(caption(tr("The previous 40 metadata versions per folder are kept on this computer. Audio "
                                        "files need their own backup."),
                                     box));
    return box;
}

QWidget *SettingsView::makeDistributionSection(const AppInfo &info)
{
    auto *box = section(tr("Distribution"), m_form);
    auto *channel = new QLabel(QStringLiteral("In-House"), box);
    channel->setObjectName(QStringLiteral("distribution-channel"));
    auto *version = caption(versionLine(info), box);
    version->setObjectName(QStringLiteral("version-line"));
    box->layout()->addWidget(channel);
    box->layout()->addWidget(version);
    // The controller is a shared object that outlives this view; the button belongs to the box,
    // and its connections end with it.
    box->layout()->addWidget(UpdateController::shared().makeCommandButton(box));
    return box;
}

QWidget *SettingsView::makeAppearanceSection()
{
    auto *box = section(tr("Appearance"), m_form);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("User interface size"), box));
    // The slider counts tenths: 10 is 1.0, 20 is 2.0.
    m_scaleSlider = new QSlider(Qt::Horizontal, box);
    m_scaleSlider->setObjectName(QStringLiteral("ui-scale-slider"));
    m_scaleSlider->setAccessibleName(tr("User interface size"));
    m_scaleSlider->setRange(10, 20);
    m_scaleSlider->setSingleStep(1);
    m_scaleSlider->setPageStep(1);
    m_percent = new QLabel(box);
    m_percent->setObjectName(QStringLiteral("ui-scale-percent"));
    row->addWidget(m_scaleSlider, 1);
    row->addWidget(m_percent);
    qobject_cast<QVBoxLayout *>(box->layout())->addLayout(row);
    // showScale writes to both the slider and the label, so both must have been created by now.
    showScale(m_uiScale.scale());
    // Store and slider are compared in tenths. A stored 1.25 is shown at position 13, and
    // reporting 13 again leaves the finer value alone; position 14 stores 1.4. The check also
    // avoids a needless write, since setScale writes even an unchanged value.
    connect(m_scaleSlider, &QSlider::valueChanged, this, [this](int tenths) {
        if (std::lround(m_uiScale.scale() * 10) != tenths)
            m_uiScale.setScale(tenths / 10.0);
    });
    connect(&m_uiScale, &UIScaleStore::scaleChanged, this, &SettingsView::showScale);
    return box;
}

void SettingsView::showScale(double scale)
{
    // Showing a scale must not count as the operator choosing one. The slider limits its value to
    // 10 to 20, so without the blocker a scale of 2.5 would come back through valueChanged as 2.0
    // and overwrite the store.
    const QSignalBlocker block(m_scaleSlider);
    m_scaleSlider->setValue(int(std::lround(scale * 10)));
    m_percent->setText(percentText(scale));
}

QWidget *SettingsView::makeMarkerSection()
{
    auto *box = section(tr("Transcript time markers"), m_form);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Interval"), box));
    m_markerField = new QLineEdit(box);
    m_markerField->setObjectName(QStringLiteral("transcript-marker-interval"));
    m_markerField->setAccessibleName(tr("Transcript marker interval in seconds"));
    m_markerField->setFixedWidth(80);
    // Written with the same locale that commitMarkerText parses with, so group separators survive
    // the round trip.
    m_markerField->setText(QLocale().toString(markerInterval()));
    // editingFinished comes on Return and when the field loses focus, so half-typed numbers are
    // not stored.
    connect(m_markerField, &QLineEdit::editingFinished, this, &SettingsView::commitMarkerText);
    row->addWidget(m_markerField);
    row->addWidget(new QLabel(tr("Seconds"), box));
    row->addStretch(1);
    qobject_cast<QVBoxLayout *>(box->layout())->addLayout(row);
    box->layout()->addWidget(caption(tr("60 = every minute · 300 = every five minutes · 0 = hidden"), box));
    return box;
}

void SettingsView::commitMarkerText()
{
    bool ok = false;
    // Parsing as 64-bit lets a number too large for an int still reach the limit in
    // setMarkerInterval. Empty text sets ok to false.
    const qint64 value = QLocale().toLongLong(m_markerField->text().trimmed(), &ok);
    // Text that is not a whole number stores nothing; the field shows the stored value again.
    if (ok)
        setMarkerInterval(value);
    // The value is read back from the settings, so the field shows what was really kept: typing
    // 5000 leaves 3600 in the locale's format. setText does not emit editingFinished, so this does
    // not call itself again.
    m_markerField->setText(QLocale().toString(markerInterval()));
    // Emitted after storing, so a receiver that calls markerInterval() gets the new value. It is
    // also emitted when the number is the same as before.
    if (ok)
        Q_EMIT markerIntervalCommitted();
}
