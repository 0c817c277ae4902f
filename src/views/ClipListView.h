#pragma once

#include "model/ClipSort.h"
#include "model/LibraryTypes.h"
#include "playback/TransportTypes.h"

#include <QList>
#include <QPointer>
#include <QTableView>
#include <QUrl>
#include <QUuid>

#include <optional>

class ClipTableModel;
class QMenu;

// Everything the main window hands the clip table on each update.
struct ClipListState {
    ClipRows clips;                  // the rows, in display order
    std::optional<QUuid> selectedID; // the clip the table must show selected
    std::optional<QUuid> currentID;  // the playback session's current clip
    TransportState transportState = TransportState::Idle;
    double scale = 1.0;            // the UI scale, 1.0 to 2.0
    bool allowsReordering = false; // row moves by drag are accepted only when true
    bool showsFolder = false;      // the "folder" column is shown only when true
};

// The clip table of the main window ("clip-list"). It shows the clips that the main window hands it
// and turns every gesture into a signal carrying the clip's record id; it keeps no clip data beyond
// the rows it shows and never edits the library itself. Rows and cells expose their identifiers
// through ClipTableModel's roles ("clip-row-<file>", "clip-name-<file>", "cloud-badge-<file>", …).
class ClipListView : public QTableView
{
    Q_OBJECT
public:
    explicit ClipListView(QWidget *parent = nullptr);

    // Applies a new state: row height and column widths follow the scale, the "folder" column its
    // flag, every row is rebuilt, and the selected clip is selected without being reported back.
    void apply(const ClipListState &state);
    const ClipListState &state() const { return m_state; }
    ClipTableModel *clipModel() const { return m_model; }

    // The column's current minimum width (it follows the UI scale like the width).
    int columnMinimumWidth(int column) const;
    // The width the operator gave the column (or its own), rescaled with the UI size. The column is
    // drawn narrower while the table cannot hold every column at these widths.
    int columnPreferredWidth(int column) const;
    // The narrowest table that shows every column at its minimum width for that UI size without
    // scrolling (the "folder" column only when it is shown), whatever state the table holds now.
    int minimumWidthForColumns(double scale, bool showsFolder) const;
    // The context menu for a row, as a right-click on that row opens it; empty for rows out of range.
    QMenu *buildClipContextMenu(int row);
    // The press action of a row's accessibility object: reports the row's clip as selected and gives
    // the table the keyboard focus, so the transport keys work from there. Nothing for rows out of range.
    void pressRow(int row);
    // The row above which a dragged row would land, shown as a line while dragging; -1 when none.
    int dropIndicatorRow() const { return m_dropIndicatorRow; }

Q_SIGNALS:
    void clipSelected(const QUuid &id);
    void clipEditRequested(const QUuid &id);
    void clipDoubleClicked(const QUuid &id);
    // Source rows and the destination row, numbered as before the move.
    void reorderRequested(const QList<int> &sourceRows, int destinationRow);
    void removeRequested(const QUuid &id);
    void hydrateRequested(const QUuid &id);
    void relinkRequested(const QUuid &id);
    void revealRequested(const QUuid &id);
    void duplicateRequested(const QUuid &id);
    void foldersDropped(const QList<QUrl> &folders);
    void filesDropped(const QList<QUrl> &files);
    void sortRequested(ClipSort sort);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    void updateGeometries() override;

private:
    enum class DropKind { Refused, Files, Move };
    struct DropPlan {
        DropKind kind = DropKind::Refused;
        int sourceRow = -1;
        int destinationRow = -1;
    };

    void buildColumns();
    void rescaleColumns(double from, double to);
    int minimumColumnWidth(int column, double scale) const;
    void fitNameColumn();
    void fitNameColumn(int viewportWidth);
    void selectRowQuietly(int row, bool scroll);
    std::optional<QUuid> clipIDAt(int row) const;
    void handleAltClick(int row);
    bool isDownloadButtonAt(const QPoint &position) const;
    void runMenuAction(void (ClipListView::*signal)(const QUuid &));
    DropPlan planDrop(const QMimeData *mime, const QPoint &position) const;
    int destinationRowAt(const QPoint &position, bool &onRow) const;
    void acceptFileDrop(const QList<QUrl> &urls);
    void showDropIndicator(int row);

    ClipTableModel *m_model = nullptr;
    ClipListState m_state;
    QList<int> m_minimumWidths;
    QList<int> m_preferredWidths;
    bool m_isUpdating = false;
    bool m_fittingName = false;
    double m_lastScale = 1.0;
    int m_dropIndicatorRow = -1;
    std::optional<QUuid> m_clickedClipID; // the clip of the open context menu
    QPointer<QMenu> m_contextMenu;
};
