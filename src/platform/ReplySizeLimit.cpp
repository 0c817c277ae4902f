#include "platform/ReplySizeLimit.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace
{

const char *const kPassedLimit = "bellwick.replyPassedLimit";

void stop(QNetworkReply *reply)
{
    if (reply->property(kPassedLimit).toBool())
        return;
    reply->setProperty(kPassedLimit, true);
    reply->abort();
}

} // namespace

void limitReplySize(QNetworkReply *reply, qint64 limit)
{
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, limit] {
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid() && announced.toLongLong() > limit)
            stop(reply);
    });
    // Checked on every arrival: the progress signal is sent at most every 100 ms, and a fast server
    // delivers far more than the limit in that time.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, limit] {
        if (reply->bytesAvailable() > limit)
            stop(reply);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, limit](qint64 received, qint64) {
        if (received > limit)
            stop(reply);
    });
}

bool replyPassedLimit(const QNetworkReply *reply)
{
    return reply->property(kPassedLimit).toBool();
}
