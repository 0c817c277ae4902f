#include "platform/HeldFolder.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

HeldFolder::HeldFolder(const QString &path) : m_path(path)
{
    // A path descriptor needs no read permission: an unreadable folder is held as well, and looked at
    // through it finds itself just as unreadable.
    m_fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
        return;
    // The descriptor's entry in /proc leads to the folder itself, not to whatever the path names later.
    const QString held = QStringLiteral("/proc/self/fd/%1").arg(m_fd);
    struct stat viaDescriptor {
    };
    struct stat viaHeld {
    };
    if (::fstat(m_fd, &viaDescriptor) == 0 && ::stat(QFile::encodeName(held).constData(), &viaHeld) == 0 &&
        viaDescriptor.st_dev == viaHeld.st_dev && viaDescriptor.st_ino == viaHeld.st_ino)
        m_heldPath = held;
}

HeldFolder::~HeldFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString HeldFolder::pathTo(const QString &path) const
{
    if (m_heldPath.isEmpty())
        return path;
    const QString below = QDir(m_path).relativeFilePath(path);
    if (below == QLatin1String("."))
        return m_heldPath;
    if (below == QLatin1String("..") || below.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(below))
        return path;
    return m_heldPath + QLatin1Char('/') + below;
}
