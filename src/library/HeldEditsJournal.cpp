#include "library/HeldEditsJournal.h"

#include "platform/AppPaths.h"
#include "platform/BoundedRead.h"
#include "platform/FileCoordination.h"
#include "platform/LogCategories.h"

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
        if (!changes || path.isEmpty())
            return std::nullopt;
        edits.folders.insert(path, *changes);
    }
    return edits;
}

} // namespace

bool saveHeldEdits(const HeldEdits &edits, QString *error)
{
    if (edits.folders.isEmpty()) {
        removeHeldEdits(edits.rootID);
        return true;
    }
    QJsonArray folders;
    QStringList paths = edits.folders.keys();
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

QList<HeldEdits> loadAllHeldEdits()
{
    QList<HeldEdits> all;
    const QDir folder(journalFolder());
    for (const QString &name : folder.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        const QString path = folder.filePath(name);
        QString error;
        const std::optional<QByteArray> bytes = readFileWithLimit(path, kMaxJournalBytes, &error);
        const std::optional<HeldEdits> edits = bytes ? decodeHeldEdits(*bytes) : std::nullopt;
        if (!edits) {
            qCWarning(lcLibrary, "held edits unreadable, left as they are: %s", qUtf8Printable(path));
            continue;
        }
        all.append(*edits);
    }
    return all;
}

void removeHeldEdits(const QUuid &rootID)
{
    QFile::remove(journalPath(rootID));
}
