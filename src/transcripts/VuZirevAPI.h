#pragma once

#include "transcripts/VuZirevConfiguration.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>

class CancellationToken;
class QNetworkAccessManager;

// The one door to the transcription service: builds, authorises, sends and checks every request.
// Redirects are never followed (a 3xx is the final answer and unusable); nothing is cached or
// stored on disk. Lives on the thread that created it (the GUI thread); several requests may be in
// flight at once.
class VuZirevAPI : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxResponseBytes = 32 * 1024 * 1024;
    static constexpr int kRequestTimeoutMs = 60 * 1000;
    static constexpr int kResourceTimeoutMs = 3600 * 1000;
    // An upload may take one more second of its deadline per this many bytes (about 4 Mbit/s).
    static constexpr qint64 kMinUploadBytesPerSecond = 512 * 1024;

    explicit VuZirevAPI(VuZirevConfiguration configuration, QObject *parent = nullptr);
    ~VuZirevAPI() override;

    const VuZirevConfiguration &configuration() const { return m_configuration; }
    // The transfer time-out of each request (60 s); a test may shorten it. It is also the deadline of
    // a whole request without an upload.
    void setRequestTimeout(int milliseconds) { m_requestTimeoutMs = milliseconds; }
    // How long a whole request may take, however the service sends its answer: the request time-out,
    // plus for an upload of this many bytes one second per kMinUploadBytesPerSecond, never past the
    // resource time-out (an hour). A recording of 1 GiB gets 60 + 2048 s.
    std::chrono::milliseconds deadlineFor(qint64 uploadBytes) const;
    // The request URL of a path under the API root: origin + "api/v1/vuzirev" + path.
    QUrl endpoint(const QString &path) const;

    // The body of a 2xx answer. Throws TranscriptionRequestError for a refused token (401, 403) or
    // any other unusable answer (a time-out included), TranscriptionSystemError for a transport failure (as the network
    // reports it), TranscriptionCancelled when the cancellation aborted the request.
    QCoro::Task<QByteArray> sendRequest(QString path, QString token, QByteArray method, std::optional<QByteArray> body,
                                        std::optional<QString> uploadFile, QUuid idempotencyKey,
                                        std::shared_ptr<CancellationToken> cancellation = {});

private:
    VuZirevConfiguration m_configuration;
    QNetworkAccessManager *m_network;
    int m_requestTimeoutMs = kRequestTimeoutMs;
};
