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
const QString kCancelledText = QStringLiteral("cancelled");

} // namespace

SerialQueue &Hydrator::downloadQueue()
{
    // Lives for the process, like the file queue; a download still blocked in a read at exit does
    // not hold the process back.
    static SerialQueue *queue = new SerialQueue(QStringLiteral("ai.pindrove.bellwick.download"));
    return *queue;
}

bool Hydrator::readWholeFile(const QString &path, QString *error, FileWorkCancel::Ticket ticket)
{
    // Only a regular file can be a cloud placeholder. Opening anything else (a named pipe, a device)
    // could block the queue for good, or read for ever. QFileInfo follows a link to its target.
    if (!QFileInfo(path).isFile()) {
        *error = QStringLiteral("not a regular file");
        return false;
    }
    // Opened under the folder's shared lock, so the file opened is a complete one (the writers of our
    // kind put files in place by renaming a complete file over them). The chunks are read outside the
    // lock: a chunk of a cloud file can take seconds, and the folder's sidecar writes (the flush at
    // quit above all) must not wait for a download.
    QFile file(path);
    bool opened = false;
    if (!coordinateReading(
            path, [&] { opened = file.open(QIODevice::ReadOnly); }, error))
        return false;
    if (!opened) {
        *error = file.errorString();
        return false;
    }
    // Read in chunks and drop them: forcing the data in must not hold a large file in memory.
    QByteArray chunk(kReadChunkBytes, Qt::Uninitialized);
    for (;;) {
        if (FileWorkCancel::isCancelled(ticket)) {
            *error = kCancelledText;
            return false;
        }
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
    const FileWorkCancel::Ticket ticket = FileWorkCancel::ticket();
    downloadQueue().post([url, ticket, completion = std::move(completion)] {
        const QString path = url.toLocalFile();
        QString error;
        if (readWholeFile(path, &error, ticket)) {
            postToGui([completion] { completion(true); });
            return;
        }
        if (FileWorkCancel::isCancelled(ticket)) {
            // The application is quitting: nothing to show, nobody to tell.
            qCInfo(lcCloud, "hydrate cancelled %s", qUtf8Printable(path));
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
