#pragma once

#include <QJsonObject>
#include <QString>

// The application info file: a JSON object installed beside the executable by the build
// ("bellwick-info.json", from the build's cache variables), holding the version strings and the
// update feed. A missing or damaged file reads as an empty object.
class AppInfo
{
public:
    static inline const char *kFileName = "bellwick-info.json";

    static AppInfo load(const QString &path);
    // The file beside the running executable.
    static QString defaultPath();

    // The value under key when it is a string; else the empty string.
    QString string(const QString &key) const;
    // The whole file, for readers that check the values' types themselves.
    const QJsonObject &object() const { return m_object; }

private:
    QJsonObject m_object;
};
