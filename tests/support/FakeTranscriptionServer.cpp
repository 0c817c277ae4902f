/*
 * Plays the server side of a transcription exchange: reserve an upload, send the bytes, submit a
 * job, poll its state, fetch the result and confirm it was saved. handleRequest() records and
 * announces each request, then takes the answer from the test's override or from protocolReply().
 * The latter keeps the exchange's state: the uploaded bytes feed the hash in the result, and each
 * poll uses up one scripted state. The order of the steps is not enforced.
 */
#include "support/FakeTranscriptionServer.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace
{

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    default:
        return "OTHER";
    }
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Replies spell ids in upper case while request paths are matched against lower(), so a client
// that puts an id into a path unchanged gets a 404.
QString upper(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString lower(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toLower();
}

} // namespace

// The duration is spliced into the text as a JSON number. The second word has no confidence, so
// parsers meet both forms.
QByteArray sampleTranscriptJson(double audioDuration)
{
    return QByteArrayLiteral(R"({"id":"tr_1","status":"completed","text":"Hello there.","words":[)"
                             R"({"text":"Hello","start":0,"end":400,"confidence":0.9,"speaker":"A"},)"
                             R"({"text":"there.","start":450,"end":900,"speaker":"A"}],"audio_duration":)") +
           QByteArray::number(audioDuration) + QByteArrayLiteral(R"(,"speech_model_used":"best"})");
}

FakeTranscriptionServer::FakeTranscriptionServer(QObject *parent) : QAbstractHttpServer(parent)
{
    // listen() returns the port the system picked, which origin() needs.
    m_port = listen(QHostAddress::LocalHost, 0);
    m_uploadID = QUuid::createUuid();
    m_jobID = QUuid::createUuid();
    m_document = sampleTranscriptJson();
}

QUrl FakeTranscriptionServer::origin() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_port);
    url.setPath(m_prefix.isEmpty() ? QString() : QStringLiteral("/") + m_prefix);
    return url;
}

QStringList FakeTranscriptionServer::requestLines() const
{
    QStringList lines;
    for (const Request &request : m_requests)
        lines.append(QString::fromLatin1(request.method) + u' ' + request.path);
    return lines;
}

bool FakeTranscriptionServer::handleRequest(const QHttpServerRequest &httpRequest, QTcpSocket *socket)
{
    Request request;
    request.method = methodName(httpRequest.method());
    QString path = httpRequest.url().path();
    const QString root =
        (m_prefix.isEmpty() ? QString() : QStringLiteral("/") + m_prefix) + QStringLiteral("/api/v1/vuzirev/");
    // Known paths are kept relative to the root, such as "jobs". Others keep their full path
    // behind a "!", so they match no protocol path and get a 404 unless the override answers.
    request.path = path.startsWith(root) ? path.mid(root.size()) : QStringLiteral("!") + path;
    for (const auto &[name, value] : httpRequest.headers())
        request.headers.insert(name.toLower(), value);
    request.body = httpRequest.body();
    m_requests.append(request);
    // Directly connected slots run before the answer is chosen.
    Q_EMIT requestReceived(request);

    std::optional<Reply> reply = m_override ? m_override(request) : std::nullopt;
    // With afterProtocol set, the protocol step still counts, stores the upload or uses up a
    // state, but the override's reply is the one sent. Without it, an override leaves that state
    // untouched.
    if (!reply || reply->afterProtocol) {
        const Reply protocol = protocolReply(request);
        if (!reply)
            reply = protocol;
    }
    // Status 0 sends nothing and leaves the client waiting on an open connection; a negative
    // status drops the connection. Returning true tells Qt that the request was handled, so
    // missingHandler() is not called.
    if (reply->status == 0)
        return true;
    if (reply->status < 0) {
        socket->abort();
        return true;
    }
    // Raw bytes bypass the responder, which would write its own status line and headers.
    if (!reply->raw.isEmpty()) {
        writeRaw(socket, *reply);
        return true;
    }
    QHttpServerResponder responder = makeResponder(httpRequest, socket);
    const auto status = static_cast<QHttpServerResponder::StatusCode>(reply->status);
    if (reply->location.isEmpty())
        responder.write(reply->body, {{"Content-Type", "application/json"}}, status);
    else
        responder.write(reply->body, {{"Content-Type", "application/json"}, {"Location", reply->location}}, status);
    return true;
}

void FakeTranscriptionServer::writeRaw(QTcpSocket *socket, const Reply &reply)
{
    const QPointer<QTcpSocket> peer(socket);
    // With holdOpen the connection stays open after the last byte, so the client sees no end of
    // stream. The QPointer covers a socket that has already been deleted.
    auto finish = [peer, holdOpen = reply.holdOpen] {
        if (peer && !holdOpen)
            peer->disconnectFromHost();
    };
    if (reply.dripMs <= 0) {
        socket->write(reply.raw);
        finish();
        return;
    }
    auto *timer = new QTimer(socket);
    // The status line and headers go at once: the body is what drips.
    const qsizetype headEnd = reply.raw.indexOf("\r\n\r\n");
    // With the blank line at offset 60, the first 64 bytes go out together and the drip starts at
    // index 64. Raw bytes without a blank line drip from the very first one.
    auto sent = std::make_shared<qsizetype>(headEnd < 0 ? 0 : headEnd + 4);
    socket->write(reply.raw.left(*sent));
    connect(timer, &QTimer::timeout, socket, [peer, timer, sent, raw = reply.raw, finish] {
        if (*sent >= raw.size()) {
            timer->stop();
            finish();
            return;
        }
        peer->write(raw.mid((*sent)++, 1));
    });
    timer->start(reply.dripMs);
}

void FakeTranscriptionServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

// Not a pure lookup: calling it twice for one request would count a submission twice or skip a
// state.
FakeTranscriptionServer::Reply FakeTranscriptionServer::protocolReply(const Request &request)
{
    const QString jobPath = QStringLiteral("jobs/") + lower(m_jobID);
    if (request.method == "POST" && request.path == QLatin1String("uploads")) {
        ++m_reservations;
        return Reply{200, json({{"uploadID", upper(m_uploadID)}}), {}};
    }
    if (request.method == "PUT" && request.path == QStringLiteral("uploads/") + lower(m_uploadID)) {
        // A later upload replaces the earlier one, and with it the default hash of the result.
        m_uploaded = request.body;
        return Reply{200, QByteArrayLiteral("{}"), {}};
    }
    if (request.method == "POST" && request.path == QLatin1String("jobs")) {
        ++m_submissions;
        return Reply{202, json({{"jobID", upper(m_jobID)}, {"extra", 1}}), {}};
    }
    if (request.method == "GET" && request.path == jobPath) {
        // With two states set, the first two polls return them in order and the third and later
        // ones say "completed".
        const QString state = m_states.isEmpty() ? QStringLiteral("completed") : m_states.takeFirst();
        return Reply{200, json({{"state", state}}), {}};
    }
    if (request.method == "GET" && request.path == jobPath + QStringLiteral("/result")) {
        // By default this is the SHA-256 of the bytes received, in lower-case hex; a set
        // m_resultHash replaces it, for instance to make the two differ.
        const QString hash = m_resultHash.value_or(
            QString::fromLatin1(QCryptographicHash::hash(m_uploaded, QCryptographicHash::Sha256).toHex()));
        // The document is inserted as it stands, without parsing, so the reply is valid JSON only
        // if m_document is.
        return Reply{200,
                     QByteArrayLiteral(R"({"sourceSHA256":")") + hash.toLatin1() +
                         QByteArrayLiteral(R"(","document":)") + m_document + '}',
                     {}};
    }
    if (request.method == "POST" && request.path == jobPath + QStringLiteral("/saved"))
        return Reply{204, {}, {}};
    // Also reached by a known path with another method or another id.
    return Reply{404, QByteArrayLiteral(R"({"error":"not found"})"), {}};
}
