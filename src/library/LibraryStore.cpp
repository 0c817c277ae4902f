/*
 * Holds the state that the rest of the store works on and the questions asked of it. Each setter
 * for a single property stores the value and then emits its signal, so a slot that reads the
 * getter sees the new value. Lookups walk the roots in list order and hand out copies, and a root
 * without a scanned tree contributes no folders. Folder selection joins the two: it records the
 * path, looks the folder up and derives the selected clip from it.
 */
#include "library/LibraryStore.h"

#include "library/LibraryWatcher.h"
#include "library/ScanWorker.h"
#include "library/SelectionKeys.h"
#include "model/UndoManager.h"
#include "platform/SerialQueue.h"

#include <QSettings>

namespace
{

// Pre-order: a folder with clips of its own wins over its subfolders. The result points into the
// given tree and lasts only as long as that tree does.
const LibraryNode *findFirstFolderWithClips(const LibraryNode &node)
{
    if (!node.clips.isEmpty())
        return &node;
    for (const LibraryNode &child : node.children) {
        if (const LibraryNode *found = findFirstFolderWithClips(child))
            return found;
    }
    return nullptr;
}

} // namespace

LibraryStore::LibraryStore(QObject *parent) : QObject(parent)
{
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 5% early
    connect(&m_flushTimer, &QTimer::timeout, this, [this] { flushDirtyFolders(false); });
    // Only the interval is set here; the timer does not run until it is started.
    m_returnTimer.setInterval(kReturnCheckMs);
    connect(&m_returnTimer, &QTimer::timeout, this, &LibraryStore::checkAwayRoots);
}

// Defined here because the map of watchers needs the complete LibraryWatcher type to destroy them;
// the header only forward-declares it.
LibraryStore::~LibraryStore() = default;

// --- State ---

void LibraryStore::setRoots(const QList<MediaRoot> &roots)
{
    // Comparing whole trees would cost a walk of every folder; assigning the list always notifies.
    m_roots = roots;
    Q_EMIT rootsChanged();
}

void LibraryStore::setSelectedFolderRelPath(const std::optional<QString> &relPath)
{
    // Also ends the loop when a slot writes the same value back.
    if (m_selectedFolderRelPath == relPath)
        return;
    m_selectedFolderRelPath = relPath;
    Q_EMIT selectedFolderRelPathChanged();
}

void LibraryStore::setSelectedClipID(const std::optional<QUuid> &id)
{
    if (m_selectedClipID == id)
        return;
    m_selectedClipID = id;
    Q_EMIT selectedClipIDChanged();
}

void LibraryStore::setBanner(const std::optional<QString> &banner)
{
    if (m_banner == banner)
        return;
    m_banner = banner;
    Q_EMIT bannerChanged();
}

void LibraryStore::setDirtyFolders(const QSet<QString> &folders)
{
    if (m_dirtyFolders == folders)
        return;
    m_dirtyFolders = folders;
    Q_EMIT dirtyFoldersChanged();
}

void LibraryStore::setPendingRelinks(const QList<RelinkPrompt> &prompts)
{
    if (m_pendingRelinks == prompts)
        return;
    m_pendingRelinks = prompts;
    Q_EMIT pendingRelinksChanged();
}

// The store keeps ownership; null when the root has no watcher.
LibraryWatcher *LibraryStore::watcher(const QUuid &rootID) const
{
    const auto it = m_watchers.find(rootID);
    return it == m_watchers.end() ? nullptr : it->second.get();
}

qsizetype LibraryStore::indexOfRoot(const QUuid &id) const
{
    for (qsizetype i = 0; i < m_roots.size(); ++i) {
        if (m_roots[i].id == id)
            return i;
    }
    return -1;
}

// The index must be valid: a -1 from indexOfRoot() has to be caught by the caller.
void LibraryStore::setRootNode(qsizetype index, LibraryNode tree)
{
    std::optional<LibraryNode> old = std::exchange(m_roots[index].node, std::move(tree));
    Q_EMIT rootsChanged();
    // Freeing a large tree takes a while; let the file queue do it instead of the GUI thread.
    if (old)
        ioQueue().post([old = std::move(old)] {});
}

// --- Lookups ---

bool LibraryStore::owns(const QUuid &rootID, const QString &relPath)
{
    // With the id "abc", "abc" and "abc/x" are owned but "abcd/x" is not, since the character
    // after the id must be a slash.
    const QString id = uuidString(rootID);
    const QString path = relPath.normalized(QString::NormalizationForm_C);
    return path == id || (path.size() > id.size() && path.startsWith(id) && path.at(id.size()) == QLatin1Char('/'));
}

QList<LibraryNode> LibraryStore::allNodes() const
{
    QList<LibraryNode> nodes;
    for (const MediaRoot &root : m_roots) {
        if (root.node)
            nodes.append(root.node->flattened());
    }
    return nodes;
}

std::optional<LibraryNode> LibraryStore::node(const QString &relPath) const
{
    for (const MediaRoot &root : m_roots) {
        if (!root.node)
            continue;
        if (const LibraryNode *found = root.node->findNode(relPath))
            return *found;
    }
    return std::nullopt;
}

// Goes by the id prefix alone, so a root not yet scanned is found too, even for a folder that no
// longer exists.
std::optional<MediaRoot> LibraryStore::root(const QString &relPath) const
{
    for (const MediaRoot &root : m_roots) {
        if (owns(root.id, relPath))
            return root;
    }
    return std::nullopt;
}

std::optional<MediaRoot> LibraryStore::selectedRoot() const
{
    // With no selection, or one whose root is gone, the first root stands in.
    if (auto owner = root(m_selectedFolderRelPath.value_or(QString())))
        return owner;
    if (m_roots.isEmpty())
        return std::nullopt;
    return m_roots.first();
}

std::optional<LibraryNode> LibraryStore::selectedFolder() const
{
    if (m_selectedFolderRelPath) {
        if (auto found = node(*m_selectedFolderRelPath))
            return found;
    }
    // A selected path missing from the trees falls back to its root's top folder, which is none
    // before the first scan.
    const auto owner = selectedRoot();
    return owner ? owner->node : std::nullopt;
}

QString LibraryStore::firstFolderWithClips(const LibraryNode &node)
{
    const LibraryNode *found = findFirstFolderWithClips(node);
    // Without clips anywhere below, the given folder itself is the answer.
    return found ? found->relPath : node.relPath;
}

// --- Selection ---

void LibraryStore::selectFolder(const QString &relPath)
{
    setSelectedFolderRelPath(relPath);
    if (m_persistsRoots)
        QSettings().setValue(kLastSelectedFolderKey, relPath);
    // An unknown path stays selected, but it clears the clip, as an empty folder does.
    const auto folder = node(relPath);
    if (folder && !folder->clips.isEmpty())
        setSelectedClipID(folder->clips.first().record.id);
    else
        setSelectedClipID(std::nullopt);
}

void LibraryStore::setLocalizedActionName(const std::optional<QString> &name)
{
    if (m_undoManager)
        m_undoManager->setActionName(name.value_or(QString()));
}
