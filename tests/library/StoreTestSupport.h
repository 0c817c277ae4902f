#pragma once

// Shared helpers of the library store's tests.

#include "library/LibraryStore.h"
#include "library/ScanWorker.h"
#include "model/SidecarCodec.h"
#include "platform/AppPaths.h"
#include "platform/SerialQueue.h"
#include "support/TempMediaTree.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTest>

// Private folders and the application's own settings names, before anything reads them.
inline void prepareStoreTests()
{
    usePrivateXdgFolders();
    QCoreApplication::setOrganizationName(QStringLiteral("Bellwick"));
    QCoreApplication::setApplicationName(QStringLiteral("Bellwick"));
}

// A clean private folder and user defaults for the next case; work left on the file queue by the
// previous case is finished first.
inline void resetPrivateState()
{
    ioQueue().drain();
    QDir(appSupportDirectory()).removeRecursively();
    QSettings().clear();
}

// Waits until every scan asked of the store so far has been installed and nothing is queued any more.
inline bool waitForStoreScans(LibraryStore &store, int timeoutMs = 10000)
{
    return QTest::qWaitFor(
        [&store] {
            ioQueue().drain();
            QCoreApplication::processEvents();
            return store.scansInFlight().isEmpty();
        },
        timeoutMs);
}

// A folder node as the scan builds it, with one clip per file name.
inline LibraryNode makeFolder(const QUrl &url, const QString &relPath, const QStringList &files = {},
                              const QList<LibraryNode> &children = {})
{
    LibraryNode node;
    node.url = url;
    node.relPath = relPath;
    node.name = relPath.section(QLatin1Char('/'), -1);
    for (const QString &file : files) {
        const ClipRecord record = ClipRecord::newRecord(file);
        node.sidecar.items.append(record);
        node.clips.append(ResolvedClip{record, fileUrlInFolder(url, file), CloudState::Local, relPath});
    }
    node.sidecar.renumberItemSlots();
    node.children = children;
    return node;
}

inline std::optional<SidecarFile> readSidecar(const QString &folderPath)
{
    QFile file(folderPath + QStringLiteral("/.quillrun.json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    try {
        return parseSidecarData(file.readAll());
    } catch (const SidecarParseError &) {
        return std::nullopt;
    }
}

// A file where the backup folders go: every write that must back up a changed sidecar fails, and
// the sidecar stays as it was.
inline bool blockSidecarBackups()
{
    const QString backups = appSupportDirectory() + QStringLiteral("/Playlist Backups");
    QDir(backups).removeRecursively();
    QFile blocker(backups);
    return QDir().mkpath(appSupportDirectory()) && blocker.open(QIODevice::WriteOnly);
}

inline bool unblockSidecarBackups()
{
    return QFile::remove(appSupportDirectory() + QStringLiteral("/Playlist Backups"));
}

// The save banner, naming among the folders not saved the one whose name ends in folder (the names
// are the root folder's name, "/" and the path below it).
inline bool isSaveBanner(const std::optional<QString> &banner, const QString &folder)
{
    return banner && banner->startsWith(kSidecarSaveFailedText) && banner->contains(folder + QStringLiteral("”"));
}

inline QStringList sidecarFilenames(const QString &folderPath)
{
    QStringList names;
    if (const auto sidecar = readSidecar(folderPath)) {
        for (const ClipRecord &item : sidecar->items)
            names.append(item.filename);
    }
    return names;
}
