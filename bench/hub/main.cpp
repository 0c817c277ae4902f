// Hub store benchmark: with a state file holding 2,000 recent plays, records plays that a hub
// answering at once acknowledges, and measures the time the GUI thread spends per play (recording it,
// and handling the events of its save and its sync), and how many state-file writes a play costs.
// Peer in the same run: one synchronous save of the same state on the GUI thread, as each of the
// three saves of a play cost before they went to the file queue.

#include "hub/HubJson.h"
#include "hub/HubTrackingStore.h"
#include "platform/FileCoordination.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <thread>

namespace
{

constexpr int kRecent = 2000;
constexpr int kPlays = 100;
constexpr double kGuiTargetMs = 2.0;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

HubPlay makePlay(const QUuid &collection, int serial)
{
    HubPlay play;
    play.id = QUuid::createUuid();
    play.collectionId = collection;
    play.recordingId = QUuid::createUuid();
    play.entryId = QUuid::createUuid();
    play.title = QStringLiteral("Cue %1 of the evening's long programme").arg(serial);
    play.filename = QStringLiteral("cue-%1.wav").arg(serial);
    play.tags = {QStringLiteral("act 1"), QStringLiteral("music")};
    play.startedAt = QDateTime::currentDateTimeUtc().addSecs(-serial);
    play.mode = QStringLiteral("rehearsal");
    play.source = QStringLiteral("bell_wick");
    return play;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kestrel-history.json"));
    const QUuid collection = QUuid::createUuid();
    HubLocalState state;
    state.connection = HubConnection{QUrl(QStringLiteral("https://hub.example.org")), collection, std::nullopt};
    for (int i = 0; i < kRecent; ++i)
        state.recent.append(makePlay(collection, i));
    const QByteArray bytes = HubJson::encode(state);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return 1;
    file.close();
    std::printf("state file: %.0f KiB, %d recent plays\n", bytes.size() / 1024.0, kRecent);

    // Peer: one synchronous save of this state on the GUI thread (encode, atomic write, mode 0600).
    double syncSave = 0;
    for (int i = 0; i < 10; ++i) {
        const auto start = Clock::now();
        writeFileAtomically(path + QStringLiteral(".peer"), HubJson::encode(state), nullptr, 0600);
        syncSave += msSince(start);
    }
    syncSave /= 10;

    HubTrackingStore store(path, QUrl(QStringLiteral("https://hub.example.org")));
    store.setTokenReader([]() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("ksh_bench"); });
    store.setTransport([](QNetworkRequest, QByteArray,
                          std::optional<QByteArray> body) -> QCoro::Task<HubTrackingStore::TransportResponse> {
        const QUuid id = HubJson::decodePlay(body.value_or(QByteArray())).id;
        co_return HubTrackingStore::TransportResponse{QByteArrayLiteral("{\"id\":\"") +
                                                          HubJson::uuidText(id).toLatin1() +
                                                          QByteArrayLiteral("\",\"created\":true}"),
                                                      201};
    });
    int writes = 0;
    QObject::connect(&store, &HubTrackingStore::saveFinished, [&writes] { ++writes; });

    ResolvedClip clip;
    clip.record.id = QUuid::createUuid();
    clip.record.filename = QStringLiteral("bell.wav");
    clip.record.title = QStringLiteral("Bell");
    double gui = 0;
    double worst = 0;
    for (int i = 0; i < kPlays; ++i) {
        double thisPlay = 0;
        auto start = Clock::now();
        store.recordPlay(clip, QDateTime::currentDateTime());
        thisPlay += msSince(start);
        // The events of this play's save and sync, each handled on the GUI thread; the waits between
        // them (the file queue writing) are not counted. An empty pass costs microseconds and is counted.
        while (store.syncing() || store.isSaving() || !store.local().pending.isEmpty()) {
            start = Clock::now();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            thisPlay += msSince(start);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        gui += thisPlay;
        worst = std::max(worst, thisPlay);
    }
    const double perPlay = gui / kPlays;
    std::printf("GUI thread per play, 2,000 recent (mean): %.3f ms (target: <= %.1f)\n", perPlay, kGuiTargetMs);
    std::printf("GUI thread per play, 2,000 recent (worst): %.3f ms\n", worst);
    std::printf("state-file writes per play: %.2f\n", double(writes) / kPlays);
    std::printf("peer, one synchronous save on the GUI thread: %.3f ms (three per play before: %.3f ms)\n", syncSave,
                3 * syncSave);
    std::printf("targets met: %d/1\n", perPlay <= kGuiTargetMs ? 1 : 0);
    return 0;
}
