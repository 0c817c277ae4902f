/*
 * Gives each hub test a store wired to a local fake hub, a temporary state file and a token under
 * the test's control, plus helpers that drive the store's coroutines from an ordinary test
 * function. A test builds the rig first, writes a state file if it wants one, and only then calls
 * makeStore, because the store reads the file while it is constructed. The store keeps callbacks
 * that point back into the rig, so the rig has to outlive it. The waiting macros run the event
 * loop, without which no request or save completes.
 */
#pragma once

#include "HubTokenFakes.h"
#include "hub/HubJson.h"
#include "hub/HubTrackingStore.h"
#include "support/FakeHub.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// A hub store on a state file in a temporary folder, talking to a fake hub on 127.0.0.1, with the
// keyring replaced by a token held in the rig.
struct HubStoreRig {
    static inline const QUrl kHubWebAddress = QUrl(QStringLiteral("https://hub.example.org"));

    QTemporaryDir dir;
    FakeHub hub;
    QUuid collection = QUuid::createUuid();
    // Read anew through the store's token reader, so a test can clear or change it after makeStore
    // and the same store sees the new value.
    std::optional<QString> token = QStringLiteral("ksh_test");
    QStringList tokensWritten;

    HubStoreRig() { hub.collections = {collection}; }

    QString statePath() const { return dir.filePath(QStringLiteral("support/kestrel-history.json")); }

    HubConnection connection(std::optional<QUuid> userId = std::nullopt) const
    {
        return HubConnection{hub.origin(), collection, userId};
    }

    static HubPlay play(const QUuid &collectionId, const QDateTime &startedAt = QDateTime::currentDateTimeUtc(),
                        const QUuid &recordingId = QUuid::createUuid())
    {
        HubPlay play;
        play.id = QUuid::createUuid();
        play.collectionId = collectionId;
        play.recordingId = recordingId;
        play.entryId = QUuid::createUuid();
        play.title = QStringLiteral("Cue");
        play.filename = QStringLiteral("cue.wav");
        // Cuts the time to whole seconds, so 12:00:00.750 becomes 12:00:00. Tests compare whole
        // plays after a trip through JSON, and a time without a fraction has none to lose there.
        play.startedAt = QDateTime::fromSecsSinceEpoch(startedAt.toSecsSinceEpoch(), Qt::UTC);
        play.mode = QStringLiteral("rehearsal");
        play.source = QStringLiteral("bell_wick");
        return play;
    }

    // A connected state with this many pending (and recent) plays, oldest first.
    HubLocalState connectedState(int pending = 0, std::optional<QUuid> userId = std::nullopt) const
    {
        HubLocalState state;
        state.connection = connection(userId);
        for (int i = 0; i < pending; ++i) {
            // The offsets keep the list oldest first: with pending 3 the plays start 3, 2 and 1
            // seconds ago.
            const HubPlay p = play(collection, QDateTime::currentDateTimeUtc().addSecs(i - pending));
            state.pending.append(p);
            state.recent.append(p);
        }
        return state;
    }

    bool writeState(const HubLocalState &state) const { return writeStateBytes(HubJson::encode(state)); }
    bool writeStateBytes(const QByteArray &bytes) const
    {
        // A new temporary folder has no support subfolder yet, and opening a file does not create
        // one.
        QDir().mkpath(QFileInfo(statePath()).absolutePath());
        QFile file(statePath());
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }
    QByteArray stateBytes() const
    {
        QFile file(statePath());
        // A file that cannot be opened gives the same empty bytes as an empty one; a test that
        // must tell them apart checks for the file itself.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    HubLocalState savedState() const { return HubJson::decodeLocalState(stateBytes()); }

    // Can be called again on the same rig to play a restart: the new store starts from whatever
    // the file holds by then.
    std::unique_ptr<HubTrackingStore> makeStore()
    {
        auto store = std::make_unique<HubTrackingStore>(statePath(), kHubWebAddress);
        store->setLoopbackOriginForTesting(hub.origin());
        store->setTokenReader(tokenReaderFrom([this] { return token; }));
        // Written tokens are only noted; they do not become the token that the reader returns.
        store->setTokenWriter(tokenWriterFrom([this](const QString &written) { tokensWritten.append(written); }));
        return store;
    }

    // The acknowledgement the store expects for a posted play: it has to name that play's own id.
    static QByteArray ack(const QUuid &id)
    {
        return R"({"id":")" + HubJson::uuidText(id).toLatin1() + R"(","created":true})";
    }

    HubConnectionProfile profile(const QString &tokenText = QStringLiteral("ksh_profile")) const
    {
        return HubConnectionProfile{hub.origin(), collection, tokenText};
    }
};

inline ResolvedClip hubTestClip(const QString &title, std::optional<QUuid> recordingId = std::nullopt)
{
    ResolvedClip clip;
    clip.record.id = QUuid::createUuid();
    clip.record.filename = QStringLiteral("bell.wav");
    clip.record.title = title;
    clip.record.tags = {QStringLiteral("intro")};
    clip.record.recordingID = recordingId;
    clip.cloud = CloudState::Local;
    return clip;
}

// Runs a store operation to its end in the event loop.
inline void runToEnd(QCoro::Task<> task, bool &done)
{
    // The task and the flag are parameters, not captures, because the closure is gone at the end
    // of this statement while the coroutine's parameters live on in its frame. The flag is held by
    // reference and must outlive the task. It stays false if the task throws, so the waiting test
    // then fails by its time limit.
    [](QCoro::Task<> task, bool &done) -> QCoro::Task<> {
        co_await task;
        done = true;
    }(std::move(task), done);
}

// Saves the store's state and returns whether that worked.
inline bool awaitSave(HubTrackingStore &store)
{
    std::optional<bool> saved;
    [](HubTrackingStore &store, std::optional<bool> &saved) -> QCoro::Task<> {
        auto saving = store.saveLocalState();
        saved = co_await saving;
    }(store, saved);
    (void)QTest::qWaitFor([&saved] { return saved.has_value(); }, 30000);
    // False stands for a failed save and also for one that has not ended within 30 seconds.
    return saved.value_or(false);
}

// Waits until the store neither saves nor syncs.
#define HUB_SETTLE(store) QTRY_VERIFY_WITH_TIMEOUT(!(store).syncing() && !(store).isSaving(), 30000)

// The block gives each use its own flag, so one test can await several operations. On a time-out
// QTRY_VERIFY_WITH_TIMEOUT returns from the enclosing function, so this belongs directly in a test
// function that returns void.
#define HUB_AWAIT(task)                                                                                                \
    do {                                                                                                               \
        bool hubAwaitDone = false;                                                                                     \
        runToEnd(task, hubAwaitDone);                                                                                  \
        QTRY_VERIFY_WITH_TIMEOUT(hubAwaitDone, 30000);                                                                 \
    } while (false)

// Connects and returns none on success or the thrown text.
#define HUB_CONNECT(store, profile, errorOut)                                                                          \
    do {                                                                                                               \
        bool hubConnectDone = false;                                                                                   \
        (store).startConnect((profile), [&](std::optional<QString> hubConnectError) {                                  \
            (errorOut) = hubConnectError;                                                                              \
            hubConnectDone = true;                                                                                     \
        });                                                                                                            \
        QTRY_VERIFY_WITH_TIMEOUT(hubConnectDone, 30000);                                                               \
    } while (false)
