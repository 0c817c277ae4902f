/*
 * Supplies the clip table's cells, header and drag payload. Free functions turn one clip into
 * column text, a status and icons, and the model hands these out by role. setRows(),
 * setPlaybackState() and setScale() replace the state that data() reads and announce the change,
 * so the view asks again. data() answers the roles common to all columns first and leaves the rest
 * to the name, end or badge helper, which fall back on iconData(). The identifier strings of
 * clipColumns() tie it together: the column lookup, cell text and role dispatch compare against
 * them.
 */
#include "views/ClipTableModel.h"

#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Palette.h"
#include "views/EndActionSymbols.h"

#include <QDateTime>
#include <QFont>
#include <QHash>
#include <QLocale>
#include <QMimeData>

#include <cmath>
#include <vector>

// The position in this list is the model's column number. Text and icons are chosen by identifier,
// but headerData() left-aligns section 0, so "name" has to stay first for its title to line up
// with its cells.
const QList<ClipColumn> &clipColumns()
{
    // Built once on the first call and never changed, so references into it, such as the
    // identifier data() holds, stay valid.
    static const QList<ClipColumn> columns{
        {QStringLiteral("name"), QStringLiteral("Clip"), 360},
        {QStringLiteral("duration"), QStringLiteral("Time"), 80},
        {QStringLiteral("end"), QStringLiteral("End"), 56},
        {QStringLiteral("vol"), QStringLiteral("Vol"), 56},
        {QStringLiteral("badge"), QString(), 48},
        {QStringLiteral("tags"), QStringLiteral("Tags"), 150},
        {QStringLiteral("added"), QStringLiteral("Added"), 100},
        {QStringLiteral("folder"), QStringLiteral("Playlist"), 160},
    };
    return columns;
}

// Exact, case-sensitive match; -1 for an unknown identifier, so check the result before using it
// as a column.
int clipColumnIndex(const QString &identifier)
{
    const QList<ClipColumn> &columns = clipColumns();
    for (int i = 0; i < columns.size(); ++i) {
        if (columns[i].identifier == identifier)
            return i;
    }
    return -1;
}

// Being current outranks a saved position: a clip with a pause position of 12 s reads Stopped
// while it is current and the transport is Idle, and Resume point once another clip is current.
ClipRowStatus clipRowStatus(const ResolvedClip &clip, const std::optional<QUuid> &currentID, TransportState state)
{
    if (currentID && *currentID == clip.record.id) {
        switch (state) {
        case TransportState::Playing:
            return ClipRowStatus::Playing;
        case TransportState::Paused:
            return ClipRowStatus::Paused;
        case TransportState::Idle:
        case TransportState::StoppedAtEnd:
            return ClipRowStatus::Stopped;
        }
    }
    return clip.record.pausePositionSeconds ? ClipRowStatus::ResumePoint : ClipRowStatus::Stopped;
}

QString toString(ClipRowStatus status)
{
    // Without a default label, a compiler that checks enum switches can report an enumerator added
    // later; until it gets a case it would read "Stopped".
    switch (status) {
    case ClipRowStatus::Playing:
        return QStringLiteral("Playing");
    case ClipRowStatus::Paused:
        return QStringLiteral("Paused");
    case ClipRowStatus::ResumePoint:
        return QStringLiteral("Resume point");
    case ClipRowStatus::Stopped:
        break;
    }
    return QStringLiteral("Stopped");
}

// A damaged sidecar may hold any number: one past the range of milliseconds counts as no date.
static bool hasAddedDate(const ClipRecord &record)
{
    // Times 1000 this gives 9.0e18 ms, just under the qint64 maximum of about 9.22e18, so the
    // conversion in addedText() cannot overflow. The finite check keeps NaN and infinity out as
    // well.
    constexpr double kLimitSeconds = 9.0e15;
    return record.addedAt && std::isfinite(*record.addedAt) && std::abs(*record.addedAt) <= kLimitSeconds;
}

static QString addedText(const ClipRecord &record)
{
    if (!hasAddedDate(record))
        return QStringLiteral("—");
    // The stored value is in seconds since the epoch, and the date shown is that moment's day in
    // local time. A number within the limit can still lie outside what QDateTime represents, hence
    // the validity check that follows.
    const QDateTime added = QDateTime::fromMSecsSinceEpoch(qint64(*record.addedAt * 1000.0));
    if (!added.isValid())
        return QStringLiteral("—");
    return QLocale().toString(added.date(), QLocale::ShortFormat);
}

static QString volumeText(double volume)
{
    // Rounds to the nearest whole percent, halves away from zero: 0.125 gives 12.5 and shows
    // "13%". Nothing is clamped, so 1.5 shows "150%".
    return QString::number(std::lround(volume * 100.0)) + QLatin1Char('%');
}

// Plain text of a cell, independent of playback state and scale. "end" and "badge" fall through to
// an empty string because those cells are drawn as icons; an unknown identifier gives the same.
QString clipCellText(const QString &columnIdentifier, const ResolvedClip &clip)
{
    const ClipRecord &record = clip.record;
    if (columnIdentifier == QLatin1String("name"))
        return clipDisplayTitle(record);
    if (columnIdentifier == QLatin1String("duration"))
        return record.lastKnownDuration ? formatTime(*record.lastKnownDuration) : QStringLiteral("—");
    if (columnIdentifier == QLatin1String("vol"))
        return volumeText(record.volume);
    if (columnIdentifier == QLatin1String("tags"))
        return record.tags.join(QStringLiteral(", "));
    if (columnIdentifier == QLatin1String("added"))
        return addedText(record);
    // Yields the name of the folder holding the file: "/media/Show/a.mov" loses its file name,
    // then the trailing slash, and the last part left is "Show". Without stripping the slash,
    // fileName() would be empty.
    if (columnIdentifier == QLatin1String("folder"))
        return clip.url.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash).fileName();
    return {};
}

// The named title colours of the dark scheme; "default" is white.
QColor titleColor(ClipTitleColor color)
{
    switch (color) {
    case ClipTitleColor::Default:
        break;
    case ClipTitleColor::Red:
        return ui::color::red();
    case ClipTitleColor::Orange:
        return ui::color::orange();
    case ClipTitleColor::Yellow:
        return ui::color::yellow();
    case ClipTitleColor::Green:
        return ui::color::green();
    case ClipTitleColor::Blue:
        return ui::color::blue();
    case ClipTitleColor::Purple:
        return ui::color::purple();
    case ClipTitleColor::Pink:
        return ui::color::pink();
    }
    return ui::color::white();
}

namespace
{
// One symbol with its spoken text and colour, the common form in which the three icon columns pass
// their choice to iconData().
struct IconSpec {
    QString symbol;
    QString description;
    QColor tint;
    // The tint also on a selected row; otherwise the symbol turns the on-selection colour there.
    bool keepsTintWhenSelected = false;
};

// The playing and the paused clip keep their colour on the selection, which is where the operator's
// eye is; a saved position shows the pause symbol in outline, so it never passes for the clip the
// transport holds paused.
IconSpec statusIcon(ClipRowStatus status)
{
    switch (status) {
    case ClipRowStatus::Playing:
        return {QStringLiteral("play.fill"), toString(status), ui::color::green(), true};
    case ClipRowStatus::Paused:
        return {QStringLiteral("pause.fill"), toString(status), ui::color::yellow(), true};
    case ClipRowStatus::ResumePoint:
        return {QStringLiteral("pause"), toString(status), ui::color::yellow(), true};
    case ClipRowStatus::Stopped:
        break;
    }
    // The last field is left at false, so unlike the three states above, this symbol gives up its
    // colour on a selected row.
    return {QStringLiteral("play.fill"), toString(status), ui::color::white()};
}

IconSpec endActionIcon(EndAction action)
{
    return {endActionSymbol(action), toString(action), endActionTint(action)};
}

// Missing and unreadable files share the warning triangle; only the description tells them apart.
IconSpec badgeIcon(CloudState cloud)
{
    switch (cloud) {
    case CloudState::Remote:
        return {QStringLiteral("icloud.and.arrow.down"), QStringLiteral("Download"), ui::color::yellow()};
    case CloudState::Missing:
    case CloudState::Unreadable:
        return {QStringLiteral("exclamationmark.triangle.fill"), unavailableFileText(cloud), ui::color::yellow()};
    case CloudState::Local:
        break;
    }
    return {QStringLiteral("checkmark.circle.fill"), QStringLiteral("File available"), ui::color::green()};
}

// Last stop for the roles the column helpers do not handle themselves. An unknown role gives an
// invalid QVariant, which tells the view to use its default.
QVariant iconData(const IconSpec &icon, int role)
{
    switch (role) {
    case Qt::DecorationRole:
        return icon.keepsTintWhenSelected ? ui::tintedIcon(icon.symbol, icon.tint, icon.tint)
                                          : ui::tintedIcon(icon.symbol, icon.tint);
    case ClipTableModel::SymbolNameRole:
        return icon.symbol;
    case ClipTableModel::IconDescriptionRole:
    case Qt::AccessibleDescriptionRole:
        return icon.description;
    default:
        return {};
    }
}

QString capitalised(const QString &text)
{
    return text.isEmpty() ? text : text.left(1).toUpper() + text.mid(1);
}
} // namespace

ClipTableModel::ClipTableModel(QObject *parent) : QAbstractTableModel(parent)
{
}

void ClipTableModel::setRows(const ClipRows &rows)
{
    // Both row sets hold positions into a clip array. The same data pointer and size mean the
    // array is unchanged and only the order or choice of rows differs, so old and new positions
    // can be compared. Empty lists are excluded, since their pointers prove nothing.
    const bool sameClips = !rows.clips.isEmpty() && rows.clips.constData() == m_rows.clips.constData() &&
                           rows.clips.size() == m_rows.clips.size();
    if (sameClips) {
        relayoutRows(rows);
        return;
    }
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

// A reset would make the view forget its selection, current row and hover and lay every row out anew;
// a change of layout carries them to the rows where their clips now stand.
void ClipTableModel::relayoutRows(const ClipRows &rows)
{
    // Must come before the persistent indexes are read below: a selection model saves its
    // selection as such indexes in answer to this signal, and they have to be in the list that
    // gets remapped.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Maps a clip's position in the array to its new row. If positions go from {2, 0, 1} to {0, 1,
    // 2}, an index on row 0 stands for clip 2 and moves to row 2. Entries left at -1 belong to
    // clips no longer shown.
    std::vector<int> newRowOf(size_t(rows.clips.size()), -1);
    for (int row = int(rows.size()) - 1; row >= 0; --row)
        newRowOf[size_t(rows.positions[row])] = row; // a clip listed twice stays at its first row
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &old : before) {
        // m_rows still holds the old order here, which is what old.row() refers to; assigning the
        // new rows any earlier would look up the wrong clip. An index whose clip is gone becomes
        // invalid and drops out of the selection.
        const int row = newRowOf[size_t(m_rows.positions[old.row()])];
        after.append(row < 0 ? QModelIndex() : createIndex(row, old.column()));
    }
    m_rows = rows;
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Does nothing when neither value changed, which spares a repaint on repeated updates.
void ClipTableModel::setPlaybackState(const std::optional<QUuid> &currentID, TransportState state)
{
    if (m_currentID == currentID && m_state == state)
        return;
    m_currentID = currentID;
    m_state = state;
    // No role list means every role: the status symbol, its description and the font weight all
    // depend on this state. All rows are covered because the former current clip changes as well
    // as the new one. With no rows there would be no valid index to report.
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(clipCount() - 1, columnCount() - 1));
}

void ClipTableModel::setScale(double scale)
{
    if (m_scale == scale)
        return;
    m_scale = scale;
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(clipCount() - 1, columnCount() - 1), {Qt::FontRole});
}

// Linear search; a clip listed twice is found at its first row, the same row relayoutRows() keeps
// for it. Returns -1 when the id is not shown.
int ClipTableModel::rowOf(const QUuid &id) const
{
    for (int row = 0; row < clipCount(); ++row) {
        if (clipAt(row).record.id == id)
            return row;
    }
    return -1;
}

// The table is flat: a valid parent is a cell, and cells have no children.
int ClipTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : clipCount();
}

int ClipTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(clipColumns().size());
}

QVariant ClipTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !containsRow(index.row()) || index.column() >= clipColumns().size())
        return {};
    const ResolvedClip &clip = clipAt(index.row());
    const QString &column = clipColumns()[index.column()].identifier;
    // Roles answered here never reach the column helpers, so a helper cannot override the text,
    // font or alignment of its column.
    switch (role) {
    case Qt::DisplayRole:
        return cellText(column, clip);
    case Qt::FontRole: {
        // The size follows the scale, 13 at 1.0 and 19.5 at 1.5. The current clip is semi-bold
        // whatever the transport is doing, even when it is stopped.
        return ui::designFont(13.0 * m_scale,
                              m_currentID && *m_currentID == clip.record.id ? QFont::DemiBold : QFont::Normal);
    }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(column == QLatin1String("name") ? (Qt::AlignLeft | Qt::AlignVCenter)
                                                                   : Qt::Alignment(Qt::AlignCenter));
    case ClipIDRole:
        return QVariant::fromValue(clip.record.id);
    case IdentifierRole:
        return QStringLiteral("clip-%1-%2").arg(column, clip.record.filename);
    case RowIdentifierRole:
        return QStringLiteral("clip-row-") + clip.record.filename;
    default:
        break;
    }
    if (column == QLatin1String("name"))
        return nameData(clip, role);
    if (column == QLatin1String("end"))
        return endData(clip, role);
    if (column == QLatin1String("badge"))
        return badgeData(clip, role);
    return {};
}

// Keeps formatted dates, since views ask for cell text on every paint. Other columns, and clips
// without a usable date, go straight to clipCellText().
QString ClipTableModel::cellText(const QString &column, const ResolvedClip &clip) const
{
    if (column != QLatin1String("added") || !hasAddedDate(clip.record))
        return clipCellText(column, clip);
    // A time zone's offset is a whole number of seconds: within one second the date cannot change.
    const auto second = qint64(std::floor(*clip.record.addedAt));
    // The key is rounded down rather than cut towards zero, so -0.5 and 0.5 get the keys -1 and 0;
    // sharing one key could give two moments on either side of midnight the same date.
    const auto found = m_addedTexts.constFind(second);
    if (found != m_addedTexts.cend())
        return *found;
    // Bounds the memory by dropping the whole cache once it holds 4096 entries; the texts still
    // needed are simply formatted again.
    if (m_addedTexts.size() >= 4096)
        m_addedTexts.clear();
    return *m_addedTexts.insert(second, clipCellText(column, clip));
}

QVariant ClipTableModel::nameData(const ResolvedClip &clip, int role) const
{
    switch (role) {
    case Qt::ForegroundRole:
        return titleColor(clip.record.titleColor);
    case Qt::ToolTipRole:
        return clip.record.filename + QStringLiteral(" · Ctrl-click to edit");
    case Qt::AccessibleTextRole:
        return clipDisplayTitle(clip.record);
    default:
        // The name cell also carries the status symbol, so its icon roles depend on the playback
        // state and not on the clip alone.
        return iconData(statusIcon(clipRowStatus(clip, m_currentID, m_state)), role);
    }
}

QVariant ClipTableModel::endData(const ResolvedClip &clip, int role) const
{
    switch (role) {
    case Qt::ToolTipRole:
        return capitalised(toString(clip.record.endAction));
    case IconIdentifierRole:
        return QStringLiteral("clip-end-action-") + clip.record.filename;
    default:
        return iconData(endActionIcon(clip.record.endAction), role);
    }
}

QVariant ClipTableModel::badgeData(const ResolvedClip &clip, int role) const
{
    // Only a remote file gets the "cloud-badge-" identifier and the longer tooltip; the other
    // states use "clip-availability-" and show their description.
    const bool remote = clip.cloud == CloudState::Remote;
    const IconSpec icon = badgeIcon(clip.cloud);
    switch (role) {
    case Qt::ToolTipRole:
        return remote ? QStringLiteral("File requires download") : icon.description;
    case Qt::AccessibleTextRole:
        return icon.description;
    case IconIdentifierRole:
        return (remote ? QStringLiteral("cloud-badge-") : QStringLiteral("clip-availability-")) + clip.record.filename;
    default:
        return iconData(icon, role);
    }
}

QVariant ClipTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers and sections out of range take the base class's answer.
    if (orientation != Qt::Horizontal || section < 0 || section >= clipColumns().size())
        return QAbstractTableModel::headerData(section, orientation, role);
    const ClipColumn &column = clipColumns()[section];
    switch (role) {
    case Qt::DisplayRole:
        return column.title;
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(section == 0 ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::Alignment(Qt::AlignCenter));
    case IdentifierRole:
        return column.identifier;
    default:
        return {};
    }
}

// An invalid index stands for the table outside its rows. Only that accepts drops, so the item
// flags allow a drop between rows but not onto a clip.
Qt::ItemFlags ClipTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList ClipTableModel::mimeTypes() const
{
    return {QStringLiteral("text/plain")};
}

// Carries a single clip, the first valid index's, as its id in plain text, the type mimeTypes()
// declares. A selected row contributes one index per column, so stopping at the first avoids
// repeats. The caller owns the returned object; null means there is nothing to drag.
QMimeData *ClipTableModel::mimeData(const QModelIndexList &indexes) const
{
    for (const QModelIndex &index : indexes) {
        if (index.isValid() && containsRow(index.row())) {
            auto *mime = new QMimeData;
            mime->setText(uuidString(clipAt(index.row()).record.id));
            return mime;
        }
    }
    return nullptr;
}

Qt::DropActions ClipTableModel::supportedDragActions() const
{
    return Qt::MoveAction | Qt::CopyAction;
}

Qt::DropActions ClipTableModel::supportedDropActions() const
{
    return Qt::MoveAction | Qt::CopyAction;
}
