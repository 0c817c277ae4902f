#include "library/Hydrator.h"

#include "platform/FileCoordination.h"
#include "platform/FileManager.h"
#include "platform/LogCategories.h"
#include "platform/SerialQueue.h"

#include <QFile>
#include <QFileInfo>

namespace
{

constexpr qint64 kReadChunkBytes = 1 << 20;

} // namespace

bool Hydrator::readWholeFile(const QString &path, QString *error)
{
    // Only a regular file can be a cloud placeholder. Opening anything else (a named pipe, a device)
    // could block the file queue for good, or read for ever.
    if (!QFileInfo(path).isFile()) {
        *error = QStringLiteral("not a regular file");
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    // Read in chunks and drop them: forcing the data in must not hold a large file in memory.
    QByteArray chunk(kReadChunkBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0) {
            *error = file.errorString();
            return false;
        }
        if (got == 0)
            return true;
    }
}

void Hydrator::hydrate(const QUrl &url, Completion completion)
{
    ioQueue().post([url, completion = std::move(completion)] {
        const QString path = url.toLocalFile();
        QString error;
        bool local = false;
        const bool ran = coordinateReading(
            path, [&] { local = readWholeFile(path, &error); }, &error);
        if (ran && local) {
            postToGui([completion] { completion(true); });
            return;
        }
        qCCritical(lcCloud, "hydrate coordinator failed %s", error.isEmpty() ? "unknown" : qPrintable(error));
        postToGui([url, completion] { revealInFileManager(url, completion); });
    });
}

void Hydrator::revealInFileManager(const QUrl &url, const Completion &completion)
{
    showInFileManager(url.toLocalFile());
    completion(false);
}
