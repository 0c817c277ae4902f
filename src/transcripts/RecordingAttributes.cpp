#include "transcripts/RecordingAttributes.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

std::optional<RecordingAttributes> readRecordingAttributes(const QString &path, QString *error)
{
    // stat directly: QFileInfo caches and rounds the time to milliseconds, while the job compares
    // modification times exactly between runs.
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    RecordingAttributes attributes;
    if (S_ISREG(st.st_mode)) {
        attributes.size = static_cast<qint64>(st.st_size);
    }
    attributes.modified = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    return attributes;
}
