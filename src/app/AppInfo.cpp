/*
 * Reads a JSON file once into memory and answers string lookups from that copy.
 */
#include "app/AppInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

AppInfo AppInfo::load(const QString &path)
{
    AppInfo info;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        info.m_object = QJsonDocument::fromJson(file.readAll()).object();
    return info;
}

QString AppInfo::defaultPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(kFileName));
}

QString AppInfo::string(const QString &key) const
{
    // A missing key gives an undefined value, and a number such as 3 is not converted to "3".
    const QJsonValue value = m_object.value(key);
    return value.isString() ? value.toString() : QString();
}
