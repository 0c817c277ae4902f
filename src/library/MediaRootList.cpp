#include "library/MediaRootList.h"

#include "platform/AppPaths.h"
#include "platform/BoundedRead.h"
#include "platform/FileCoordination.h"
#include "platform/LogCategories.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

namespace
{

const QString kListFileName = QStringLiteral("MediaRoots.json");
const QString kLegacyFileName = QStringLiteral("LibraryRoot.bookmark");
const QString kLegacyDisplayPathKey = QStringLiteral("libraryDisplayPath");

// A list of a few roots is a few kilobytes; anything past this is not a list, and is not read whole.
constexpr qint64 kMaxListBytes = 1024 * 1024;

std::optional<QByteArray> readFile(const QString &path)
{
    QString error;
    std::optional<QByteArray> bytes = readFileWithLimit(path, kMaxListBytes, &error);
    if (!bytes && QFileInfo::exists(path))
        qCWarning(lcLibrary, "media root list read failed %s: %s", qUtf8Printable(path), qUtf8Printable(error));
    return bytes;
}

// The standard 36-character form only, in either case, as the list has always written it.
std::optional<QUuid> parseUuid(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    if (text.size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

std::optional<SavedMediaRoot> decodeEntry(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto id = parseUuid(object.value(QStringLiteral("id")));
    const QJsonValue bookmark = object.value(QStringLiteral("bookmark"));
    const QJsonValue displayPath = object.value(QStringLiteral("displayPath"));
    if (!id || !bookmark.isString() || !displayPath.isString())
        return std::nullopt;
    const auto decoded =
        QByteArray::fromBase64Encoding(bookmark.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return SavedMediaRoot{*id, *decoded, displayPath.toString()};
}

} // namespace

std::optional<QByteArray> readMediaRootListBytes()
{
    return readFile(mediaRootListPath());
}

QString mediaRootListPath()
{
    return appSupportDirectory() + QLatin1Char('/') + kListFileName;
}

QByteArray encodeMediaRoots(const QList<SavedMediaRoot> &roots)
{
    QJsonArray array;
    for (const SavedMediaRoot &root : roots) {
        QJsonObject object;
        object.insert(QStringLiteral("id"), uuidString(root.id));
        object.insert(QStringLiteral("bookmark"), QString::fromLatin1(root.bookmark.toBase64()));
        object.insert(QStringLiteral("displayPath"), root.displayPath);
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QList<SavedMediaRoot> decodeMediaRoots(const QByteArray &bytes, bool *complete)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    QList<SavedMediaRoot> roots;
    *complete = parseError.error == QJsonParseError::NoError && doc.isArray();
    if (!*complete)
        return roots;
    for (const QJsonValue &value : doc.array()) {
        if (auto root = decodeEntry(value))
            roots.append(*root);
        else
            *complete = false;
    }
    return roots;
}

LoadedMediaRoots loadMediaRoots()
{
    LoadedMediaRoots loaded;
    const QString dir = appSupportDirectory();
    const QString listPath = dir + QLatin1Char('/') + kListFileName;
    const auto bytes = readFile(listPath);
    loaded.unreadable = !bytes && QFile::exists(listPath);
    if (bytes) {
        bool complete = false;
        loaded.roots = decodeMediaRoots(*bytes, &complete);
        if (!complete)
            loaded.damagedBytes = *bytes;
        // An empty but valid list is a list: only a list with nothing usable falls back.
        if (complete || !loaded.roots.isEmpty())
            return loaded;
    }
    const auto legacy = readFile(dir + QLatin1Char('/') + kLegacyFileName);
    if (!legacy)
        return loaded;
    const QVariant displayPath = QSettings().value(kLegacyDisplayPathKey);
    const bool isString = displayPath.typeId() == QMetaType::QString;
    loaded.roots = {
        SavedMediaRoot{QUuid::createUuid(), *legacy, isString ? displayPath.toString() : QStringLiteral("Library")}};
    return loaded;
}

QList<SavedMediaRoot> mergedOntoListOnDisk(const QList<SavedMediaRoot> &ours, const QSet<QUuid> &baseline)
{
    const std::optional<QByteArray> bytes = readMediaRootListBytes();
    if (!bytes)
        return ours;
    bool complete = false;
    QList<SavedMediaRoot> merged = ours;
    QSet<QUuid> have;
    for (const SavedMediaRoot &root : ours)
        have.insert(root.id);
    const QList<SavedMediaRoot> onDisk = decodeMediaRoots(*bytes, &complete);
    QSet<QUuid> listed;
    for (const SavedMediaRoot &root : onDisk) {
        listed.insert(root.id);
        if (!have.contains(root.id) && !baseline.contains(root.id)) {
            merged.append(root);
            have.insert(root.id);
        }
    }
    // A root that was listed when we last read or wrote the list and is not any more was forgotten by
    // the other process: it stays forgotten. Only a list read in full tells that.
    if (complete) {
        merged.removeIf(
            [&](const SavedMediaRoot &root) { return baseline.contains(root.id) && !listed.contains(root.id); });
    }
    return merged;
}

void saveMediaRoots(const QList<SavedMediaRoot> &roots)
{
    // A write killed between its temporary file and the rename leaves the temporary behind; one
    // untouched for a minute belongs to no write under way.
    const QString prefix = kListFileName + QStringLiteral(".tmp-");
    removeStaleTemporaries(
        appSupportDirectory(), [&prefix](const QString &name) { return name.startsWith(prefix); }, 60);
    QString error;
    if (!writeFileAtomically(mediaRootListPath(), encodeMediaRoots(roots), &error))
        throw MediaRootListError(error.toStdString());
}

namespace
{

constexpr int kMaxDamagedCopies = 5;

// The copies kept of damaged lists, oldest first (their names end in the time they were made).
QStringList damagedCopies()
{
    QDir folder(appSupportDirectory());
    QStringList names =
        folder.entryList({kListFileName + QStringLiteral(".unreadable-*")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (QString &name : names)
        name = folder.filePath(name);
    return names;
}

} // namespace

QString keepDamagedMediaRootList(const QByteArray &bytes)
{
    // The same damaged list is kept once, however often a start is cut short before it is replaced,
    // and only the newest few are kept at all.
    QStringList copies = damagedCopies();
    for (const QString &copy : std::as_const(copies)) {
        if (readFileWithLimit(copy, kMaxListBytes) == bytes)
            return copy;
    }
    while (copies.size() >= kMaxDamagedCopies)
        QFile::remove(copies.takeFirst());
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss"));
    const QString base = mediaRootListPath() + QStringLiteral(".unreadable-") + stamp;
    QString path = base;
    for (int n = 2; QFile::exists(path); ++n)
        path = base + QLatin1Char('-') + QString::number(n);
    QString error;
    if (!writeFileAtomically(path, bytes, &error))
        throw MediaRootListError(error.toStdString());
    return path;
}
