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

// Runs the task to its end and returns the text it threw, if any.
static std::optional<QString> thrownBy(std::function<QCoro::Task<>()> start)
{
    std::optional<QString> thrown;
    bool done = false;
    [](std::function<QCoro::Task<>()> start, std::optional<QString> &thrown, bool &done) -> QCoro::Task<> {
        try {
            auto running = start();
            co_await running;
        } catch (const HubError &error) {
            thrown = error.text();
        }
        done = true;
    }(std::move(start), thrown, done);
    (void)QTest::qWaitFor([&done] { return done; }, 30000);
    return thrown;
}

void HubTokenNoServiceTest::readingFails()
{
    const auto thrown = thrownBy([]() -> QCoro::Task<> {
        auto reading = readHubToken();
        co_await reading;
    });
    QCOMPARE(thrown, std::optional(QStringLiteral("Could not read Hub access from keyring.")));
}

void HubTokenNoServiceTest::writingFails()
{
    const auto thrown = thrownBy([]() -> QCoro::Task<> {
        auto writing = writeHubToken(QStringLiteral("ksh_x"));
        co_await writing;
    });
    QCOMPARE(thrown, std::optional(QStringLiteral("Could not save Hub access in keyring.")));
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
