/*
 * Builds a file's stamp from a single stat call, which follows symbolic links.
 */
#include "engine/FileStamp.h"

#include <QFile>

#include <sys/stat.h>

std::optional<FileStamp> fileStampOf(const QString &path)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    // Whole seconds are scaled to nanoseconds: 2 s plus 5 ns gives 2000000005.
    return FileStamp{qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                     quint64(st.st_ino), quint64(st.st_dev)};
}
