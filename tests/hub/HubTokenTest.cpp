#include "hub/HubToken.h"
#include "hub/HubTypes.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <qt6keychain/keychain.h>

#include <unistd.h>
#include <vector>

// Runs against a real Secret Service: a gnome-keyring of this program's own, on a D-Bus session of
// its own, so that locking it disturbs no other test.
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
    void lockedKeyringIsNotAMissingToken();

private:
    struct Outcome {
        std::optional<QString> token;
        std::optional<QString> error;
    };
    static Outcome readNow();
    static std::optional<QString> writeNow(const QString &token);
    static void writeBinary(const QByteArray &bytes);
    static QByteArray lookUp();
};

namespace
{

const char *const kPrivateKeyring = "BELLWICK_PRIVATE_KEYRING";

// Starts an unlocked keyring with a fresh home on the new session bus, then runs the test program.
const char *const kKeyringScript = R"(
scratch=$(mktemp -d)
mkdir -p "$scratch/home" "$scratch/data" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME=$scratch/home XDG_DATA_HOME=$scratch/data XDG_RUNTIME_DIR=$scratch/runtime
printf %s bellwick | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring=$!
tries=0
until printf %s ready | secret-tool store --label=probe bellwick-probe probe >/dev/null 2>&1; do
  tries=$((tries + 1)); [ $tries -gt 50 ] && break; sleep 0.2
done
secret-tool clear bellwick-probe probe >/dev/null 2>&1
export BELLWICK_PRIVATE_KEYRING=running
"$@"
status=$?
kill $keyring 2>/dev/null
rm -rf "$scratch"
exit $status
)";

} // namespace

HubTokenTest::Outcome HubTokenTest::readNow()
{
    Outcome outcome;
    bool done = false;
    [](Outcome &outcome, bool &done) -> QCoro::Task<> {
        try {
            auto reading = readHubToken();
            outcome.token = co_await reading;
        } catch (const HubFailure &failure) {
            outcome.error = failure.text();
        }
        done = true;
    }(outcome, done);
    (void)QTest::qWaitFor([&done] { return done; }, 30000);
    return outcome;
}

std::optional<QString> HubTokenTest::writeNow(const QString &token)
{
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
    return tool.readAllStandardOutput();
}

void HubTokenTest::initTestCase()
{
    if (qEnvironmentVariable(kPrivateKeyring) != QLatin1String("running"))
        QSKIP("no keyring of this test's own (needs dbus-run-session, gnome-keyring-daemon and secret-tool)");
}

void HubTokenTest::init()
{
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
    for (int i = 0; i < 3; ++i)
        QCOMPARE(readNow().token, std::optional(QStringLiteral("ksh_new")));
    QCOMPARE(lookUp(), QByteArray("ksh_new"));
}

void HubTokenTest::bytesThatAreNotUtf8ReadAsAbsent()
{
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
    lock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath("/org/freedesktop/secrets/aliases/default")});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(lock);
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    const Outcome read = readNow();
    QCOMPARE(read.token, std::nullopt);
    QCOMPARE(read.error, std::optional(QStringLiteral("Could not read Hub access from keyring.")));
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty(kPrivateKeyring)) {
        // Once only: the program runs again inside a session of its own.
        qputenv(kPrivateKeyring, "starting");
        char self[4096] = {};
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        if (length > 0) {
            std::vector<char *> args{const_cast<char *>("dbus-run-session"),
                                     const_cast<char *>("--"),
                                     const_cast<char *>("sh"),
                                     const_cast<char *>("-c"),
                                     const_cast<char *>(kKeyringScript),
                                     const_cast<char *>("sh"),
                                     self};
            for (int i = 1; i < argc; ++i)
                args.push_back(argv[i]);
            args.push_back(nullptr);
            execvp("dbus-run-session", args.data());
        }
    }
    QCoreApplication app(argc, argv);
    HubTokenTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "HubTokenTest.moc"
