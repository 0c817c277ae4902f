#include "engine/AudioEngineController.h"
#include "engine/FfmpegDecoder.h"
#include "platform/AudioProbe.h"
#include "support/EngineClicks.h"
#include "support/PulseHelpers.h"
#include "support/WavWriter.h"

#include <QDir>
#include <QMutex>
#include <QTemporaryDir>
#include <QtTest>

#include <pthread.h>
#include <sched.h>

#include <memory>

namespace
{

// The thread's scheduling policy, without the flag that keeps it from threads it starts.
int policyOf(pid_t thread)
{
    return sched_getscheduler(thread) & ~SCHED_RESET_ON_FORK;
}

// One call that touched the file, and how the thread that made it was scheduled.
struct FileCall {
    QString what;
    QString thread;
    int policy = -1;
};

class FileCallLog
{
public:
    void note(const QString &what)
    {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        const QMutexLocker lock(&m_mutex);
        m_calls.push_back(FileCall{what, QString::fromLatin1(name), policyOf(0)});
    }
    QVector<FileCall> calls() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_calls;
    }

private:
    mutable QMutex m_mutex;
    QVector<FileCall> m_calls;
};

// The real decoder, noting every seek and read.
class NotingDecoder final : public AudioDecoder
{
public:
    NotingDecoder(std::unique_ptr<AudioDecoder> decoder, FileCallLog &log) : m_decoder(std::move(decoder)), m_log(log)
    {
    }
    int sampleRate() const override { return m_decoder->sampleRate(); }
    bool seekToFrame(qint64 frame) override
    {
        m_log.note(QStringLiteral("seek"));
        return m_decoder->seekToFrame(frame);
    }
    int read(float *out, int maxFrames) override
    {
        m_log.note(QStringLiteral("read"));
        return m_decoder->read(out, maxFrames);
    }
    QString errorString() const override { return m_decoder->errorString(); }

private:
    std::unique_ptr<AudioDecoder> m_decoder;
    FileCallLog &m_log;
};

void awaitDone(QFuture<void> future)
{
    future.waitForFinished();
}

// Whether a thread of this process runs real-time at `priority` (the engine queue asks for 2).
bool someThreadRunsRealtimeAt(int priority)
{
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        const pid_t tid = task.toInt();
        sched_param param{};
        if (policyOf(tid) == SCHED_RR && sched_getparam(tid, &param) == 0 && param.sched_priority == priority)
            return true;
    }
    return false;
}

QString policyName(int policy)
{
    switch (policy) {
    case SCHED_OTHER:
        return QStringLiteral("normal");
    case SCHED_RR:
        return QStringLiteral("real-time round robin");
    case SCHED_FIFO:
        return QStringLiteral("real-time fifo");
    default:
        return QString::number(policy);
    }
}

} // namespace

// A file read, decoded or sought on a real-time thread can run past the real-time CPU allowance (a
// slow drive, a long mp3 to read through): every file call the engine makes, whatever the operator
// does, happens on a thread under normal scheduling.
class EngineFileThreadsPulseTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void everyFileCallRunsAtNormalPriority();

private:
    QTemporaryDir m_dir;
};

void EngineFileThreadsPulseTest::initTestCase()
{
    BELLWICK_REQUIRE_SOUND_SERVER();
    QVERIFY(m_dir.isValid());
}

void EngineFileThreadsPulseTest::everyFileCallRunsAtNormalPriority()
{
    TestSink sink(QStringLiteral("filethreads"));
    QVERIFY(sink.isValid());
    QVERIFY(waitForDevice(sink.name()));
    const QString first = m_dir.filePath("first.wav");
    const QString second = m_dir.filePath("second.wav");
    QVERIFY(writeTone(first, 3.0, 440.0));
    QVERIFY(writeTone(second, 3.0, 330.0, 44100)); // another rate: converted on the way out

    FileCallLog log;
    AudioEngineParts parts;
    parts.decoders = [&log](const QString &path, int channels, QString *error) -> std::unique_ptr<AudioDecoder> {
        log.note(QStringLiteral("open"));
        std::unique_ptr<AudioDecoder> decoder = FfmpegDecoder::open(path, channels, error);
        if (!decoder)
            return nullptr;
        return std::make_unique<NotingDecoder>(std::move(decoder), log);
    };
    parts.probe = [&log](const QString &path) {
        log.note(QStringLiteral("measure"));
        return probeAudioFile(path);
    };
    AudioEngineController engine(parts);
    awaitDone(engine.bindOutputDevice(sink.name()));
    SinkRecorder recorder;
    QVERIFY(recorder.start(sink.name()));

    // Selected first (opened ahead), then played: the usual GO.
    engine.prepareToPlay(QUrl::fromLocalFile(first));
    QVERIFY(engine.waitUntilPrepared());
    awaitDone(engine.load(ScheduleRequest{QUuid::createUuid(), QUrl::fromLocalFile(first), 0, 1.0f, false, 3.0}, true));
    QVERIFY2(recorder.waitForSound(0.2), "the first clip was not heard");
    QVERIFY2(someThreadRunsRealtimeAt(2), "the engine queue does not run in real time: nothing to check here");
    awaitDone(engine.seek(1.5, true));
    engine.pauseNow().waitForFinished();
    awaitDone(engine.resume());
    awaitDone(engine.setLooping(true));
    awaitDone(engine.bindOutputDevice(sink.name())); // the stream opened again under a sounding clip
    // A GO over the sounding clip on a file never selected, whose length nobody measured yet.
    awaitDone(engine.load(ScheduleRequest{QUuid::createUuid(), QUrl::fromLocalFile(second), 0.5, 1.0f, false}, true));
    awaitDone(engine.seek(2.0, false));
    awaitDone(engine.resume());
    QTest::qWait(300);
    awaitDone(engine.stop());
    // A load without play, then played from where it is held.
    awaitDone(
        engine.load(ScheduleRequest{QUuid::createUuid(), QUrl::fromLocalFile(first), 1.0, 1.0f, true, 3.0}, false));
    awaitDone(engine.resume());
    QTest::qWait(200);
    awaitDone(engine.stop());
    recorder.stop();

    const QVector<FileCall> calls = log.calls();
    QStringList seen;
    QStringList realtime;
    for (const FileCall &call : calls) {
        if (!seen.contains(call.what))
            seen.append(call.what);
        if (call.policy != SCHED_OTHER)
            realtime.append(QStringLiteral("%1 on %2 (%3)").arg(call.what, call.thread, policyName(call.policy)));
    }
    for (const QString &kind :
         {QStringLiteral("open"), QStringLiteral("seek"), QStringLiteral("read"), QStringLiteral("measure")})
        QVERIFY2(seen.contains(kind), qPrintable(QStringLiteral("no %1 was seen").arg(kind)));
    realtime.removeDuplicates();
    QVERIFY2(realtime.isEmpty(), qPrintable(QStringLiteral("file calls on real-time threads: %1 of %2: %3")
                                                .arg(realtime.size())
                                                .arg(calls.size())
                                                .arg(realtime.join(QStringLiteral("; ")))));
}

QTEST_GUILESS_MAIN(EngineFileThreadsPulseTest)
#include "EngineFileThreadsPulseTest.moc"
