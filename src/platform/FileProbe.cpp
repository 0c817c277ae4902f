#include "platform/FileProbe.h"

#include "platform/NameKey.h"

#include <QFile>

#include <cerrno>
#include <unistd.h>

int statFile(const QString &path, struct stat *st, bool *undecodableName)
{
    if (undecodableName)
        *undecodableName = false;
    // A symbolic link is judged by its target: the link's own few bytes without blocks would look like
    // a cloud placeholder. A link whose target is gone, or that loops (ELOOP), is missing.
    if (::stat(QFile::encodeName(path).constData(), st) == 0)
        return 0;
    if (errno != ENOENT)
        return -1;
    // A name that is not valid UTF-8 reaches here in its escaped form: look for the name it stands for.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const std::optional<QByteArray> raw = undecodableNameBytes(path.mid(slash + 1));
    if (!raw)
        return -1;
    const QByteArray native = QFile::encodeName(path.left(slash + 1)) + *raw;
    if (::stat(native.constData(), st) != 0)
        return -1;
    if (undecodableName)
        *undecodableName = true;
    return 0;
}

FileProbe probeFile(const QString &path)
{
    FileProbe probe;
    struct stat st {
    };
    if (statFile(path, &st, &probe.undecodableName) != 0)
        return probe;
    probe.exists = true;
    probe.size = st.st_size;
    probe.allocatedBlocks = st.st_blocks;
    probe.readable = !probe.undecodableName && ::access(QFile::encodeName(path).constData(), R_OK) == 0;
    return probe;
}
