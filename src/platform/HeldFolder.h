#pragma once

#include <QString>

// A folder held open by a descriptor from the moment it is looked at: what is read or written through
// path() reaches that very folder, wherever it is mounted or moved meanwhile. A drive unmounted, or
// replaced by another at the same path, after its folder was held keeps what is written through it;
// the empty mount point or the other drive left at the path gets nothing.
class HeldFolder
{
public:
    explicit HeldFolder(const QString &path);
    ~HeldFolder();
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;

    // The path that reaches the held folder; the folder's own path when nothing could be held there
    // (no folder at the path), so that whoever looks finds what the path has.
    QString path() const { return m_heldPath.isEmpty() ? m_path : m_heldPath; }
    // The folder's own path, to show.
    const QString &shownPath() const { return m_path; }
    // The path that reaches `path`, the held folder's own path or one below it, through the held
    // folder; `path` itself when it lies elsewhere or nothing is held.
    QString pathTo(const QString &path) const;

private:
    QString m_path;
    QString m_heldPath;
    int m_fd = -1;
};
