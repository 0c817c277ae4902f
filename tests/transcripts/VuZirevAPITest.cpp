/*
 * Exercises VuZirevAPI over loopback sockets: which settings make a configuration, how a request
 * is addressed and filled, and how its end is sorted into a body, a TranscriptionRequestError, a
 * TranscriptionSystemError or a TranscriptionCancelled. A typical test builds an api from an
 * origin and an environment, passes sendRequest to awaitTask and reads value or errorAs from the
 * outcome; the cancellation test uses startTask, because it has to act while the request is open.
 * FakeTranscriptionServer records what arrives and can be told what to answer, while plain, closed
 * and TLS listeners produce the failures below HTTP. The tests share no state, so they can run in
 * any order.
 */
#include "transcripts/VuZirevAPI.h"
#include "transcripts/TranscriptionErrors.h"
#include "transcripts/VuZirevConfiguration.h"
#include "transcripts/VuZirevWire.h"

#include "support/FakeTranscriptionAwait.h"
#include "support/FakeTranscriptionFiles.h"
#include "support/FakeTranscriptionServer.h"

#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using Kind = TranscriptionRequestError::Kind;

// Qt Test pairs a slot with the one named like it plus _data and runs it once for each row that
// one adds, so a column name must match its QFETCH exactly.
class VuZirevAPITest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The columns are QJsonValue so that a row can hold a wrong type or a missing value as well as
    // a string. Each refused row spoils one of the two settings and keeps the other good, so a
    // wrong result points at a single rule.
    void configuration_data()
    {
        QTest::addColumn<QJsonValue>("origin");
        QTest::addColumn<QJsonValue>("environment");
        QTest::addColumn<bool>("accepted");
        const QJsonValue good("https://api.example.org");
        QTest::newRow("https origin, production") << good << QJsonValue("production") << true;
        QTest::newRow("staging") << good << QJsonValue("staging") << true;
        QTest::newRow("path prefix") << QJsonValue("https://example.org/svc") << QJsonValue("staging") << true;
        QTest::newRow("http") << QJsonValue("http://api.example.org") << QJsonValue("staging") << false;
        // QUrl turns the scheme into lower case when it parses, so a check on the parsed URL alone
        // would let this row through. The refusal has to look at the text as it was given.
        QTest::newRow("scheme in capitals") << QJsonValue("HTTPS://api.example.org") << QJsonValue("staging") << false;
        QTest::newRow("query") << QJsonValue("https://api.example.org/?a=1") << QJsonValue("staging") << false;
        QTest::newRow("fragment") << QJsonValue("https://api.example.org/#x") << QJsonValue("staging") << false;
        QTest::newRow("user") << QJsonValue("https://me@api.example.org") << QJsonValue("staging") << false;
        QTest::newRow("password") << QJsonValue("https://me:pw@api.example.org") << QJsonValue("staging") << false;
        QTest::newRow("no host") << QJsonValue("https:///path") << QJsonValue("staging") << false;
        QTest::newRow("not a URL") << QJsonValue("::") << QJsonValue("staging") << false;
        QTest::newRow("origin not a string") << QJsonValue(5) << QJsonValue("staging") << false;
        // Undefined marks a setting that is left out: configuration() then does not insert the
        // key.
        QTest::newRow("origin missing") << QJsonValue(QJsonValue::Undefined) << QJsonValue("staging") << false;
        QTest::newRow("environment in capitals") << good << QJsonValue("Production") << false;
        QTest::newRow("other environment") << good << QJsonValue("dev") << false;
        QTest::newRow("environment missing") << good << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("environment not a string") << good << QJsonValue(true) << false;
    }

    void configuration()
    {
        QFETCH(QJsonValue, origin);
        QFETCH(QJsonValue, environment);
        QFETCH(bool, accepted);
        // The object starts with a key that is neither of the two settings, so the accepted rows
        // also show that other entries do no harm.
        QJsonObject info{{"SUFeedURL", ""}};
        if (!origin.isUndefined())
            info.insert(VuZirevConfiguration::kOriginKey, origin);
        if (!environment.isUndefined())
            info.insert(VuZirevConfiguration::kEnvironmentKey, environment);
        const std::optional<VuZirevConfiguration> configuration = VuZirevConfiguration::fromInfo(info);
        QCOMPARE(configuration.has_value(), accepted);
        // A failed QCOMPARE returns from the test, so the optional is known to hold a value when
        // this branch reads it.
        if (accepted)
            QCOMPARE(configuration->environment, environment.toString());
    }

    void endpointKeepsThePathPrefix()
    {
        const VuZirevAPI plain({QUrl("https://example.org"), "staging"});
        QCOMPARE(plain.endpoint("uploads"), QUrl("https://example.org/api/v1/vuzirev/uploads"));
        // This origin ends in a slash and the one above has none. Both must give exactly one slash
        // before "api", so "/svc/" becomes "/svc/api/v1/vuzirev/...".
        const VuZirevAPI prefixed({QUrl("https://example.org/svc/"), "staging"});
        QCOMPARE(prefixed.endpoint("jobs/abc/result"), QUrl("https://example.org/svc/api/v1/vuzirev/jobs/abc/result"));
    }

    void requestCarriesItsHeaders()
    {
        FakeTranscriptionServer server;
        server.setPathPrefix("svc");
        VuZirevAPI api({server.origin(), "staging"});
        const QUuid key = QUuid::createUuid();
        // The arguments are the path below the API root, the token, the method, the body bytes,
        // the file to send and the idempotency key. A GET passes neither body nor file.
        const auto get = awaitTask(api.sendRequest("jobs/" + vuzirev::lowerUuid(server.jobID()), "tok-1", "GET",
                                                   std::nullopt, std::nullopt, key));
        QVERIFY(get.value);
        QCOMPARE(*get.value, QByteArray(R"({"state":"completed"})"));
        QCOMPARE(server.requests().size(), 1);
        const FakeTranscriptionServer::Request request = server.requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        // The fake records the path without the "svc" prefix and the API root, so requests can be
        // compared by their short form.
        QCOMPARE(request.path, "jobs/" + vuzirev::lowerUuid(server.jobID()));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok-1"));
        QCOMPARE(request.header("Idempotency-Key"), vuzirev::lowerUuid(key).toLatin1());
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));

        // The body must arrive byte for byte as encode made it, and the answer must decode to the
        // id that the fake handed out.
        const QByteArray body = vuzirev::encode(vuzirev::Intent{"ab", 7});
        const auto post = awaitTask(api.sendRequest("uploads", "tok-1", "POST", body, std::nullopt, key));
        QVERIFY(post.value);
        QCOMPARE(vuzirev::decodeUpload(*post.value).uploadID, server.uploadID());
        QCOMPARE(server.requests().last().body, body);
    }

    void fileUploadIsSentFromTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("copy.audio");
        // The size is 3145745 bytes, 17 more than a multiple of 1 MiB, so the last block is a
        // short one. The values repeat every 251 bytes, which divides no power of two, so blocks
        // of such a size that arrive in the wrong order do not match.
        QByteArray bytes(3 * 1024 * 1024 + 17, '\0');
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 31 % 251);
        QVERIFY(writeTestFile(path, bytes));
        FakeTranscriptionServer server;
        VuZirevAPI api({server.origin(), "staging"});
        const auto put = awaitTask(api.sendRequest("uploads/" + vuzirev::lowerUuid(server.uploadID()), "t", "PUT",
                                                   std::nullopt, path, QUuid::createUuid()));
        QVERIFY(put.value);
        QCOMPARE(server.requests().last().header("Content-Type"), QByteArray("application/octet-stream"));
        QVERIFY(server.uploadedBytes() == bytes);

        // A file that cannot be opened is a local failure and must not be reported as an answer of
        // the service.
        const auto missing = awaitTask(
            api.sendRequest("uploads/x", "t", "PUT", std::nullopt, dir.filePath("gone.audio"), QUuid::createUuid()));
        QVERIFY(missing.errorAs<TranscriptionSystemError>());
    }

    void answersAreClassified_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("bodySize");
        QTest::addColumn<int>("outcome"); // 0 body, 1 rejected, 2 unavailable
        QTest::newRow("200") << 200 << qint64(10) << 0;
        QTest::newRow("204 empty") << 204 << qint64(0) << 0;
        // 33554432 is 32 * 1024 * 1024. The limit itself is still accepted; one byte more turns a
        // 200 into "unavailable".
        QTest::newRow("200 of exactly 32 MiB") << 200 << qint64(33554432) << 0;
        QTest::newRow("200 of 32 MiB and a byte") << 200 << qint64(33554433) << 2;
        QTest::newRow("301 not followed") << 301 << qint64(0) << 2;
        QTest::newRow("302 not followed") << 302 << qint64(0) << 2;
        // Of the statuses listed, 401 and 403 count as a refusal of the token. The other failures,
        // redirects included, read as an unavailable service.
        QTest::newRow("401") << 401 << qint64(0) << 1;
        QTest::newRow("403") << 403 << qint64(5) << 1;
        QTest::newRow("404") << 404 << qint64(0) << 2;
        QTest::newRow("500") << 500 << qint64(0) << 2;
        QTest::newRow("503") << 503 << qint64(0) << 2;
    }

    void answersAreClassified()
    {
        QFETCH(int, status);
        QFETCH(qint64, bodySize);
        QFETCH(int, outcome);
        FakeTranscriptionServer server;
        const QByteArray body(bodySize, 'x');
        // Counts requests that reach the redirect's target. It must stay 0 on each row, since
        // following a redirect would send the request on to an address chosen by the answer.
        int followed = 0;
        server.setOverride(
            [&](const FakeTranscriptionServer::Request &request) -> std::optional<FakeTranscriptionServer::Reply> {
                if (request.path == QLatin1String("elsewhere")) {
                    ++followed;
                    return FakeTranscriptionServer::Reply{200, "{}", {}};
                }
                // Integer division picks out the redirects: 301 / 100 is 3. Location names a path
                // that the branch above answers with 200, so a client that followed it would both
                // raise the counter and end with a body.
                const QByteArray location = (status / 100 == 3)
                                                ? server.origin().toString().toLatin1() + "/api/v1/vuzirev/elsewhere"
                                                : QByteArray();
                return FakeTranscriptionServer::Reply{status, body, location};
            });
        VuZirevAPI api({server.origin(), "production"});
        const auto result = awaitTask(
            api.sendRequest("jobs", "t", "POST", QByteArray("{}"), std::nullopt, QUuid::createUuid()), 120000);
        // A task that did not end has neither value nor error, so this is asserted first to tell
        // it from a wrong classification.
        QVERIFY(result.finished);
        QCOMPARE(followed, 0);
        switch (outcome) {
        case 0:
            QVERIFY(result.value);
            QCOMPARE(result.value->size(), bodySize);
            break;
        case 1:
            QVERIFY(result.errorAs<TranscriptionRequestError>());
            QCOMPARE(result.errorAs<TranscriptionRequestError>()->kind(), Kind::Rejected);
            break;
        default:
            QVERIFY(result.errorAs<TranscriptionRequestError>());
            QCOMPARE(result.errorAs<TranscriptionRequestError>()->kind(), Kind::ServiceUnavailable);
        }
    }

    void rejectedAndUnavailableReadDifferently()
    {
        // The two kinds need different action from the operator, so their texts must differ.
        // Without a token source the text points to the keyring; with TokenSource::Environment it
        // ends in the advice to restart.
        const QString rejected = TranscriptionRequestError::messageFor(Kind::Rejected);
        QVERIFY(rejected != TranscriptionRequestError::messageFor(Kind::ServiceUnavailable));
        // There is no sign-in: the token lives in the keyring.
        QVERIFY2(!rejected.contains("sign", Qt::CaseInsensitive), qPrintable(rejected));
        QVERIFY2(rejected.contains("keyring"), qPrintable(rejected));
        // A token from the environment is read at start-up; a second start only hands over to the
        // running instance, so the operator must quit first.
        const QString fromEnvironment = TranscriptionRequestError::messageFor(Kind::Rejected, TokenSource::Environment);
        QVERIFY2(fromEnvironment.endsWith(QLatin1String("quit Bellwick and start it again.")),
                 qPrintable(fromEnvironment));
    }

    void timeOutReadsAsUnavailable()
    {
        // The answer never comes: the socket is left waiting until the transfer time-out.
        QTcpServer silent;
        // Listening is enough for the client to connect. Nothing here reads from the connection or
        // writes to it. No port is given, so the system picks a free one, which is copied into the
        // origin.
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QUrl origin("http://127.0.0.1");
        origin.setPort(silent.serverPort());
        VuZirevAPI api({origin, "staging"});
        // Milliseconds; this keeps the wait short.
        api.setRequestTimeout(300);
        const auto result =
            awaitTask(api.sendRequest("jobs", "t", "GET", std::nullopt, std::nullopt, QUuid::createUuid()));
        // A time-out is reported like a 5xx answer, with the same kind and text. A refused
        // connection is not: see transportFailurePassesThrough().
        QVERIFY(result.errorAs<TranscriptionRequestError>());
        QCOMPARE(result.errorAs<TranscriptionRequestError>()->kind(), Kind::ServiceUnavailable);
        QCOMPARE(result.errorAs<TranscriptionRequestError>()->localizedDescription(),
                 TranscriptionRequestError::messageFor(Kind::ServiceUnavailable));
    }

    void transportFailurePassesThrough()
    {
        // Listening and closing again yields a port number that was free a moment ago, so the
        // connection attempt is refused at once.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        QUrl origin("http://127.0.0.1");
        origin.setPort(closed.serverPort());
        closed.close(); // nothing listens there now
        VuZirevAPI api({origin, "staging"});
        const auto result =
            awaitTask(api.sendRequest("jobs", "t", "GET", std::nullopt, std::nullopt, QUuid::createUuid()));
        QVERIFY(result.errorAs<TranscriptionSystemError>());
        QVERIFY(!result.errorAs<TranscriptionRequestError>());
    }

    void cancellationAbortsARequestInFlight()
    {
        FakeTranscriptionServer server;
        // The answer never comes: the socket is left waiting.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QUrl origin("http://127.0.0.1");
        origin.setPort(silent.serverPort());
        VuZirevAPI api({origin, "staging"});
        // Shared with the running task, which watches it while the test keeps its own handle for
        // cancel().
        auto cancellation = std::make_shared<CancellationToken>();
        const auto outcome = startTask(
            api.sendRequest("jobs", "t", "GET", std::nullopt, std::nullopt, QUuid::createUuid(), cancellation));
        // Cancelling before the client has connected would test a request that never started, so
        // the test waits for the connection and checks that the task is still open.
        QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 30000);
        QVERIFY(!outcome->finished);
        cancellation->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, 30000);
        QVERIFY(outcome->errorAs<TranscriptionCancelled>());
    }

    // A service whose certificate nobody vouches for (made up for this test) gets no request at all:
    // the connection fails in its handshake, before the token is sent, and the failure passes through.
    void aCertificateNobodyVouchesForGetsNoRequest()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString key = dir.filePath(QStringLiteral("key.pem"));
        const QString certificate = dir.filePath(QStringLiteral("certificate.pem"));
        QProcess openssl;
        // Makes a self-signed certificate and its key, which no certificate authority has signed.
        // The openssl command must be installed. -nodes leaves the key without a passphrase, so
        // QSslKey can read it without being given one.
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                       QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate});
        QVERIFY2(openssl.waitForFinished(60000) && openssl.exitCode() == 0, openssl.readAllStandardError().constData());

        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        QFile keyFile(key);
        QFile certificateFile(certificate);
        // QSslKey and QSslCertificate read from the open devices below, so both files must be open
        // first.
        QVERIFY(keyFile.open(QIODevice::ReadOnly) && certificateFile.open(QIODevice::ReadOnly));
        configuration.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa));
        configuration.setLocalCertificate(QSslCertificate(&certificateFile));
        QSslServer server;
        server.setSslConfiguration(configuration);
        // Receives whatever a client sends once its encryption is up. If the client drops the
        // connection in the handshake, this stays empty.
        QByteArray heard;
        int handshakes = 0;
        // Without this count an empty "heard" would prove nothing, as it would also be empty if
        // the client had never connected.
        connect(&server, &QSslServer::startedEncryptionHandshake, this, [&handshakes] { ++handshakes; });
        // One signal may stand for several connections, so the loop takes them until none is left.
        connect(&server, &QSslServer::pendingConnectionAvailable, this, [&] {
            while (QTcpSocket *socket = server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [socket, &heard] { heard += socket->readAll(); });
        });
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QUrl origin(QStringLiteral("https://127.0.0.1"));
        origin.setPort(server.serverPort());

        VuZirevAPI api({origin, "staging"});
        const auto result = awaitTask(
            api.sendRequest("uploads", "tok-secret", "POST", QByteArray("{}"), std::nullopt, QUuid::createUuid()));
        QVERIFY(result.errorAs<TranscriptionSystemError>());
        QVERIFY2(handshakes > 0, "the client reached the server");
        // The path is looked for as well as the token, so a request line sent without the token
        // would also fail the test.
        QVERIFY2(!heard.contains("tok-secret") && !heard.contains("uploads"), heard.constData());
    }
};

QTEST_GUILESS_MAIN(VuZirevAPITest)
#include "VuZirevAPITest.moc"
