/*
 * Turns a position, a duration and a bookmark list into a slider value and a row of mark buttons,
 * and turns gestures on them into signals. setState is the one way in: it stores the state,
 * rebuilds the marks when needed and then moves the slider. A gesture only emits a signal and
 * leaves m_position alone, so the owner must answer with setState. m_marks and m_bookmarks run in
 * parallel and are paired by index.
 */
#include "views/BookmarkScrubber.h"

#include "platform/AlternateClick.h"
#include "ui/Icons.h"
#include "views/BookmarkScrubberButton.h"
#include "views/ClickToPositionSlider.h"
#include "views/ShowControlGuard.h"

#include <QEvent>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace
{

// Keeps the divisions below away from zero: with no duration, position 0 gives 0 and position 5
// gives 5000, cut to 1.
constexpr double kMinDivisor = 0.001;

double clampedFraction(double value)
{
    if (!(value > 0)) // also a non-number
        return 0;
    // A non-number must not get this far, since std::min would return it unchanged and the callers
    // round the result to an integer.
    return std::min(value, 1.0);
}

} // namespace

BookmarkScrubber::BookmarkScrubber(QWidget *parent)
    : QWidget(parent), m_strip(new QWidget(this)), m_slider(new QSlider(Qt::Horizontal, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_strip);
    layout->addWidget(m_slider);

    m_strip->setObjectName(QStringLiteral("scrub-bookmark-strip"));
    m_strip->setFixedHeight(kEmptyStripHeight);
    // The layout sets the strip's width after marks may have been placed, so its resizes are
    // watched to place them again.
    m_strip->installEventFilter(this);

    m_slider->setObjectName(QStringLiteral("scrubber"));
    m_slider->setAccessibleName(QStringLiteral("Playback position"));
    m_slider->setRange(0, kSliderSteps);
    m_slider->setTracking(true);
    moveToClickedPosition(m_slider);
    guardShowControl(m_slider, ShowControlKeys::Deliberate);
    m_slider->setEnabled(false);
    connect(m_slider, &QSlider::valueChanged, this, &BookmarkScrubber::sliderValueChanged);
}

double BookmarkScrubber::sliderFraction(double position, double duration)
{
    return clampedFraction(position / std::max(kMinDivisor, duration));
}

double BookmarkScrubber::markFraction(double seconds, double duration)
{
    const double divisor = duration > kMinDivisor ? duration : kMinDivisor;
    return clampedFraction(seconds / divisor);
}

double BookmarkScrubber::markCentreX(double fraction, int stripWidth)
{
    // The centre travels over the strip less one mark width, so marks at both ends stay wholly
    // inside. In a strip of 218, fraction 0.25 gives 9 + 200 × 0.25 = 59; in a strip narrower than
    // a mark all centres fall on 9.
    return kMarkWidth / 2.0 + std::max(0, stripWidth - kMarkWidth) * fraction;
}

QString BookmarkScrubber::markToolTip(const ZezUrurozer &bookmark)
{
    return bookmark.name + QStringLiteral(" \u00b7 ") + formatTime(bookmark.seconds) +
           QStringLiteral(" \u00b7 Ctrl-click to edit");
}

QString BookmarkScrubber::markAccessibleName(const ZezUrurozer &bookmark)
{
    return QStringLiteral("Bookmark ") + bookmark.name + QStringLiteral(", ") + formatTime(bookmark.seconds);
}

void BookmarkScrubber::setState(double position, double duration, const QList<ZezUrurozer> &bookmarks)
{
    // Compared before the members are overwritten. The duration counts too, because it decides
    // where each mark stands.
    const bool marksChanged = bookmarks != m_bookmarks || duration != m_duration;
    m_position = position;
    m_duration = duration;
    if (marksChanged) {
        m_bookmarks = bookmarks;
        rebuildMarks();
    }
    m_slider->setEnabled(duration > 0);
    showSliderValue();
}

// A position that arrives during a drag is still kept in m_position; the handle takes it up at the
// first setState after the release.
void BookmarkScrubber::showSliderValue()
{
    // While the operator drags, the handle stays under the pointer; the seeks it asks for bring the
    // position along.
    if (m_slider->isSliderDown())
        return;
    const int value = int(std::lround(sliderFraction(m_position, m_duration) * kSliderSteps));
    // setValue emits valueChanged before it returns. Without the flag, each position shown would
    // come back as a seek to its rounded value.
    m_showingValue = true;
    m_slider->setValue(value);
    m_showingValue = false;
}

void BookmarkScrubber::sliderValueChanged(int value)
{
    if (m_showingValue)
        return;
    // With a duration of 120, value 25000 asks for 30 seconds. One step is a 100000th of the clip,
    // so 0.072 seconds in a clip of 7200.
    Q_EMIT seekRequested(double(value) / kSliderSteps * m_duration);
}

void BookmarkScrubber::rebuildMarks()
{
    for (BookmarkScrubberButton *mark : std::as_const(m_marks)) {
        // A mark may be rebuilt away from under its own click handler.
        mark->hide();
        // The deletion waits for the event loop, so the mark was hidden first to keep it from
        // showing beside its replacement.
        mark->deleteLater();
    }
    m_marks.clear();
    for (const ZezUrurozer &bookmark : std::as_const(m_bookmarks)) {
        auto *mark = new BookmarkScrubberButton(m_strip);
        mark->setObjectName(QStringLiteral("scrub-bookmark-") + uuidString(bookmark.id));
        mark->setFixedSize(kMarkWidth, kMarkHeight);
        mark->setIconSize(QSize(11, 11));
        ui::setSymbol(mark, QStringLiteral("bookmark.fill"), ui::color::blue());
        mark->setStyleSheet(QStringLiteral("QToolButton { border: none; }"));
        mark->setToolTip(markToolTip(bookmark));
        mark->setAccessibleName(markAccessibleName(bookmark));
        // The lambda holds its own copy of the bookmark, which stays valid when a slot answers the
        // signal with setState and m_bookmarks is replaced.
        connect(mark, &BookmarkScrubberButton::activated, this,
                [this, bookmark](Qt::KeyboardModifiers modifiers) { markActivated(bookmark, modifiers); });
        // A child added to a parent that is already visible stays hidden until it is shown.
        mark->show();
        m_marks.append(mark);
    }
    m_strip->setFixedHeight(m_bookmarks.isEmpty() ? kEmptyStripHeight : kMarkHeight);
    // Needed even with the resize filter: when the strip keeps its size, no Resize event comes to
    // place the new marks.
    placeMarks();
}

void BookmarkScrubber::placeMarks()
{
    const int width = m_strip->width();
    for (qsizetype i = 0; i < m_marks.size(); ++i) {
        const double centre = markCentreX(markFraction(m_bookmarks[i].seconds, m_duration), width);
        m_marks[i]->move(int(std::lround(centre - kMarkWidth / 2.0)), 0);
    }
}

bool BookmarkScrubber::eventFilter(QObject *watched, QEvent *event)
{
    // The strip already has its new width when this event arrives, so placeMarks can read it.
    if (watched == m_strip && event->type() == QEvent::Resize)
        placeMarks();
    return QWidget::eventFilter(watched, event);
}

void BookmarkScrubber::markActivated(const ZezUrurozer &bookmark, Qt::KeyboardModifiers modifiers)
{
    if (isAlternateClick(modifiers))
        Q_EMIT editRequested(bookmark);
    else
        Q_EMIT seekRequested(bookmark.seconds);
}
