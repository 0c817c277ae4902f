#include "StoreTestSupport.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cstdio>

// A show's media folder goes away and comes back again and again (a drive unplugged and plugged in,
// a share dropped, the folder renamed), with the operator's edits, playback heartbeats and quits
// in between. Every field the operator set must still be on disk at the end. Prints its figures.
class UnplugReplugScenarioTest : public QObject
{
    Q_OBJECT

    static constexpr int kFolders = 50;
    static constexpr int kClipsPerFolder = 3;
    static constexpr int kRounds = 100;

    // What the operator set for one clip.
    struct Fields {
        QString folder;
        std::optional<QString> title;
        QString notes;
        double volume = 1.0;
        std::optional<double> pause;
    };

    TempMediaTree m_disk;
    std::unique_ptr<LibraryStore> m_store;
    QMap<QUuid, Fields> m_expected;
    QRandomGenerator m_random{20261212};

    QString show() const { return m_disk.path(QStringLiteral("Show")); }

    bool settle()
    {
        return waitForStoreScans(*m_store, 20000);
    }

    bool openStore()
    {
        m_store = std::make_unique<LibraryStore>();
        m_store->addRoot(QUrl::fromLocalFile(show()), false);
        return m_store->roots().size() == 1 && settle() && m_store->roots().first().node;
    }

    // A quit and a new start on the same disk.
    bool quitAndStart()
    {
        m_store->flushNow();
        m_store.reset();
        return openStore();
    }

    void editRandomClips(int round)
    {
        for (int k = 0; k < 3; ++k) {
            const QUuid id = m_expected.keys()[m_random.bounded(int(m_expected.size()))];
            Fields &fields = m_expected[id];
            switch (m_random.bounded(3)) {
            case 0:
                fields.title = QStringLiteral("Cue %1.%2").arg(round).arg(k);
                m_store->updateClipTitle(id, QStringLiteral("Title"), fields.title);
                break;
            case 1:
                fields.notes = QStringLiteral("Notes of round %1").arg(round);
                m_store->updateClipNotes(id, QStringLiteral("Notes"), fields.notes);
                break;
            default:
                fields.volume = 0.01 * m_random.bounded(1, 100);
                m_store->updateClipVolume(id, QStringLiteral("Volume"), fields.volume);
                break;
            }
        }
    }

    // The pause-position save of a clip that is playing.
    void heartbeat(int round)
    {
        const QUuid id = m_expected.keys()[m_random.bounded(int(m_expected.size()))];
        if (!m_store->clip(id))
            return; // not shown (yet): nothing plays it
        m_expected[id].pause = 1.5 + round;
        m_store->updateClipPausePosition(id, m_expected[id].pause);
    }

    // Sidecars on disk that lack an entry or a field the operator set.
    int damagedSidecars() const
    {
        QSet<QString> damaged;
        QHash<QString, QHash<QUuid, ClipRecord>> onDisk;
        for (int f = 0; f < kFolders; ++f) {
            const QString folder = QStringLiteral("Act %1").arg(f, 2, 10, QLatin1Char('0'));
            if (const auto sidecar = readSidecar(show() + QLatin1Char('/') + folder)) {
                for (const ClipRecord &item : sidecar->items)
                    onDisk[folder].insert(item.id, item);
            }
        }
        for (auto it = m_expected.constBegin(); it != m_expected.constEnd(); ++it) {
            const Fields &want = it.value();
            const auto found = onDisk.value(want.folder).constFind(it.key());
            if (found == onDisk.value(want.folder).constEnd() || found->title != want.title ||
                found->notes != want.notes || !qFuzzyCompare(found->volume, want.volume) ||
                found->pausePositionSeconds != want.pause)
                damaged.insert(want.folder);
        }
        return int(damaged.size());
    }

private Q_SLOTS:
    void initTestCase()
    {
        prepareStoreTests();
        resetPrivateState();
        for (int f = 0; f < kFolders; ++f) {
            for (int c = 0; c < kClipsPerFolder; ++c) {
                const QString file = QStringLiteral("Show/Act %1/take %2.wav").arg(f, 2, 10, QLatin1Char('0')).arg(c);
                QVERIFY(m_disk.addSilence(file, 0.01));
            }
        }
        QVERIFY(openStore());
        for (const LibraryNode &node : m_store->allNodes()) {
            for (const ResolvedClip &clip : node.clips)
                m_expected.insert(clip.record.id, Fields{node.name, std::nullopt, QString(), 1.0, std::nullopt});
        }
        QCOMPARE(m_expected.size(), kFolders * kClipsPerFolder);
    }

    void unplugAndReplugLosesNothing()
    {
        int quits = 0;
        for (int round = 0; round < kRounds; ++round) {
            editRandomClips(round);
            heartbeat(round);
            // Sometimes the edits are still waiting for their write when the folder goes.
            if (m_random.bounded(2) == 0)
                QVERIFY(settle());

            QVERIFY(m_disk.rename(QStringLiteral("Show"), QStringLiteral("Show.away")));
            m_store->rescan(m_store->roots().first().id);
            QVERIFY(settle());
            // Playback goes on from memory while the drive is away: heartbeats save on.
            heartbeat(round);
            if (m_random.bounded(3) == 0) {
                m_store->flushDirtyFolders(true);
                QVERIFY(settle());
            }
            QVERIFY(m_disk.rename(QStringLiteral("Show.away"), QStringLiteral("Show")));
            m_store->rescan(m_store->roots().first().id);
            QVERIFY(settle());
            QVERIFY2(m_store->unavailableRoots().isEmpty(), "the folder is back");

            if (m_random.bounded(10) == 0) {
                QVERIFY(quitAndStart());
                ++quits;
            }
        }
        QVERIFY(quitAndStart());
        const int damaged = damagedSidecars();
        std::printf("rounds of unplug and replug: %d\n", kRounds);
        std::printf("quits: %d\n", quits + 1);
        std::printf("sidecars that lost an entry or field: %d\n", damaged);
        std::fflush(stdout);
        QCOMPARE(damaged, 0);
    }
};

QTEST_GUILESS_MAIN(UnplugReplugScenarioTest)
#include "UnplugReplugScenarioTest.moc"
