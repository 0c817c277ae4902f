/*
 * Records engine calls and answers each with a future that the test settles when it chooses. Each
 * engine method fills a Call, and recordInto() queues it with one promise, of void or of double.
 * Operations in m_automatic complete before the method returns; others wait until finish() or
 * fail() takes the oldest of their kind. Settled entries stay in m_pending, so calls() is also the
 * history in call order until forgetFinishedCalls() trims it.
 */
#include "support/FakeAudioEngine.h"

#include <utility>

// Operations not listed here, such as Load, Pause and Seek, wait for the test unless
// setAutomatic() adds them.
FakeAudioEngine::FakeAudioEngine()
    : m_events(std::make_unique<EngineEventStream>()), m_automatic{
                                                           Op::Stop,        Op::SetLooping,       Op::SetMasterVolume,
                                                           Op::SetClipGain, Op::BindOutputDevice, Op::ReadPlayhead}
{
}

FakeAudioEngine::~FakeAudioEngine()
{
    // Promises left waiting are cancelled and finished as they go, so no awaiting task hangs.
    m_pending.clear();
}

QFuture<void> FakeAudioEngine::load(const ScheduleRequest &request, bool autoplay)
{
    Call call;
    call.op = Op::Load;
    call.request = request;
    call.flag = autoplay;
    return record(call);
}

// No fade runs and no time passes: the duration is only recorded, and the future yields a
// position.
QFuture<double> FakeAudioEngine::pause(double fadeDuration)
{
    Call call;
    call.op = Op::Pause;
    call.seconds = fadeDuration;
    return recordWithPosition(call);
}

QFuture<double> FakeAudioEngine::pauseNow()
{
    Call call;
    call.op = Op::PauseNow;
    return recordWithPosition(call);
}

QFuture<void> FakeAudioEngine::resume()
{
    Call call;
    call.op = Op::Resume;
    return record(call);
}

QFuture<void> FakeAudioEngine::seek(double seconds, bool play)
{
    Call call;
    call.op = Op::Seek;
    call.seconds = seconds;
    call.flag = play;
    return record(call);
}

QFuture<void> FakeAudioEngine::stop()
{
    Call call;
    call.op = Op::Stop;
    return record(call);
}

QFuture<void> FakeAudioEngine::setLooping(bool looping)
{
    Call call;
    call.op = Op::SetLooping;
    call.flag = looping;
    return record(call);
}

QFuture<void> FakeAudioEngine::setMasterVolume(float volume)
{
    Call call;
    call.op = Op::SetMasterVolume;
    call.value = volume;
    return record(call);
}

QFuture<void> FakeAudioEngine::setClipGain(float gain)
{
    Call call;
    call.op = Op::SetClipGain;
    call.value = gain;
    return record(call);
}

QFuture<void> FakeAudioEngine::bindOutputDevice(const std::optional<QString> &uid)
{
    Call call;
    call.op = Op::BindOutputDevice;
    call.uid = uid;
    return record(call);
}

QFuture<double> FakeAudioEngine::readPlayhead()
{
    Call call;
    call.op = Op::ReadPlayhead;
    return recordWithPosition(call);
}

// Unlike readPlayhead(), this waits by default, so a test can hold a replacement at this point.
QFuture<double> FakeAudioEngine::readPlayheadForReplacement()
{
    Call call;
    call.op = Op::ReadPlayheadForReplacement;
    return recordWithPosition(call);
}

// Affects later calls only. One already waiting stays so, because the set is consulted just once,
// in enqueue().
void FakeAudioEngine::setAutomatic(Op op, bool automatic)
{
    if (automatic)
        m_automatic.insert(op);
    else
        m_automatic.remove(op);
}

QList<FakeAudioEngine::Call> FakeAudioEngine::calls() const
{
    QList<Call> result;
    for (const auto &pending : m_pending) {
        Call call = pending->call;
        // Read from the promise at this moment, since a caller may cancel its future at any time.
        // A failed call reads as cancelled too, because Qt marks a future that holds an exception
        // that way.
        call.cancelled = pending->done ? pending->done->isCanceled() : pending->position->isCanceled();
        result.append(call);
    }
    return result;
}

QList<FakeAudioEngine::Call> FakeAudioEngine::calls(Op op) const
{
    QList<Call> result;
    for (const Call &call : calls()) {
        if (call.op == op)
            result.append(call);
    }
    return result;
}

void FakeAudioEngine::forgetFinishedCalls()
{
    // Calls still waiting are kept, so their futures can still be settled.
    m_pending.removeIf([](const std::shared_ptr<Pending> &pending) { return pending->call.finished; });
}

bool FakeAudioEngine::isWaiting(Op op) const
{
    return oldestWaiting(op) != nullptr;
}

bool FakeAudioEngine::finish(Op op)
{
    // Uses the playhead as it stands now, not as it was when the call was made; operations without
    // a result ignore it.
    return finish(op, playhead);
}

bool FakeAudioEngine::finish(Op op, double result)
{
    // First in, first out: with two loads waiting, the first finish() settles the earlier one and
    // the second the later. False tells the test that none was waiting.
    Pending *pending = oldestWaiting(op);
    if (!pending)
        return false;
    complete(*pending, result, std::nullopt);
    return true;
}

bool FakeAudioEngine::fail(Op op, const QString &description)
{
    Pending *pending = oldestWaiting(op);
    if (!pending)
        return false;
    complete(*pending, std::nullopt, description);
    return true;
}

QFuture<void> FakeAudioEngine::record(Call call)
{
    return recordInto(call, &Pending::done);
}

QFuture<double> FakeAudioEngine::recordWithPosition(Call call)
{
    return recordInto(call, &Pending::position);
}

// The member pointer picks which promise is created. The other stays null, and that is how
// calls(), enqueue() and complete() tell the two sorts of call apart.
template <class T> QFuture<T> FakeAudioEngine::recordInto(Call call, std::shared_ptr<QPromise<T>> Pending::*promise)
{
    auto pending = std::make_shared<Pending>();
    pending->call = call;
    (*pending).*promise = std::make_shared<QPromise<T>>();
    ((*pending).*promise)->start();
    QFuture<T> future = ((*pending).*promise)->future();
    // May settle the promise at once, so the caller can receive a future that is already finished.
    enqueue(pending);
    return future;
}

void FakeAudioEngine::enqueue(const std::shared_ptr<Pending> &pending)
{
    // Queued before it is completed, so automatic calls show up in calls() as well.
    m_pending.append(pending);
    if (m_automatic.contains(pending->call.op))
        complete(*pending, pending->position ? std::optional<double>(playhead) : std::nullopt, std::nullopt);
}

FakeAudioEngine::Pending *FakeAudioEngine::oldestWaiting(Op op)
{
    // as_const selects the const overload; without it this function would call itself without end.
    return const_cast<Pending *>(std::as_const(*this).oldestWaiting(op));
}

const FakeAudioEngine::Pending *FakeAudioEngine::oldestWaiting(Op op) const
{
    for (const auto &pending : m_pending) {
        // Cancelling a future does not set `finished`, so a cancelled call still counts as waiting
        // and takes its turn.
        if (pending->call.op == op && !pending->call.finished)
            return pending.get();
    }
    return nullptr;
}

void FakeAudioEngine::complete(Pending &pending, std::optional<double> result, std::optional<QString> failure)
{
    // Set before the promise settles: a continuation that runs inside finish() then no longer
    // finds this call waiting.
    pending.call.finished = true;
    const auto error = failure
                           ? std::make_exception_ptr(AudioEngineError(AudioEngineError::Domain::Device, 0, *failure))
                           : std::exception_ptr();
    if (pending.done) {
        if (error)
            pending.done->setException(error);
        pending.done->finish();
        return;
    }
    // A position call gets either the exception or one value: with playhead at 12.5, an automatic
    // read yields 12.5.
    if (error)
        pending.position->setException(error);
    else
        pending.position->addResult(result.value_or(0.0));
    pending.position->finish();
}
