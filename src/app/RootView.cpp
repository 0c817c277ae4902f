#include "app/RootView.h"

#include "app/AppNotifications.h"
#include "app/KeyCatcher.h"
#include "app/UIScaleStore.h"
#include "library/LibraryStore.h"
#include "model/EditHistory.h"
#include "platform/Notifications.h"
#include "playback/PlaybackSession.h"
#include "transcripts/TranscriptWorkspace.h"
#include "ui/FontScale.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Style.h"
#include "views/BookmarkEditor.h"
#include "views/MediaFolderDrop.h"
#include "views/RelinkSheet.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace
{

// The highlight over the window while files are dragged over it.
class DropHighlight : public QWidget
{
public:
    explicit DropHighlight(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("drop-highlight"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 12, 0, 0);
        auto *label = new QLabel(QStringLiteral("Add media folders"), this);
        label->setObjectName(QStringLiteral("drop-highlight-label"));
        label->setAutoFillBackground(true);
        // The folder symbol sits in the label's leading margin, before its text.
        auto *symbol = new QLabel(label);
        symbol->setObjectName(QStringLiteral("drop-highlight-symbol"));
        const int side = label->fontMetrics().height();
        ui::setSymbol(symbol, QStringLiteral("folder.badge.plus"), ui::ColorRole::Accent, side);
        label->setProperty("symbolName", QStringLiteral("folder.badge.plus"));
        label->setContentsMargins(10 + side + 6, 10, 10, 10);
        auto *symbolRow = new QHBoxLayout(label);
        symbolRow->setContentsMargins(10, 0, 0, 0);
        symbolRow->addWidget(symbol, 0, Qt::AlignVCenter);
        symbolRow->addStretch(1);
        layout->addWidget(label, 0, Qt::AlignHCenter | Qt::AlignTop);
        layout->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ui::roleColor(palette(), ui::ColorRole::Accent), 3));
        painter.drawRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 10, 10);
    }
};

} // namespace

RootView::RootView(const RootViewStores &stores, OpenWindow openWindow, QWidget *parent)
    : QWidget(parent), m_library(stores.library), m_playback(stores.playback), m_uiScale(stores.uiScale),
      m_transcripts(stores.transcripts), m_transcriptWorkspace(stores.transcriptWorkspace), m_hub(stores.hub),
      m_history(stores.history), m_notifications(stores.notifications), m_openWindow(std::move(openWindow))
{
    setObjectName(QStringLiteral("root-view"));
    m_showDetails = QSettings().value(QLatin1String(kShowDetailsKey), true).toBool();
    setAcceptDrops(true);
    setMinimumSize(1180, 720);

    m_content = new QStackedWidget(this);
    m_content->addWidget(makeEmptyLibraryScreen());
    m_content->addWidget(makeSplitView());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content);

    m_dropHighlight = new DropHighlight(this);
    m_dropHighlight->hide();
    installKeyCatcher();

    // Every library edit registers its undo steps in the application's history.
    m_library.setUndoManager(m_history.manager());
    watchLiveClipSettings();
    connect(&m_notifications, &Notifications::posted, this, &RootView::handleNotification);
    connect(&m_library, &LibraryStore::rootsChanged, this, &RootView::refreshContent);
    connect(&m_library, &LibraryStore::bannerChanged, this, &RootView::refreshEmptyBanner);
    connect(&m_library, &LibraryStore::pendingRelinksChanged, this, &RootView::showRelinkSheetIfNeeded);
    connect(&m_uiScale, &UIScaleStore::scaleChanged, this, &RootView::applyScale);
    connectColumnRefresh();
    refreshContent();
    refreshEmptyBanner();
}

RootView::~RootView() = default;

void RootView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followClipListVisibility();
    if (!window()->focusWidget())
        m_keyCatcher->setFocus(Qt::OtherFocusReason);
    // A window restored from the taskbar gets a spontaneous show; only opening the window counts as
    // the view appearing, so start-up work does not run again.
    if (!event->spontaneous()) {
        layoutColumns();
        Q_EMIT appeared();
    }
}

void RootView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_dropHighlight->setGeometry(rect());
}

void RootView::refreshContent()
{
    const int page = m_library.roots().isEmpty() ? 0 : 1;
    const bool columnsComeIntoView = page == 1 && m_content->currentIndex() != 1;
    m_content->setCurrentIndex(page);
    refreshColumns();
    // The columns get the widths for this size when they are first shown (at start-up they may come
    // after the window, once the saved roots are back).
    if (columnsComeIntoView && isVisible())
        layoutColumns();
}

// --- Empty-library screen ---

QWidget *RootView::makeEmptyLibraryScreen()
{
    auto *screen = new QWidget(this);
    screen->setObjectName(QStringLiteral("empty-library"));
    auto *layout = new QVBoxLayout(screen);
    layout->setSpacing(16);
    layout->addStretch(1);
    auto *title = new QLabel(QStringLiteral("Bellwick"), screen);
    title->setFont(ui::largeTitleFont());
    auto *hint = new QLabel(QStringLiteral("Drop a media folder here, or choose a show folder below."), screen);
    hint->setForegroundRole(QPalette::PlaceholderText);
    m_emptyBanner = new QLabel(screen);
    m_emptyBanner->setObjectName(QStringLiteral("empty-library-message"));
    ui::setTextColor(m_emptyBanner, ui::color::orange());
    m_emptyBanner->setAlignment(Qt::AlignCenter);
    // A long message wraps, and keeps the height of all its lines in the centred column.
    ui::keepWrappedHeight(m_emptyBanner);
    auto *choose = new QPushButton(QStringLiteral("Choose Library Folder…"), screen);
    choose->setObjectName(QStringLiteral("choose-library-button"));
    choose->setDefault(true);
    choose->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    choose->setMinimumHeight(36);
    connect(choose, &QPushButton::clicked, this,
            [this] { QTimer::singleShot(0, this, &RootView::chooseMediaFolders); });
    for (QWidget *widget : {static_cast<QWidget *>(title), static_cast<QWidget *>(hint),
                            static_cast<QWidget *>(m_emptyBanner), static_cast<QWidget *>(choose)})
        layout->addWidget(widget, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return screen;
}

void RootView::refreshEmptyBanner()
{
    const std::optional<QString> banner = m_library.banner();
    m_emptyBanner->setText(banner.value_or(QString()));
    m_emptyBanner->setVisible(banner.has_value());
}

// --- Keys ---

void RootView::installKeyCatcher()
{
    m_keyCatcher = new KeyCatcher(this);
    m_keyCatcher->onSpace = [this] { playPause(); };
    m_keyCatcher->onReturn = [this] { playSelectedFromStart(); };
    m_keyCatcher->onLeft = [this] { stepBy(-1); };
    m_keyCatcher->onRight = [this] { stepBy(+1); };
    m_keyCatcher->onEscape = [this] { pauseOnEscape(); };
    m_keyCatcher->onRecue = [this] { recue(); };
}

void RootView::followClipListVisibility()
{
    const bool shown = m_clipList && m_clipList->isVisible();
    if (shown && !m_clipListShown) {
        const QWidget *focus = window()->focusWidget();
        if (!focus || focus == m_keyCatcher)
            m_clipList->setFocus(Qt::OtherFocusReason);
    }
    m_clipListShown = shown;
}

void RootView::giveKeysBackWhenClosed(QDialog *dialog)
{
    // After the window system has given the main window back its activation.
    connect(dialog, &QDialog::finished, this, [this] { QTimer::singleShot(0, this, &RootView::giveKeysToClipTable); });
}

void RootView::giveKeysToClipTable()
{
    // The next sheet may already be up (the following relink prompt): it keeps the keyboard.
    if (QApplication::activeModalWidget())
        return;
    if (m_clipList && m_clipList->isVisible())
        m_clipList->setFocus(Qt::OtherFocusReason);
}

void RootView::playPause()
{
    m_playback.togglePlayPause(m_library);
}

void RootView::playSelectedFromStart()
{
    m_playback.playSelectedFromStart(m_library);
}

void RootView::stepBy(int delta)
{
    m_playback.step(m_library, delta);
}

void RootView::pauseOnEscape()
{
    // Escape always means "pause what is playing": it acts on the playing clip, not on the selection,
    // so it can never cut the playing clip to start the selected one. A fade already under way goes on.
    if (m_playback.state() != TransportState::Playing || m_playback.isFading())
        return;
    m_playback.apply(transport::PauseCurrent{}, m_library);
}

void RootView::recue()
{
    m_playback.recue(m_library);
}

void RootView::handleNotification(const QString &name, const QVariant &payload)
{
    if (name == PlaybackSession::kEndedNaturallyNotification) {
        if (payload.metaType() == QMetaType::fromType<QUuid>())
            m_playback.handleEndedNaturally(payload.value<QUuid>(), m_library);
    } else if (name == appnote::chooseLibrary) {
        QTimer::singleShot(0, this, &RootView::chooseMediaFolders);
    } else if (name == appnote::willTerminate) {
        m_library.flushNow();
    } else if (name == appnote::keySpace) {
        playPause();
    } else if (name == appnote::keyReturn) {
        playSelectedFromStart();
    } else if (name == appnote::keyLeft) {
        stepBy(-1);
    } else if (name == appnote::keyRight) {
        stepBy(+1);
    } else if (name == appnote::keyEscape) {
        pauseOnEscape();
    } else if (name == appnote::keyRecue) {
        recue();
    } else if (name == appnote::keyDelete) {
        if (const std::optional<QUuid> id = m_library.selectedClipID())
            requestClipRemoval(*id);
    }
}

// --- Live clip settings ---

void RootView::watchLiveClipSettings()
{
    connect(&m_library, &LibraryStore::rootsChanged, this, &RootView::syncLiveClipSettingsIfChanged);
    connect(&m_playback, &PlaybackSession::currentClipIDChanged, this, &RootView::syncLiveClipSettingsIfChanged);
}

void RootView::syncLiveClipSettingsIfChanged()
{
    std::optional<double> volume;
    std::optional<EndAction> endAction;
    if (const std::optional<QUuid> id = m_playback.currentClipID()) {
        if (const std::optional<ResolvedClip> clip = m_library.clip(*id)) {
            volume = clip->record.volume;
            endAction = clip->record.endAction;
        }
    }
    if (volume == m_liveVolume && endAction == m_liveEndAction)
        return;
    m_liveVolume = volume;
    m_liveEndAction = endAction;
    m_playback.syncLiveClipSettings(m_library);
}

// --- Removal confirmation ---

void RootView::requestClipRemoval(const QUuid &id)
{
    if (m_showingRemoval)
        return;
    const std::optional<ResolvedClip> clip = m_library.clip(id);
    if (!clip)
        return;
    m_clipToRemove = clip;
    m_showingRemoval = true;
    showRemovalConfirmation();
}

void RootView::showRemovalConfirmation()
{
    auto *box = new QMessageBox(window());
    box->setObjectName(QStringLiteral("remove-confirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setText(QStringLiteral("Remove this media file?"));
    box->setInformativeText(QStringLiteral("“") + m_clipToRemove->record.filename +
                            QStringLiteral("”\n\nForget removes the clip from this playlist and keeps the file. "
                                           "Delete moves the file to the Trash, which may also sync its removal "
                                           "from a shared folder. Both can be undone. Saved transcripts stay on "
                                           "disk."));
    // Cancel, Forget, Delete from left to right on every desktop: buttons of one role keep the order
    // they were added in, while each desktop's own layout would move buttons of different roles.
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::ActionRole);
    QPushButton *forget = box->addButton(QStringLiteral("Forget"), QMessageBox::ActionRole);
    QPushButton *remove = box->addButton(QStringLiteral("Delete"), QMessageBox::ActionRole);
    cancel->setObjectName(QStringLiteral("remove-cancel"));
    forget->setObjectName(QStringLiteral("remove-forget"));
    remove->setObjectName(QStringLiteral("remove-delete"));
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    const ResolvedClip captured = *m_clipToRemove;
    connect(box, &QMessageBox::finished, this, [this, box, forget, remove, captured](int) {
        m_showingRemoval = false;
        QAbstractButton *pressed = box->clickedButton();
        if (pressed == forget)
            removeClip(captured, false);
        else if (pressed == remove)
            removeClip(captured, true);
    });
    m_removalBox = box;
    ui::scaleFonts(box, m_uiScale.scale()); // the window's dialogs read at the window's size
    giveKeysBackWhenClosed(box);
    box->open();
}

void RootView::removeClip(const ResolvedClip &clip, bool deleteFile)
{
    const std::optional<ResolvedClip> found = m_library.clip(clip.record.id);
    if (!found || found->url != clip.url) {
        m_library.setBanner(QStringLiteral("This clip changed while the confirmation was open. "
                                           "Select it again to remove it."));
        return;
    }
    // The store refuses to delete a file that another entry also plays and removes nothing then; the
    // playing clip must not be stopped for a removal that does not happen.
    if (!(deleteFile && m_library.isFileShared(*found)) && m_playback.currentClipID() == clip.record.id)
        m_playback.stopImmediately(m_library);
    if (deleteFile)
        m_library.deleteClipFile(found->record.id);
    else
        m_library.forgetClip(clip.record.id, true);
}

// --- Sheets ---

void RootView::showRelinkSheetIfNeeded()
{
    const QList<RelinkPrompt> &queue = m_library.pendingRelinks();
    auto *open = qobject_cast<RelinkSheet *>(m_relinkSheet.data());
    if (queue.isEmpty()) {
        if (open)
            open->accept(); // closed because the queue ran empty, not dismissed by the operator
        return;
    }
    if (open) {
        if (open->prompt() != queue.first()) {
            open->setPrompt(queue.first());
            open->setStartFolder(relinkStartFolder(queue.first()));
        }
        return;
    }
    auto *sheet = new RelinkSheet(queue.first(), window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setStartFolder(relinkStartFolder(queue.first()));
    connect(sheet, &RelinkSheet::candidateChosen, this, [this, sheet](const RelinkCandidate &candidate) {
        relinkFrontPrompt(sheet->prompt().clip.id, [&] { m_library.acceptRelinkCandidate(candidate); });
    });
    connect(sheet, &RelinkSheet::fileChosen, this, [this, sheet](const QUrl &file) {
        const RelinkPrompt prompt = sheet->prompt();
        relinkFrontPrompt(prompt.clip.id, [&] { m_library.relinkClip(prompt.clip, prompt.sourceRelPath, file); });
    });
    connect(sheet, &RelinkSheet::removeRequested, this, [this, sheet] {
        m_library.forgetClip(sheet->prompt().clip.id, true);
        m_library.removeFirstPendingRelink();
    });
    connect(sheet, &RelinkSheet::skipRequested, this, [this] { m_library.removeFirstPendingRelink(); });
    // Dismissed any other way: the front prompt is dropped and the next one follows, in a sheet of its
    // own (this one is closing).
    connect(sheet, &QDialog::rejected, this, [this, sheet] {
        if (m_relinkSheet == sheet)
            m_relinkSheet = nullptr;
        m_library.removeFirstPendingRelink();
    });
    m_relinkSheet = sheet;
    ui::scaleFonts(sheet, m_uiScale.scale());
    giveKeysBackWhenClosed(sheet);
    sheet->open();
}

void RootView::relinkFrontPrompt(const QUuid &clipID, const std::function<void()> &relink)
{
    const QString refused = QStringLiteral("File must be in the library folder.");
    relink();
    const QList<RelinkPrompt> &queue = m_library.pendingRelinks();
    const bool relinked = queue.isEmpty() || queue.first().clip.id != clipID;
    // The refusal of an earlier choice for this prompt no longer applies once the clip is relinked.
    if (relinked && m_library.banner() == refused)
        m_library.setBanner(std::nullopt);
}

QUrl RootView::relinkStartFolder(const RelinkPrompt &prompt) const
{
    // The folder the missing file was in; when that folder is gone too, the nearest one still there.
    const std::optional<LibraryNode> folder = m_library.node(prompt.sourceRelPath);
    if (!folder)
        return {};
    QString path = folder->url.toLocalFile();
    while (!QFileInfo(path).isDir()) {
        const QString up = QFileInfo(path).absolutePath();
        if (up == path)
            return {};
        path = up;
    }
    return QUrl::fromLocalFile(path);
}

void RootView::editBookmark(const ResolvedClip &clip, const ZezUrurozer &bookmark)
{
    if (m_bookmarkSheet)
        m_bookmarkSheet->close();
    auto *sheet = new BookmarkEditor(BookmarkEdit::forClip(clip, bookmark), m_library, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    m_bookmarkSheet = sheet;
    ui::scaleFonts(sheet, m_uiScale.scale());
    giveKeysBackWhenClosed(sheet);
    sheet->open();
}

void RootView::openTranscript(const ResolvedClip &clip)
{
    m_transcriptWorkspace.setClip(clip);
    if (m_openWindow)
        m_openWindow(QStringLiteral("transcript"));
}

// --- Drops ---

void RootView::setFolderDropTargeted(bool targeted)
{
    m_folderDropTargeted = targeted;
    m_dropHighlight->setGeometry(rect());
    m_dropHighlight->setVisible(targeted);
    if (targeted)
        m_dropHighlight->raise();
}

void RootView::dragEnterEvent(QDragEnterEvent *event)
{
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    setFolderDropTargeted(true);
}

void RootView::dragLeaveEvent(QDragLeaveEvent *event)
{
    QWidget::dragLeaveEvent(event);
    setFolderDropTargeted(false);
}

void RootView::dropEvent(QDropEvent *event)
{
    setFolderDropTargeted(false);
    if (!event->mimeData()->hasUrls())
        return;
    const bool taken = loadDroppedURLs(
        event->mimeData(), [this](const QUrl &url, bool) { dropURLs({url}); },
        [this] {
            m_library.setBanner(QStringLiteral("Could not read the dropped folder. Try Add Media Folder instead."));
        });
    if (taken)
        event->acceptProposedAction();
}

void RootView::dropURLs(const QList<QUrl> &urls)
{
    for (const QUrl &url : urls)
        m_library.dropFolders({url});
}

// --- Media-folder chooser ---

void RootView::chooseMediaFolders()
{
    // One chooser at a time; asking again brings the open one to the front.
    if (m_folderPanel) {
        m_folderPanel->raise();
        m_folderPanel->activateWindow();
        return;
    }
    auto *panel = new QFileDialog(window());
    panel->setObjectName(QStringLiteral("media-folder-panel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // Qt's own panel, so that several folders can be chosen at once.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setFileMode(QFileDialog::Directory);
    panel->setWindowTitle(QStringLiteral("Choose the show folder, not your entire cloud drive."));
    panel->setLabelText(QFileDialog::Accept, QStringLiteral("Add"));
    for (QAbstractItemView *view : panel->findChildren<QAbstractItemView *>())
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Qt's own panel reports the chosen folders as paths, in the order it lists them.
    connect(panel, &QFileDialog::filesSelected, this, [this](const QStringList &folders) {
        for (const QString &folder : folders)
            m_library.addRoot(QUrl::fromLocalFile(folder), true);
    });
    m_folderPanel = panel;
    giveKeysBackWhenClosed(panel);
    // Not modal: the operator goes on running the show while the panel is open.
    panel->setWindowModality(Qt::NonModal);
    panel->show();
}
