#include "platform/ReplySizeLimit.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>

namespace
{

// How far Qt's network thread reads ahead of the body taken so far.
constexpr qint64 kReadAhead = 256 * 1024;

// The body taken out of the reply so far; a child of the reply, so it goes with it.
class TakenBody : public QObject
{
public:
    explicit TakenBody(QNetworkReply *reply) : QObject(reply) {}
    QByteArray bytes;
    bool passedLimit = false;
};

TakenBody *takenBodyOf(const QNetworkReply *reply)
{
    // Other helpers hang their own children on the reply too.
    for (QObject *child : reply->children()) {
        if (auto *body = dynamic_cast<TakenBody *>(child))
            return body;
    }
    return nullptr;
}

void stop(QNetworkReply *reply, TakenBody *body)
{
    if (body->passedLimit)
        return;
    body->passedLimit = true;
    body->bytes.clear();
    reply->abort();
}

void takeArrived(QNetworkReply *reply, TakenBody *body, qint64 limit)
{
    if (body->passedLimit || reply->bytesAvailable() == 0)
        return;
    const qint64 room = limit - body->bytes.size();
    const qint64 available = reply->bytesAvailable();
    if (available > room) {
        stop(reply, body);
        return;
    }
    body->bytes += reply->read(available);
}

} // namespace

void limitReplySize(QNetworkReply *reply, qint64 limit)
{
    auto *body = new TakenBody(reply);
    // Without a bound the network thread reads everything the server sends while this thread is late.
    reply->setReadBufferSize(kReadAhead);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, body, [reply, body, limit] {
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid() && announced.toLongLong() > limit)
            stop(reply, body);
    });
    // Taking the body out frees the read buffer, which lets the network thread read on.
    QObject::connect(reply, &QNetworkReply::readyRead, body,
                     [reply, body, limit] { takeArrived(reply, body, limit); });
    // Connected before anyone awaits the end, so what is left is judged before they look.
    QObject::connect(reply, &QNetworkReply::finished, body, [reply, body, limit] { takeArrived(reply, body, limit); });
}

bool replyPassedLimit(const QNetworkReply *reply)
{
    const TakenBody *body = takenBodyOf(reply);
    return body && body->passedLimit;
}

QByteArray takeReplyBody(QNetworkReply *reply)
{
    TakenBody *body = takenBodyOf(reply);
    if (!body)
        return reply->readAll();
    if (body->passedLimit)
        return {};
    QByteArray bytes = std::move(body->bytes);
    body->bytes.clear();
    return bytes;
}
