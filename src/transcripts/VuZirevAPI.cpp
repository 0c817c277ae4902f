/*
 * Sends one HTTP request to the transcription service and reduces its outcome to a body or an
 * exception. sendRequest builds the request, puts size and time limits on the reply, suspends
 * until it finishes and then sorts the result. The order of those last checks matters, because a
 * cancellation and a time-out can leave the same network error on the reply.
 */
#include "transcripts/VuZirevAPI.h"

#include "platform/LogCategories.h"
#include "platform/ReplyDeadline.h"
#include "platform/ReplySizeLimit.h"
#include "transcripts/TranscriptionErrors.h"
#include "transcripts/VuZirevWire.h"

#include <QCoroSignal>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace
{

// Joins with one slash whichever side brings it: "/base" and "/jobs" give "/base/jobs", and an
// empty base gives "/jobs".
QString joinedPath(const QString &base, const QString &more)
{
    QString path = base;
    if (!path.endsWith(u'/'))
        path += u'/';
    QString tail = more;
    while (tail.startsWith(u'/'))
        tail.remove(0, 1);
    return path + tail;
}

} // namespace

VuZirevAPI::VuZirevAPI(VuZirevConfiguration configuration, QObject *parent)
    : QObject(parent), m_configuration(std::move(configuration)), m_network(new QNetworkAccessManager(this))
{
    // Nothing persisted: no disk cache is ever set, and the in-memory cookie jar dies with us.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

VuZirevAPI::~VuZirevAPI() = default;

std::chrono::milliseconds VuZirevAPI::deadlineFor(qint64 uploadBytes) const
{
    // Multiplied before dividing to keep fractions of a second. With the default time-out, 10 MiB
    // adds 20000 ms for 80 s in all, and the one-hour cap takes over from 1770 MiB.
    const qint64 transfer = uploadBytes * 1000 / kMinUploadBytesPerSecond;
    return std::chrono::milliseconds(std::min<qint64>(m_requestTimeoutMs + transfer, kResourceTimeoutMs));
}

QUrl VuZirevAPI::endpoint(const QString &path) const
{
    QUrl url = m_configuration.origin;
    // A path in the configured origin is kept as a prefix: "/svc" with "/jobs" becomes
    // "/svc/api/v1/vuzirev/jobs".
    url.setPath(joinedPath(joinedPath(url.path(), QStringLiteral("api/v1/vuzirev")), path));
    return url;
}

QCoro::Task<QByteArray> VuZirevAPI::sendRequest(QString path, QString token, QByteArray method,
                                                std::optional<QByteArray> body, std::optional<QString> uploadFile,
                                                QUuid idempotencyKey, std::shared_ptr<CancellationToken> cancellation)
{
    // The signal connected further down reports only later cancellations, so an earlier one has to
    // be noticed here.
    if (cancellation)
        cancellation->check();
    QNetworkRequest request(endpoint(path));
    // This limits a stretch without any data moving. An answer that trickles in would keep
    // resetting it, hence the separate deadline on the whole reply below.
    request.setTransferTimeout(m_requestTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setRawHeader("Idempotency-Key", vuzirev::lowerUuid(idempotencyKey).toLatin1());
    request.setHeader(QNetworkRequest::ContentTypeHeader, uploadFile ? QByteArrayLiteral("application/octet-stream")
                                                                     : QByteArrayLiteral("application/json"));

    QNetworkReply *reply = nullptr;
    if (uploadFile) {
        // Streamed from the file: a recording of up to 1 GiB is never held in memory.
        auto file = std::make_unique<QFile>(*uploadFile);
        if (!file->open(QIODevice::ReadOnly))
            throw TranscriptionSystemError(QStringLiteral("%1: %2").arg(*uploadFile, file->errorString()));
        reply = m_network->sendCustomRequest(request, method, file.get());
        // The reply reads from the file while sending, so the file must live as long as the reply;
        // as its child it is deleted along with it.
        file.release()->setParent(reply);
    } else if (body) {
        reply = m_network->sendCustomRequest(request, method, *body);
    } else {
        reply = m_network->sendCustomRequest(request, method);
    }
    // Frees the reply on each way out, exceptions included. Deletion is deferred because the
    // coroutine may be resumed from inside the reply's own finished signal.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply,
                                                                          [](QNetworkReply *r) { r->deleteLater(); });

    limitReplySize(reply, kMaxResponseBytes);
    limitReplyTime(reply, deadlineFor(uploadFile ? QFileInfo(*uploadFile).size() : 0));
    // Shared with the handler below, which can outlive this coroutine's frame until the deferred
    // deletion of the reply.
    auto cancelled = std::make_shared<bool>(false);
    if (cancellation) {
        connect(cancellation.get(), &CancellationToken::cancelled, reply, [reply, cancelled] {
            // A reply that has already ended or passed a limit keeps that outcome. The flag is set
            // before abort(), which emits finished and may resume the coroutine at once.
            if (!reply->isFinished() && !replyPassedLimit(reply) && !replyPassedDeadline(reply)) {
                *cancelled = true;
                reply->abort();
            }
        });
    }

    // Awaiting a signal that has already been emitted would never resume.
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);

    // Must come before the error checks: our own abort also shows as OperationCanceledError and
    // would be taken for a time-out.
    if (*cancelled)
        throw TranscriptionCancelled();
    if (replyPassedLimit(reply)) {
        qCInfo(lcTranscripts) << method << path << "answer larger than" << kMaxResponseBytes << "bytes";
        throw TranscriptionRequestError(TranscriptionRequestError::Kind::ServiceUnavailable);
    }
    // A request that outlived its time-out has no usable answer. Qt reports the transfer time-out as
    // a cancelled operation, which must not read as the operator's own "Pause Waiting".
    if (replyPassedDeadline(reply) || reply->error() == QNetworkReply::OperationCanceledError ||
        reply->error() == QNetworkReply::TimeoutError) {
        qCInfo(lcTranscripts) << method << path << "timed out";
        throw TranscriptionRequestError(TranscriptionRequestError::Kind::ServiceUnavailable);
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status no HTTP answer arrived, so the network's own error text is passed on.
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError) {
            qCInfo(lcTranscripts) << method << path << "failed:" << reply->errorString();
            throw TranscriptionSystemError(reply->errorString());
        }
        throw TranscriptionRequestError(TranscriptionRequestError::Kind::ServiceUnavailable);
    }
    const int code = status.toInt();
    qCDebug(lcTranscripts) << method << path << code;
    if (code >= 200 && code <= 299) {
        QByteArray bytes = takeReplyBody(reply);
        // The status arrives ahead of the body, so even a 2xx answer can be cut short.
        if (replyBrokeOff(reply, bytes.size())) {
            qCInfo(lcTranscripts) << method << path << "answer broke off after" << bytes.size() << "bytes";
            throw TranscriptionSystemError(kConnectionLostText);
        }
        if (bytes.size() > kMaxResponseBytes)
            throw TranscriptionRequestError(TranscriptionRequestError::Kind::ServiceUnavailable);
        co_return bytes;
    }
    if (code == 401 || code == 403)
        throw TranscriptionRequestError(TranscriptionRequestError::Kind::Rejected);
    // Everything else ends here, for example 302, 404 and 500.
    throw TranscriptionRequestError(TranscriptionRequestError::Kind::ServiceUnavailable);
}
