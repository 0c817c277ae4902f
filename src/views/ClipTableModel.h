#pragma once

#include "model/ClipSort.h"
#include "model/LibraryTypes.h"
#include "playback/TransportTypes.h"
#include "ui/Icons.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// One column of the clip table: its identifier, header title and width at UI scale 1.0.
struct ClipColumn {
    QString identifier;
    QString title;
    int width = 0;
};

// The eight columns in display order.
const QList<ClipColumn> &clipColumns();
// The column's index in clipColumns(), -1 when there is none.
int clipColumnIndex(const QString &identifier);

// How a row's status icon reads: the clip the transport holds playing or paused now, or a clip that
// resumes from its saved position when it is played.
enum class ClipRowStatus { Stopped, Playing, Paused, ResumePoint };
ClipRowStatus clipRowStatus(const ResolvedClip &clip, const std::optional<QUuid> &currentID, TransportState state);
QString toString(ClipRowStatus status); // "Stopped", "Playing", "Paused", "Resume point"

// The text of a clip's cell in a column; empty for the icon columns and unknown identifiers.
QString clipCellText(const QString &columnIdentifier, const ResolvedClip &clip);

// The colour in which a clip title of that colour is drawn (also used by the clip inspector).
QColor titleColor(ClipTitleColor color);

// The rows of the clip table: the clips that the main window hands over, in display order. Holds no
// data of its own beyond those rows (numbers into a list shared with the main window's search); every
// cell is derived when the view asks for it, so only the visible rows ever cost anything.
class ClipTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Role {
        ClipIDRole = Qt::UserRole + 1, // QUuid of the row's clip
        IdentifierRole,                // the cell's identifier ("clip-name-<file>", "cloud-badge-<file>", …)
        RowIdentifierRole,             // "clip-row-<file>"
        SymbolNameRole,                // the symbol of the cell's icon, empty when it has none
        IconDescriptionRole,           // "Playing", "loop", "File available", …
        IconIdentifierRole,            // identifier of the cell's icon (end action and badge columns)
    };

    explicit ClipTableModel(QObject *parent = nullptr);

    const ClipRows &rows() const { return m_rows; }
    const ResolvedClip &clipAt(int row) const { return m_rows.at(row); }
    int clipCount() const { return int(m_rows.size()); }
    // Replaces the rows. Over the same clips (a search or an order over one list) the rows move as a
    // change of layout: the view keeps its selection and current row where their clips stay listed.
    // Other clips replace the whole table.
    void setRows(const ClipRows &rows);
    void setPlaybackState(const std::optional<QUuid> &currentID, TransportState state);
    void setScale(double scale);

    bool containsRow(int row) const { return row >= 0 && row < m_rows.size(); }
    // The first row of the clip, -1 when it is not listed.
    int rowOf(const QUuid &id) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    // The dragged row's clip id as an upper-case UUID string in plain text, which the folder sidebar
    // also accepts; nothing for rows out of range.
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;

private:
    QVariant nameData(const ResolvedClip &clip, int role) const;
    QVariant endData(const ResolvedClip &clip, int role) const;
    QVariant badgeData(const ResolvedClip &clip, int role) const;

    void relayoutRows(const ClipRows &rows);
    QString cellText(const QString &column, const ResolvedClip &clip) const;

    ClipRows m_rows;
    // The "added" text by the whole second: the local date costs a look at the time zone each time.
    mutable QHash<qint64, QString> m_addedTexts;
    std::optional<QUuid> m_currentID;
    TransportState m_state = TransportState::Idle;
    double m_scale = 1.0;
};
