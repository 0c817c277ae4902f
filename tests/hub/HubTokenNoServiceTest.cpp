#include "hub/HubToken.h"
#include "hub/HubTypes.h"

#include <QCoreApplication>
#include <QTest>

// Without a reachable Secret Service both token calls fail with the operator's messages.
class HubTokenNoServiceTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readingFails();
    void writingFails();
};

void HubTokenNoServiceTest::readingFails()
{
    try {
        readHubToken();
        QFAIL("read without a keyring");
    } catch (const HubError &error) {
        QCOMPARE(error.text(), QStringLiteral("Could not read Hub access from keyring."));
    }
}

void HubTokenNoServiceTest::writingFails()
{
    try {
        writeHubToken(QStringLiteral("ksh_x"));
        QFAIL("wrote without a keyring");
    } catch (const HubError &error) {
        QCOMPARE(error.text(), QStringLiteral("Could not save Hub access in keyring."));
    }
}

int main(int argc, char **argv)
{
    // Before anything connects: a session bus address that nobody serves.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bellwick-no-bus");
    QCoreApplication app(argc, argv);
    HubTokenNoServiceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "HubTokenNoServiceTest.moc"
