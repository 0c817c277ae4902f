/*
 * Writes and reads whole files and sets modification times; a file that cannot be read looks like
 * an empty one.
 */
#include "support/FakeTranscriptionFiles.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

bool writeTestFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readTestFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool setFileModified(const QString &path, double seconds)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time unchanged.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    // The fraction becomes nanoseconds: 10.25 gives 10 s and 250000000 ns.
    times[1].tv_nsec = static_cast<long>((seconds - static_cast<double>(times[1].tv_sec)) * 1e9);
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}
