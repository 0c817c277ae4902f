#include "views/ClipListView.h"

#include "model/LibraryTypes.h"
#include "platform/AlternateClick.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/ScrollBarStyle.h"
#include "views/ClipCellDelegate.h"
#include "views/ClipTableModel.h"
#include "views/MediaFolderDrop.h"

#include <algorithm>
#include <cmath>

#include <QContextMenuEvent>
#include <QDate>
#include <QDrag>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

namespace
{
// The keys that belong to the main window's transport even while the table has focus.
bool isTransportKey(int key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Escape:
    case Qt::Key_Home:
    case Qt::Key_Left:
    case Qt::Key_Right:
        return true;
    default:
        return false;
    }
}
} // namespace

ClipListView::ClipListView(QWidget *parent) : QTableView(parent), m_model(new ClipTableModel(this))
{
    setObjectName(QStringLiteral("clip-list"));
    setModel(m_model);
    setItemDelegate(new ClipCellDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab moves to the window's next part; walking cells would move the selection that Space plays.
    setTabKeyNavigation(false);
    setAlternatingRowColors(true);
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    setFrameShape(QFrame::NoFrame);
    setSortingEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    // Both bars are repainted at every step through a large list.
    ui::keepGrooveDrawn(verticalScrollBar());
    ui::keepGrooveDrawn(horizontalScrollBar());
    buildColumns();
    apply(ClipListState{});

    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        if (section < 0 || section >= clipColumns().size())
            return;
        const QString &identifier = clipColumns()[section].identifier;
        if (identifier == QLatin1String("name"))
            Q_EMIT sortRequested(ClipSort::Title);
        else if (identifier == QLatin1String("duration"))
            Q_EMIT sortRequested(ClipSort::Duration);
        else if (identifier == QLatin1String("added"))
            Q_EMIT sortRequested(ClipSort::Added);
    });
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section, int, int newSize) {
        if (m_fittingName || section <= 0 || section >= m_minimumWidths.size())
            return;
        // The operator sized the column.
        m_preferredWidths[section] = qMax(newSize, m_minimumWidths[section]);
        fitNameColumn();
    });
}

void ClipListView::buildColumns()
{
    QHeaderView *header = horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(44);
    const QList<ClipColumn> &columns = clipColumns();
    m_fittingName = true; // the sections are being made, not sized by the operator
    m_minimumWidths.clear();
    m_preferredWidths.clear();
    for (int i = 0; i < columns.size(); ++i) {
        const bool isName = i == 0;
        m_minimumWidths.append(minimumColumnWidth(i, m_lastScale));
        m_preferredWidths.append(qMax(m_minimumWidths.last(), columns[i].width));
        // The name column takes up the slack; the operator sizes the others.
        header->setSectionResizeMode(i, isName ? QHeaderView::Fixed : QHeaderView::Interactive);
        header->resizeSection(i, columns[i].width);
    }
    m_fittingName = false;
}

void ClipListView::apply(const ClipListState &state)
{
    const bool sameRows = state.clips == m_model->rows();
    const std::optional<QUuid> highlighted =
        clipIDAt(currentIndex().isValid() && selectionModel()->hasSelection() ? currentIndex().row() : -1);
    const std::optional<QUuid> previousSelection = m_state.selectedID;
    m_state = state;
    m_isUpdating = true;
    // Setting it, even to the same size, walks every row's section.
    const int rowHeight = qRound(44.0 * state.scale);
    if (verticalHeader()->defaultSectionSize() != rowHeight)
        verticalHeader()->setDefaultSectionSize(rowHeight);
    const int iconSide = qRound(16.0 * state.scale);
    setIconSize(QSize(iconSide, iconSide));
    // The header keeps the design's proportion to the desktop font, like the rows below it.
    const QFont headerFont = ui::designFont(11.0 * state.scale, QFont::DemiBold);
    if (horizontalHeader()->font() != headerFont)
        horizontalHeader()->setFont(headerFont);
    if (m_lastScale != state.scale) {
        rescaleColumns(m_lastScale, state.scale);
        m_lastScale = state.scale;
    }
    setColumnHidden(clipColumnIndex(QStringLiteral("folder")), !state.showsFolder);
    m_model->setScale(state.scale);
    m_model->setPlaybackState(state.currentID, state.transportState);
    if (!sameRows)
        m_model->setRows(state.clips);

    const int selectedRow = state.selectedID ? m_model->rowOf(*state.selectedID) : -1;
    // Only a new selection brings its row into view: a reload for any other reason (a model update, a
    // transport change) keeps the place the operator scrolled to.
    if (selectedRow >= 0)
        selectRowQuietly(selectedRow, state.selectedID != previousSelection);
    else if (!sameRows && highlighted)
        // Without a clip to select the highlight stays where it was: on the same clip, when listed.
        selectRowQuietly(m_model->rowOf(*highlighted), false);
    fitNameColumn();
    m_isUpdating = false;
}

void ClipListView::rescaleColumns(double from, double to)
{
    if (from <= 0)
        return;
    const double factor = to / from;
    for (int i = 0; i < m_minimumWidths.size(); ++i) {
        m_minimumWidths[i] = minimumColumnWidth(i, to);
        m_preferredWidths[i] = qMax(m_minimumWidths[i], qRound(m_preferredWidths[i] * factor));
    }
    // The header's own floor must not hold a symbol column above its minimum.
    horizontalHeader()->setMinimumSectionSize(*std::min_element(m_minimumWidths.cbegin(), m_minimumWidths.cend()));
}

// The width of the widest text a column shows in the usual case: its cells must read whole at their
// minimum. 0 for columns without such a text.
static int widestCellTextWidth(const QString &identifier, const QFontMetrics &metrics)
{
    if (identifier == QLatin1String("duration"))
        return metrics.horizontalAdvance(formatTime(59 * 60 + 59));
    if (identifier == QLatin1String("vol"))
        return metrics.horizontalAdvance(QStringLiteral("100%"));
    if (identifier == QLatin1String("added")) {
        // Two-digit days in every month, as this locale writes a short date (some name the month).
        int widest = 0;
        const int year = QDate::currentDate().year();
        for (int month = 1; month <= 12; ++month)
            widest = qMax(widest,
                          metrics.horizontalAdvance(QLocale().toString(QDate(year, month, 28), QLocale::ShortFormat)));
        return widest;
    }
    return 0;
}

int ClipListView::minimumColumnWidth(int column, double scale) const
{
    if (column == 0)
        return qRound(160 * scale);
    const ClipColumn &spec = clipColumns()[column];
    // The item view leaves this much beside a cell's text on each side.
    const int cellMargin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 2;
    // The playing row is drawn semibold: the widest form of the text.
    const QFontMetrics cell(ui::designFont(13.0 * scale, QFont::DemiBold));
    const QFontMetrics title(ui::designFont(11.0 * scale, QFont::DemiBold));
    const int headerMargin = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this) + 2;
    const int widest = widestCellTextWidth(spec.identifier, cell);
    // Columns of one symbol need only its side; text columns keep room for a short word at any size.
    const bool symbolOnly = spec.identifier == QLatin1String("end") || spec.identifier == QLatin1String("badge");
    int width = symbolOnly ? qMax(44, qRound(16 * scale) + cellMargin) : qRound(44 * scale);
    if (widest > 0)
        width = qMax(width, widest + cellMargin);
    if (!spec.title.isEmpty())
        width = qMax(width, title.horizontalAdvance(spec.title) + headerMargin);
    return width;
}

int ClipListView::columnMinimumWidth(int column) const
{
    return column >= 0 && column < m_minimumWidths.size() ? m_minimumWidths[column] : 0;
}

int ClipListView::columnPreferredWidth(int column) const
{
    return column >= 0 && column < m_preferredWidths.size() ? m_preferredWidths[column] : 0;
}

int ClipListView::minimumWidthForColumns(double scale, bool showsFolder) const
{
    int width = 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
    const int folder = clipColumnIndex(QStringLiteral("folder"));
    for (int i = 0; i < clipColumns().size(); ++i) {
        if (i != folder || showsFolder)
            width += minimumColumnWidth(i, scale);
    }
    return width;
}

void ClipListView::fitNameColumn()
{
    fitNameColumn(viewport()->width());
}

void ClipListView::fitNameColumn(int viewportWidth)
{
    QHeaderView *header = horizontalHeader();
    // Also asked while the model is being set, before the columns are made.
    if (m_fittingName || header->count() != m_minimumWidths.size())
        return;
    m_fittingName = true;
    // The other columns at the operator's widths; when that leaves the name column less than its
    // minimum, they give up what they have beyond their own minimums, each in proportion, so that no
    // column is pushed out of sight behind a scroll bar while they all fit.
    int preferred = 0;
    int spare = 0;
    for (int i = 1; i < header->count(); ++i) {
        if (header->isSectionHidden(i))
            continue;
        preferred += m_preferredWidths[i];
        spare += m_preferredWidths[i] - m_minimumWidths[i];
    }
    const int shortfall = qMax(0, m_minimumWidths.value(0) + preferred - viewportWidth);
    const double keep = spare > 0 ? qMax(0.0, 1.0 - double(shortfall) / spare) : 1.0;
    int others = 0;
    for (int i = 1; i < header->count(); ++i) {
        if (header->isSectionHidden(i))
            continue;
        // Rounded down, so that the columns together never ask a pixel more than there is.
        const int width = m_minimumWidths[i] + int(std::floor((m_preferredWidths[i] - m_minimumWidths[i]) * keep));
        if (header->sectionSize(i) != width)
            header->resizeSection(i, width);
        others += width;
    }
    header->resizeSection(0, qMax(m_minimumWidths.value(0), viewportWidth - others));
    m_fittingName = false;
}

// Before the scroll bars are decided on, the columns are fitted to the width that the rows will leave:
// a search that brings the vertical scroll bar back would otherwise find the columns one scroll bar too
// wide, show a horizontal scroll bar, and lay out and draw the table a second time to take it away.
void ClipListView::updateGeometries()
{
    const QSize available = maximumViewportSize();
    const bool needsVerticalBar =
        verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn ||
        (verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded && verticalHeader()->length() > available.height());
    fitNameColumn(available.width() - (needsVerticalBar ? verticalScrollBar()->sizeHint().width() : 0));
    QTableView::updateGeometries();
}

bool ClipListView::viewportEvent(QEvent *event)
{
    const bool handled = QTableView::viewportEvent(event);
    // The viewport's own size is final only here (scroll bars come and go with it).
    if (event->type() == QEvent::Resize)
        fitNameColumn();
    return handled;
}

void ClipListView::selectRowQuietly(int row, bool scroll)
{
    if (!m_model->containsRow(row))
        return;
    const bool wasUpdating = m_isUpdating;
    m_isUpdating = true;
    const QModelIndex index = m_model->index(row, 0);
    // A new current row would scroll itself into view.
    const bool autoScrolls = hasAutoScroll();
    setAutoScroll(false);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    setAutoScroll(autoScrolls);
    if (scroll)
        scrollTo(index, QAbstractItemView::EnsureVisible);
    m_isUpdating = wasUpdating;
}

std::optional<QUuid> ClipListView::clipIDAt(int row) const
{
    if (!m_model->containsRow(row))
        return std::nullopt;
    return m_model->clipAt(row).record.id;
}

void ClipListView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    QTableView::selectionChanged(selected, deselected);
    if (m_isUpdating)
        return;
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    if (const auto id = clipIDAt(rows.first().row()))
        Q_EMIT clipSelected(*id);
}

void ClipListView::keyPressEvent(QKeyEvent *event)
{
    if (isTransportKey(event->key())) {
        // Left for the window, whose key handling runs the transport.
        event->ignore();
        return;
    }
    QTableView::keyPressEvent(event);
}

void ClipListView::handleAltClick(int row)
{
    if (const auto id = clipIDAt(row)) {
        Q_EMIT clipSelected(*id);
        Q_EMIT clipEditRequested(*id);
    }
}

bool ClipListView::isDownloadButtonAt(const QPoint &position) const
{
    const int row = rowAt(position.y());
    return columnAt(position.x()) == clipColumnIndex(QStringLiteral("badge")) && m_model->containsRow(row) &&
           m_model->clipAt(row).cloud == CloudState::Remote;
}

void ClipListView::mousePressEvent(QMouseEvent *event)
{
    const QPoint position = event->position().toPoint();
    if (event->button() == Qt::LeftButton && isAlternateClick(event->modifiers())) {
        // Ctrl-click edits the clip under the pointer; below the last row it is swallowed. The table
        // selects one row at a time, so Ctrl has no other meaning here.
        event->accept();
        handleAltClick(rowAt(position.y()));
        return;
    }
    if (event->button() == Qt::RightButton) {
        // The context menu that follows acts on the clicked row by its id; the selection, which the
        // transport keys play, stays where it is.
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && isDownloadButtonAt(position)) {
        // The cloud badge is the row's download button.
        event->accept();
        Q_EMIT hydrateRequested(m_model->clipAt(rowAt(position.y())).record.id);
        return;
    }
    QTableView::mousePressEvent(event);
}

void ClipListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint position = event->position().toPoint();
    const int row = rowAt(position.y());
    if (event->button() == Qt::LeftButton && isAlternateClick(event->modifiers())) {
        // Each click of a Ctrl-double-click is a Ctrl-click; it never plays.
        event->accept();
        handleAltClick(row);
        return;
    }
    if (event->button() == Qt::LeftButton && isDownloadButtonAt(position)) {
        // A quick second click on the download button presses it again; it does not play a file that
        // is not there yet.
        event->accept();
        Q_EMIT hydrateRequested(m_model->clipAt(row).record.id);
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    if (const auto id = clipIDAt(row)) {
        Q_EMIT clipSelected(*id);
        Q_EMIT clipDoubleClicked(*id);
    }
}

void ClipListView::pressRow(int row)
{
    const auto id = clipIDAt(row);
    if (!id)
        return;
    Q_EMIT clipSelected(*id);
    setFocus(Qt::OtherFocusReason);
}

void ClipListView::runMenuAction(void (ClipListView::*signal)(const QUuid &))
{
    // The rows may have changed while the menu was open: a command acts on the clip it was opened for,
    // found again by its id, and on nothing when that clip is no longer listed (never on whichever clip
    // took its row, which could delete the wrong file).
    if (m_clickedClipID && m_model->rowOf(*m_clickedClipID) >= 0)
        Q_EMIT(this->*signal)(*m_clickedClipID);
}

QMenu *ClipListView::buildClipContextMenu(int row)
{
    delete m_contextMenu; // one menu at a time, found by its name
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("clip-context-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    m_contextMenu = menu;
    m_clickedClipID = clipIDAt(row);
    if (!m_clickedClipID)
        return menu;
    const ResolvedClip &clip = m_model->clipAt(row);
    if (clip.cloud == CloudState::Remote)
        menu->addAction(QStringLiteral("Download"), this, [this] { runMenuAction(&ClipListView::hydrateRequested); });
    menu->addAction(QStringLiteral("Edit Clip…"), this, [this] {
        runMenuAction(&ClipListView::clipSelected);
        runMenuAction(&ClipListView::clipEditRequested);
    });
    menu->addAction(QStringLiteral("Repeat Vaz (Reuse Audio)"), this,
                    [this] { runMenuAction(&ClipListView::duplicateRequested); });
    menu->addAction(QStringLiteral("Relink…"), this, [this] { runMenuAction(&ClipListView::relinkRequested); });
    QAction *remove = menu->addAction(QStringLiteral("Forget or Delete…"), this,
                                      [this] { runMenuAction(&ClipListView::removeRequested); });
    remove->setObjectName(QStringLiteral("Forget or Delete…"));
    menu->addAction(QStringLiteral("Show in File Manager"), this,
                    [this] { runMenuAction(&ClipListView::revealRequested); });
    return menu;
}

void ClipListView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = buildClipContextMenu(rowAt(event->pos().y()));
    event->accept();
    if (!menu->isEmpty())
        menu->popup(event->globalPos());
}

void ClipListView::startDrag(Qt::DropActions)
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    QMimeData *mime = m_model->mimeData({rows.first()});
    if (!mime)
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
}

int ClipListView::destinationRowAt(const QPoint &position, bool &onRow) const
{
    onRow = false;
    const QModelIndex index = indexAt(position);
    if (!index.isValid())
        return m_model->clipCount();
    const QRect rect = visualRect(index);
    const int margin = qBound(2, qRound(rect.height() / 5.5), 12);
    if (position.y() - rect.top() < margin)
        return index.row();
    if (rect.bottom() - position.y() < margin)
        return index.row() + 1;
    onRow = true;
    return index.row();
}

ClipListView::DropPlan ClipListView::planDrop(const QMimeData *mime, const QPoint &position) const
{
    const QList<QUrl> urls = fileURLs(mime);
    if (classifyDroppedURLs(urls))
        return {DropKind::Files};
    if (!urls.isEmpty() || !mime || !m_state.allowsReordering)
        return {};
    const QUuid id = QUuid::fromString(mime->text().trimmed());
    const int source = id.isNull() ? -1 : m_model->rowOf(id);
    if (source < 0)
        return {};
    bool onRow = false;
    const int destination = destinationRowAt(position, onRow);
    if (onRow)
        return {};
    return {DropKind::Move, source, destination};
}

void ClipListView::dragEnterEvent(QDragEnterEvent *event)
{
    dragMoveEvent(event);
}

void ClipListView::dragMoveEvent(QDragMoveEvent *event)
{
    const DropPlan plan = planDrop(event->mimeData(), event->position().toPoint());
    showDropIndicator(plan.kind == DropKind::Move ? plan.destinationRow : -1);
    if (plan.kind == DropKind::Refused) {
        event->ignore();
        return;
    }
    event->setDropAction(plan.kind == DropKind::Files ? Qt::CopyAction : Qt::MoveAction);
    event->accept();
}

void ClipListView::dragLeaveEvent(QDragLeaveEvent *event)
{
    showDropIndicator(-1);
    event->accept();
}

void ClipListView::dropEvent(QDropEvent *event)
{
    showDropIndicator(-1);
    const DropPlan plan = planDrop(event->mimeData(), event->position().toPoint());
    switch (plan.kind) {
    case DropKind::Refused:
        event->ignore();
        return;
    case DropKind::Files:
        event->setDropAction(Qt::CopyAction);
        event->accept();
        acceptFileDrop(fileURLs(event->mimeData()));
        return;
    case DropKind::Move:
        event->setDropAction(Qt::MoveAction);
        event->accept();
        Q_EMIT reorderRequested({plan.sourceRow}, plan.destinationRow);
        return;
    }
}

void ClipListView::acceptFileDrop(const QList<QUrl> &urls)
{
    QList<QUrl> folders;
    QList<QUrl> files;
    for (const QUrl &url : urls) {
        if (isMediaFolder(url))
            folders.append(url);
        else if (isSupportedAudioName(url.fileName()))
            files.append(url);
    }
    if (!folders.isEmpty())
        Q_EMIT foldersDropped(folders);
    if (!files.isEmpty())
        Q_EMIT filesDropped(files);
}

void ClipListView::showDropIndicator(int row)
{
    if (m_dropIndicatorRow == row)
        return;
    m_dropIndicatorRow = row;
    viewport()->update();
}

void ClipListView::paintEvent(QPaintEvent *event)
{
    QTableView::paintEvent(event);
    if (m_dropIndicatorRow < 0 || m_model->clipCount() == 0)
        return;
    // A line across the table between the rows where the dragged row would land (below the last
    // row for the end of the list).
    const int count = m_model->clipCount();
    const int y = m_dropIndicatorRow < count ? rowViewportPosition(m_dropIndicatorRow)
                                             : rowViewportPosition(count - 1) + rowHeight(count - 1) - 1;
    QPainter painter(viewport());
    painter.setPen(QPen(ui::roleColor(palette(), ui::ColorRole::Accent), 2));
    painter.drawLine(0, y, viewport()->width(), y);
}
