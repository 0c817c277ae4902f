#include "app/RootView.h"

#include "app/UIScaleStore.h"
#include "hub/HubTrackingStore.h"
#include "library/LibraryStore.h"
#include "model/EditHistory.h"
#include "platform/FileManager.h"
#include "playback/PlaybackSession.h"
#include "ui/FontScale.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/KeptPlace.h"
#include "ui/Style.h"
#include "views/ClipInspector.h"
#include "views/ClipInspectorLinkedRows.h"
#include "views/ClipListView.h"
#include "views/CountLabel.h"
#include "views/FolderTreeView.h"
#include "views/MediaFolderDrop.h"
#include "views/OutputHeader.h"
#include "views/TransportBar.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace
{

// The empty playlist's invitation, which takes dropped audio files for the selected playlist.
class EmptyPlaylistLabel : public QLabel
{
public:
    using DropHandler = std::function<bool(const QMimeData *)>;
    EmptyPlaylistLabel(DropHandler onDrop, QWidget *parent) : QLabel(parent), m_onDrop(std::move(onDrop))
    {
        setObjectName(QStringLiteral("clip-list-empty"));
        setAlignment(Qt::AlignCenter);
        setWordWrap(true);
        setForegroundRole(QPalette::PlaceholderText);
        setAcceptDrops(true);
        fitSymbolMargin();
    }

protected:
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            fitSymbolMargin();
    }
    void paintEvent(QPaintEvent *event) override
    {
        QLabel::paintEvent(event);
        const QString symbol = property("symbolName").toString();
        if (symbol.isEmpty())
            return;
        const QRect area = contentsRect();
        const int textHeight = fontMetrics().boundingRect(area, int(alignment()) | Qt::TextWordWrap, text()).height();
        const int top = area.top() + (area.height() - textHeight) / 2 - kSymbolGap - symbolSide();
        QPainter painter(this);
        ui::roleIcon(symbol, palette(), ui::ColorRole::Secondary)
            .paint(&painter, QRect(area.center().x() - symbolSide() / 2, top, symbolSide(), symbolSide()));
    }
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        if (!fileURLs(event->mimeData()).isEmpty())
            event->acceptProposedAction();
    }
    void dropEvent(QDropEvent *event) override
    {
        if (m_onDrop(event->mimeData()))
            event->acceptProposedAction();
    }

private:
    static constexpr int kSymbolGap = 12;
    int symbolSide() const { return fontMetrics().height() * 3; }
    // Room above the text for the symbol keeps the two centred together.
    void fitSymbolMargin() { setContentsMargins(16, symbolSide() + kSymbolGap, 16, 0); }

    DropHandler m_onDrop;
};

QString sortText(ClipSort sort)
{
    switch (sort) {
    case ClipSort::Manual:
        return QStringLiteral("Manual order");
    case ClipSort::Title:
        return QStringLiteral("Title");
    case ClipSort::Duration:
        return QStringLiteral("Duration");
    case ClipSort::Added:
        return QStringLiteral("Date added");
    }
    return {};
}

void writeLastSelectedClip(const LibraryStore &library, const QUuid &id)
{
    if (library.persistsRoots())
        QSettings().setValue(QStringLiteral("lastSelectedClipID"), uuidString(id));
}

} // namespace

// --- Derived values ---

QList<ResolvedClip> RootView::visibleClips() const
{
    return visibleRows().toList();
}

ClipRows RootView::visibleRows() const
{
    QList<QList<ResolvedClip>> inScope;
    if (m_browseAll) {
        for (const LibraryNode &node : m_library.allNodes())
            inScope << node.clips;
    } else if (const std::optional<LibraryNode> folder = m_library.selectedFolder()) {
        inScope << folder->clips;
    }
    // Searched from the texts made when the playlists last changed: typing over a large library must
    // not build and fold every clip's text again at each keystroke.
    if (!m_searchIndex.isFor(inScope))
        m_searchIndex.rebuild(inScope);
    return m_searchIndex.filteredSorted(m_searchText, m_clipSort, m_sortDescending, m_browseAll);
}

QString RootView::title() const
{
    const std::optional<LibraryNode> folder = m_library.selectedFolder();
    if (!folder)
        return QStringLiteral("Bellwick");
    return folder->sidecar.displayName.value_or(folder->name);
}

// --- View state setters ---

void RootView::setShowDetails(bool show)
{
    m_showDetails = show;
    QSettings().setValue(QLatin1String(kShowDetailsKey), show);
    if (m_inspector)
        m_inspector->setVisible(show);
    if (auto *header = qobject_cast<OutputHeader *>(m_outputHeader))
        header->setShowDetails(show);
}

void RootView::setSearchText(const QString &text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    if (m_searchField->text() != text)
        m_searchField->setText(text);
    refreshColumns();
}

void RootView::setBrowseAll(bool all)
{
    if (m_browseAll == all)
        return;
    m_browseAll = all;
    refreshColumns();
}

void RootView::setClipSort(ClipSort sort)
{
    if (m_clipSort == sort)
        return;
    m_clipSort = sort;
    refreshColumns();
}

void RootView::setSortDescending(bool descending)
{
    if (m_sortDescending == descending)
        return;
    m_sortDescending = descending;
    refreshColumns();
}

// --- Clip list actions ---

void RootView::selectClip(const QUuid &id)
{
    if (m_browseAll) {
        if (const std::optional<ResolvedClip> clip = m_library.clip(id))
            m_library.selectFolder(clip->folderRelPath);
    }
    m_library.setSelectedClipID(id);
    writeLastSelectedClip(m_library, id);
}

void RootView::editClip(const QUuid &id)
{
    m_library.setSelectedClipID(id);
    writeLastSelectedClip(m_library, id);
    setShowDetails(true);
    setEditingClip(true);
}

void RootView::setEditingClip(bool editing)
{
    const bool endsEditing = m_editingClip && !editing;
    m_editingClip = editing;
    if (auto *inspector = qobject_cast<ClipInspector *>(m_inspector))
        inspector->setEditing(editing);
    // The title field gave the keyboard up: it goes back to the clip table, not to the inspector's
    // next control nor to nobody (a click on another row first moved it into the title field of the
    // newly selected clip, which then went away).
    const QWidget *focus = window()->focusWidget();
    const bool keysAdrift = !focus || (m_inspector && m_inspector->isAncestorOf(focus));
    if (endsEditing && keysAdrift && m_clipList && m_clipList->isVisible())
        m_clipList->setFocus(Qt::OtherFocusReason);
}

void RootView::playClipFromStart(const QUuid &id)
{
    selectClip(id);
    m_playback.playSelectedFromStart(m_library);
}

void RootView::sortFromHeader(ClipSort sort)
{
    if (sort != m_clipSort) {
        m_clipSort = sort;
        m_sortDescending = false;
    } else {
        m_sortDescending = !m_sortDescending;
    }
    refreshColumns();
}

void RootView::applyDisplayedOrder()
{
    if (m_browseAll || !m_searchText.isEmpty())
        return;
    const std::optional<QString> folder = m_library.selectedFolderRelPath();
    if (!folder)
        return;
    QList<QUuid> ids;
    for (const ResolvedClip &clip : visibleClips())
        ids << clip.record.id;
    m_library.applyPlaylistOrder(ids, *folder);
    setClipSort(ClipSort::Manual);
}

void RootView::forgetRoot(const QUuid &rootID)
{
    bool known = false;
    for (const MediaRoot &root : m_library.roots())
        known = known || root.id == rootID;
    const std::optional<QString> current = m_playback.currentFolderRelPath();
    if (known && current && LibraryStore::owns(rootID, *current))
        m_playback.stopImmediately(m_library);
    m_library.forgetRoot(rootID);
}

void RootView::dropClipOnFolder(const QUuid &clipID, const QString &folderRelPath)
{
    if (const std::optional<ResolvedClip> clip = m_library.clip(clipID))
        m_library.copyToPlaylist(*clip, folderRelPath);
}

// --- Composition ---

QWidget *RootView::makeSplitView()
{
    m_split = new QSplitter(Qt::Horizontal, this);
    m_split->setObjectName(QStringLiteral("main-split"));
    m_split->setChildrenCollapsible(false);
    m_split->addWidget(makeSidebarColumn());
    m_split->addWidget(makeDetailColumn());
    m_split->setStretchFactor(1, 1);
    orderTabStops();
    // Where the operator puts a divider is remembered at the normal size, so that a change of scale
    // and a change back give the same layout again.
    connect(m_split, &QSplitter::splitterMoved, this,
            [this] { m_sidebarNormalWidth = m_sidebar->width() / m_uiScale.scale(); });
    connect(m_listSplit, &QSplitter::splitterMoved, this,
            [this] { m_inspectorNormalWidth = m_inspector->width() / m_uiScale.scale(); });
    applyScale();
    return m_split;
}

// Tab walks the window's parts in reading order: the sidebar, the search, the clip table, the
// inspector, then the show controls of the header and the transport bar. Within a part the stops keep
// their order; a scroll area is no stop of its own (its controls are).
void RootView::orderTabStops()
{
    const QList<QWidget *> parts{m_sidebar, m_searchField, m_clipList, m_inspector, m_outputHeader, m_transportBar};
    QList<QWidget *> stops;
    for (QWidget *part : parts) {
        if (!part)
            continue;
        QWidget *each = part;
        do {
            if ((each == part || part->isAncestorOf(each)) && (each->focusPolicy() & Qt::TabFocus) &&
                !qobject_cast<QScrollArea *>(each) && !stops.contains(each))
                stops << each;
            each = each->nextInFocusChain();
        } while (each != part);
    }
    for (qsizetype i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1], stops[i]);
}

void RootView::layoutColumns()
{
    if (!m_split || width() <= 0)
        return;
    const double scale = m_uiScale.scale();
    // Whether the inspector is shown, also while the columns are not in view yet (the empty screen).
    const bool inspectorShown = m_showDetails;
    const int handles = m_split->handleWidth() + (inspectorShown ? m_listSplit->handleWidth() : 0);
    const int available = width() - handles;
    int sidebar = std::clamp(int(std::lround(m_sidebarNormalWidth * scale)), 180, 420);
    // The inspector is never narrower than its sections at this size need (its captions and buttons
    // grow with the scale), so none of them is cut at its edge.
    auto *inspectorPane = static_cast<QScrollArea *>(m_inspector);
    const int inspectorNeed =
        std::max(260, inspectorPane->widget()->minimumSizeHint().width() +
                          inspectorPane->verticalScrollBar()->sizeHint().width() + 2 * inspectorPane->frameWidth());
    int inspector = inspectorShown
                        ? std::max(inspectorNeed,
                                   std::clamp(int(std::lround(m_inspectorNormalWidth * scale)), 260, int(400 * scale)))
                        : 0;
    // Worked out for the scale, not from the table's rows: at start-up the table is laid out before any
    // playlist has given it its rows at this size.
    const int list = std::max(460, static_cast<ClipListView *>(m_clipList)->minimumWidthForColumns(scale, m_browseAll));
    // The table comes first: the inspector gives way down to what it needs, then the sidebar.
    int excess = sidebar + inspector + list - available;
    if (excess > 0 && inspector > 0) {
        const int give = std::min(excess, inspector - inspectorNeed);
        inspector -= give;
        excess -= give;
    }
    if (excess > 0)
        sidebar -= std::min(excess, sidebar - 180);
    m_split->setSizes({sidebar, std::max(0, width() - m_split->handleWidth() - sidebar)});
    if (inspector > 0)
        m_listSplit->setSizes({std::max(0, width() - handles - sidebar - inspector), inspector});
}

QWidget *RootView::makeSidebarColumn()
{
    auto *tree = new FolderTreeView(m_library, this);
    tree->setCurrentFolderRelPath(m_playback.currentFolderRelPath());
    connect(&m_playback, &PlaybackSession::currentFolderRelPathChanged, tree,
            [this, tree] { tree->setCurrentFolderRelPath(m_playback.currentFolderRelPath()); });
    connect(tree, &FolderTreeView::addRequested, this,
            [this] { QTimer::singleShot(0, this, &RootView::chooseMediaFolders); });
    connect(tree, &FolderTreeView::forgetRequested, this, &RootView::forgetRoot);
    connect(tree, &FolderTreeView::clipDropped, this, &RootView::dropClipOnFolder);
    connect(tree, &FolderTreeView::revealRequested, this,
            [](const QUrl &url) { showInFileManager(url.toLocalFile()); });
    m_sidebar = tree;
    return m_sidebar;
}

QWidget *RootView::makeDetailColumn()
{
    auto *column = new QWidget(this);
    column->setObjectName(QStringLiteral("detail-column"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *header = new OutputHeader(m_playback, m_history.manager(), column);
    header->setShowDetails(m_showDetails);
    connect(header, &OutputHeader::showDetailsChangeRequested, this, &RootView::setShowDetails);
    connect(header, &OutputHeader::settingsRequested, this, [this] {
        if (m_openWindow)
            m_openWindow(QStringLiteral("settings"));
    });
    m_outputHeader = header;
    layout->addWidget(m_outputHeader);
    layout->addWidget(ui::divider(column));
    layout->addWidget(makeHeaderStrip());
    layout->addWidget(ui::divider(column));
    layout->addWidget(makeListAndInspector(), 1);
    layout->addWidget(ui::divider(column));
    auto *bar = new TransportBar(m_library, m_playback, m_uiScale.scale(), column);
    connect(bar, &TransportBar::editBookmarkRequested, this, &RootView::editBookmark);
    m_transportBar = bar;
    layout->addWidget(m_transportBar);
    return column;
}

QWidget *RootView::makeHeaderStrip()
{
    auto *strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("header-strip"));
    m_headerStrip = strip;
    auto *layout = new QVBoxLayout(strip);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(6);
    layout->addWidget(makeHubStrip());
    layout->addWidget(makeListHeader());
    layout->addWidget(makePlaybackOrderNotice());
    return strip;
}

QWidget *RootView::makeHubStrip()
{
    m_hubStrip = new QWidget(this);
    m_hubStrip->setObjectName(QStringLiteral("hub-strip"));
    auto *layout = new QHBoxLayout(m_hubStrip);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(QStringLiteral("History for"), m_hubStrip));
    m_hubEventPicker = new QComboBox(m_hubStrip);
    m_hubEventPicker->setObjectName(QStringLiteral("hub-event-picker"));
    m_hubEventPicker->setMaximumWidth(440);
    connect(m_hubEventPicker, &QComboBox::activated, this, [this](int index) {
        const QVariant data = m_hubEventPicker->itemData(index);
        m_hub.selectEvent(data.isValid() ? std::optional(data.value<QUuid>()) : std::nullopt);
    });
    m_hubStatus = new QLabel(m_hubStrip);
    m_hubStatus->setObjectName(QStringLiteral("hub-sync-status"));
    m_hubStatus->setFont(ui::captionFont());
    m_hubStatus->setForegroundRole(QPalette::PlaceholderText);
    // The status may quote what the network layer said; it is never read as markup.
    m_hubStatus->setTextFormat(Qt::PlainText);
    m_hubSync = new QToolButton(m_hubStrip);
    m_hubSync->setObjectName(QStringLiteral("hub-sync-button"));
    m_hubSync->setAccessibleName(QStringLiteral("Sync playback history"));
    ui::setSymbol(m_hubSync, QStringLiteral("arrow.triangle.2.circlepath"));
    connect(m_hubSync, &QToolButton::clicked, this, [this] { m_hub.refreshEvents(); });
    layout->addWidget(m_hubEventPicker);
    layout->addWidget(m_hubStatus, 1);
    layout->addWidget(m_hubSync);
    return m_hubStrip;
}

QWidget *RootView::makeListHeader()
{
    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("list-header"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    m_scopePicker = new QComboBox(row);
    m_scopePicker->setObjectName(QStringLiteral("library-browse-scope"));
    m_scopePicker->setAccessibleName(QStringLiteral("Browse"));
    m_scopePicker->addItem(QStringLiteral("This playlist"), false);
    m_scopePicker->addItem(QStringLiteral("All recordings"), true);
    m_scopePicker->setFixedWidth(150);
    m_scopePicker->setProperty("normalWidth", 150);
    connect(m_scopePicker, &QComboBox::activated, this,
            [this](int index) { setBrowseAll(m_scopePicker->itemData(index).toBool()); });

    auto *search = new QFrame(row);
    search->setObjectName(QStringLiteral("search-row"));
    // The field is transparent on the tinted row and keeps the palette's text and prompt colours: a style
    // sheet that gave it a text colour would also draw the prompt at half that colour, too faint to read.
    search->setStyleSheet(QStringLiteral("#search-row { background: rgba(255,255,255,15); border-radius: 6px; } "
                                         "#search-row QLineEdit { background: transparent; }"));
    auto *searchLayout = new QHBoxLayout(search);
    searchLayout->setContentsMargins(6, 6, 6, 6);
    auto *glass = new QLabel(search);
    glass->setObjectName(QStringLiteral("search-glass"));
    ui::setSymbol(glass, QStringLiteral("magnifyingglass"), ui::ColorRole::Secondary, 14);
    m_searchField = new QLineEdit(search);
    m_searchField->setObjectName(QStringLiteral("library-search"));
    m_searchField->setPlaceholderText(QStringLiteral("Search titles, notes and tags"));
    m_searchField->setFrame(false);
    // Its row's style sheet keeps it from inheriting the strip's font: it is sized with the scale here.
    ui::keepOwnFontSize(m_searchField);
    connect(m_searchField, &QLineEdit::textChanged, this, &RootView::setSearchText);
    // Shown by the first key of a search and hidden by the last: in a place of its own, kept while it is
    // hidden, which neither lays the window out again nor moves the table under the operator's eyes.
    m_clearSearch = new QToolButton(search);
    m_clearSearch->setObjectName(QStringLiteral("clear-search"));
    m_clearSearch->setAccessibleName(QStringLiteral("Clear search"));
    m_clearSearch->setAutoRaise(true);
    ui::setSymbol(m_clearSearch, QStringLiteral("xmark.circle.fill"), ui::ColorRole::Secondary);
    connect(m_clearSearch, &QToolButton::clicked, this, [this] { setSearchText(QString()); });
    searchLayout->addWidget(glass);
    searchLayout->addWidget(m_searchField, 1);
    searchLayout->addWidget(new KeptPlace(m_clearSearch, search));

    m_sortPicker = new QComboBox(row);
    m_sortPicker->setObjectName(QStringLiteral("library-sort"));
    m_sortPicker->setAccessibleName(QStringLiteral("Sort"));
    for (ClipSort sort : allClipSorts())
        m_sortPicker->addItem(sortText(sort), int(sort));
    m_sortPicker->setFixedWidth(190);
    m_sortPicker->setProperty("normalWidth", 190);
    connect(m_sortPicker, &QComboBox::activated, this,
            [this](int index) { setClipSort(ClipSort(m_sortPicker->itemData(index).toInt())); });

    m_sortDirection = new QToolButton(row);
    m_sortDirection->setObjectName(QStringLiteral("sort-direction"));
    connect(m_sortDirection, &QToolButton::clicked, this, [this] { setSortDescending(!m_sortDescending); });

    m_clipCount = new CountLabel(row);
    m_clipCount->setObjectName(QStringLiteral("clip-count"));
    m_clipCount->setForegroundRole(QPalette::PlaceholderText);
    m_clipCount->setFont(ui::digitsFont(13));

    layout->addWidget(m_scopePicker);
    layout->addWidget(search, 1);
    layout->addWidget(m_sortPicker);
    layout->addWidget(m_sortDirection);
    layout->addWidget(m_clipCount);
    return row;
}

QWidget *RootView::makePlaybackOrderNotice()
{
    m_orderNotice = new QWidget(this);
    m_orderNotice->setObjectName(QStringLiteral("playback-order-notice"));
    auto *layout = new QHBoxLayout(m_orderNotice);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *text =
        ui::secondaryLabel(QStringLiteral("Playback follows manual playlist order."), ui::captionFont(), m_orderNotice);
    m_applyOrder = new QPushButton(QStringLiteral("Use This Order for Playback"), m_orderNotice);
    m_applyOrder->setObjectName(QStringLiteral("apply-playlist-sort"));
    connect(m_applyOrder, &QPushButton::clicked, this, &RootView::applyDisplayedOrder);
    layout->addWidget(text);
    // Hidden by the first key of a search and shown again by the last.
    layout->addWidget(new KeptPlace(m_applyOrder, m_orderNotice));
    layout->addStretch(1);
    return m_orderNotice;
}

QWidget *RootView::makeListAndInspector()
{
    m_listSplit = new QSplitter(Qt::Horizontal, this);
    m_listSplit->setObjectName(QStringLiteral("list-and-inspector"));
    m_listSplit->setChildrenCollapsible(false);
    m_listSplit->addWidget(makeClipListColumn());
    auto *inspector = new ClipInspector(m_library, m_playback, m_uiScale.scale(), m_editingClip, this);
    inspector->linkedRows()->setHub(&m_hub);
    connect(inspector, &ClipInspector::editBookmarkRequested, this, &RootView::editBookmark);
    connect(inspector, &ClipInspector::transcriptRequested, this, &RootView::openTranscript);
    // Ending the title edit with Return or Escape ends editing mode as a plain selection does.
    connect(inspector, &ClipInspector::editingEndRequested, this, [this] { setEditingClip(false); });
    inspector->linkedRows()->setTranscriptionService(&m_transcripts);
    m_inspector = inspector;
    m_inspector->setMinimumWidth(260);
    m_inspector->setVisible(m_showDetails);
    m_listSplit->addWidget(m_inspector);
    m_listSplit->setStretchFactor(0, 1);
    return m_listSplit;
}

QWidget *RootView::makeClipListColumn()
{
    auto *column = new QWidget(this);
    column->setObjectName(QStringLiteral("clip-list-column"));
    column->setMinimumWidth(460);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_listStack = new QStackedWidget(column);
    m_listStack->addWidget(new QWidget(column)); // no folder selected
    m_emptyList = new EmptyPlaylistLabel([this](const QMimeData *mime) { return dropOnEmptyPlaylist(mime); }, column);
    m_listStack->addWidget(m_emptyList);
    auto *listPage = new QWidget(column);
    auto *listLayout = new QVBoxLayout(listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    m_allRemoteHint = new QLabel(
        QStringLiteral("These files are in the cloud. Click a cloud badge to download before the show."), listPage);
    m_allRemoteHint->setObjectName(QStringLiteral("all-remote-hint"));
    m_allRemoteHint->setContentsMargins(8, 8, 8, 8);
    m_allRemoteHint->setForegroundRole(QPalette::PlaceholderText);
    m_allRemoteHint->setFont(ui::calloutFont());
    m_clipList = makeClipList(listPage);
    // The table sizes its rows and column titles itself; the texts around it follow the column's scale.
    ui::keepOwnFontSize(m_clipList);
    listLayout->addWidget(m_allRemoteHint);
    listLayout->addWidget(m_clipList, 1);
    m_listStack->addWidget(listPage);
    layout->addWidget(m_listStack);
    return column;
}

QWidget *RootView::makeClipList(QWidget *parent)
{
    auto *list = new ClipListView(parent);
    connect(list, &ClipListView::clipSelected, this, [this](const QUuid &id) {
        selectClip(id);
        setEditingClip(false);
    });
    connect(list, &ClipListView::clipEditRequested, this, &RootView::editClip);
    connect(list, &ClipListView::clipDoubleClicked, this, &RootView::playClipFromStart);
    connect(list, &ClipListView::reorderRequested, this, [this](const QList<int> &rows, int destination) {
        const std::optional<QString> folder = m_library.selectedFolderRelPath();
        if (!folder)
            return;
        QSet<qsizetype> offsets;
        for (int row : rows)
            offsets.insert(row);
        m_library.reorderClips(*folder, offsets, destination);
    });
    connect(list, &ClipListView::removeRequested, this, &RootView::requestClipRemoval);
    connect(list, &ClipListView::revealRequested, this, [this](const QUuid &id) {
        if (const std::optional<ResolvedClip> clip = m_library.clip(id))
            showInFileManager(clip->url.toLocalFile());
    });
    connect(list, &ClipListView::duplicateRequested, this, [this](const QUuid &id) { m_library.repeatCue(id); });
    connect(list, &ClipListView::foldersDropped, this, &RootView::dropURLs);
    connect(list, &ClipListView::sortRequested, this, &RootView::sortFromHeader);
    connect(list, &ClipListView::hydrateRequested, this, [this](const QUuid &id) {
        if (m_library.clip(id))
            m_library.hydrateClip(id);
    });
    connect(list, &ClipListView::relinkRequested, this, [this](const QUuid &id) {
        if (const std::optional<ResolvedClip> clip = m_library.clip(id))
            m_library.promptRelink(*clip);
    });
    connect(list, &ClipListView::filesDropped, this, [this](const QList<QUrl> &files) {
        for (const QUrl &file : files)
            m_library.handleDroppedURL(file, m_library.selectedFolderRelPath().value_or(QString()));
    });
    return list;
}

bool RootView::dropOnEmptyPlaylist(const QMimeData *mime)
{
    const QString folder = m_library.selectedFolderRelPath().value_or(QString());
    return loadDroppedURLs(
        mime, [this, folder](const QUrl &url, bool access) { m_library.handleDroppedURL(url, folder, access); },
        [this] { m_library.setBanner(QStringLiteral("Could not read the dropped item.")); });
}

// --- Refresh ---

void RootView::connectColumnRefresh()
{
    // Several store signals often arrive in one pass (a scan installs roots, selection and relinks);
    // the columns are rebuilt once, on the next pass.
    auto *pending = new QTimer(this);
    pending->setSingleShot(true);
    pending->setInterval(0);
    connect(pending, &QTimer::timeout, this, &RootView::refreshColumns);
    // A folder going away is told through the message line only; its files' marks follow it.
    for (auto signal : {&LibraryStore::rootsChanged, &LibraryStore::selectedFolderRelPathChanged,
                        &LibraryStore::selectedClipIDChanged, &LibraryStore::bannerChanged})
        connect(&m_library, signal, pending, qOverload<>(&QTimer::start));
    connect(&m_playback, &PlaybackSession::stateChanged, pending, qOverload<>(&QTimer::start));
    connect(&m_playback, &PlaybackSession::currentClipIDChanged, pending, qOverload<>(&QTimer::start));
    connect(&m_hub, &HubTrackingStore::localChanged, this, &RootView::refreshHubStrip);
    connect(&m_hub, &HubTrackingStore::statusChanged, this, &RootView::refreshHubStrip);
    connect(&m_hub, &HubTrackingStore::syncingChanged, this, &RootView::refreshHubStrip);
    connect(&m_hub, &HubTrackingStore::persistenceErrorChanged, this, &RootView::refreshHubStrip);
}

void RootView::refreshColumns()
{
    if (!m_split)
        return;
    static_cast<OutputHeader *>(m_outputHeader)->setTitle(title());
    refreshHubStrip();
    // Filtered once for both: over a large library the search is the costly part of a keystroke.
    ClipRows rows = visibleRows();
    refreshListHeader(rows.size(), rows.clips.size());
    refreshClipList(std::move(rows));
    followClipListVisibility();
    Q_EMIT visibleClipsChanged();
}

void RootView::refreshListHeader(qsizetype visibleCount, qsizetype inScope)
{
    m_scopePicker->setCurrentIndex(m_browseAll ? 1 : 0);
    m_clearSearch->setVisible(!m_searchText.isEmpty());
    m_sortPicker->setCurrentIndex(m_sortPicker->findData(int(m_clipSort)));
    // A new icon asks the whole window for a layout: only a change of direction gives one.
    const QString directionSymbol = m_sortDescending ? QStringLiteral("arrow.down") : QStringLiteral("arrow.up");
    if (m_sortDirection->property("symbolName").toString() != directionSymbol)
        ui::setSymbol(m_sortDirection, directionSymbol);
    m_sortDirection->setAccessibleName(m_sortDescending ? QStringLiteral("Sort ascending")
                                                        : QStringLiteral("Sort descending"));
    m_sortDirection->setEnabled(m_clipSort != ClipSort::Manual);
    // A search shows at most every clip in scope: the count keeps that one's width while typing.
    m_clipCount->setCount(visibleCount, inScope);
    m_orderNotice->setVisible(m_clipSort != ClipSort::Manual);
    m_applyOrder->setVisible(!m_browseAll && m_searchText.isEmpty() && m_library.selectedFolder().has_value());
}

void RootView::refreshClipList(ClipRows rows)
{
    const std::optional<LibraryNode> folder = m_library.selectedFolder();
    if (!folder) {
        m_listStack->setCurrentIndex(0);
        return;
    }
    // The files of a root whose folder went away cannot be found now, whatever the last scan saw. (The
    // list is only written, so copied, when there is such a root.)
    const QSet<QUuid> &unavailable = m_library.unavailableRoots();
    if (!unavailable.isEmpty()) {
        for (ResolvedClip &clip : rows.clips) {
            for (const QUuid &root : unavailable) {
                if (LibraryStore::owns(root, clip.folderRelPath))
                    clip.cloud = CloudState::Missing;
            }
        }
    }
    if (rows.isEmpty()) {
        const bool searching = !m_searchText.isEmpty();
        m_emptyList->setText(searching ? QStringLiteral("No matching recordings")
                                       : QStringLiteral("Drop audio files here to add them to this playlist."));
        // Drawn above the text by the label, in the secondary colour.
        m_emptyList->setProperty("symbolName",
                                 searching ? QStringLiteral("magnifyingglass") : QStringLiteral("music.note"));
        m_emptyList->update();
        m_listStack->setCurrentIndex(1);
        return;
    }
    bool allRemote = !folder->clips.isEmpty();
    for (const ResolvedClip &clip : folder->clips)
        allRemote = allRemote && clip.cloud == CloudState::Remote;
    m_allRemoteHint->setVisible(allRemote);
    ClipListState state;
    state.clips = std::move(rows);
    state.selectedID = m_library.selectedClipID();
    state.currentID = m_playback.currentClipID();
    state.transportState = m_playback.state();
    state.scale = m_uiScale.scale();
    state.allowsReordering = !m_browseAll && m_searchText.isEmpty() && m_clipSort == ClipSort::Manual;
    state.showsFolder = m_browseAll;
    static_cast<ClipListView *>(m_clipList)->apply(state);
    m_listStack->setCurrentIndex(2);
}

static QList<QPair<QString, QVariant>> pickerItems(const QComboBox *picker)
{
    QList<QPair<QString, QVariant>> items;
    for (int i = 0; i < picker->count(); ++i)
        items.append({picker->itemText(i), picker->itemData(i)});
    return items;
}

void RootView::refreshHubStrip()
{
    if (!m_hubStrip)
        return;
    const HubLocalState &local = m_hub.local();
    m_hubStrip->setVisible(local.connection.has_value());
    if (!local.connection)
        return;
    QList<QPair<QString, QVariant>> items{{QStringLiteral("Rehearsal (no retreat)"), QVariant()}};
    bool selectedListed = !local.selectedEventId;
    for (const HubEvent &event : local.events) {
        items.append({event.name, event.id});
        selectedListed = selectedListed || event.id == local.selectedEventId;
    }
    if (!selectedListed)
        items.append({QStringLiteral("Saved retreat (offline)"), *local.selectedEventId});
    const QSignalBlocker block(m_hubEventPicker);
    // Every save of the hub's state lands here; refilling an unchanged list would close the open popup.
    if (pickerItems(m_hubEventPicker) != items) {
        m_hubEventPicker->clear();
        for (const auto &[name, id] : std::as_const(items))
            m_hubEventPicker->addItem(name, id);
    }
    const int current = local.selectedEventId ? m_hubEventPicker->findData(*local.selectedEventId) : 0;
    if (m_hubEventPicker->currentIndex() != current)
        m_hubEventPicker->setCurrentIndex(current);
    const std::optional<QString> error = m_hub.persistenceError();
    m_hubStatus->setText(error.value_or(m_hub.status()));
    // Orange while the local save fails; the secondary colour otherwise.
    ui::setTextColor(m_hubStatus, ui::color::orange());
    m_hubStatus->setForegroundRole(error ? QPalette::WindowText : QPalette::PlaceholderText);
    m_hubSync->setEnabled(!m_hub.syncing());
}

void RootView::applyScale()
{
    if (!m_split)
        return;
    const double scale = m_uiScale.scale();
    m_sidebar->setMinimumWidth(180);
    m_sidebar->setMaximumWidth(420);
    if (m_inspector) {
        m_inspector->setMinimumWidth(260);
        m_inspector->setMaximumWidth(int(400 * scale));
    }
    if (auto *bar = qobject_cast<TransportBar *>(m_transportBar))
        bar->setScale(scale);
    if (auto *header = qobject_cast<OutputHeader *>(m_outputHeader))
        header->setScale(scale);
    if (auto *tree = qobject_cast<FolderTreeView *>(m_sidebar))
        tree->setScale(scale);
    if (auto *inspector = qobject_cast<ClipInspector *>(m_inspector))
        inspector->setScale(scale);
    // The hub strip, the search and sort row and the order notice grow with the rest; the pickers keep
    // their widths unless their texts need more.
    ui::scaleFonts(m_headerStrip, scale);
    // The empty playlist's invitation and the cloud hint above the table.
    ui::scaleFonts(m_listStack, scale);
    m_searchField->setFont(ui::designFont(13 * scale));
    for (QComboBox *picker : {m_scopePicker, m_sortPicker})
        picker->setFixedWidth(std::max(picker->property("normalWidth").toInt(), picker->sizeHint().width()));
    const int glass = qRound(14 * scale);
    if (auto *symbol = m_headerStrip->findChild<QLabel *>(QStringLiteral("search-glass")))
        ui::setSymbol(symbol, QStringLiteral("magnifyingglass"), ui::ColorRole::Secondary, glass);
    for (QToolButton *button : {m_clearSearch, m_sortDirection, m_hubSync})
        button->setIconSize(QSize(qRound(16 * scale), qRound(16 * scale)));
    refreshClipList(visibleRows());
    if (isVisible())
        layoutColumns();
}
