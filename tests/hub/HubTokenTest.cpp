#include "hub/HubToken.h"
#include "hub/HubTypes.h"
#include "platform/SecretStore.h"

#include <QTest>

// Runs against the real Secret Service of the test session (scripts/with-services starts one).
class HubTokenTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void readingBeforeAnyTokenIsAbsent();
    void writingStoresAndOverwrites();
    void bytesThatAreNotUtf8ReadAsAbsent();
};

void HubTokenTest::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("no D-Bus session bus; run under scripts/with-services");
    QString error;
    const auto probe =
        SecretStore::write(QStringLiteral("ai.pindrove.bellwick.test-probe"), QStringLiteral("probe"), "x", &error);
    if (probe != SecretStore::Status::Ok)
        QSKIP(qPrintable(QStringLiteral("no Secret Service: ") + error));
    SecretStore::remove(QStringLiteral("ai.pindrove.bellwick.test-probe"), QStringLiteral("probe"));
}

void HubTokenTest::init()
{
    const auto removed = SecretStore::remove(HubToken::kService, HubToken::kAccount);
    QVERIFY(removed != SecretStore::Status::Failed);
}

void HubTokenTest::cleanupTestCase()
{
    SecretStore::remove(HubToken::kService, HubToken::kAccount);
}

void HubTokenTest::readingBeforeAnyTokenIsAbsent()
{
    QCOMPARE(readHubToken(), std::nullopt);
}

void HubTokenTest::writingStoresAndOverwrites()
{
    writeHubToken(QStringLiteral("ksh_first"));
    QCOMPARE(readHubToken(), std::optional(QStringLiteral("ksh_first")));
    writeHubToken(QStringLiteral("ksh_second_\u00e9"));
    QCOMPARE(readHubToken(), std::optional(QStringLiteral("ksh_second_\u00e9")));
    // The item holds the token's UTF-8 bytes, nothing more.
    const SecretStore::ReadResult raw = SecretStore::read(HubToken::kService, HubToken::kAccount);
    QCOMPARE(raw.status, SecretStore::Status::Ok);
    QCOMPARE(raw.data, QStringLiteral("ksh_second_\u00e9").toUtf8());
}

void HubTokenTest::bytesThatAreNotUtf8ReadAsAbsent()
{
    QCOMPARE(SecretStore::write(HubToken::kService, HubToken::kAccount, QByteArray("ksh_\xff\xfe", 6)),
             SecretStore::Status::Ok);
    QCOMPARE(readHubToken(), std::nullopt);
}

QTEST_GUILESS_MAIN(HubTokenTest)
#include "HubTokenTest.moc"
