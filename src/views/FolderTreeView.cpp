/*
 * Shows the library's roots as a folder tree and turns clicks, menu commands and drops into store
 * calls or signals. Store signals lead to rebuild(), which discards the items and makes new ones,
 * so whatever must outlast it is kept elsewhere: collapsed paths and the playing folder in
 * members, the selection in the store. A click goes to the store through onTreeSelectionChanged(),
 * and the store's selection comes back through applyStoreSelection(). While the code changes the
 * tree itself, m_updating keeps the resulting tree signals from counting as the operator's.
 */
#include "views/FolderTreeView.h"

#include "library/LibraryStore.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "views/MediaFolderDrop.h"

#include <QDragMoveEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <functional>

namespace
{
// The tree of folders: drops go to the folder under the pointer, and a click on empty space keeps the
// selected folder.
class FolderTreeWidget : public QTreeWidget
{
public:
    using QTreeWidget::QTreeWidget;
    // Returns whether the drop was used; while no function is set, dropEvent() ignores the drop.
    std::function<bool(const QString &relPath, const QMimeData *mime)> onDrop;

protected:
    // No value both for empty space and for a row without a path, such as a root not yet read. The
    // test is on the variant, so an empty path string still counts as a folder.
    std::optional<QString> folderAt(const QPoint &position) const
    {
        const QTreeWidgetItem *item = itemAt(position);
        const QVariant relPath = item ? item->data(0, FolderTreeView::RelPathRole) : QVariant();
        if (!relPath.isValid())
            return std::nullopt;
        return relPath.toString();
    }
    // An enter event is also a move event, so both get the same answer for the row under the
    // pointer.
    void dragEnterEvent(QDragEnterEvent *event) override { dragMoveEvent(event); }
    void dragMoveEvent(QDragMoveEvent *event) override
    {
        // The base handler is not called, as it would test the drag against the item model's own
        // mime types; URLs or text over a folder row are enough here.
        const QMimeData *mime = event->mimeData();
        const bool carries = mime && (mime->hasUrls() || mime->hasText());
        if (folderAt(event->position().toPoint()) && carries) {
            // Files are taken as a copy even when the source proposes a move, so that the source
            // does not delete them afterwards.
            event->setDropAction(mime->hasUrls() ? Qt::CopyAction : event->proposedAction());
            event->accept();
        } else {
            event->ignore();
        }
    }
    void dropEvent(QDropEvent *event) override
    {
        const auto relPath = folderAt(event->position().toPoint());
        if (relPath && onDrop && onDrop(*relPath, event->mimeData())) {
            event->setDropAction(event->mimeData()->hasUrls() ? Qt::CopyAction : event->proposedAction());
            event->accept();
        } else {
            event->ignore();
        }
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        // The base class would clear the selection on a press beside the rows.
        if (!itemAt(event->position().toPoint())) {
            event->accept();
            return;
        }
        QTreeWidget::mousePressEvent(event);
    }
};

// Folder rows: at least 28 points high, with the now-playing marker and the cloud flag at the end.
class FolderRowDelegate : public QStyledItemDelegate
{
public:
    FolderRowDelegate(const FolderTreeView *view, QObject *parent) : QStyledItemDelegate(parent), m_view(view) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // 28 is a minimum that grows with the scale, 42 at 1.5; a row whose font needs more keeps
        // its larger height.
        size.setHeight(qMax(size.height(), qRound(28.0 * m_view->scale())));
        return size;
    }

protected:
    // The row's folder symbol in the sidebar's accent, from the palette the row is drawn with.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        // Must run first: it fills in the item's stored icon, which the tinted one below then
        // replaces.
        QStyledItemDelegate::initStyleOption(option, index);
        const QString symbol = index.data(FolderTreeView::SymbolNameRole).toString();
        // A folder that cannot be reached is marked in the warning yellow, also on the selection, where
        // the accent's on-selection white would swallow its question mark.
        if (symbol == QLatin1String("folder.badge.questionmark"))
            option->icon = ui::tintedIcon(symbol, ui::color::yellow(), ui::color::yellow());
        else if (!symbol.isEmpty())
            option->icon = ui::roleIcon(symbol, option->palette, ui::ColorRole::Accent);
    }

public:
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const bool cloud = index.data(FolderTreeView::CloudFlagRole).toBool();
        const bool playing = index.data(FolderTreeView::NowPlayingRole).toBool();
        QStyleOptionViewItem text = option;
        const int iconSide = qRound(16.0 * m_view->scale());
        // The title gives up this much width so that it ends before the markers. At scale 1.0 that
        // is 22 for the cloud, 12 for the dot and 34 for both.
        const int trailing = (cloud ? iconSide + 6 : 0) + (playing ? 12 : 0);
        text.rect.setRight(option.rect.right() - trailing);
        QStyledItemDelegate::paint(painter, text, index);
        // The right edge of the next marker, moving left as markers are drawn. With both markers,
        // scale 1.0 and a row ending at 200, the cloud is centred on 188, the edge moves from 196
        // to 174, the dot spans 168 to 174 and the title stops at 166.
        int right = option.rect.right() - 4;
        // The view draws its rows with one painter, so pen, brush and render hint are put back for
        // the next row.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (cloud) {
            QRect iconRect(0, 0, iconSide, iconSide);
            iconRect.moveCenter(QPoint(right - iconSide / 2, option.rect.center().y()));
            const bool selected = option.state & QStyle::State_Selected;
            ui::roleIcon(QStringLiteral("icloud"), option.palette, ui::ColorRole::Secondary)
                .paint(painter, iconRect, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);
            right -= iconSide + 6;
        }
        if (playing) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(ui::color::green());
            painter->drawEllipse(QRectF(right - 6, option.rect.center().y() - 3, 6, 6));
        }
        painter->restore();
    }

private:
    // Not owned. The scale is read from it on each call, so a new scale needs no new delegate.
    const FolderTreeView *m_view;
};

QString folderTitle(const LibraryNode &node)
{
    return node.sidecar.displayName ? *node.sidecar.displayName : node.name;
}

// Looks at the folder's own clips only: a parent shows no cloud for a clip in a subfolder.
bool hasRemoteClip(const LibraryNode &node)
{
    for (const ResolvedClip &clip : node.clips) {
        if (clip.cloud == CloudState::Remote)
            return true;
    }
    return false;
}

// Both are needed: the delegate picks its tinted icon by the role, but Qt makes room for an icon
// and draws it only when the item itself has one.
void setSymbol(QTreeWidgetItem *item, const QString &symbol)
{
    item->setData(0, FolderTreeView::SymbolNameRole, symbol);
    item->setIcon(0, ui::symbolIcon(symbol));
}
} // namespace

FolderTreeView::FolderTreeView(LibraryStore &library, QWidget *parent) : QWidget(parent), m_library(library)
{
    setObjectName(QStringLiteral("folder-sidebar"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QWidget(this);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(14, 14, 14, 14);
    m_mediaLabel = new QLabel(QStringLiteral("MEDIA"), header);
    m_mediaLabel->setForegroundRole(QPalette::PlaceholderText);
    m_addButton = new QToolButton(header);
    m_addButton->setObjectName(QStringLiteral("add-media-root"));
    m_addButton->setAutoRaise(true);
    m_addButton->setToolTip(QStringLiteral("Add media root…"));
    m_addButton->setAccessibleName(QStringLiteral("Add media root…"));
    ui::setSymbol(m_addButton, QStringLiteral("folder.badge.plus"));
    headerLayout->addWidget(m_mediaLabel);
    headerLayout->addStretch(1);
    headerLayout->addWidget(m_addButton);
    layout->addWidget(header);

    auto *tree = new FolderTreeWidget(this);
    tree->onDrop = [this](const QString &relPath, const QMimeData *mime) { return dropOnFolder(relPath, mime); };
    m_tree = tree;
    m_tree->setObjectName(QStringLiteral("folder-tree"));
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setAcceptDrops(true);
    m_tree->viewport()->setAcceptDrops(true);
    // Rows take drops but cannot be dragged themselves.
    m_tree->setDragDropMode(QAbstractItemView::DropOnly);
    m_tree->setFrameShape(QFrame::NoFrame);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tree->setItemDelegate(new FolderRowDelegate(this, m_tree));
    layout->addWidget(m_tree, 1);

    m_dropHint = new QLabel(QStringLiteral("Drop media folders here"), this);
    m_dropHint->setObjectName(QStringLiteral("folder-drop-hint"));
    m_dropHint->setForegroundRole(QPalette::PlaceholderText);
    m_dropHint->setContentsMargins(12, 12, 12, 12);
    // At a large UI size the hint is wider than the sidebar the operator left at its usual width: it
    // wraps rather than losing its end at the edge.
    ui::keepWrappedHeight(m_dropHint);
    layout->addWidget(m_dropHint);

    connect(m_addButton, &QToolButton::clicked, this, &FolderTreeView::addRequested);
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, &FolderTreeView::onTreeSelectionChanged);
    // Collapsed paths are remembered rather than expanded ones, so a folder seen for the first
    // time opens. A path stays in the set when its folder vanishes, and the folder comes back
    // collapsed.
    connect(m_tree, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem *item) {
        if (!m_updating)
            m_collapsed.insert(item->data(0, RelPathRole).toString());
    });
    connect(m_tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *item) {
        if (!m_updating)
            m_collapsed.remove(item->data(0, RelPathRole).toString());
    });
    connect(m_tree, &QWidget::customContextMenuRequested, this, [this](const QPoint &position) {
        QTreeWidgetItem *item = m_tree->itemAt(position);
        if (!item)
            return;
        // popup() returns at once, so the menu has to live on after this handler; it deletes
        // itself when it closes.
        QMenu *menu = buildContextMenu(item);
        if (!menu->isEmpty())
            menu->popup(m_tree->viewport()->mapToGlobal(position));
    });
    connect(&m_library, &LibraryStore::rootsChanged, this, &FolderTreeView::rebuild);
    // A folder that goes away while the application runs changes no root, only the message line.
    connect(&m_library, &LibraryStore::bannerChanged, this, &FolderTreeView::rebuild);
    connect(&m_library, &LibraryStore::selectedFolderRelPathChanged, this, &FolderTreeView::applyStoreSelection);

    // Comes last because both calls use the widgets made above. The first rebuild() is explicit,
    // as the signals report only later changes.
    applyScaleToFonts();
    rebuild();
}

void FolderTreeView::setCurrentFolderRelPath(const std::optional<QString> &relPath)
{
    if (m_currentFolderRelPath == relPath)
        return;
    // Stored as well as applied, because rebuild() makes new items and they take their marker from
    // here.
    m_currentFolderRelPath = relPath;
    // The rows are updated in place, which leaves selection, expansion and scroll position alone.
    // Without a current folder the marker goes off on every row.
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        const QVariant path = (*it)->data(0, RelPathRole);
        (*it)->setData(0, NowPlayingRole, path.isValid() && relPath && path.toString() == *relPath);
    }
}

void FolderTreeView::setScale(double scale)
{
    if (m_scale == scale)
        return;
    m_scale = scale;
    applyScaleToFonts();
    // Row heights depend on the scale through the delegate's size hint, so the rows must be
    // measured again, after m_scale is set.
    m_tree->doItemsLayout();
}

// Sizes are worked out from the unscaled values each time, so repeated changes do not add up: at
// 1.5 the fonts are 16.5 and 19.5 and the icons 24. The icon side must match the one the delegate
// uses for its cloud.
void FolderTreeView::applyScaleToFonts()
{
    m_dropHint->setFont(ui::designFont(11.0 * m_scale));
    m_mediaLabel->setFont(ui::designFont(11.0 * m_scale, QFont::DemiBold));
    m_tree->setFont(ui::designFont(13.0 * m_scale));
    const int iconSide = qRound(16.0 * m_scale);
    m_tree->setIconSize(QSize(iconSide, iconSide));
}

void FolderTreeView::rebuild()
{
    // Clearing and expanding emit the same signals as the operator's clicks; without the flag, the
    // setExpanded() calls below would alter m_collapsed.
    m_updating = true;
    // The store reports every saved edit as a change of the roots: keep the operator's place in the list.
    const int top = m_tree->verticalScrollBar()->value();
    m_tree->clear();
    for (const MediaRoot &root : m_library.roots())
        addRootItems(root);
    // Expansion is set only now because an item outside a tree ignores setExpanded().
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        if ((*it)->childCount() > 0)
            (*it)->setExpanded(!m_collapsed.contains((*it)->data(0, RelPathRole).toString()));
    }
    m_updating = false;
    applyStoreSelection();
    // Comes after the selection, since making an item current can scroll the tree to it. A value
    // past the end of the new range is clamped.
    m_tree->verticalScrollBar()->setValue(top);
}

void FolderTreeView::addRootItems(const MediaRoot &root)
{
    // A root without a node is either still being read or failed to be read; root.error tells
    // which. Its row gets no RelPathRole, and that absence is how the other methods know it is not
    // a folder.
    if (!root.node) {
        auto *item = new QTreeWidgetItem(m_tree);
        // The slash has to go first: the file name of a URL ending in "Music/" is empty, that of
        // one ending in "Music" is "Music".
        item->setText(0, root.url.adjusted(QUrl::StripTrailingSlash).fileName());
        item->setData(0, RootIDRole, QVariant::fromValue(root.id));
        item->setFlags(Qt::ItemIsEnabled); // no selection value and no drop target
        setSymbol(item, root.error ? QStringLiteral("folder.badge.questionmark") : QStringLiteral("hourglass"));
        item->setToolTip(0, root.error ? *root.error : QStringLiteral("Reading folder…"));
        return;
    }
    QTreeWidgetItem *item = makeFolderItem(*root.node, root, true);
    m_tree->addTopLevelItem(item);
    // A root whose folder went away keeps its tree, so its playlists can still be read and edited; its
    // own row says that the folder is not there.
    if (const std::optional<QString> error = unavailableText(root)) {
        // Replaces the symbol and the path tooltip that makeFolderItem() set, so it has to follow
        // that call.
        setSymbol(item, QStringLiteral("folder.badge.questionmark"));
        item->setToolTip(0, *error);
    }
}

std::optional<QString> FolderTreeView::unavailableText(const MediaRoot &root) const
{
    // The root's own error goes before the store's general text for an unavailable root.
    if (root.error)
        return root.error;
    if (m_library.unavailableRoots().contains(root.id))
        return LibraryStore::unavailableRootText(root);
    return std::nullopt;
}

// Builds the folder and, by recursion, all its subfolders outside the tree. The caller owns the
// returned item until it adds it to the tree or to a parent. Each row carries its root's id, but
// only the top one is marked as the root folder.
QTreeWidgetItem *FolderTreeView::makeFolderItem(const LibraryNode &node, const MediaRoot &root, bool isRootFolder)
{
    auto *item = new QTreeWidgetItem;
    item->setText(0, folderTitle(node));
    item->setToolTip(0, node.url.toLocalFile());
    item->setData(0, RelPathRole, node.relPath);
    item->setData(0, RootIDRole, QVariant::fromValue(root.id));
    item->setData(0, IsRootFolderRole, isRootFolder);
    item->setData(0, CloudFlagRole, hasRemoteClip(node));
    // Set here too, because setCurrentFolderRelPath() returns early for an unchanged path and
    // would not mark rebuilt rows.
    item->setData(0, NowPlayingRole, m_currentFolderRelPath && *m_currentFolderRelPath == node.relPath);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled);
    setSymbol(item, node.clips.isEmpty() ? QStringLiteral("folder") : QStringLiteral("music.note.list"));
    // A leaf folder has no children, so it shows no disclosure control.
    for (const LibraryNode &child : node.children)
        item->addChild(makeFolderItem(child, root, false));
    return item;
}

QTreeWidgetItem *FolderTreeView::itemFor(const QString &relPathOrRootID) const
{
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        const QVariant path = (*it)->data(0, RelPathRole);
        // A row with a path is compared by path alone, so the id of a root that has been read
        // finds nothing.
        if (path.isValid() ? path.toString() == relPathOrRootID
                           : uuidString((*it)->data(0, RootIDRole).toUuid()) == relPathOrRootID)
            return *it;
    }
    return nullptr;
}

void FolderTreeView::applyStoreSelection()
{
    // The earlier value is restored rather than false, so a call made during another update does
    // not end that update's protection.
    const bool wasUpdating = m_updating;
    m_updating = true;
    const std::optional<QString> selected = m_library.selectedFolderRelPath();
    QTreeWidgetItem *item = selected ? itemFor(*selected) : nullptr;
    // itemFor() can also match an unread root by its id; such a row stands for no folder, so the
    // selection is cleared instead.
    if (item && item->data(0, RelPathRole).isValid())
        m_tree->setCurrentItem(item);
    else
        m_tree->clearSelection();
    m_updating = wasUpdating;
}

void FolderTreeView::onTreeSelectionChanged()
{
    if (m_updating)
        return;
    const QList<QTreeWidgetItem *> items = m_tree->selectedItems();
    // The tree allows a single selection, so the first item is the only one.
    const QVariant relPath = items.isEmpty() ? QVariant() : items.first()->data(0, RelPathRole);
    if (!relPath.isValid()) {
        // No row at all: the store keeps its folder, and the tree shows it again.
        applyStoreSelection();
        return;
    }
    m_library.selectFolder(relPath.toString());
}

QMenu *FolderTreeView::buildContextMenu(QTreeWidgetItem *item)
{
    // At most one menu exists. The QPointer is null once the previous menu has deleted itself on
    // closing, and deleting null does nothing.
    delete m_menu;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("folder-context-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Menus hide their actions' tooltips by default; the one on "Forget Media Root" needs this.
    menu->setToolTipsVisible(true);
    m_menu = menu;
    if (!item)
        return menu;
    // Values are copied out of the item because a store signal can rebuild the tree while the menu
    // is open, which deletes the item.
    const QUuid rootID = item->data(0, RootIDRole).toUuid();
    const QVariant relPathData = item->data(0, RelPathRole);
    if (!relPathData.isValid()) {
        menu->addAction(QStringLiteral("Forget Media Root"), this, [this, rootID] { Q_EMIT forgetRequested(rootID); });
        return menu;
    }
    const QString relPath = relPathData.toString();
    // May be null when the store has no folder at this path; the URL is then empty and the
    // playlist submenu is left out.
    const auto node = m_library.node(relPath);
    menu->addAction(QStringLiteral("Add Media Root…"), this, &FolderTreeView::addRequested);
    if (item->data(0, IsRootFolderRole).toBool()) {
        QAction *forget = menu->addAction(QStringLiteral("Forget Media Root"), this,
                                          [this, rootID] { Q_EMIT forgetRequested(rootID); });
        forget->setToolTip(
            QStringLiteral("Remove from this app; audio, notes, bookmarks and transcripts stay on disk."));
    }
    const QUrl folderUrl = node ? node->url : QUrl();
    menu->addAction(QStringLiteral("Show in File Manager"), this,
                    [this, folderUrl] { Q_EMIT revealRequested(folderUrl); });
    if (node && !node->sidecar.ignoredFilenames.isEmpty()) {
        QMenu *putBack = menu->addMenu(QStringLiteral("Add to Playlist…"));
        for (const QString &filename : node->sidecar.ignoredFilenames) {
            // Path and file name are captured by value, so the action does not depend on the node
            // still being there when it is chosen.
            putBack->addAction(filename, this,
                               [this, relPath, filename] { m_library.addToPlaylist(relPath, filename); });
        }
    }
    return menu;
}

bool FolderTreeView::dropOnFolder(const QString &relPath, const QMimeData *mime)
{
    // The store's handling goes first; only a drop it declines is looked at as a clip id.
    if (acceptItemDrop(mime, m_library, relPath))
        return true;
    if (!mime || mime->formats().isEmpty())
        return false;
    // Not files: maybe a clip row of the clip list, which carries its id as plain text.
    const QString text = mime->hasText() ? mime->text() : QString();
    // The signal goes out from the event loop, after the drop event has returned. The mime data
    // belongs to the drag and may be gone by then, so the text is copied beforehand.
    QPointer<FolderTreeView> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, text, relPath] {
            // Text that is not a UUID gives a null id and no signal. The drop has already been
            // reported as taken by then, so true does not mean that a clip was recognised.
            const QUuid id = QUuid::fromString(text);
            if (self && !id.isNull())
                Q_EMIT self->clipDropped(id, relPath);
        },
        Qt::QueuedConnection);
    return true;
}
