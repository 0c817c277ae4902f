#include "engine/AudioEngineController.h"
#include "soundserver/OutputDevices.h"
#include "support/PatternWav.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

// The real engine and device list on a computer without a sound server: empty lists and clear
// errors, never a crash or a hang. The server address points at a socket that does not exist (the
// engine never starts a server of its own).
class EngineNoServerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void deviceListIsEmpty();
    void operationsFailWithTheServersError();
    void serverThatNeverAnswersGivesAnError();

private:
    QTemporaryDir m_dir;
};

void EngineNoServerTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Before the first use of libpulse in this process.
    qputenv("PULSE_SERVER", QFile::encodeName(m_dir.filePath(QStringLiteral("no-server/native"))).prepend("unix:"));
}

void EngineNoServerTest::deviceListIsEmpty()
{
    QElapsedTimer timer;
    timer.start();
    QVERIFY(outputDevices().isEmpty());
    QCOMPARE(defaultOutputDeviceUID(), std::nullopt);
    QCOMPARE(deviceID(QStringLiteral("bellwick_a")), std::nullopt);
    // Later reads do not wait for the server again.
    QVERIFY(outputDevices().isEmpty());
    QVERIFY2(timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
}

void EngineNoServerTest::operationsFailWithTheServersError()
{
    QVERIFY(writeLevelWav(m_dir.filePath(QStringLiteral("a.wav")), 1.0, 0.5));
    QElapsedTimer timer;
    timer.start();
    {
        AudioEngineController engine;
        try {
            engine.bindOutputDevice(std::nullopt).waitForFinished();
            QFAIL("binding should fail without a sound server");
        } catch (const AudioEngineError &error) {
            QCOMPARE(error.domain(), AudioEngineError::Domain::SoundServer);
            QVERIFY2(error.description().startsWith(QStringLiteral("No sound server is running")),
                     qPrintable(error.description()));
        }
        // A chosen device cannot be found either: reported, then the same error.
        QVERIFY_THROWS_EXCEPTION(AudioEngineError,
                                 engine.bindOutputDevice(QStringLiteral("bellwick_a")).waitForFinished());
        QCOMPARE(engine.events()->takeAll(), QList<EngineEvent>{EngineEvent::deviceUnavailable()});

        const ScheduleRequest request{QUuid::createUuid(), QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("a.wav"))),
                                      0.25, 1.0f, false};
        try {
            engine.load(request, true).waitForFinished();
            QFAIL("a load should fail without a sound server");
        } catch (const AudioEngineError &error) {
            QCOMPARE(error.domain(), AudioEngineError::Domain::SoundServer);
        }
        QVERIFY_THROWS_EXCEPTION(AudioEngineError, engine.resume().waitForFinished());
        // What needs no sound still answers.
        QFuture<double> position = engine.readPlayhead();
        position.waitForFinished();
        QCOMPARE(position.result(), 0.25);
        engine.stop().waitForFinished();
        QVERIFY(engine.events()->takeAll().isEmpty());
    }
    QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
}

void EngineNoServerTest::serverThatNeverAnswersGivesAnError()
{
    // A socket that accepts connections and never says a word, as a hung server does.
    const QString socketPath = m_dir.filePath(QStringLiteral("hung-native"));
    const QByteArray encoded = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    QVERIFY(std::size_t(encoded.size()) < sizeof address.sun_path);
    std::memcpy(address.sun_path, encoded.constData(), std::size_t(encoded.size()));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(listener >= 0);
    const auto closeListener = qScopeGuard([listener] { ::close(listener); });
    QVERIFY(::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0);
    QVERIFY(::listen(listener, 4) == 0);
    qputenv("PULSE_SERVER", QByteArray(encoded).prepend("unix:"));
    QElapsedTimer timer;
    timer.start();
    {
        AudioEngineController engine;
        QVERIFY_THROWS_EXCEPTION(AudioEngineError, engine.bindOutputDevice(std::nullopt).waitForFinished());
    }
    QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
}

QTEST_GUILESS_MAIN(EngineNoServerTest)
#include "EngineNoServerTest.moc"
