#include "platform/ReplyDeadline.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace
{

const char *const kPassedDeadline = "bellwick.replyPassedDeadline";

// Qt's errors of the connection itself (refused, closed, reset, time-out, TLS, …), as against proxy,
// content (an HTTP status) and protocol errors.
bool isConnectionError(QNetworkReply::NetworkError error)
{
    return error > QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError;
}

} // namespace

void limitReplyTime(QNetworkReply *reply, std::chrono::milliseconds deadline)
{
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply] {
        if (reply->isFinished())
            return;
        reply->setProperty(kPassedDeadline, true);
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    timer->start(deadline);
}

bool replyPassedDeadline(const QNetworkReply *reply)
{
    return reply->property(kPassedDeadline).toBool();
}

bool replyBrokeOff(const QNetworkReply *reply, qint64 bodyBytes)
{
    if (isConnectionError(reply->error()))
        return true;
    // A compressed body is announced at its compressed length; Qt checks that one itself.
    if (reply->hasRawHeader("Content-Encoding"))
        return false;
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    return announced.isValid() && bodyBytes < announced.toLongLong();
}
