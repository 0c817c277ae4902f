#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

// A stand-in for the transcription service on 127.0.0.1: it plays the upload-and-job protocol
// (reserve an upload, receive the bytes, accept a job, report its states, hand out the result,
// take the acknowledgement), records every request, and lets a test replace any answer.
class FakeTranscriptionServer : public QAbstractHttpServer
{
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QString path;                          // below the API root, e.g. "uploads" or "jobs/<id>"
        QHash<QByteArray, QByteArray> headers; // names lower case
        QByteArray body;
        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    };
    struct Reply {
        int status = 200; // 0: never answer (the request stays open); below 0: drop the connection
        QByteArray body;
        QByteArray location; // sent as "Location" when not empty
        // When not empty: these bytes are written instead of an answer (a status line, headers and as
        // much of a body as the test likes); when dripMs is above 0, the body goes one byte every
        // dripMs. The connection is closed after them unless holdOpen is set.
        QByteArray raw = {};
        int dripMs = 0;
        bool holdOpen = false;
        // The service does what the request asks (as its protocol would) before it sends this answer.
        bool afterProtocol = false;
    };
    // Returns an answer to replace the protocol's own, or nullopt to let the protocol answer.
    using Override = std::function<std::optional<Reply>(const Request &)>;

    explicit FakeTranscriptionServer(QObject *parent = nullptr);

    // The origin to configure: http://127.0.0.1:<port> (plus the prefix, if any).
    QUrl origin() const;
    void setPathPrefix(const QString &prefix) { m_prefix = prefix; }

    QList<Request> requests() const { return m_requests; }
    QStringList requestLines() const; // "POST uploads", "GET jobs/<id>", ...
    void clearRequests() { m_requests.clear(); }

    void setOverride(Override handler) { m_override = std::move(handler); }
    // States returned by the job status polls, one per poll; "completed" after the list ran out.
    void setJobStates(const QStringList &states) { m_states = states; }
    // The document handed out with the result, and the hash stated beside it (by default, the hash
    // of the bytes that were uploaded, or of setResultHash's value).
    void setResultDocument(const QByteArray &documentJson) { m_document = documentJson; }
    void setResultHash(const QString &hash) { m_resultHash = hash; }

    QUuid uploadID() const { return m_uploadID; }
    QUuid jobID() const { return m_jobID; }
    QByteArray uploadedBytes() const { return m_uploaded; }
    int uploadReservations() const { return m_reservations; }
    int submissions() const { return m_submissions; }

Q_SIGNALS:
    void requestReceived(const FakeTranscriptionServer::Request &request);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    Reply protocolReply(const Request &request);
    static void writeRaw(QTcpSocket *socket, const Reply &reply);

    quint16 m_port = 0;
    QString m_prefix;
    QList<Request> m_requests;
    Override m_override;
    QStringList m_states;
    QByteArray m_document;
    std::optional<QString> m_resultHash;
    QUuid m_uploadID;
    QUuid m_jobID;
    QByteArray m_uploaded;
    int m_reservations = 0;
    int m_submissions = 0;
};

// A small completed transcript as the service would send it (no source fields).
QByteArray sampleTranscriptJson(double audioDuration = 2.0);
