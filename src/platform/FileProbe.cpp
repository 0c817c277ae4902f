#include "platform/FileProbe.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

FileProbe probeFile(const QString &path)
{
    FileProbe probe;
    const QByteArray native = QFile::encodeName(path);
    struct stat st {
    };
    // A symbolic link is judged by its target: the link's own few bytes without blocks would look like
    // a cloud placeholder. A link whose target is gone, or that loops (ELOOP), is missing.
    if (::stat(native.constData(), &st) != 0)
        return probe;
    probe.exists = true;
    probe.size = st.st_size;
    probe.allocatedBlocks = st.st_blocks;
    probe.readable = ::access(native.constData(), R_OK) == 0;
    return probe;
}
