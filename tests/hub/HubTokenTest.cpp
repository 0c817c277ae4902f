/*
 * Checks that tokens survive a round trip through the keyring and that an absent token stays
 * distinct from a keyring that refuses to answer. Each test starts from an empty slot, since
 * init() clears the item, then drives readHubToken() and writeHubToken() through blocking helpers
 * that spin the event loop until the coroutine ends. Two more helpers go around those functions:
 * one plants raw bytes through QKeychain, the other reads the stored secret with secret-tool. They
 * all address the same item, named by HubToken::kService and HubToken::kAccount.
 */
#include "hub/HubToken.h"
#include "hub/HubTypes.h"
#include "support/PrivateKeyring.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <qt6keychain/keychain.h>

// Runs against a real Secret Service: a gnome-keyring of this program's own, on a D-Bus session of
// its own (scripts/with-keyring), so that locking it disturbs no other test.
class HubTokenTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void readingBeforeAnyTokenIsAbsent();
    void writingStoresTheTokensTextAndOverwrites();
    void tokenStoredAsBinaryByEarlierVersionsIsRead();
    void bytesThatAreNotUtf8ReadAsAbsent();
    // Stays last: Qt Test runs slots in declaration order, and nothing here unlocks the keyring
    // again.
    void lockedKeyringIsNotAMissingToken();

private:
    // Both fields empty means the read succeeded and found no token; error is set only when the
    // read threw.
    struct Outcome {
        std::optional<QString> token;
        std::optional<QString> error;
    };
    static Outcome readNow();
    static std::optional<QString> writeNow(const QString &token);
    static void writeBinary(const QByteArray &bytes);
    static QByteArray lookUp();
};

HubTokenTest::Outcome HubTokenTest::readNow()
{
    Outcome outcome;
    bool done = false;
    // Captures nothing on purpose: the closure is a temporary that dies at the end of this
    // statement, while the coroutine may still be suspended. Parameters live in the coroutine
    // frame instead.
    [](Outcome &outcome, bool &done) -> QCoro::Task<> {
        try {
            auto reading = readHubToken();
            outcome.token = co_await reading;
        } catch (const HubFailure &failure) {
            outcome.error = failure.text();
        }
        // Set after the try block, so a thrown failure ends the wait as well as a result does.
        done = true;
    }(outcome, done);
    (void)QTest::qWaitFor([&done] { return done; }, 30000);
    return outcome;
}

std::optional<QString> HubTokenTest::writeNow(const QString &token)
{
    // Empty on success, otherwise the failure's text.
    std::optional<QString> error;
    bool done = false;
    [](QString token, std::optional<QString> &error, bool &done) -> QCoro::Task<> {
        try {
            auto writing = writeHubToken(token);
            co_await writing;
        } catch (const HubFailure &failure) {
            error = failure.text();
        }
        done = true;
    }(token, error, done);
    (void)QTest::qWaitFor([&done] { return done; }, 30000);
    return error;
}

// What earlier versions did: the token's bytes handed to the keyring as binary data.
void HubTokenTest::writeBinary(const QByteArray &bytes)
{
    QKeychain::WritePasswordJob job(HubToken::kService);
    // The job lives on the stack, so it must not delete itself after finishing, as QKeychain jobs
    // do by default.
    job.setAutoDelete(false);
    job.setKey(HubToken::kAccount);
    job.setBinaryData(bytes);
    bool done = false;
    QObject::connect(&job, &QKeychain::Job::finished, [&done] { done = true; });
    job.start();
    (void)QTest::qWaitFor([&done] { return done; }, 30000);
    QCOMPARE(job.error(), QKeychain::NoError);
}

// The item's secret exactly as the keyring holds it.
QByteArray HubTokenTest::lookUp()
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("server"), HubToken::kService,
                                               QStringLiteral("user"), HubToken::kAccount});
    tool.waitForFinished(30000);
    // secret-tool adds a newline only when writing to a terminal, so through this pipe the bytes
    // compare exactly.
    return tool.readAllStandardOutput();
}

void HubTokenTest::initTestCase()
{
    // Runs before the first init(), which already deletes an item.
    BELLWICK_REQUIRE_PRIVATE_KEYRING();
}

void HubTokenTest::init()
{
    // The exit code is ignored, so having nothing to clear does not matter.
    QProcess::execute(QStringLiteral("secret-tool"), {QStringLiteral("clear"), QStringLiteral("server"),
                                                      HubToken::kService, QStringLiteral("user"), HubToken::kAccount});
}

void HubTokenTest::readingBeforeAnyTokenIsAbsent()
{
    const Outcome read = readNow();
    QCOMPARE(read.error, std::nullopt);
    QCOMPARE(read.token, std::nullopt);
}

void HubTokenTest::writingStoresTheTokensTextAndOverwrites()
{
    QCOMPARE(writeNow(QStringLiteral("ksh_first")), std::nullopt);
    QCOMPARE(readNow().token, std::optional(QStringLiteral("ksh_first")));
    // The é takes two bytes in UTF-8, so these 12 characters are stored as 13 bytes; a Latin-1
    // store would give 12.
    const QString second = QStringLiteral("ksh_second_\u00e9");
    QCOMPARE(writeNow(second), std::nullopt);
    QCOMPARE(readNow().token, std::optional(second));
    // The item holds the token's UTF-8 bytes, nothing more (no base64).
    QCOMPARE(lookUp(), second.toUtf8());
}

void HubTokenTest::tokenStoredAsBinaryByEarlierVersionsIsRead()
{
    const QString old = QStringLiteral("ksh_old_\u00e9");
    writeBinary(old.toUtf8());
    QCOMPARE(readNow().token, std::optional(old));
    // Writing again leaves one item, the new text, which is what reading finds.
    QCOMPARE(writeNow(QStringLiteral("ksh_new")), std::nullopt);
    // If the binary item remained beside the new one, a read could return either, hence several
    // reads.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(readNow().token, std::optional(QStringLiteral("ksh_new")));
    QCOMPARE(lookUp(), QByteArray("ksh_new"));
}

void HubTokenTest::bytesThatAreNotUtf8ReadAsAbsent()
{
    // Four ASCII bytes plus 0xff and 0xfe, neither of which can occur in UTF-8.
    writeBinary(QByteArray("ksh_\xff\xfe", 6));
    const Outcome read = readNow();
    QCOMPARE(read.error, std::nullopt);
    QCOMPARE(read.token, std::nullopt);
}

void HubTokenTest::lockedKeyringIsNotAMissingToken()
{
    QCOMPARE(writeNow(QStringLiteral("ksh_locked")), std::nullopt);
    // Locking needs no prompt; unlocking would, and nobody is there to answer it.
    QDBusMessage lock = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    // The typed list makes Qt marshal an array of object paths, the argument type Lock expects.
    lock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath("/org/freedesktop/secrets/aliases/default")});
    // Blocks until the service replies, so the lock request has been answered before the read
    // starts.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(lock);
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    const Outcome read = readNow();
    QCOMPARE(read.token, std::nullopt);
    QCOMPARE(read.error, std::optional(QStringLiteral("Could not read Hub access from keyring.")));
}

QTEST_GUILESS_MAIN(HubTokenTest)
#include "HubTokenTest.moc"
