/*
 * Checks, over a private message bus, that a playing session takes one inhibitor lock and lets it
 * go when playback pauses or stops. initTestCase starts dbus-daemon and opens two named
 * connections to it: one exports FakeLogind, the other carries the calls of each rig's
 * SleepInhibitor. A lock is the write end of a pipe, so a test can follow it from the Inhibit call
 * to end of file on the read end. One FakeLogind serves the whole run and its request list only
 * grows, so tests index from the size seen at their start, and init puts the answer mode back.
 */
#include "PlaybackSessionRig.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QPointer>
#include <QProcess>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

namespace
{

// A stand-in for logind's manager: every Inhibit call gets the write end of a fresh pipe, whose
// read end the test keeps, so that it sees when the caller lets the lock go (end of file).
class FakeLogind : public QObject, public QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    // One Inhibit call as it came in. A refused call has no pipe, so its readEnd stays -1.
    struct Request {
        QStringList arguments;
        int readEnd = -1;
    };

    // Lock answers within the call, Refuse sends an access error, and Later keeps the call open
    // until answerWaiting().
    enum class Answer { Lock, Refuse, Later };
    Answer answer = Answer::Lock;
    QList<Request> requests;
    QList<std::pair<QDBusMessage, int>> waiting; // calls (with their write ends) for answerWaiting()

    ~FakeLogind() override
    {
        // For a refused request this is close(-1), which only fails with EBADF.
        for (const Request &request : std::as_const(requests))
            ::close(request.readEnd);
    }

    // Whether the lock handed out for this request has been let go by every holder.
    bool released(qsizetype index) const
    {
        char byte = 0;
        // Nothing is ever written to the pipe. While a write end is open the non-blocking read
        // gives -1, and it gives 0 only after the last one is closed.
        return ::read(requests.at(index).readEnd, &byte, 1) == 0;
    }

    void answerWaiting()
    {
        // The list is emptied before the replies go out, because lockFrom() closes each write end
        // and a second round would use dead descriptors.
        for (const auto &[call, writeEnd] : std::exchange(waiting, {}))
            m_connection.send(call.createReply(QVariant::fromValue(lockFrom(writeEnd))));
    }

    void serveOn(const QDBusConnection &connection) { m_connection = connection; }

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode)
    {
        Request request;
        request.arguments = {what, who, why, mode};
        if (answer == Answer::Refuse) {
            requests.append(request);
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Permission denied"));
            return {};
        }
        int ends[2];
        // Without O_NONBLOCK, released() would hang the test for as long as the lock is held.
        if (::pipe2(ends, O_NONBLOCK) != 0)
            qFatal("pipe failed");
        request.readEnd = ends[0];
        requests.append(request);
        if (answer == Answer::Later) {
            // Qt sends no reply of its own for a delayed call, so the empty descriptor returned
            // below goes nowhere. The message is copied now because it is available only during
            // the call.
            setDelayedReply(true);
            waiting.append({message(), ends[1]});
            return {};
        }
        return lockFrom(ends[1]);
    }

private:
    // Takes over writeEnd. If it stayed open here, the read end would never reach end of file and
    // released() would stay false.
    static QDBusUnixFileDescriptor lockFrom(int writeEnd)
    {
        QDBusUnixFileDescriptor lock(writeEnd); // a duplicate: ours is closed at once
        ::close(writeEnd);
        return lock;
    }

    // A placeholder until serveOn(). answerWaiting() runs outside any D-Bus call, so it cannot
    // take the connection from QDBusContext.
    QDBusConnection m_connection{QString()};
};

} // namespace

// The playback activity that keeps the computer awake while a clip sounds, against a private message
// bus on which a fake logind hands out inhibitor locks.
class PlaybackSessionActivityTest : public QObject
{
    Q_OBJECT

    QProcess m_bus;
    QString m_address;
    std::unique_ptr<FakeLogind> m_logind;

    // Looks the connection up by name, so initTestCase must have opened it first.
    QDBusConnection clientBus() const { return QDBusConnection(QStringLiteral("activity-client")); }

    // A session whose playback activity asks the fake logind for its lock.
    std::unique_ptr<SessionRig> makeRig(QPointer<SleepInhibitor> *latest)
    {
        auto rig = std::make_unique<SessionRig>();
        PlaybackSession::Parts parts;
        parts.devices = &rig->devices;
        parts.beginActivity = [this, latest](const QString &reason) {
            // The caller's QPointer follows the newest inhibitor and turns null when that one is
            // destroyed. It is written through a plain pointer, so callers declare it before the
            // rig.
            auto inhibitor = std::make_unique<SleepInhibitor>(reason, clientBus());
            *latest = inhibitor.get();
            return inhibitor;
        };
        rig->session = std::make_unique<PlaybackSession>(rig->engine, rig->notifications, parts);
        SessionRig::pump();
        return rig;
    }

private Q_SLOTS:
    void initTestCase()
    {
        prepareSessionTests();
        m_bus.setProgram(QStringLiteral("dbus-daemon"));
        // With --nofork the daemon stays the child that QProcess started, so terminate() reaches
        // it. Its address comes as one line on standard output.
        m_bus.setArguments(
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        m_bus.start();
        if (!m_bus.waitForStarted(10000))
            QSKIP("dbus-daemon is not available");
        QVERIFY(QTest::qWaitFor([this] { return m_bus.canReadLine(); }, 10000));
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        QVERIFY(!m_address.isEmpty());

        const QDBusConnection service = QDBusConnection::connectToBus(m_address, QStringLiteral("activity-logind"));
        QVERIFY(service.isConnected());
        m_logind = std::make_unique<FakeLogind>();
        m_logind->serveOn(service);
        // The object is exported before the name is taken, so whoever finds the service also finds
        // the object.
        QVERIFY(QDBusConnection(service).registerObject(QStringLiteral("/org/freedesktop/login1"), m_logind.get(),
                                                        QDBusConnection::ExportAllSlots));
        QVERIFY(QDBusConnection(service).registerService(QStringLiteral("org.freedesktop.login1")));
        QVERIFY(QDBusConnection::connectToBus(m_address, QStringLiteral("activity-client")).isConnected());
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("activity-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("activity-logind"));
        m_logind.reset();
        // The daemon is not running if initTestCase skipped because it could not be started.
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.terminate();
            m_bus.waitForFinished(5000);
        }
    }

    void init()
    {
        resetPrivateState();
        m_logind->answer = FakeLogind::Answer::Lock;
    }

    void playbackHoldsOneLockUntilThePause()
    {
        QPointer<SleepInhibitor> inhibitor;
        // Also the index of the request this test is about to cause.
        const qsizetype before = m_logind->requests.size();
        auto rig = makeRig(&inhibitor);
        rig->installPlaylist(2);
        QVERIFY(rig->play(0));
        QTRY_COMPARE(m_logind->requests.size(), before + 1);
        QCOMPARE(m_logind->requests.last().arguments,
                 (QStringList{"idle:sleep", "Bellwick", "Bellwick playback", "block"}));
        QVERIFY(inhibitor);
        QTRY_COMPARE(inhibitor->status(), SleepInhibitor::Status::Held);
        QVERIFY(!m_logind->released(before));

        QVERIFY(rig->play(1)); // the timers restart; the lock is the same one
        SessionRig::pump();
        QCOMPARE(m_logind->requests.size(), before + 1);
        QVERIFY(!m_logind->released(before));

        rig->session->togglePlayPause(rig->store);
        QVERIFY(rig->waitForCall(Op::Pause));
        rig->engine.finish(Op::Pause, 3.0);
        QTRY_COMPARE(rig->session->state(), TransportState::Paused);
        QTRY_VERIFY(m_logind->released(before));
    }

    void refusedLockLeavesPlaybackAlone()
    {
        m_logind->answer = FakeLogind::Answer::Refuse;
        QPointer<SleepInhibitor> inhibitor;
        auto rig = makeRig(&inhibitor);
        rig->installPlaylist(1);
        QVERIFY(rig->play(0));
        QVERIFY(inhibitor);
        QTRY_COMPARE(inhibitor->status(), SleepInhibitor::Status::Unavailable);
        QCOMPARE(rig->session->state(), TransportState::Playing);
        // The session keeps its activity object even though no lock stands behind it.
        QVERIFY(rig->session->holdsPlaybackActivity());
    }

    // Playback that stops before logind answers: the lock that arrives later is not kept.
    void lockArrivingAfterTheStopIsLetGo()
    {
        m_logind->answer = FakeLogind::Answer::Later;
        QPointer<SleepInhibitor> inhibitor;
        const qsizetype before = m_logind->requests.size();
        auto rig = makeRig(&inhibitor);
        rig->installPlaylist(1);
        QVERIFY(rig->play(0));
        QTRY_COMPARE(m_logind->waiting.size(), 1);
        rig->session->stopImmediately(rig->store);
        // The inhibitor must be gone before the answer is sent, or the lock would reach a live one
        // and the late case would not be tested.
        QTRY_VERIFY(!inhibitor);
        m_logind->answerWaiting();
        QTRY_VERIFY(m_logind->released(before));
    }
};

QTEST_GUILESS_MAIN(PlaybackSessionActivityTest)
#include "PlaybackSessionActivityTest.moc"
