#include "SessionTransitions.h"

#include "TransitionHearing.h"

#include "MonitorRecorder.h"
#include "Percentile.h"
#include "PipeWireLossFloor.h"
#include "PipeWireTone.h"
#include "PulseLossFloor.h"
#include "library/StoreTestSupport.h"
#include "playback/SessionEnds.h"

#include "engine/AudioEngineController.h"
#include "platform/Notifications.h"
#include "playback/PlaybackSession.h"
#include "soundserver/MonotonicClock.h"
#include "soundserver/PipeWireOutput.h"
#include "soundserver/SoundServerOutput.h"
#include "support/CpuLoad.h"
#include "support/EngineClicks.h"
#include "support/PulseHelpers.h"
#include "support/SoundFaults.h"
#include "support/ToneSteps.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QSignalSpy>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

namespace
{

constexpr double kAllowedStep = 1.5;
constexpr double kGoTargetMs = 5.0;
constexpr double kHeardSeconds = 0.25; // each new sound is heard this long before the next transition
// Clips that go on by their end action hold whole periods of the tone, so that one joins the next
// without a step of its own.
constexpr double kNextSeconds = 0.4;
constexpr double kLoopSeconds = 0.5;
// The tone plays on through every loss of a device, each followed by the least client's: on a busy
// machine that takes close to a minute.
constexpr double kToneSeconds = 120.0;
const QString kToneClip = QStringLiteral("tone.wav");
const QString kOtherClip = QStringLiteral("z-other.wav");
const QString kLoopClip = QStringLiteral("loop.wav");

int runs()
{
    const int asked = qEnvironmentVariableIntValue("BENCH_TRANSITION_RUNS");
    return asked > 0 ? asked : 10;
}

qint64 nowNs()
{
    return SteadyClock().nowNs();
}

QString nextClip(int index)
{
    return QStringLiteral("n%1.wav").arg(index, 2, 10, QLatin1Char('0'));
}

// A library of tones, the engine and the session put together as the application does: selecting a
// clip opens its file ahead, and a clip's end comes back to the session so that its end action runs.
struct Show {
    TempMediaTree disk;
    LibraryStore store;
    Notifications notifications;
    std::unique_ptr<AudioEngineController> engine;
    std::unique_ptr<PlaybackSession> session;
    QHash<QString, QUuid> clips; // by file name

    bool open()
    {
        bool written = disk.addTone(kToneClip, kToneSeconds, kTone) && disk.addTone(kOtherClip, 30.0, kTone) &&
                       disk.addTone(kLoopClip, kLoopSeconds, kTone);
        for (int i = 0; i <= runs(); ++i)
            written = written && disk.addTone(nextClip(i), kNextSeconds, kTone);
        if (!written)
            return false;
        QSignalSpy scanned(&store, &LibraryStore::scanInstalled);
        store.addRoot(disk.rootUrl(), false);
        if (store.roots().isEmpty() || (scanned.count() == 0 && !scanned.wait(kLong)))
            return false;
        const QString folder = uuidString(store.roots().first().id);
        for (const ResolvedClip &clip : store.node(folder).value_or(LibraryNode{}).clips)
            clips.insert(clip.url.fileName(), clip.record.id);
        store.setSelectedFolderRelPath(folder);
        store.updateClipEndAction(clips.value(kLoopClip), std::nullopt, EndAction::Loop);
        for (int i = 0; i < runs(); ++i)
            store.updateClipEndAction(clips.value(nextClip(i)), std::nullopt, EndAction::Next);
        // Pause at once, without the clip's own fade.
        store.updateClipEndFadeSeconds(clips.value(kToneClip), std::nullopt, 0);
        start();
        return clips.size() == runs() + 4;
    }

    void start()
    {
        engine = std::make_unique<AudioEngineController>();
        session = std::make_unique<PlaybackSession>(*engine, notifications);
        QObject::connect(&store, &LibraryStore::selectedClipIDChanged, session.get(),
                         [this] { session->prepareSelectedClip(store); });
        returnClipEndsToSession(notifications, *session, store);
    }

    // As at the end of the application: the session first, then the engine.
    void quit()
    {
        session.reset();
        engine.reset();
    }

    // The session takes the device, and the engine has done with opening it: a GO timed next is timed
    // from silence, not from behind the opening of the device. The session asks the engine on its next
    // turn of the event loop, and the engine's queue runs one job at a time.
    bool bindTo(const QString &sink)
    {
        session->selectOutputDevice(sink, nullptr);
        QCoreApplication::sendPostedEvents(session.get(), QEvent::MetaCall);
        if (!waitPromptly([&] { return session->isOutputAvailable() && session->outputDeviceUID() == sink; }, kLong))
            return false;
        engine->readPlayhead().waitForFinished();
        return true;
    }

    ResolvedClip clip(const QString &name) const { return store.clip(clips.value(name)).value_or(ResolvedClip{}); }
    void select(const QString &name) { store.setSelectedClipID(clips.value(name)); }
    // GO: the selected clip from its start.
    void go(const QString &name)
    {
        select(name);
        session->playSelectedFromStart(store);
    }
    void stop() { session->stopImmediately(store); }
};

// --- What each transition showed ---

struct Outcome {
    QString failure;
    std::vector<HeardStep> steps;     // per run, x the tone's own
    std::vector<double> holesMs;      // per run, where the transition leaves a hole to judge
    std::vector<double> floorHolesMs; // PipeWire, device lost: the least client's hole at the same loss
    std::vector<double> latenciesMs;  // per run, key to heard
    int underruns = 0;                // the engine's reports that the server played without its audio
    int cyclesSeenLost = 0;           // cycles the recorders saw the graph run late in and play silent, and
                                      // those the server logged running on without a late client (any
                                      // client's: the bare one's too)

    void fail(const QString &why)
    {
        if (failure.isEmpty())
            failure = why;
    }
    void addStep(const std::optional<HeardStep> &step, const char *what)
    {
        if (step)
            steps.push_back(*step);
        else
            fail(QStringLiteral("no sound where %1").arg(QLatin1String(what)));
    }
    // The largest step of all runs; where the machine's own gaps in the same run were as long as
    // `machineGapMs`, the steps at the edges of gaps no longer than that are set aside.
    double worstStep(std::optional<double> machineGapMs) const
    {
        double worst = 0;
        for (const HeardStep &step : steps)
            worst = std::max(worst, besideMachineGaps(step, machineGapMs) ? step.besideGaps : step.ratio);
        return worst;
    }
    // Whether the run's largest step was at the edge of a gap such as the machine made on its own,
    // while the engine, the recorders or the server told of cycles the graph ran without a stream.
    bool besideMachineGaps(const HeardStep &step, std::optional<double> machineGapMs) const
    {
        return machineGapMs && underruns + cyclesSeenLost > 0 && step.longestGapMs > 0 &&
               step.longestGapMs <= *machineGapMs && step.besideGaps < step.ratio;
    }
    double longestHole() const { return holesMs.empty() ? 0 : *std::max_element(holesMs.begin(), holesMs.end()); }
    std::optional<double> longestFloorHole() const
    {
        if (floorHolesMs.empty())
            return std::nullopt;
        return *std::max_element(floorHolesMs.begin(), floorHolesMs.end());
    }
};

// What the engine, the recorders and the server told of cycles the graph played without the stream
// while the transitions were made, once the engine has reported the last of them.
void noteLosses(ServerUnderrunLog &log, std::initializer_list<Outcome *> outcomes)
{
    const int underruns = log.settledCount();
    const int seen = log.cyclesSeenLost();
    for (Outcome *outcome : outcomes) {
        outcome->underruns = underruns;
        outcome->cyclesSeenLost = seen;
    }
}

// The steps and holes of transitions made while the sound goes on, each in its window of the
// recording (from where the transition was asked for to where the next one was).
void judgeContinuous(Outcome &outcome, const QVector<float> &heard, const QVector<qint64> &lost,
                     const QVector<qint64> &marks, qint64 end)
{
    for (qsizetype i = 0; i < marks.size(); ++i) {
        const qint64 to = i + 1 < marks.size() ? marks.at(i + 1) : end;
        outcome.steps.push_back(stepIn(heard, lost, marks.at(i), to));
        outcome.holesMs.push_back(longestHoleMs(heard, marks.at(i), to));
    }
}

// GO from silence, heard a moment, then stopped; and again.
std::pair<Outcome, Outcome> startsAndStops(Show &show, const QString &sink)
{
    Outcome go;
    Outcome stop;
    Ears ears;
    if (!ears.start(sink)) {
        go.fail(QStringLiteral("the recorders did not start"));
        return {go, go};
    }
    ServerUnderrunLog underruns;
    QVector<qint64> starts;
    QVector<qint64> stops;
    for (int i = 0; i < runs(); ++i) {
        monitorQuiet(ears.timed, 0.1);
        starts.append(framesOf(ears.samples));
        const qint64 monitorFrom = ears.timed.frames();
        const qint64 key = nowNs();
        show.go(kToneClip);
        if (!heardFor(ears.samples, starts.last(), kHeardSeconds)) {
            go.fail(QStringLiteral("a GO from silence was not heard"));
            break;
        }
        if (const std::optional<double> latency = heardAfterMs(ears.timed, monitorFrom, key))
            go.latenciesMs.push_back(*latency);
        stops.append(framesOf(ears.samples));
        show.stop();
        if (!quietFor(ears.samples, stops.last(), 0.3)) {
            stop.fail(QStringLiteral("the tone went on after a stop"));
            break;
        }
    }
    const QVector<float> heard = ears.stop();
    const QVector<qint64> lost = ears.samples.recorderLostAt();
    for (qsizetype i = 0; i < stops.size(); ++i) {
        const qint64 next = i + 1 < starts.size() ? starts.at(i + 1) : heard.size() / 2;
        go.addStep(startingStep(heard, lost, starts.at(i), stops.at(i)), "a GO from silence should start");
        stop.addStep(endingStep(heard, lost, stops.at(i), next), "a stop should end");
    }
    noteLosses(underruns, {&go, &stop});
    return {go, stop};
}

// The recorders started on `sink` and the tone played until it is heard: where each transition made
// over sound begins. False, with the reason in `outcome`, where it could not.
bool soundTheTone(Show &show, Ears &ears, const QString &sink, Outcome &outcome)
{
    if (!ears.start(sink)) {
        outcome.fail(QStringLiteral("the recorders did not start"));
        return false;
    }
    show.go(kToneClip);
    if (!heardFor(ears.samples, 0, kHeardSeconds)) {
        outcome.fail(QStringLiteral("the tone was not heard"));
        ears.stop();
        return false;
    }
    return true;
}

// GO over the sounding tone, onto the other clip (and back) or onto the same clip again.
Outcome goOverSound(Show &show, const QString &sink, bool sameClip)
{
    Outcome outcome;
    Ears ears;
    ServerUnderrunLog underruns;
    if (!soundTheTone(show, ears, sink, outcome))
        return outcome;
    QString playing = kToneClip;
    QVector<qint64> marks;
    QVector<qint64> monitorMarks;
    std::vector<qint64> keys;
    for (int i = 0; i < runs(); ++i) {
        playing = sameClip ? playing : (playing == kToneClip ? kOtherClip : kToneClip);
        // Selected a moment before its GO, as the operator selects a clip and then plays it.
        show.select(playing);
        runEventsFor(150);
        marks.append(framesOf(ears.samples));
        monitorMarks.append(ears.timed.frames());
        keys.push_back(nowNs());
        show.session->playSelectedFromStart(show.store);
        if (!framesPast(ears.samples, marks.last() + qint64((kHeardSeconds + 0.1) * kRate))) {
            outcome.fail(QStringLiteral("the recording stopped"));
            break;
        }
    }
    const qint64 end = framesOf(ears.samples);
    const qint64 monitorEnd = ears.timed.frames();
    show.stop();
    quietFor(ears.samples, end, 0.2);
    const std::vector<float> timed = ears.timed.samples();
    const QVector<float> heard = ears.stop();
    judgeContinuous(outcome, heard, ears.samples.recorderLostAt(), marks, end);
    for (qsizetype i = 0; i < monitorMarks.size(); ++i) {
        const qint64 to = i + 1 < monitorMarks.size() ? monitorMarks.at(i + 1) : monitorEnd;
        const std::optional<qint64> at = newClipHeardAt(timed, monitorMarks.at(i), to);
        const std::optional<qint64> heardNs = at ? ears.timed.heardByNs(*at) : std::nullopt;
        if (heardNs)
            outcome.latenciesMs.push_back(double(*heardNs - keys[std::size_t(i)]) / 1e6);
    }
    noteLosses(underruns, {&outcome});
    return outcome;
}

// An instant pause while the tone sounds, a moment of silence, and Play/Pause again to resume.
std::pair<Outcome, Outcome> pausesAndResumes(Show &show, const QString &sink)
{
    Outcome pause;
    Outcome resume;
    Ears ears;
    ServerUnderrunLog underruns;
    if (!soundTheTone(show, ears, sink, pause))
        return {pause, pause};
    QVector<qint64> pauses;
    QVector<qint64> resumes;
    for (int i = 0; i < runs(); ++i) {
        pauses.append(framesOf(ears.samples));
        show.session->togglePlayPause(show.store);
        if (!waitPromptly([&] { return show.session->state() == TransportState::Paused; }, kLong) ||
            !quietFor(ears.samples, pauses.last(), 0.2)) {
            pause.fail(QStringLiteral("the tone went on after a pause"));
            break;
        }
        monitorQuiet(ears.timed, 0.1);
        resumes.append(framesOf(ears.samples));
        const qint64 monitorFrom = ears.timed.frames();
        const qint64 key = nowNs();
        show.session->togglePlayPause(show.store);
        if (!heardFor(ears.samples, resumes.last(), kHeardSeconds)) {
            resume.fail(QStringLiteral("the tone did not resume"));
            break;
        }
        if (const std::optional<double> latency = heardAfterMs(ears.timed, monitorFrom, key))
            resume.latenciesMs.push_back(*latency);
    }
    const qint64 end = framesOf(ears.samples);
    show.stop();
    quietFor(ears.samples, end, 0.2);
    const QVector<float> heard = ears.stop();
    const QVector<qint64> lost = ears.samples.recorderLostAt();
    for (qsizetype i = 0; i < resumes.size(); ++i) {
        const qint64 next = i + 1 < pauses.size() ? pauses.at(i + 1) : end;
        pause.addStep(endingStep(heard, lost, pauses.at(i), resumes.at(i)), "a pause should end");
        resume.addStep(startingStep(heard, lost, resumes.at(i), next), "a resume should start");
    }
    noteLosses(underruns, {&pause, &resume});
    return {pause, resume};
}

// Seeks while the tone plays, to each of `targets` in turn, as the scrubber or a bookmark asks.
Outcome jumps(Show &show, const QString &sink, const std::vector<double> &targets)
{
    Outcome outcome;
    Ears ears;
    ServerUnderrunLog underruns;
    if (!soundTheTone(show, ears, sink, outcome))
        return outcome;
    QVector<qint64> marks;
    for (const double target : targets) {
        marks.append(framesOf(ears.samples));
        show.session->seek(show.clip(kToneClip), target, show.store);
        if (!framesPast(ears.samples, marks.last() + qint64((kHeardSeconds + 0.1) * kRate))) {
            outcome.fail(QStringLiteral("the recording stopped"));
            break;
        }
    }
    const qint64 end = framesOf(ears.samples);
    show.stop();
    quietFor(ears.samples, end, 0.2);
    const QVector<float> heard = ears.stop();
    judgeContinuous(outcome, heard, ears.samples.recorderLostAt(), marks, end);
    noteLosses(underruns, {&outcome});
    return outcome;
}

std::vector<double> seekTargets()
{
    std::vector<double> targets;
    for (int i = 0; i < runs(); ++i)
        targets.push_back(2.0 + 1.37 * i);
    return targets;
}

// The tone's bookmarks, set through the store; a jump goes to a bookmark's time as the transport does.
std::vector<double> bookmarkTargets(Show &show)
{
    QList<ZezUrurozer> bookmarks;
    for (int i = 0; i < runs(); ++i)
        bookmarks.append(ZezUrurozer{QUuid::createUuid(), QStringLiteral("Mark %1").arg(i + 1), 1.1 + 2.3 * i, {}});
    show.store.updateClipBookmarks(show.clips.value(kToneClip), std::nullopt, bookmarks);
    std::vector<double> targets;
    for (const ZezUrurozer &bookmark : show.clip(kToneClip).record.bookmarks)
        targets.push_back(bookmark.seconds);
    return targets;
}

// Clips that play on by their end action (Next through the short clips, or one clip looping): each
// join is judged in the clip-long window around where it falls.
Outcome endActions(Show &show, const QString &sink, bool loop)
{
    Outcome outcome;
    Ears ears;
    if (!ears.start(sink)) {
        outcome.fail(QStringLiteral("the recorders did not start"));
        return outcome;
    }
    ServerUnderrunLog underruns;
    const double clipSeconds = loop ? kLoopSeconds : kNextSeconds;
    const qint64 clipFrames = qint64(clipSeconds * kRate);
    show.go(loop ? kLoopClip : nextClip(0));
    const bool heardAll = heardFor(ears.samples, 0, clipSeconds * (runs() + 0.6), kLong + runs() * 1000);
    if (loop)
        show.stop();
    quietFor(ears.samples, framesOf(ears.samples), 0.2);
    const QVector<float> heard = ears.stop();
    const std::optional<qint64> onset = firstFrameAbove(heard, 0.0);
    const std::optional<qint64> last = lastAbove(heard, 0.0f, 0, heard.size() / 2);
    if (!heardAll || !onset || !last || *last < *onset + (runs() + 0.5) * clipFrames) {
        outcome.fail(loop ? QStringLiteral("the loop did not go on") : QStringLiteral("Next did not go on"));
        return outcome;
    }
    QVector<qint64> marks;
    for (int k = 1; k <= runs(); ++k)
        marks.append(*onset + k * clipFrames - clipFrames / 2);
    judgeContinuous(outcome, heard, ears.samples.recorderLostAt(), marks, marks.last() + clipFrames);
    noteLosses(underruns, {&outcome});
    return outcome;
}

// The silence between the last sound heard on one monitor and the first on another, each from its
// mark on.
std::optional<double> holeBetweenMs(const MonitorRecorder &leaving, qint64 leavingFrom, qint64 leavingTo,
                                    const MonitorRecorder &arriving, qint64 arrivingFrom)
{
    const std::vector<float> old = leaving.samples();
    const std::optional<qint64> end = lastAboveInChannel(old, kQuiet, leavingFrom, leavingTo);
    const std::optional<MonitorRecorder::Onset> start = arriving.firstAbove(arrivingFrom, kQuiet);
    const std::optional<qint64> endNs = end ? leaving.heardByNs(*end) : std::nullopt;
    if (!endNs || !start)
        return std::nullopt;
    return std::max(0.0, double(start->heardByNs - *endNs) / 1e6);
}

// The operator picks the other output while the tone plays, again and again: the step where it
// leaves one sink and where it arrives on the other, and the silence between them.
Outcome switchOutputs(Show &show, const QString &first, const QString &second)
{
    Outcome outcome;
    const QString sinks[] = {first, second};
    Ears ears[2];
    if (!ears[0].start(first) || !ears[1].start(second) || !show.bindTo(first)) {
        outcome.fail(QStringLiteral("the recorders did not start"));
        return outcome;
    }
    ServerUnderrunLog underruns;
    show.go(kToneClip);
    if (!heardFor(ears[0].samples, 0, kHeardSeconds)) {
        outcome.fail(QStringLiteral("the tone was not heard"));
        return outcome;
    }
    QVector<qint64> marks[2];
    QVector<qint64> monitorMarks[2];
    for (int i = 0; i < runs(); ++i) {
        const int to = (i + 1) % 2;
        for (int s = 0; s < 2; ++s) {
            marks[s].append(framesOf(ears[s].samples));
            monitorMarks[s].append(ears[s].timed.frames());
        }
        if (!show.bindTo(sinks[to]) || !heardFor(ears[to].samples, marks[to].last(), kHeardSeconds)) {
            outcome.fail(QStringLiteral("the tone was not heard on the other output"));
            break;
        }
        quietFor(ears[1 - to].samples, marks[1 - to].last(), 0.1);
    }
    qint64 ends[2];
    qint64 monitorEnds[2];
    for (int s = 0; s < 2; ++s) {
        ends[s] = framesOf(ears[s].samples);
        monitorEnds[s] = ears[s].timed.frames();
    }
    show.stop();
    runEventsFor(300);
    for (qsizetype i = 0; i < monitorMarks[0].size(); ++i) {
        const int to = int((i + 1) % 2);
        const int from = 1 - to;
        const qint64 leftBy = i + 1 < monitorMarks[from].size() ? monitorMarks[from].at(i + 1) : monitorEnds[from];
        if (const std::optional<double> hole = holeBetweenMs(ears[from].timed, monitorMarks[from].at(i), leftBy,
                                                             ears[to].timed, monitorMarks[to].at(i)))
            outcome.holesMs.push_back(*hole);
        else
            outcome.fail(QStringLiteral("a switch was not heard on both outputs"));
    }
    QVector<float> heard[2];
    for (int s = 0; s < 2; ++s)
        heard[s] = ears[s].stop();
    for (qsizetype i = 0; i < marks[0].size(); ++i) {
        const int to = int((i + 1) % 2);
        const int from = 1 - to;
        const auto next = [&](int s) { return i + 1 < marks[s].size() ? marks[s].at(i + 1) : ends[s]; };
        const std::optional<HeardStep> leaving =
            endingStep(heard[from], ears[from].samples.recorderLostAt(), marks[from].at(i), next(from));
        const std::optional<HeardStep> arriving =
            startingStep(heard[to], ears[to].samples.recorderLostAt(), marks[to].at(i), next(to));
        outcome.addStep(leaving && arriving ? std::optional(louderOf(*leaving, *arriving)) : std::nullopt,
                        "the switch should leave one output and reach the other");
    }
    noteLosses(underruns, {&outcome});
    return outcome;
}

QString defaultSink()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")});
    pactl.waitForFinished(5000);
    const QString name = QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
    return name.isEmpty() ? QStringLiteral("bellwick_a") : name;
}

// The chosen output is unplugged while the tone plays: the sound goes on on the system default. Its
// arrival there is judged, and the silence from the last sound on the lost device.
// The server tells a client that its sink went only some milliseconds after the sink's last sound,
// and runs the stream standing by only once it has been told to: the least client (PipeWireLossFloor
// or PulseLossFloor) loses the same sink the same way, on sinks of its own. Its hole, in ms; none when
// it could not be measured.
std::optional<double> leastClientLossHoleMs(const QString &fallback, int run)
{
    TestSink lost(QStringLiteral("floorlost%1").arg(run));
    MonitorRecorder onLost;
    MonitorRecorder onFallback;
    if (!lost.isValid() || !waitForDevice(lost.name(), kLong) || !onLost.start(lost.name()) ||
        !onFallback.start(fallback))
        return std::nullopt;
    std::unique_ptr<PipeWireLossFloor> pipeWireClient;
    std::unique_ptr<PulseLossFloor> pulseClient;
    if (pulseServerIsPipeWire()) {
        pipeWireClient = std::make_unique<PipeWireLossFloor>(PipeWireOutput::kQuantumFrames);
        if (!pipeWireClient->play(lost.name(), fallback))
            return std::nullopt;
    } else {
        pulseClient = std::make_unique<PulseLossFloor>();
        if (!pulseClient->play(lost.name(), fallback))
            return std::nullopt;
    }
    std::optional<MonitorRecorder::Onset> onset;
    if (!waitPromptly(
            [&] {
                onset = onLost.firstAbove(0, 0.01f);
                return onset && onLost.frames() > onset->frame + qint64(kHeardSeconds * kRate);
            },
            kLong))
        return std::nullopt;
    const qint64 monitorFrom = onFallback.frames();
    lost.unload();
    const qint64 lostUpTo = onLost.framesHeardBy(nowNs());
    if (!waitPromptly(
            [&] {
                const std::optional<MonitorRecorder::Onset> arrived = onFallback.firstAbove(monitorFrom, 0.01f);
                return arrived && onFallback.frames() > arrived->frame + qint64(0.05 * kRate);
            },
            kLong))
        return std::nullopt;
    onLost.stop();
    return holeBetweenMs(onLost, onset->frame, lostUpTo, onFallback, monitorFrom);
}

Outcome loseOutputs(Show &show)
{
    Outcome outcome;
    const QString fallback = defaultSink();
    // The least client goes on on a sink of its own, where the engine's sound is not.
    std::optional<TestSink> floorFallback;
    floorFallback.emplace(QStringLiteral("floorfallback"));
    if (!floorFallback->isValid() || !waitForDevice(floorFallback->name(), kLong))
        floorFallback.reset();
    Ears ears;
    if (!ears.start(fallback)) {
        outcome.fail(QStringLiteral("the recorders did not start"));
        return outcome;
    }
    ServerUnderrunLog underruns;
    QVector<qint64> marks;
    for (int i = 0; i < runs(); ++i) {
        TestSink lost(QStringLiteral("lost%1").arg(i));
        MonitorRecorder onLost;
        if (!lost.isValid() || !waitForDevice(lost.name(), kLong) || !onLost.start(lost.name()) ||
            !show.bindTo(lost.name())) {
            outcome.fail(QStringLiteral("no sink to lose"));
            break;
        }
        if (i == 0)
            show.go(kToneClip);
        std::optional<MonitorRecorder::Onset> onset;
        if (!waitPromptly(
                [&] {
                    onset = onLost.firstAbove(0, 0.01f);
                    return onset && onLost.frames() > onset->frame + qint64(kHeardSeconds * kRate);
                },
                kLong)) {
            outcome.fail(QStringLiteral("the tone was not heard on the sink to lose"));
            break;
        }
        quietFor(ears.samples, marks.isEmpty() ? 0 : marks.last(), 0.1);
        marks.append(framesOf(ears.samples));
        const qint64 monitorFrom = ears.timed.frames();
        lost.unload();
        // Anything heard later is no longer the lost sink's (the server may move the recording on).
        const qint64 lostUpTo = onLost.framesHeardBy(nowNs());
        if (!heardFor(ears.samples, marks.last(), kHeardSeconds)) {
            outcome.fail(QStringLiteral("the tone did not go on on the system default"));
            break;
        }
        onLost.stop();
        if (const std::optional<double> hole = holeBetweenMs(onLost, onset->frame, lostUpTo, ears.timed, monitorFrom))
            outcome.holesMs.push_back(*hole);
        else
            outcome.fail(QStringLiteral("the loss was not heard"));
        if (floorFallback) {
            if (const std::optional<double> floorHole = leastClientLossHoleMs(floorFallback->name(), i))
                outcome.floorHolesMs.push_back(*floorHole);
            else
                outcome.fail(QStringLiteral("the least client's loss was not heard"));
        }
    }
    const qint64 end = framesOf(ears.samples);
    show.stop();
    quietFor(ears.samples, end, 0.2);
    const QVector<float> heard = ears.stop();
    for (qsizetype i = 0; i < marks.size(); ++i) {
        const qint64 next = i + 1 < marks.size() ? marks.at(i + 1) : end;
        outcome.addStep(startingStep(heard, ears.samples.recorderLostAt(), marks.at(i), next),
                        "the tone should arrive on the system default");
    }
    noteLosses(underruns, {&outcome});
    return outcome;
}

// The application quits while the tone sounds; it is started again for the next run.
Outcome quits(Show &show, const QString &sink)
{
    Outcome outcome;
    SinkRecorder recorder;
    if (!recorder.start(sink)) {
        outcome.fail(QStringLiteral("the recorder did not start"));
        return outcome;
    }
    ServerUnderrunLog underruns;
    QVector<qint64> marks;
    for (int i = 0; i < runs(); ++i) {
        if (!show.session)
            show.start();
        const qint64 from = framesOf(recorder);
        if (!show.bindTo(sink)) {
            outcome.fail(QStringLiteral("the output did not open"));
            break;
        }
        show.go(kToneClip);
        if (!heardFor(recorder, from, kHeardSeconds)) {
            outcome.fail(QStringLiteral("the tone was not heard"));
            break;
        }
        marks.append(framesOf(recorder));
        show.quit();
        if (!quietFor(recorder, marks.last(), 0.2)) {
            outcome.fail(QStringLiteral("the tone went on after the quit"));
            break;
        }
    }
    if (!show.session)
        show.start();
    recorder.waitToCatchUp();
    const QVector<float> heard = recorder.stop();
    for (qsizetype i = 0; i < marks.size(); ++i) {
        const qint64 next = i + 1 < marks.size() ? marks.at(i + 1) : heard.size() / 2;
        outcome.addStep(endingStep(heard, recorder.recorderLostAt(), marks.at(i), next), "the quit should end");
    }
    noteLosses(underruns, {&outcome});
    return outcome;
}

// --- The floor and the figures ---

// On PipeWire, the least client of the server plays a steady tone on another sink all the while: the
// longest stretch it lost is what any client lost on this machine meanwhile.
class Floor
{
public:
    Floor() : m_sink(QStringLiteral("transitionfloor"))
    {
        if (!pulseServerIsPipeWire() || !m_sink.isValid() || !waitForDevice(m_sink.name(), kLong))
            return;
        m_tone = std::make_unique<PipeWireTone>(PipeWireOutput::kQuantumFrames);
        m_running = m_recorder.start(m_sink.name()) && m_tone->play(m_sink.name());
    }

    // The longest exact silence in the bare client's tone, in ms; none off PipeWire or when it did not play.
    std::optional<double> longestGapMs()
    {
        if (!m_running)
            return std::nullopt;
        m_recorder.waitToCatchUp();
        m_tone.reset();
        runEventsFor(200);
        const QVector<float> heard = m_recorder.stop();
        m_running = false;
        const std::optional<qint64> first = firstFrameAbove(heard, 0.01);
        const std::optional<qint64> last = lastFrameAbove(heard, 0.01);
        if (!first || !last)
            return std::nullopt;
        double longest = 0;
        for (const Dropout &gap : exactSilenceInJudgedChannel(heard, *first, *last, 16))
            longest = std::max(longest, msOf(gap.frames));
        return longest;
    }

private:
    TestSink m_sink;
    SinkRecorder m_recorder;
    std::unique_ptr<PipeWireTone> m_tone;
    bool m_running = false;
};

// On PipeWire, how soon a bare real-time `pw_stream` already running on a sink of its own is heard
// there once it is told to write a tone instead of silence: the least any start can take on this
// machine at this moment (the graph's next cycle, the sink, the recorder), in ms, one per run. Empty
// off PipeWire or where it could not be measured.
std::vector<double> bareStartLatenciesMs()
{
    std::vector<double> latencies;
    if (!pulseServerIsPipeWire())
        return latencies;
    TestSink sink(QStringLiteral("startfloor"));
    MonitorRecorder monitor;
    PipeWireTone tone(PipeWireOutput::kQuantumFrames);
    tone.setSounding(false);
    if (!sink.isValid() || !waitForDevice(sink.name(), kLong) || !monitor.start(sink.name()) || !tone.play(sink.name()))
        return latencies;
    runEventsFor(300);
    for (int i = 0; i < runs(); ++i) {
        monitorQuiet(monitor, 0.1);
        const qint64 from = monitor.frames();
        const qint64 key = nowNs();
        tone.setSounding(true);
        if (const std::optional<double> latency = heardAfterMs(monitor, from, key))
            latencies.push_back(*latency);
        runEventsFor(100);
        tone.setSounding(false);
    }
    return latencies;
}

struct Reporter {
    const ReportFigure &report;
    const ReportMissing &missing;
    QString suffix;
    std::optional<double> floorMs;
    std::vector<double> bareStartsMs; // PipeWire: see bareStartLatenciesMs()

    QString name(const QString &base) const { return base + suffix; }

    void detail(const QString &what, const Outcome &outcome) const
    {
        QStringList runs;
        for (std::size_t i = 0; i < outcome.steps.size(); ++i) {
            const HeardStep &step = outcome.steps[i];
            QString run = QStringLiteral("%1 x").arg(step.ratio, 0, 'f', 2);
            if (step.besideGaps < step.ratio)
                run += QStringLiteral(" (%1 x beside a gap of %2 ms)")
                           .arg(step.besideGaps, 0, 'f', 2)
                           .arg(step.longestGapMs, 0, 'f', 1);
            if (i < outcome.holesMs.size())
                run += QStringLiteral(" / %1 ms").arg(outcome.holesMs[i], 0, 'f', 1);
            runs.append(run);
        }
        QStringList latencies;
        for (const double ms : outcome.latenciesMs)
            latencies.append(QString::number(ms, 'f', 1));
        if (!latencies.isEmpty())
            runs.append(QStringLiteral("heard after %1 ms").arg(latencies.join(QStringLiteral(", "))));
        QStringList leastClient;
        for (const double ms : outcome.floorHolesMs)
            leastClient.append(QString::number(ms, 'f', 1));
        if (!leastClient.isEmpty())
            runs.append(QStringLiteral("the least client's holes %1 ms").arg(leastClient.join(QStringLiteral(", "))));
        std::fprintf(stderr, "%s: %s; %d underrun report(s), %d cycle(s) seen lost%s\n", qPrintable(name(what)),
                     qPrintable(runs.join(QStringLiteral(", "))), outcome.underruns, outcome.cyclesSeenLost,
                     outcome.failure.isEmpty() ? "" : qPrintable(QStringLiteral("; ") + outcome.failure));
    }

    bool judged(const Outcome &outcome) const
    {
        return outcome.failure.isEmpty() && outcome.steps.size() >= std::size_t(runs());
    }

    void step(const QString &what, const Outcome &outcome) const
    {
        detail(what, outcome);
        const auto setAside = std::count_if(outcome.steps.begin(), outcome.steps.end(), [&](const HeardStep &step) {
            return outcome.besideMachineGaps(step, floorMs);
        });
        if (setAside > 0)
            std::fprintf(stderr,
                         "%s: %d run(s) judged beside their gaps, each no longer than the bare client's %.1f ms\n",
                         qPrintable(name(what)), int(setAside), *floorMs);
        const QString unit = QStringLiteral("x the tone's own step");
        if (judged(outcome))
            report(name(QStringLiteral("transition_%1_max_step").arg(what)), outcome.worstStep(floorMs), unit,
                   kAllowedStep);
        else
            missing(name(QStringLiteral("transition_%1_max_step").arg(what)), unit, kAllowedStep,
                    outcome.failure.isEmpty() ? QStringLiteral("too few runs judged") : outcome.failure);
    }

    // The hole's target is the GO target, or on PipeWire the bare client's longest gap where this
    // machine lost more than that, or the least client's longest hole where it went through the same
    // transition and could do no better. On PulseAudio the least client's hole is shown beside the
    // engine's, and the target stays the GO target.
    void hole(const QString &figure, const Outcome &outcome) const
    {
        const std::optional<double> leastClient = outcome.longestFloorHole();
        const double leastClientTarget = pulseServerIsPipeWire() ? leastClient.value_or(0) : 0;
        const double target = std::max({kGoTargetMs, floorMs.value_or(0), leastClientTarget});
        if (!outcome.failure.isEmpty() || outcome.holesMs.size() < std::size_t(runs())) {
            missing(name(figure), QStringLiteral("ms"), target,
                    outcome.failure.isEmpty() ? QStringLiteral("too few runs judged") : outcome.failure);
            return;
        }
        report(name(figure), outcome.longestHole(), QStringLiteral("ms"), target);
        if (floorMs) {
            std::printf("%s_floor: %.2f ms (floor: a bare real-time pw_stream on another sink, at the same time)\n",
                        qPrintable(name(figure)), *floorMs);
            std::fflush(stdout);
        }
        if (leastClient) {
            std::printf("%s_least_client: %.2f ms (floor: a bare %s losing a sink of its own the same way, after "
                        "each run)\n",
                        qPrintable(name(figure)), *leastClient,
                        pulseServerIsPipeWire() ? "real-time pw_stream" : "PulseAudio client");
            std::fflush(stdout);
        }
    }

    // The targets are the ones given, or on PipeWire the bare client's own figures where this machine
    // could do no better.
    void latency(const QString &figure, const std::vector<double> &latencies, double median, double p95) const
    {
        const bool floored = bareStartsMs.size() >= std::size_t(runs()) * 9 / 10;
        const double floorMedian = floored ? percentile(bareStartsMs, 0.5) : 0;
        const double floorP95 = floored ? percentile(bareStartsMs, 0.95) : 0;
        if (latencies.size() < std::size_t(runs()) * 9 / 10) {
            missing(name(figure + QStringLiteral("_median")), QStringLiteral("ms"), std::max(median, floorMedian),
                    QStringLiteral("too few runs heard"));
            return;
        }
        report(name(figure + QStringLiteral("_median")), percentile(latencies, 0.5), QStringLiteral("ms"),
               std::max(median, floorMedian));
        report(name(figure + QStringLiteral("_p95")), percentile(latencies, 0.95), QStringLiteral("ms"),
               std::max(p95, floorP95));
        if (floored) {
            std::printf("%s_floor: median %.2f ms, p95 %.2f ms (floor: a bare real-time pw_stream heard starting a "
                        "tone from silence on a sink of its own, in the same half)\n",
                        qPrintable(name(figure)), floorMedian, floorP95);
            std::fflush(stdout);
        }
    }
};

Outcome pooled(const Outcome &a, const Outcome &b)
{
    Outcome both = a;
    both.fail(b.failure);
    both.steps.insert(both.steps.end(), b.steps.begin(), b.steps.end());
    both.holesMs.insert(both.holesMs.end(), b.holesMs.begin(), b.holesMs.end());
    both.latenciesMs.insert(both.latenciesMs.end(), b.latenciesMs.begin(), b.latenciesMs.end());
    both.underruns += b.underruns;
    both.cyclesSeenLost += b.cyclesSeenLost;
    return both;
}

} // namespace

void measureSessionTransitions(bool busy, const ReportFigure &report, const ReportMissing &missing)
{
    const QString suffix = busy ? QStringLiteral("_busy") : QString();
    TestSink sink(QStringLiteral("transitions"));
    TestSink other(QStringLiteral("transitionsother"));
    Show show;
    if (!sink.isValid() || !other.isValid() || !waitForDevice(sink.name(), kLong) ||
        !waitForDevice(other.name(), kLong) || !show.open() || !show.bindTo(sink.name())) {
        missing(QStringLiteral("transition_go_from_silence_max_step") + suffix, QStringLiteral("x the tone's own step"),
                kAllowedStep, QStringLiteral("no test sinks or no library"));
        return;
    }
    Floor floor;
    std::unique_ptr<CpuLoad> load = busy ? std::make_unique<CpuLoad>() : nullptr;
    const qint64 started = nowNs();
    qint64 lapStart = started;
    const auto lap = [&](const char *what) {
        const qint64 now = nowNs();
        std::fprintf(stderr, "%s%s took %.1f s\n", what, qPrintable(suffix), double(now - lapStart) / 1e9);
        lapStart = now;
    };
    const auto [go, stop] = startsAndStops(show, sink.name());
    lap("GO from silence and stop");
    const Outcome overOther = goOverSound(show, sink.name(), false);
    const Outcome overSame = goOverSound(show, sink.name(), true);
    lap("GO over sound");
    const auto [pause, resume] = pausesAndResumes(show, sink.name());
    lap("pause and resume");
    const Outcome seek = jumps(show, sink.name(), seekTargets());
    const Outcome bookmark = jumps(show, sink.name(), bookmarkTargets(show));
    lap("seek and bookmark jump");
    const Outcome next = endActions(show, sink.name(), false);
    const Outcome loop = endActions(show, sink.name(), true);
    lap("end actions");
    const Outcome switched = switchOutputs(show, sink.name(), other.name());
    lap("output switch");
    const Outcome lost = loseOutputs(show);
    lap("device lost");
    const Outcome quit = quits(show, sink.name());
    lap("quit");
    const std::vector<double> bareStarts = bareStartLatenciesMs();
    lap("the bare client's starts");
    load.reset();
    std::fprintf(stderr, "transitions%s: %d runs each in %.0f s, %s; load average %s\n", qPrintable(suffix), runs(),
                 double(nowNs() - started) / 1e9, busy ? "two busy loops per core" : "no added load",
                 qPrintable(QString::fromLatin1([] {
                     QFile file(QStringLiteral("/proc/loadavg"));
                     return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("unknown");
                 }())));
    const Reporter out{report, missing, suffix, floor.longestGapMs(), bareStarts};
    out.step(QStringLiteral("go_from_silence"), go);
    out.latency(QStringLiteral("transition_go_from_silence_latency"), go.latenciesMs, 5, 10);
    out.step(QStringLiteral("go_over_sound_other"), overOther);
    out.step(QStringLiteral("go_over_sound_same"), overSame);
    const Outcome over = pooled(overOther, overSame);
    out.latency(QStringLiteral("go_over_sound_latency"), over.latenciesMs, 5, 10);
    out.hole(QStringLiteral("go_over_sound_hole_longest"), over);
    out.step(QStringLiteral("pause"), pause);
    out.step(QStringLiteral("resume"), resume);
    out.latency(QStringLiteral("transition_resume_latency"), resume.latenciesMs, 20, 40);
    out.step(QStringLiteral("stop"), stop);
    out.step(QStringLiteral("seek"), seek);
    out.hole(QStringLiteral("transition_seek_hole_longest"), seek);
    out.step(QStringLiteral("bookmark_jump"), bookmark);
    out.hole(QStringLiteral("transition_bookmark_jump_hole_longest"), bookmark);
    out.step(QStringLiteral("end_next"), next);
    out.hole(QStringLiteral("transition_end_next_hole_longest"), next);
    out.step(QStringLiteral("end_loop"), loop);
    out.hole(QStringLiteral("transition_end_loop_hole_longest"), loop);
    out.step(QStringLiteral("output_switch"), switched);
    out.hole(QStringLiteral("transition_output_switch_hole_longest"), switched);
    out.step(QStringLiteral("device_lost"), lost);
    out.hole(QStringLiteral("transition_device_lost_hole_longest"), lost);
    out.step(QStringLiteral("quit"), quit);
}
