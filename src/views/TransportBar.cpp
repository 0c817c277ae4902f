/*
 * Lays out the transport controls and keeps them showing what the library and the playback session
 * currently hold. A change signal from either store runs one full refresh, which takes a snapshot
 * of clip, position and duration and writes it into the labels, the scrubber, the play button and
 * the banner. Clicks travel the other way: they call the stores, whose signals bring the result
 * back into the display. The controls must be built before they are scaled or refreshed, because
 * both steps use the widgets and the layout without checking for them.
 */
#include "views/TransportBar.h"

#include "library/LibraryStore.h"
#include "library/SelectionKeys.h"
#include "playback/PlaybackSession.h"
#include "ui/ElidingText.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "views/BookmarkScrubber.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace
{

constexpr double kRowSpacing = 8;  // between the two rows, not scaled
constexpr double kInfoSpacing = 2; // between the rows of the information column, not scaled

// The remaining time in the whole seconds that the elapsed time and the length show (each drops its
// fraction), so that the three always add up: 1.54 s into a 4 s clip reads 0:01, −0:03 and 0:04. A
// position past the end, or one that is not a number, leaves 0.
double remainingSeconds(double position, double duration)
{
    // A negative position counts as 0. std::max returns its first argument when the comparison is
    // false, so a position that is not a number passes through and makes the difference not a
    // number too.
    const double difference = std::trunc(duration) - std::trunc(std::max(position, 0.0));
    // Written as a test for >= 0 so that a difference that is not a number fails it and gives 0,
    // just as a negative one does.
    return difference >= 0 ? difference : 0;
}

} // namespace

TransportBar::TransportBar(LibraryStore &library, PlaybackSession &playback, double scale, QWidget *parent)
    : QWidget(parent), m_library(library), m_playback(playback), m_scale(scale)
{
    setObjectName(QStringLiteral("transport-bar"));
    buildControls();
    // Needs the finished layout and buttons, so it follows buildControls().
    applyScale();

    // The loop deduces one pointer type for the whole list, so a signal added here must have the
    // same signature as the others. Playhead changes arrive here too, which makes refresh() a
    // frequently run path.
    for (auto signal :
         {&PlaybackSession::stateChanged, &PlaybackSession::currentClipIDChanged,
          &PlaybackSession::currentFolderRelPathChanged, &PlaybackSession::playheadChanged,
          &PlaybackSession::durationChanged, &PlaybackSession::isFadingChanged, &PlaybackSession::playErrorChanged})
        connect(&m_playback, signal, this, &TransportBar::refresh);
    for (auto signal : {&LibraryStore::rootsChanged, &LibraryStore::selectedClipIDChanged,
                        &LibraryStore::selectedFolderRelPathChanged, &LibraryStore::bannerChanged})
        connect(&m_library, signal, this, &TransportBar::refresh);
    // The connections report later changes alone; this call fills the widgets with the state the
    // stores already have.
    refresh();
}

// Makes a button that takes part in scaling: it joins m_smallButtons, which applyScale() walks.
// The caller still has to put it into a layout and connect it.
QToolButton *TransportBar::addTransportButton(const QString &symbol, const QString &label, const QString &identifier)
{
    auto *button = new QToolButton(this);
    button->setAutoRaise(true);
    button->setObjectName(identifier);
    button->setAccessibleName(label);
    button->setToolTip(label);
    button->setFocusPolicy(Qt::NoFocus); // the transport keys belong to the main window
    ui::setSymbol(button, symbol);
    m_smallButtons.append(button);
    return button;
}

void TransportBar::buildControls()
{
    auto *outer = new QVBoxLayout(this);
    outer->setSpacing(int(kRowSpacing));

    auto *controls = new QHBoxLayout;
    controls->setAlignment(Qt::AlignVCenter);
    // Must stay the first item of the outer layout, because applyScale() looks the control row up
    // at index 0.
    outer->addLayout(controls);

    QToolButton *previous = addTransportButton(QStringLiteral("backward.end.fill"), QStringLiteral("Previous"),
                                               QStringLiteral("previous-button"));
    QToolButton *recue = addTransportButton(QStringLiteral("backward.end.alt.fill"), QStringLiteral("Recue"),
                                            QStringLiteral("recue-button"));
    // Made by hand rather than through addTransportButton(), so it stays out of m_smallButtons and
    // keeps its own larger icon size. Its symbol and accessible name change with the playback
    // state and are set in refreshPlayPause().
    m_playPause = new QToolButton(this);
    m_playPause->setAutoRaise(true);
    m_playPause->setObjectName(QStringLiteral("play-pause-button"));
    m_playPause->setFocusPolicy(Qt::NoFocus);
    QToolButton *stop =
        addTransportButton(QStringLiteral("stop.fill"), QStringLiteral("Stop"), QStringLiteral("stop-button"));
    QToolButton *next =
        addTransportButton(QStringLiteral("forward.end.fill"), QStringLiteral("Next"), QStringLiteral("next-button"));
    for (QToolButton *button : {previous, recue, m_playPause, stop, next})
        controls->addWidget(button, 0, Qt::AlignVCenter);

    connect(previous, &QToolButton::clicked, this, [this] { m_playback.step(m_library, -1); });
    connect(recue, &QToolButton::clicked, this, [this] { m_playback.recue(m_library); });
    connect(m_playPause, &QToolButton::clicked, this, [this] { m_playback.togglePlayPause(m_library); });
    connect(stop, &QToolButton::clicked, this, [this] { m_playback.stopImmediately(m_library); });
    connect(next, &QToolButton::clicked, this, [this] { m_playback.step(m_library, +1); });

    auto *info = new QVBoxLayout;
    info->setSpacing(int(kInfoSpacing));
    // The stretch of 1 gives the information column the width the buttons leave over.
    controls->addLayout(info, 1);

    // A widget of its own around the row, so that refresh() can hide the title and the button
    // beside it in one call.
    m_titleRow = new QWidget(this);
    auto *titleLayout = new QHBoxLayout(m_titleRow);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    // A long clip title is cut with an ellipsis rather than widening the window.
    m_title = new ui::ElidingLabel(m_titleRow);
    m_title->setObjectName(QStringLiteral("transport-title"));
    m_title->setForegroundRole(QPalette::PlaceholderText); // the secondary style
    m_showPlaying = new QPushButton(QStringLiteral("Show playing clip"), m_titleRow);
    m_showPlaying->setObjectName(QStringLiteral("show-playing-clip"));
    m_showPlaying->setFlat(true);
    m_showPlaying->setFocusPolicy(Qt::NoFocus);
    titleLayout->addWidget(m_title);
    titleLayout->addStretch(1);
    titleLayout->addWidget(m_showPlaying);
    connect(m_showPlaying, &QPushButton::clicked, this, &TransportBar::showPlayingClip);
    info->addWidget(m_titleRow);

    auto *times = new QHBoxLayout;
    m_elapsed = new QLabel(this);
    m_elapsed->setObjectName(QStringLiteral("elapsed-label"));
    m_remaining = new QLabel(this);
    m_remaining->setObjectName(QStringLiteral("remaining-label"));
    m_remaining->setForegroundRole(QPalette::PlaceholderText);
    m_duration = new QLabel(this);
    m_duration->setObjectName(QStringLiteral("duration-label"));
    m_duration->setForegroundRole(QPalette::PlaceholderText);
    times->addWidget(m_elapsed);
    times->addStretch(1);
    times->addWidget(m_remaining);
    times->addWidget(m_duration);
    info->addLayout(times);

    m_scrubber = new BookmarkScrubber(this);
    m_scrubber->setFocusPolicy(Qt::NoFocus);
    // The scrubber reports a time or a bookmark without naming a clip; the two slots add the clip
    // on show when the signal arrives.
    connect(m_scrubber, &BookmarkScrubber::seekRequested, this, &TransportBar::seekDisplayedClip);
    connect(m_scrubber, &BookmarkScrubber::editRequested, this, &TransportBar::editDisplayedBookmark);
    info->addWidget(m_scrubber);

    // Hiding this one widget removes the message together with its dismiss button.
    m_bannerRow = new QWidget(this);
    m_bannerRow->setObjectName(QStringLiteral("transport-banner"));
    auto *bannerLayout = new QHBoxLayout(m_bannerRow);
    bannerLayout->setContentsMargins(0, 0, 0, 0);
    m_message = new ui::ElidingLabel(m_bannerRow);
    m_message->setObjectName(QStringLiteral("transport-message"));
    ui::setTextColor(m_message, ui::color::orange());
    m_dismiss = new QToolButton(m_bannerRow);
    m_dismiss->setAutoRaise(true);
    m_dismiss->setObjectName(QStringLiteral("dismiss-message-button"));
    m_dismiss->setAccessibleName(QStringLiteral("Dismiss message"));
    m_dismiss->setFocusPolicy(Qt::NoFocus);
    ui::setSymbol(m_dismiss, QStringLiteral("xmark"));
    bannerLayout->addWidget(m_message);
    bannerLayout->addStretch(1);
    bannerLayout->addWidget(m_dismiss);
    connect(m_dismiss, &QToolButton::clicked, this, &TransportBar::dismissMessage);
    outer->addWidget(m_bannerRow);
}

// An unchanged scale returns early, which spares setting the fonts and sizes again.
void TransportBar::setScale(double scale)
{
    if (scale == m_scale)
        return;
    m_scale = scale;
    applyScale();
}

// Derives sizes from base values times m_scale, rounded to whole pixels where a pixel size is
// needed. At a scale of 1.5 the padding is 21, the small icons are 27 in buttons of at least 48 by
// 66, and the play icon is 63. Starting from the base values each time keeps rounding errors from
// adding up over repeated changes.
void TransportBar::applyScale()
{
    const int padding = int(std::lround(14 * m_scale));
    layout()->setContentsMargins(padding, padding, padding, padding);
    // The padding around the bar is also the gap between the controls. The row is found by its
    // position in the outer layout, not through a member.
    if (auto *controls = qobject_cast<QHBoxLayout *>(layout()->itemAt(0)->layout()))
        controls->setSpacing(padding);
    const int iconSize = int(std::lround(18 * m_scale));
    for (QToolButton *button : std::as_const(m_smallButtons)) {
        button->setIconSize(QSize(iconSize, iconSize));
        button->setMinimumSize(int(std::lround(32 * m_scale)), int(std::lround(44 * m_scale)));
    }
    const int playSize = int(std::lround(42 * m_scale));
    m_playPause->setIconSize(QSize(playSize, playSize));
    m_title->setFont(ui::designFont(11 * m_scale));
    // The caption-sized texts: the button beside the title and the message line.
    m_showPlaying->setFont(ui::designFont(11 * m_scale));
    m_message->setFont(ui::designFont(11 * m_scale));
    // Two thirds of the small icon size: 12 at a scale of 1 and 18 at 1.5.
    m_dismiss->setIconSize(QSize(iconSize, iconSize) * 2 / 3);
    const QFont timeFont = ui::digitsFont(15 * m_scale, QFont::Medium);
    for (QLabel *label : {m_elapsed, m_remaining, m_duration})
        label->setFont(timeFont);
}

// Falls through to the selection in two cases: the session has no clip loaded, or it has one that
// the library can no longer find. The result is empty when nothing is selected either.
std::optional<ResolvedClip> TransportBar::displayedClip() const
{
    if (const std::optional<QUuid> current = m_playback.currentClipID()) {
        if (std::optional<ResolvedClip> loaded = m_library.clip(*current))
            return loaded;
    }
    return m_library.selectedClip();
}

// Takes clip, position and duration together, so that a caller using several of them gets values
// that belong to the same clip.
TransportBar::Shown TransportBar::shown() const
{
    Shown shown;
    shown.clip = displayedClip();
    const std::optional<QUuid> shownID = shown.clip ? std::optional<QUuid>(shown.clip->record.id) : std::nullopt;
    // Both sides may be empty, and then the session's own values are used. If the loaded clip has
    // left the library, the ids differ and the selected clip's saved values apply, so the playhead
    // of one clip is not shown under the title of another. With no selection either, both times
    // stay 0.
    if (shownID == m_playback.currentClipID()) {
        shown.position = m_playback.playhead();
        shown.duration = m_playback.duration();
    } else if (shown.clip) {
        // A clip with no saved pause position or no known duration reads as 0.
        shown.position = shown.clip->record.pausePositionSeconds.value_or(0);
        shown.duration = shown.clip->record.lastKnownDuration.value_or(0);
    }
    return shown;
}

double TransportBar::displayedPosition() const
{
    return shown().position;
}

double TransportBar::displayedDuration() const
{
    return shown().duration;
}

// Runs for any observed change and rewrites the whole bar from one snapshot, so the order in which
// signals arrive does not matter.
void TransportBar::refresh()
{
    const Shown now = shown();
    m_titleRow->setVisible(now.clip.has_value());
    if (now.clip)
        m_title->setText(clipDisplayTitle(now.clip->record));
    const std::optional<QString> playingFolder = m_playback.currentFolderRelPath();
    // Offered when the session has a folder and it differs from the selected one. Having no folder
    // selected counts as different.
    m_showPlaying->setVisible(playingFolder && playingFolder != m_library.selectedFolderRelPath());

    const double remaining = remainingSeconds(now.position, now.duration);
    m_elapsed->setText(formatTime(now.position));
    m_remaining->setText(QStringLiteral("\u2212") + formatTime(remaining));
    m_duration->setText(QStringLiteral("/ ") + formatTime(now.duration));
    // With no clip on show the empty list clears the marks of the previous one.
    m_scrubber->setState(now.position, now.duration, now.clip ? now.clip->record.bookmarks : QList<ZezUrurozer>());

    refreshPlayPause();
    refreshBanner();
}

// A fade overrides the symbol and the label, while the tint and the accessible value still follow
// the state. A fade in the Playing state therefore shows a green speaker, is named "Fading to
// pause" and has the value "playing".
void TransportBar::refreshPlayPause()
{
    const TransportState state = m_playback.state();
    const bool playing = state == TransportState::Playing;
    QString symbol = QStringLiteral("play.circle.fill");
    QString label = QStringLiteral("Play");
    if (m_playback.isFading()) {
        symbol = QStringLiteral("speaker.wave.1.fill");
        label = QStringLiteral("Fading to pause");
    } else if (playing) {
        symbol = QStringLiteral("pause.circle.fill");
        label = QStringLiteral("Pause");
    }
    const QColor color = playing ? ui::color::green() : ui::color::white();
    // This runs on every playhead change, so the icon is set again just when its name or tint
    // differs from what the button's properties say.
    if (m_playPause->property("symbolName").toString() != symbol ||
        m_playPause->property("symbolTint").value<QColor>() != color)
        ui::setSymbol(m_playPause, symbol, color);
    m_playPause->setAccessibleName(label);
    // States other than Playing and Paused read as "stopped".
    QString value = QStringLiteral("stopped");
    if (playing)
        value = QStringLiteral("playing");
    else if (state == TransportState::Paused)
        value = QStringLiteral("paused");
    m_playPause->setProperty("accessibleValue", value);
    m_playPause->setAccessibleDescription(value);
}

void TransportBar::refreshBanner()
{
    // A playback error takes precedence over the library's message while both are set.
    const std::optional<QString> message = m_playback.playError() ? m_playback.playError() : m_library.banner();
    m_bannerRow->setVisible(message.has_value());
    m_message->setText(message.value_or(QString())); // its tool tip holds the whole text when the line cuts it
}

void TransportBar::showPlayingClip()
{
    const std::optional<QString> folder = m_playback.currentFolderRelPath();
    if (!folder)
        return;
    // The folder comes first because the choice of clip below depends on the selection this call
    // leaves behind.
    m_library.selectFolder(*folder);
    // Worked out after the folder change: when the loaded clip has left the library, the clip on
    // show is now the playing folder's first clip, not the one selected before.
    const std::optional<ResolvedClip> clip = displayedClip();
    const std::optional<QUuid> clipID = clip ? std::optional<QUuid>(clip->record.id) : std::nullopt;
    m_library.setSelectedClipID(clipID);
    // A library that does not persist its roots, such as the sample library, must not overwrite
    // the remembered clip. With no clip to remember, the old entry is removed so that it is not
    // restored later.
    if (m_library.persistsRoots()) {
        if (clipID)
            QSettings().setValue(kLastSelectedClipKey, uuidString(*clipID));
        else
            QSettings().remove(kLastSelectedClipKey);
    }
}

void TransportBar::dismissMessage()
{
    // One press clears both, so a banner hidden behind a playback error does not surface afterwards.
    if (m_playback.playError())
        m_playback.clearPlayError();
    if (m_library.banner())
        m_library.setBanner(std::nullopt);
}

// Passes the clip along with the time, so a seek also works on a selected clip that is not loaded.
// With no clip on show it does nothing.
void TransportBar::seekDisplayedClip(double seconds)
{
    if (const std::optional<ResolvedClip> clip = displayedClip())
        m_playback.seek(*clip, seconds, m_library);
}

// Pairs the bookmark with its clip and leaves the editing to whoever is connected to the signal.
void TransportBar::editDisplayedBookmark(const ZezUrurozer &bookmark)
{
    if (const std::optional<ResolvedClip> clip = displayedClip())
        Q_EMIT editBookmarkRequested(*clip, bookmark);
}
