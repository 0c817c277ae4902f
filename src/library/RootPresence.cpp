#include "library/RootPresence.h"

#include "model/SidecarCodec.h"

#include <QDir>
#include <QFile>

#include <dirent.h>

namespace
{

bool isEmptyFolder(const QString &path)
{
    DIR *dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir)
        return false; // a folder that cannot be listed is not known to be empty
    bool empty = true;
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (qstrcmp(name, ".") != 0 && qstrcmp(name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

bool sidecarHoldsKnownEntry(const QString &folder, const QSet<QUuid> &knownIDs)
{
    const std::optional<QByteArray> bytes = readSidecarBytes(folder + QLatin1Char('/') + kSidecarFileName);
    if (!bytes)
        return false;
    try {
        const SidecarFile sidecar = parseSidecarData(*bytes);
        return std::any_of(sidecar.items.begin(), sidecar.items.end(),
                           [&knownIDs](const ClipRecord &item) { return knownIDs.contains(item.id); });
    } catch (const SidecarParseError &) {
        return false;
    }
}

bool holdsKnownEntry(const QString &path, const QSet<QUuid> &knownIDs)
{
    if (knownIDs.isEmpty())
        return false;
    if (sidecarHoldsKnownEntry(path, knownIDs))
        return true;
    const QStringList children = QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return std::any_of(children.begin(), children.end(), [&](const QString &child) {
        return sidecarHoldsKnownEntry(path + QLatin1Char('/') + child, knownIDs);
    });
}

} // namespace

RootPresence rootPresence(const QString &path, const std::optional<FolderIdentity> &remembered,
                          const QSet<QUuid> &knownIDs)
{
    const std::optional<FolderIdentity> now = folderIdentity(path);
    if (!now)
        return RootPresence::Away;
    if (!remembered || now->device == remembered->device)
        return RootPresence::Present;
    // Another device at the path: the drive's mount point with nothing mounted, another drive, or our
    // drive mounted again under another device number.
    if (isEmptyFolder(path))
        return RootPresence::Away;
    if (holdsKnownEntry(path, knownIDs))
        return RootPresence::Present;
    // Without any entry to recognise it by, only the very folder (same inode) is taken for ours.
    return knownIDs.isEmpty() && now->inode == remembered->inode ? RootPresence::Present : RootPresence::Foreign;
}
