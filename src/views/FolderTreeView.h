#pragma once

#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <optional>

class LibraryStore;
class QLabel;
class QMenu;
class QMimeData;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
struct LibraryNode;
struct MediaRoot;

// The sidebar of media roots and their folders. Shows what the library store holds, selects the
// folder whose playlist the clip list shows, marks the folder of the clip the transport holds and
// folders with files still in the cloud, and offers the per-folder commands. Drops of folders and
// audio files on a folder go to the store; a clip row dropped on a folder is handed to the window.
// Rows expose their data through the roles below ("folder-tree" is the tree's name).
class FolderTreeView : public QWidget
{
    Q_OBJECT
public:
    enum Role {
        RelPathRole = Qt::UserRole + 1, // the folder's relative path; absent on an unscanned root's row
        RootIDRole,                     // QUuid of the media root the row belongs to
        SymbolNameRole,                 // "music.note.list", "folder", "hourglass", "folder.badge.questionmark"
        NowPlayingRole,                 // bool: the green marker of the transport's folder
        CloudFlagRole,                  // bool: a clip of the folder is still in the cloud
        IsRootFolderRole,               // bool: the root folder itself (offers "Forget Media Root")
    };

    // The store must outlive the view.
    explicit FolderTreeView(LibraryStore &library, QWidget *parent = nullptr);

    void setCurrentFolderRelPath(const std::optional<QString> &relPath);
    void setScale(double scale);
    double scale() const { return m_scale; }

    QTreeWidget *tree() const { return m_tree; }
    // The row of the folder with this relative path, or of the unscanned root with this id string.
    QTreeWidgetItem *itemFor(const QString &relPathOrRootID) const;
    // The context menu a right-click on the row opens (the view owns it; one at a time).
    QMenu *buildContextMenu(QTreeWidgetItem *item);
    // A drop on the folder row with this relative path; true when the drop is taken. Files and folders
    // go to the store's drop handling; otherwise a clip id in plain text goes out as clipDropped.
    bool dropOnFolder(const QString &relPath, const QMimeData *mime);

Q_SIGNALS:
    // The operator asked to add media roots.
    void addRequested();
    // The operator asked to forget the media root with this id.
    void forgetRequested(const QUuid &rootID);
    // A clip row of the clip list was dropped on the folder.
    void clipDropped(const QUuid &clipID, const QString &folderRelPath);
    // The operator asked to see the folder in the file manager.
    void revealRequested(const QUrl &folderUrl);

private:
    void rebuild();
    void addRootItems(const MediaRoot &root);
    QTreeWidgetItem *makeFolderItem(const LibraryNode &node, const MediaRoot &root, bool isRootFolder);
    // The help text of a root whose folder cannot be reached; none while it can.
    std::optional<QString> unavailableText(const MediaRoot &root) const;
    void applyStoreSelection();
    void onTreeSelectionChanged();
    void applyScaleToFonts();

    LibraryStore &m_library;
    std::optional<QString> m_currentFolderRelPath;
    double m_scale = 1.0;
    bool m_updating = false;
    QSet<QString> m_collapsed; // relative paths the operator collapsed
    QLabel *m_mediaLabel = nullptr;
    QToolButton *m_addButton = nullptr;
    QTreeWidget *m_tree = nullptr;
    QLabel *m_dropHint = nullptr;
    QPointer<QMenu> m_menu;
};
