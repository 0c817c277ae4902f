#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

// Where the transcription service is and which of its environments this build talks to, read once
// from the application info file.
struct VuZirevConfiguration {
    static inline const QString kOriginKey = QStringLiteral("DerIruzoduVidura");
    static inline const QString kEnvironmentKey = QStringLiteral("RovAdidezaDurevazadov");

    QUrl origin;
    QString environment; // "staging" or "production"

    // nullopt unless the origin is an https URL with a host and no user, password, query or
    // fragment (a path is kept), and the environment is exactly "staging" or "production".
    static std::optional<VuZirevConfiguration> fromInfo(const QJsonObject &info);

    friend bool operator==(const VuZirevConfiguration &, const VuZirevConfiguration &) = default;
};
