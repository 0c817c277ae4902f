/*
 * Turns a clip's bookmarks into clickable rows and passes edits on to the library store. Data
 * comes in through showClip, which keeps the clip, sorts its bookmarks and calls rebuildRows when
 * the list differs. Each row carries its own copy of its bookmark, while the clip is read from
 * m_clip at the moment of the click. Adding and deleting write to the store without touching the
 * rows: the changed list returns through a later showClip. Until the first showClip there is no
 * clip, and the handlers do nothing.
 */
#include "views/ClipInspectorBookmarks.h"

#include "library/LibraryStore.h"
#include "platform/AlternateClick.h"
#include "playback/PlaybackSession.h"
#include "ui/ElidingText.h"
#include "ui/FontScale.h"
#include "ui/Icons.h"
#include "ui/Style.h"
#include "views/BookmarkScrubberButton.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace ui;

namespace
{

} // namespace

// The row layout starts without a parent and is adopted by addLayout at the end. It stays empty
// until rebuildRows fills it.
ClipInspectorBookmarks::ClipInspectorBookmarks(LibraryStore &library, PlaybackSession &playback, QWidget *parent)
    : QWidget(parent), m_library(library), m_playback(playback), m_add(new QToolButton(this)),
      m_hint(secondaryLabel(QStringLiteral("Mark a moment to return to it."), captionFont(), this)),
      m_rowLayout(new QVBoxLayout)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *header = new QHBoxLayout;
    header->addWidget(headline(QStringLiteral("Bookmarks"), this));
    header->addStretch(1);
    m_add->setObjectName(QStringLiteral("add-bookmark-button"));
    m_add->setAutoRaise(true);
    m_add->setToolTip(QStringLiteral("Bookmark the selected clip\u2019s position"));
    m_add->setAccessibleName(QStringLiteral("Add bookmark"));
    ui::setSymbol(m_add, QStringLiteral("plus"));
    connect(m_add, &QToolButton::clicked, this, &ClipInspectorBookmarks::addBookmark);
    header->addWidget(m_add);
    layout->addLayout(header);

    m_hint->setObjectName(QStringLiteral("bookmarks-hint"));
    layout->addWidget(m_hint);
    m_rowLayout->setContentsMargins(0, 0, 0, 0);
    m_rowLayout->setSpacing(10);
    layout->addLayout(m_rowLayout);
}

// Works on a copy, so the stored order is left alone. Bookmarks A at 12 s, B at 5 s and C at 12 s
// come out as B, A, C: the stable sort keeps A before C.
QList<ZezUrurozer> ClipInspectorBookmarks::sortedBookmarks(const QList<ZezUrurozer> &bookmarks)
{
    QList<ZezUrurozer> sorted = bookmarks;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ZezUrurozer &a, const ZezUrurozer &b) { return a.seconds < b.seconds; });
    return sorted;
}

void ClipInspectorBookmarks::showClip(const ResolvedClip &clip)
{
    // Compared before m_clip is overwritten, since afterwards the two ids would be equal whatever
    // clip came in.
    const bool sameClip = m_clip && m_clip->record.id == clip.record.id;
    // Replaced even when the rows stay, so that the handlers pass on the clip's latest record.
    m_clip = clip;
    const QList<ZezUrurozer> sorted = sortedBookmarks(clip.record.bookmarks);
    // Rows are rebuilt only when what they show changed, so a row is never replaced under the pointer.
    if (!sameClip || sorted != m_shownBookmarks) {
        m_shownBookmarks = sorted;
        rebuildRows();
    }
}

// The size is built into each row's font, so a new scale means new rows. The same scale returns
// early and leaves the rows in place.
void ClipInspectorBookmarks::setScale(double scale)
{
    if (scale == m_scale)
        return;
    m_scale = scale;
    rebuildRows();
}

// Replaces the whole set of rows from m_shownBookmarks, which must already be sorted: the rows are
// appended in that order.
void ClipInspectorBookmarks::rebuildRows()
{
    for (BookmarkScrubberButton *row : std::as_const(m_rows)) {
        // A row may be rebuilt away from under its own menu or click handler.
        row->hide();
        // Deletion waits for the event loop, so a handler still running in the old row keeps its
        // captured bookmark. Hiding the row first takes it out of the layout's space at once.
        row->deleteLater();
    }
    m_rows.clear();
    m_hint->setVisible(m_shownBookmarks.isEmpty());
    for (const ZezUrurozer &bookmark : std::as_const(m_shownBookmarks)) {
        BookmarkScrubberButton *row = makeRow(bookmark);
        m_rowLayout->addWidget(row);
        m_rows.append(row);
    }
}

// Builds one row whose handlers hold the bookmark by value. They stay valid when m_shownBookmarks
// is reassigned, and a changed bookmark reaches the screen through a new row.
BookmarkScrubberButton *ClipInspectorBookmarks::makeRow(const ZezUrurozer &bookmark)
{
    auto *row = new BookmarkScrubberButton(this);
    row->setObjectName(QStringLiteral("bookmark-") + uuidString(bookmark.id));
    row->setToolTip(QStringLiteral("Click to seek \u00b7 Ctrl-click to rename"));
    row->setAccessibleName(bookmark.name + QStringLiteral(", ") + formatTime(bookmark.seconds));
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    QFont font;
    // The scale is already in this size, so the row is marked below as keeping its own font size;
    // scaling it again would enlarge it twice.
    font.setPointSizeF(designPoints(12) * m_scale);
    row->setFont(font);
    ui::keepOwnFontSize(row);

    auto *content = new QHBoxLayout(row);
    content->setContentsMargins(2, 2, 2, 2);
    content->setSpacing(8);
    auto *icon = new QLabel(row);
    ui::setSymbol(icon, QStringLiteral("bookmark.fill"), ui::color::blue(), QFontMetrics(font).height());
    // A long name in a narrow pane is cut with an ellipsis; its time beside it stays whole.
    auto *name = new ui::ElidingLabel(bookmark.name, row);
    name->setObjectName(QStringLiteral("bookmark-name-label"));
    name->setFont(font);
    auto *time = secondaryLabel(formatTime(bookmark.seconds), font, row);
    time->setObjectName(QStringLiteral("bookmark-time-label"));
    time->setWordWrap(false);
    // The labels lie on top of the button and would otherwise take the mouse presses meant for it.
    for (QLabel *label : std::initializer_list<QLabel *>{icon, name, time}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        content->addWidget(label, 0, Qt::AlignBaseline);
    }
    content->addStretch(1);
    // The 4 is the content layout's top and bottom margin, 2 each.
    row->setMinimumHeight(name->sizeHint().height() + 4);

    // The menu is the row's child and goes when the row is deleted.
    auto *menu = new QMenu(row);
    menu->addAction(QStringLiteral("Rename / Edit Time\u2026"), this, [this, bookmark] {
        if (m_clip)
            Q_EMIT editBookmarkRequested(*m_clip, bookmark);
    });
    menu->addAction(QStringLiteral("Delete Bookmark"), this, [this, bookmark] { deleteBookmark(bookmark); });
    row->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(row, &QWidget::customContextMenuRequested, menu,
            [row, menu](const QPoint &pos) { menu->popup(row->mapToGlobal(pos)); });
    connect(row, &BookmarkScrubberButton::activated, this,
            [this, bookmark](Qt::KeyboardModifiers modifiers) { handleBookmarkClick(bookmark, modifiers); });
    return row;
}

void ClipInspectorBookmarks::addBookmark()
{
    if (!m_clip)
        return;
    const ClipRecord &record = m_clip->record;
    // An unset pause position counts as 0.
    double position = m_playback.currentClipID() == std::optional<QUuid>(record.id)
                          ? m_playback.playhead()
                          : record.pausePositionSeconds.value_or(0);
    if (!(position >= 0)) // negative, or not a number
        position = 0;
    // The number is the count plus one: with two bookmarks stored the new one is "Bookmark 3".
    // Names can repeat after a deletion, so bookmarks are told apart by their id.
    const ZezUrurozer bookmark{
        QUuid::createUuid(), QStringLiteral("Bookmark ") + QString::number(record.bookmarks.size() + 1), position, {}};
    // The store's change can come back through showClip and replace m_clip during the update. The
    // signal therefore sends this copy, whose record does not yet contain the new bookmark.
    const ResolvedClip clip = *m_clip;
    m_library.updateClip(record.id, QStringLiteral("Add Bookmark"),
                         [&bookmark](ClipRecord &r) { r.bookmarks.append(bookmark); });
    Q_EMIT editBookmarkRequested(clip, bookmark);
}

void ClipInspectorBookmarks::handleBookmarkClick(const ZezUrurozer &bookmark, Qt::KeyboardModifiers modifiers)
{
    if (!m_clip)
        return;
    if (isAlternateClick(modifiers)) {
        Q_EMIT editBookmarkRequested(*m_clip, bookmark);
        return;
    }
    // A copy, because seek is also handed the library, and a change there could replace m_clip
    // during the call.
    const ResolvedClip clip = *m_clip;
    m_playback.seek(clip, bookmark.seconds, m_library);
}

// Matches by id, so a bookmark renamed or moved since the row was built is still found. An id that
// is no longer in the record removes nothing.
void ClipInspectorBookmarks::deleteBookmark(const ZezUrurozer &bookmark)
{
    if (!m_clip)
        return;
    m_library.updateClip(m_clip->record.id, QStringLiteral("Delete Bookmark"), [&bookmark](ClipRecord &r) {
        r.bookmarks.removeIf([&bookmark](const ZezUrurozer &b) { return b.id == bookmark.id; });
    });
}
