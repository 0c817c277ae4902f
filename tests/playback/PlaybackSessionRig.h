#pragma once

// A playback session on the fake engine (whose calls the test completes by hand), a fake device
// list and a real library store whose playlists are installed by hand (no scan runs).

#include "library/StoreTestSupport.h"

#include "model/UndoManager.h"
#include "platform/Notifications.h"
#include "platform/SleepInhibitor.h"
#include "playback/PlaybackSession.h"
#include "support/FakeAudioEngine.h"
#include "support/FakeAudioOutput.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTest>

#include <memory>

using Op = FakeAudioEngine::Op;

// One playlist entry as the rig installs it.
struct RigClip {
    RigClip(const QString &file, CloudState cloud = CloudState::Local, EndAction endAction = EndAction::Stop,
            std::optional<double> pause = {}, std::optional<double> lastKnownDuration = 120.0, double endFade = 0,
            double volume = 1.0)
        : file(file), cloud(cloud), endAction(endAction), pause(pause), lastKnownDuration(lastKnownDuration),
          endFade(endFade), volume(volume)
    {
    }

    QString file;
    CloudState cloud;
    EndAction endAction;
    std::optional<double> pause;
    std::optional<double> lastKnownDuration;
    double endFade;
    double volume;
};

struct SessionRig {
    TempMediaTree disk;
    QUuid rootID = QUuid::createUuid();
    LibraryStore store;
    UndoManager undo;
    FakeAudioEngine engine;
    FakeOutputDevices devices;
    Notifications notifications;
    std::unique_ptr<PlaybackSession> session;
    QList<ResolvedClip> startedClips; // what onPlaybackStarted received
    QList<QVariant> endedPosts;       // payloads of the endedNaturally notification
    int activitiesBegun = 0;

    explicit SessionRig(int heartbeatMs = PlaybackSession::kHeartbeatIntervalMs)
    {
        store.setUndoManager(&undo);
        devices.set({device("bellwick_a"), device("bellwick_b")}, QStringLiteral("bellwick_a"));
        QObject::connect(&notifications, &Notifications::posted, &notifications,
                         [this](const QString &name, const QVariant &payload) {
                             if (name == PlaybackSession::kEndedNaturallyNotification)
                                 endedPosts.append(payload);
                         });
        createSession(heartbeatMs);
    }

    void createSession(int heartbeatMs = PlaybackSession::kHeartbeatIntervalMs)
    {
        session.reset();
        PlaybackSession::Parts parts;
        parts.devices = &devices;
        parts.heartbeatIntervalMs = heartbeatMs;
        parts.beginActivity = [this](const QString &reason) {
            ++activitiesBegun;
            // No bus here: the inhibitor is the logged no-op it is on a machine without logind.
            return std::make_unique<SleepInhibitor>(reason, QDBusConnection(QStringLiteral("no-bus")));
        };
        session = std::make_unique<PlaybackSession>(engine, notifications, parts);
        session->setOnPlaybackStarted([this](const ResolvedClip &clip) { startedClips.append(clip); });
        pump();
    }

    static OutputDeviceInfo device(const char *uid, quint32 id = 0)
    {
        return OutputDeviceInfo{QString::fromLatin1(uid), QStringLiteral("Sink %1").arg(QLatin1String(uid)), id};
    }

    // Lets queued work (command tasks, future completions, fire-and-forget engine calls) run.
    static void pump()
    {
        for (int i = 0; i < 8; ++i)
            QCoreApplication::processEvents();
    }

    QString path(const QString &rest = {}) const
    {
        return rest.isEmpty() ? uuidString(rootID) : uuidString(rootID) + QLatin1Char('/') + rest;
    }

    // Installs one root whose folders (empty name: the root folder) hold the given clips.
    void install(const QList<std::pair<QString, QList<RigClip>>> &folders, const QString &displayName = {})
    {
        LibraryNode tree = makeFolder(disk.rootUrl(), path());
        for (const auto &[folder, clips] : folders) {
            QStringList files;
            for (const RigClip &clip : clips) {
                files.append(clip.file);
                disk.addTone(folder.isEmpty() ? clip.file : folder + QLatin1Char('/') + clip.file, 0.05);
            }
            const QUrl url = folder.isEmpty() ? disk.rootUrl() : disk.url(folder);
            LibraryNode node = makeFolder(url, folder.isEmpty() ? path() : path(folder), files);
            for (qsizetype i = 0; i < clips.size(); ++i) {
                ClipRecord &record = node.sidecar.items[i];
                record.endAction = clips[i].endAction;
                record.pausePositionSeconds = clips[i].pause;
                record.lastKnownDuration = clips[i].lastKnownDuration;
                record.endFadeSeconds = clips[i].endFade;
                record.volume = clips[i].volume;
                node.clips[i].record = record;
                node.clips[i].cloud = clips[i].cloud;
            }
            if (!displayName.isEmpty())
                node.sidecar.displayName = displayName;
            if (folder.isEmpty()) {
                node.children = tree.children;
                tree = node;
            } else
                tree.children.append(node);
        }
        store.setRoots({MediaRoot{rootID, disk.rootUrl(), tree, std::nullopt, std::nullopt}});
        store.setSelectedFolderRelPath(
            folders.isEmpty() || folders.first().first.isEmpty() ? path() : path(folders.first().first));
    }

    // A playlist of plain local clips named c0.wav, c1.wav, … in the root folder.
    void installPlaylist(int count)
    {
        QList<RigClip> clips;
        for (int i = 0; i < count; ++i)
            clips.append(RigClip{QStringLiteral("c%1.wav").arg(i)});
        install({{QString(), clips}});
    }

    LibraryNode folder(const QString &rest = {}) const { return store.node(path(rest)).value_or(LibraryNode{}); }
    QUuid clipID(qsizetype index, const QString &rest = {}) const { return folder(rest).clips.value(index).record.id; }
    ResolvedClip clip(qsizetype index, const QString &rest = {}) const { return folder(rest).clips.value(index); }
    ClipRecord record(const QUuid &id) const
    {
        const auto found = store.clip(id);
        return found ? found->record : ClipRecord{};
    }
    std::optional<double> savedPause(const QUuid &id) const { return record(id).pausePositionSeconds; }

    // Changes a clip's file availability, as a rescan would.
    void setCloud(qsizetype index, CloudState cloud, const QString &rest = {})
    {
        MediaRoot root = store.roots().first();
        LibraryNode node = *root.node->findNode(path(rest));
        node.clips[index].cloud = cloud;
        root.node->replaceNode(path(rest), node);
        store.setRoots({root});
    }

    void select(qsizetype index, const QString &rest = {}) { store.setSelectedClipID(clipID(index, rest)); }

    // The command task of the last operation has called the engine with this kind of call.
    bool waitForCall(Op op, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([this, op] { return engine.isWaiting(op); }, timeoutMs);
    }

    // Completes the load that the last operation started (and the read of where the clip that played
    // before it stands, at the fake's playhead).
    bool completeLoad()
    {
        if (!QTest::qWaitFor(
                [this] { return engine.isWaiting(Op::ReadPlayheadForReplacement) || engine.isWaiting(Op::Load); },
                5000))
            return false;
        if (engine.isWaiting(Op::ReadPlayheadForReplacement))
            engine.finish(Op::ReadPlayheadForReplacement);
        return waitForCall(Op::Load) && engine.finish(Op::Load);
    }

    // Plays the clip at this index through Play/Pause and completes its load: the session then plays it.
    bool play(qsizetype index, const QString &rest = {})
    {
        select(index, rest);
        session->togglePlayPause(store);
        if (!completeLoad())
            return false;
        return QTest::qWaitFor([this, index, rest] {
            return session->state() == TransportState::Playing && session->currentClipID() == clipID(index, rest);
        });
    }

    // Cues the clip at this index (load without sound) and completes its load.
    bool cue(qsizetype index, double seconds)
    {
        session->cue(clip(index), seconds, store);
        if (!completeLoad())
            return false;
        return QTest::qWaitFor([this, index] {
            return session->state() == TransportState::Paused && session->currentClipID() == clipID(index);
        });
    }
};

// Private folders, settings names and a clean state, for every session test case.
inline void prepareSessionTests()
{
    prepareStoreTests();
}
