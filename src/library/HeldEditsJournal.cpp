/*
 * Stores the held folder changes of each media root as one JSON file and reads them back. A queued
 * save carries its own copy of the edits to a serial queue and ends in an atomic write, or in
 * removal when no folders remain. Loading turns each file back into edits and renames aside what
 * it cannot decode. Saving, loading and removing called directly run on the caller's thread,
 * outside the queue's order, so queued writes have to be waited for first.
 */
#include "library/HeldEditsJournal.h"

#include "platform/AppPaths.h"
#include "platform/BoundedRead.h"
#include "platform/FileCoordination.h"
#include "platform/LogCategories.h"
#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace
{

constexpr qint64 kMaxJournalBytes = 64 * 1024 * 1024;

QString journalFolder()
{
    return appSupportDirectory() + QStringLiteral("/Held Edits");
}

QString journalPath(const QUuid &rootID)
{
    return journalFolder() + QLatin1Char('/') + uuidString(rootID) + QStringLiteral(".json");
}

std::optional<HeldEdits> decodeHeldEdits(const QByteArray &bytes)
{
    // Bytes that do not parse give an empty object, whose missing root id is rejected below.
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    HeldEdits edits;
    edits.rootID = QUuid::fromString(object.value(QStringLiteral("root")).toString());
    edits.rootPath = object.value(QStringLiteral("rootPath")).toString();
    if (edits.rootID.isNull())
        return std::nullopt;
    for (const QJsonValue &value : object.value(QStringLiteral("folders")).toArray()) {
        const QJsonObject folder = value.toObject();
        const auto changes = decodeSidecarChanges(folder.value(QStringLiteral("changes")).toObject());
        const QString path = folder.value(QStringLiteral("path")).toString();
        // One bad folder rejects the whole file: with a partial result, the next save would
        // overwrite the file and lose that folder's changes.
        if (!changes || path.isEmpty())
            return std::nullopt;
        edits.folders.insert(path, *changes);
    }
    return edits;
}

SerialQueue &journalQueue()
{
    // Leaked like the file queue, for the same reason; its thread ends with the application object.
    static SerialQueue *queue = [] {
        auto *created = new SerialQueue(QStringLiteral("ai.pindrove.bellwick.heldedits"));
        // A post routine is a plain function pointer, so the lambda captures nothing and gets the
        // queue by calling journalQueue() again, which is initialised by then.
        qAddPostRoutine([] { journalQueue().finishForExit(); });
        return created;
    }();
    return *queue;
}

} // namespace

void queueHeldEditsSave(const HeldEdits &edits)
{
    // Captured by value, so the caller may change its edits at once. A failed write is only
    // logged, as the caller has already moved on.
    journalQueue().post([edits] {
        QString error;
        if (!saveHeldEdits(edits, &error))
            qCCritical(lcLibrary, "held edits not kept %s", qUtf8Printable(error));
    });
}

void waitForHeldEditsSaves()
{
    journalQueue().drain();
}

bool saveHeldEdits(const HeldEdits &edits, QString *error)
{
    if (edits.folders.isEmpty()) {
        removeHeldEdits(edits.rootID);
        return true;
    }
    QJsonArray folders;
    QStringList paths = edits.folders.keys();
    // QHash has no stable order; sorting keeps the folders in the same order from one save to the
    // next.
    paths.sort();
    for (const QString &path : paths)
        folders.append(QJsonObject{{QStringLiteral("path"), path},
                                   {QStringLiteral("changes"), encodeSidecarChanges(edits.folders.value(path))}});
    const QJsonObject object{{QStringLiteral("root"), uuidString(edits.rootID)},
                             {QStringLiteral("rootPath"), edits.rootPath},
                             {QStringLiteral("folders"), folders}};
    if (!QDir().mkpath(journalFolder())) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(journalFolder());
        return false;
    }
    return writeFileAtomically(journalPath(edits.rootID), QJsonDocument(object).toJson(QJsonDocument::Compact), error,
                               0600);
}

LoadedHeldEdits loadAllHeldEdits()
{
    LoadedHeldEdits loaded;
    const QDir folder(journalFolder());
    // The names are listed before the loop, so renaming does not disturb it. A file set aside,
    // "ab.json" as "ab.unreadable-" plus the UTC time, no longer matches the filter at the next
    // load.
    for (const QString &name : folder.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        const QString path = folder.filePath(name);
        QString error;
        const std::optional<QByteArray> bytes = readFileWithLimit(path, kMaxJournalBytes, &error);
        const std::optional<HeldEdits> edits = bytes ? decodeHeldEdits(*bytes) : std::nullopt;
        if (edits) {
            loaded.edits.append(*edits);
            continue;
        }
        // Out of the way of the next save of the root's edits, which would replace it, and of the
        // removal once its root has nothing held: what it holds may still be recovered by hand.
        const QString aside = path.chopped(int(QStringLiteral(".json").size())) + QStringLiteral(".unreadable-") +
                              QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz"));
        // QFile::rename never overwrites; if it fails, the original path is reported instead.
        if (QFile::rename(path, aside)) {
            qCWarning(lcLibrary, "held edits unreadable, kept aside as %s", qUtf8Printable(aside));
            loaded.keptAside.append(aside);
        } else {
            qCWarning(lcLibrary, "held edits unreadable, left as they are: %s", qUtf8Printable(path));
            loaded.keptAside.append(path);
        }
    }
    return loaded;
}

void removeHeldEdits(const QUuid &rootID)
{
    // A root without a file is no error: the false result is ignored.
    QFile::remove(journalPath(rootID));
}
