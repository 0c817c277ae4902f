/*
 * Prepares the files a journey needs before the application runs and reads back what is on disk
 * afterwards. Writers create the folder they need and return false at the first failure; readers
 * give an empty result for a missing or malformed file, so a caller cannot tell those cases from
 * an empty one. The saved roots are nested: a JSON list whose entries each carry a second JSON
 * object as base64 text.
 */
#include "harness/JourneyFiles.h"

#include "harness/OperatorSession.h"
#include "support/WavWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <sys/stat.h>

bool writeToneFolder(const QString &folder, const QStringList &names, double seconds)
{
    if (!QDir().mkpath(folder))
        return false;
    double frequency = 330;
    for (const QString &name : names) {
        if (!writeTone(QDir(folder).filePath(name), seconds, frequency))
            return false;
        // Three names get 330, 412.5 and 515.625 Hz, so the order of the names decides the pitch
        // of each file.
        frequency *= 1.25;
    }
    return true;
}

bool seedSavedRoots(const OperatorSession &session, const QStringList &folders)
{
    QJsonArray list;
    for (const QString &folder : folders) {
        const QString path = QDir::cleanPath(QDir(folder).absolutePath());
        struct stat st {
        };
        // The identity comes from the real folder, so each folder must exist by now; if one does
        // not, nothing is written at all.
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return false;
        // The saved bookmark: the folder's path and identity, numbers as strings.
        const QJsonObject bookmark{{QStringLiteral("path"), path},
                                   {QStringLiteral("device"), QString::number(quint64(st.st_dev))},
                                   {QStringLiteral("inode"), QString::number(quint64(st.st_ino))}};
        const QByteArray data = QJsonDocument(bookmark).toJson(QJsonDocument::Compact);
        list.append(QJsonObject{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                                {QStringLiteral("bookmark"), QString::fromLatin1(data.toBase64())},
                                {QStringLiteral("displayPath"), path}});
    }
    if (!QDir().mkpath(session.appDataFolder()))
        return false;
    QFile file(QDir(session.appDataFolder()).filePath(QStringLiteral("MediaRoots.json")));
    const QByteArray json = QJsonDocument(list).toJson(QJsonDocument::Compact);
    // A short write counts as a failure too, not just a file that cannot be opened.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(json) == json.size();
}

QStringList savedRootPaths(const OperatorSession &session)
{
    const QByteArray bytes = readBytes(QDir(session.appDataFolder()).filePath(QStringLiteral("MediaRoots.json")));
    QStringList paths;
    for (const QJsonValue &entry : QJsonDocument::fromJson(bytes).array()) {
        const QJsonObject object = entry.toObject();
        const QJsonObject bookmark =
            QJsonDocument::fromJson(
                QByteArray::fromBase64(object.value(QStringLiteral("bookmark")).toString().toLatin1()))
                .object();
        const QString path = bookmark.value(QStringLiteral("path")).toString();
        // A bookmark that does not decode gives an empty object and so an empty path, which is
        // what selects the display path.
        paths << (path.isEmpty() ? object.value(QStringLiteral("displayPath")).toString() : path);
    }
    return paths;
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QJsonObject readJsonObject(const QString &path)
{
    return QJsonDocument::fromJson(readBytes(path)).object();
}

bool writeJsonFile(const QString &path, const QJsonObject &object)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Indented);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(json) == json.size();
}

QJsonObject sidecarEntry(const QString &id, const QString &filename, const QString &audioFile, double seconds)
{
    QJsonObject entry{{QStringLiteral("id"), id}, {QStringLiteral("filename"), filename}};
    if (!audioFile.isEmpty()) {
        // Size is read from the file but the duration is taken from the caller unchecked, so
        // `seconds` should match the audio. Without an audio file both keys are left out rather
        // than written as zero.
        entry.insert(QStringLiteral("lastKnownFileSize"), QFileInfo(audioFile).size());
        entry.insert(QStringLiteral("lastKnownDuration"), seconds);
    }
    return entry;
}

QJsonArray sidecarItems(const QString &folder)
{
    return readJsonObject(QDir(folder).filePath(QStringLiteral(".quillrun.json")))
        .value(QStringLiteral("items"))
        .toArray();
}

QString sidecarTitle(const QString &folder, const QString &filename)
{
    for (const QJsonValue &item : sidecarItems(folder)) {
        // The first entry with this filename decides, even when it has no title; later duplicates
        // are not looked at.
        if (item.toObject().value(QStringLiteral("filename")).toString() == filename)
            return item.toObject().value(QStringLiteral("title")).toString();
    }
    return {};
}
