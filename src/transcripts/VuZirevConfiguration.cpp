/*
 * Turns the application info object into a checked origin and environment pair; the first test
 * that fails ends the parse with nullopt, so a caller gets both values or none.
 */
#include "transcripts/VuZirevConfiguration.h"

#include <QJsonValue>

std::optional<VuZirevConfiguration> VuZirevConfiguration::fromInfo(const QJsonObject &info)
{
    const QJsonValue originValue = info.value(kOriginKey);
    if (!originValue.isString())
        return std::nullopt;
    const QUrl origin(originValue.toString(), QUrl::StrictMode);
    if (!origin.isValid() || origin.isRelative())
        return std::nullopt;
    // Compared as written: the URL parser would lower-case "HTTPS".
    if (originValue.toString().section(u':', 0, 0) != QLatin1String("https") ||
        origin.scheme() != QLatin1String("https"))
        return std::nullopt;
    if (origin.host().isEmpty())
        return std::nullopt;
    if (!origin.userName().isEmpty() || !origin.password().isEmpty() || origin.hasQuery() || origin.hasFragment())
        return std::nullopt;
    const QJsonValue environmentValue = info.value(kEnvironmentKey);
    if (!environmentValue.isString())
        return std::nullopt;
    const QString environment = environmentValue.toString();
    if (environment != QLatin1String("staging") && environment != QLatin1String("production"))
        return std::nullopt;
    return VuZirevConfiguration{origin, environment};
}
