#include "platform/BoundedRead.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

std::optional<QByteArray> readFileWithLimit(const QString &path, qint64 limit, QString *error)
{
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return std::optional<QByteArray>();
    };
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come, and the thread that
    // asked (the file queue, holding a folder lock) would wait with it for good.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(errnoText(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st {
    };
    if (::fstat(fd, &st) != 0)
        return fail(errnoText(errno));
    // A FIFO, socket or device has no end a reader can count on; only a regular file is read.
    if (!S_ISREG(st.st_mode))
        return fail(QStringLiteral("not a regular file"));
    const QString tooLarge = QStringLiteral("the file is larger than %1 bytes").arg(limit);
    if (st.st_size > limit)
        return fail(tooLarge);

    // The size can grow after the check: read one byte past the limit to notice.
    QByteArray bytes(qsizetype(std::min<qint64>(st.st_size, limit) + 1), Qt::Uninitialized);
    qint64 got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (got > limit)
                return fail(tooLarge);
            bytes.resize(qsizetype(std::min<qint64>(limit + 1, std::max<qint64>(got * 2, 4096))));
        }
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errnoText(errno));
        }
        if (n == 0)
            break;
        got += n;
    }
    if (got > limit)
        return fail(tooLarge);
    bytes.truncate(qsizetype(got));
    return bytes;
}
