#pragma once

#include "model/ClipSort.h"
#include "model/LibraryTypes.h"
#include "model/RelinkPass.h"

#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class EditHistory;
class HubTrackingStore;
class KeyCatcher;
class LibraryStore;
class Notifications;
class PlaybackSession;
class QComboBox;
class QDialog;
class QFileDialog;
class CountLabel;
class QLabel;
class QLineEdit;
class QMimeData;

class QPushButton;
class QSplitter;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class TranscriptionService;
class TranscriptWorkspace;
class UIScaleStore;

// The stores the main window shows; all outlive the window.
struct RootViewStores {
    EditHistory &history;
    LibraryStore &library;
    PlaybackSession &playback;
    UIScaleStore &uiScale;
    TranscriptionService &transcripts;
    TranscriptWorkspace &transcriptWorkspace;
    HubTrackingStore &hub;
    Notifications &notifications;
};

// The content of the main window: the empty-library screen while there is no media root, else the
// folder sidebar beside the detail column (output header, header strip, clip list and inspector,
// transport bar). It owns the window-wide parts: the key fallback, the handlers of the in-process
// notifications, the removal confirmation, the bookmark and relink sheets, the folder drop target and
// the media-folder chooser. It changes no data itself: every action is a store or session operation.
//
// Split by responsibility: RootView.cpp (composition, notifications, confirmation, sheets, drops,
// chooser) and RootViewColumns.cpp (sidebar, detail column, header strip, clip list and its callbacks).
class RootView : public QWidget
{
    Q_OBJECT
public:
    static inline const char *kShowDetailsKey = "showClipDetails";
    using OpenWindow = std::function<void(const QString &identifier)>;

    RootView(const RootViewStores &stores, OpenWindow openWindow, QWidget *parent = nullptr);
    ~RootView() override;

    // --- View state ---
    bool editingClip() const { return m_editingClip; }
    bool showDetails() const { return m_showDetails; }
    void setShowDetails(bool show);
    bool folderDropTargeted() const { return m_folderDropTargeted; }
    const std::optional<ResolvedClip> &clipToRemove() const { return m_clipToRemove; }
    bool showingRemoval() const { return m_showingRemoval; }
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    bool browseAll() const { return m_browseAll; }
    void setBrowseAll(bool all);
    ClipSort clipSort() const { return m_clipSort; }
    void setClipSort(ClipSort sort);
    bool sortDescending() const { return m_sortDescending; }
    void setSortDescending(bool descending);

    // --- Derived ---
    // The clips in scope, filtered by the search and sorted; computed afresh on every call.
    QList<ResolvedClip> visibleClips() const;
    // The same as rows of the clips in scope, which the clip table shows without copying them.
    ClipRows visibleRows() const;
    // The heading of the detail column: the selected folder's display name, its name, or "Bellwick".
    QString title() const;

    // --- Actions ---
    void requestClipRemoval(const QUuid &id);
    void removeClip(const ResolvedClip &clip, bool deleteFile);
    void chooseMediaFolders();
    void forgetRoot(const QUuid &rootID);
    void selectClip(const QUuid &id);
    void editClip(const QUuid &id);
    void playClipFromStart(const QUuid &id);
    void sortFromHeader(ClipSort sort);
    void applyDisplayedOrder();
    void dropClipOnFolder(const QUuid &clipID, const QString &folderRelPath);
    void editBookmark(const ResolvedClip &clip, const ZezUrurozer &bookmark);
    void openTranscript(const ResolvedClip &clip);
    // Each dropped URL as a media folder (the store refuses anything else with its banner).
    void dropURLs(const QList<QUrl> &urls);

    // The transport actions of the keys, shared by the key notifications and the key fallback.
    void playPause();
    void playSelectedFromStart();
    void stepBy(int delta);
    // While playing: fades the playing clip to a pause, whichever clip is selected.
    void pauseOnEscape();
    void recue();

    KeyCatcher *keyCatcher() const { return m_keyCatcher; }
    QMessageBox *removalConfirmation() const { return m_removalBox; }
    QWidget *relinkSheet() const { return m_relinkSheet; }
    QWidget *bookmarkSheet() const { return m_bookmarkSheet; }

Q_SIGNALS:
    // The window's content was shown (the application configures itself then).
    void appeared();
    // The clip list's contents or its surroundings changed.
    void visibleClipsChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // RootView.cpp
    QWidget *makeEmptyLibraryScreen();
    void installKeyCatcher();
    void handleNotification(const QString &name, const QVariant &payload);
    void watchLiveClipSettings();
    void syncLiveClipSettingsIfChanged();
    void showRemovalConfirmation();
    void showRelinkSheetIfNeeded();
    // Runs the relink of the front prompt's clip; once that clip is relinked, an earlier refusal's
    // message goes.
    void relinkFrontPrompt(const QUuid &clipID, const std::function<void()> &relink);
    // When the dialog closes (accepted, rejected or closed by the window manager), the clip table has the
    // keyboard again, so that the first press of a show key acts.
    void giveKeysBackWhenClosed(QDialog *dialog);
    void giveKeysToClipTable();
    QUrl relinkStartFolder(const RelinkPrompt &prompt) const;
    // When the clip table comes into view while no control holds the keyboard (the window opens, the
    // first media root arrives), the table takes it, so Up and Down work at once.
    void followClipListVisibility();
    void setFolderDropTargeted(bool targeted);
    void refreshContent();
    void refreshEmptyBanner();
    // RootViewColumns.cpp
    QWidget *makeSplitView();
    void orderTabStops();
    QWidget *makeSidebarColumn();
    QWidget *makeDetailColumn();
    QWidget *makeHeaderStrip();
    QWidget *makeHubStrip();
    QWidget *makeListHeader();
    QWidget *makePlaybackOrderNotice();
    QWidget *makeListAndInspector();
    QWidget *makeClipListColumn();
    QWidget *makeClipList(QWidget *parent);
    bool dropOnEmptyPlaylist(const QMimeData *mime);
    void setEditingClip(bool editing);
    void connectColumnRefresh();
    void refreshColumns();
    void refreshListHeader(qsizetype visibleCount, qsizetype inScope);
    void refreshClipList(ClipRows rows);
    void refreshHubStrip();
    void applyScale();
    // Gives the sidebar and the inspector their widths for the scale, as far as the window lets them
    // beside a table that shows every column.
    void layoutColumns();

    LibraryStore &m_library;
    PlaybackSession &m_playback;
    UIScaleStore &m_uiScale;
    TranscriptionService &m_transcripts;
    TranscriptWorkspace &m_transcriptWorkspace;
    HubTrackingStore &m_hub;
    EditHistory &m_history;
    Notifications &m_notifications;
    OpenWindow m_openWindow;

    bool m_editingClip = false;
    bool m_showDetails = true;
    bool m_folderDropTargeted = false;
    std::optional<ResolvedClip> m_clipToRemove;
    bool m_showingRemoval = false;
    QString m_searchText;
    bool m_browseAll = false;
    ClipSort m_clipSort = ClipSort::Manual;
    bool m_sortDescending = false;
    mutable ClipSearchIndex m_searchIndex; // of the clips in scope, made again when they change
    std::optional<double> m_liveVolume;
    std::optional<EndAction> m_liveEndAction;
    bool m_clipListShown = false;

    QStackedWidget *m_content = nullptr;
    QLabel *m_emptyBanner = nullptr;
    QWidget *m_dropHighlight = nullptr;
    KeyCatcher *m_keyCatcher = nullptr;
    QPointer<QMessageBox> m_removalBox;
    QPointer<QWidget> m_relinkSheet;
    QPointer<QWidget> m_bookmarkSheet;
    QPointer<QFileDialog> m_folderPanel;

    // Columns
    QSplitter *m_split = nullptr;
    // The widths the operator gave the sidebar and the inspector, at the normal size.
    double m_sidebarNormalWidth = 260;
    double m_inspectorNormalWidth = 290;
    QWidget *m_headerStrip = nullptr;
    QWidget *m_sidebar = nullptr;
    QWidget *m_outputHeader = nullptr;
    QWidget *m_hubStrip = nullptr;
    QComboBox *m_hubEventPicker = nullptr;
    QLabel *m_hubStatus = nullptr;
    QToolButton *m_hubSync = nullptr;
    QComboBox *m_scopePicker = nullptr;
    QLineEdit *m_searchField = nullptr;
    QToolButton *m_clearSearch = nullptr;
    QComboBox *m_sortPicker = nullptr;
    QToolButton *m_sortDirection = nullptr;
    CountLabel *m_clipCount = nullptr;
    QWidget *m_orderNotice = nullptr;
    QPushButton *m_applyOrder = nullptr;
    QSplitter *m_listSplit = nullptr;
    QStackedWidget *m_listStack = nullptr;
    QLabel *m_emptyList = nullptr;
    QLabel *m_allRemoteHint = nullptr;
    QWidget *m_clipList = nullptr;
    QWidget *m_inspector = nullptr;
    QWidget *m_transportBar = nullptr;
};
