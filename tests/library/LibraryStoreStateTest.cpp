/*
 * Builds small folder trees in memory, hands them to a LibraryStore through setRoots and checks
 * what the store then answers: path ownership, node and root lookups, the selection with its
 * fallbacks, and the signals its setters emit. Paths start with the text of a root's UUID, so a()
 * and b() produce the keys that trees, lookups and expected values share. A slot ending in _data
 * fills the table that the slot of the same name reads with QFETCH. QTest runs init before each
 * test function and data row, which matters because selectFolder writes to QSettings, and those
 * values outlive a single store.
 */
#include "StoreTestSupport.h"

#include <QSignalSpy>
#include <QtTest>

// The store's state, lookups, selection and change notification, over hand-built trees.
class LibraryStoreStateTest : public QObject
{
    Q_OBJECT

    const QUuid idA = QUuid::createUuid();
    // Both ids are made once per test object, so a() and b() give the same strings in a _data slot
    // and in the test that reads its rows.
    const QUuid idB = QUuid::createUuid();
    // a() is the bare id and a("Songs") is the id, a slash and "Songs". The empty case leaves the
    // slash out because the root's own node is keyed by the id alone.
    QString a(const QString &rest = {}) const
    {
        return rest.isEmpty() ? uuidString(idA) : uuidString(idA) + "/" + rest;
    }
    QString b(const QString &rest = {}) const
    {
        return rest.isEmpty() ? uuidString(idB) : uuidString(idB) + "/" + rest;
    }

    // Root A: no clips at the top, "Empty" without clips, "Songs" with two; root B: one clip.
    QList<MediaRoot> twoRoots() const
    {
        const QUrl url = QUrl::fromLocalFile(QStringLiteral("/media/A"));
        // The third argument lists clips, the fourth child folders. "Empty" stands before "Songs"
        // and has a child of its own, so a depth-first walk must pass two folders without clips
        // before it finds one.
        const LibraryNode treeA = makeFolder(url, a(), {},
                                             {makeFolder(url, a("Empty"), {}, {makeFolder(url, a("Empty/Deeper"))}),
                                              makeFolder(url, a("Songs"), {"one.wav", "two.wav"})});
        const LibraryNode treeB = makeFolder(QUrl::fromLocalFile(QStringLiteral("/media/B")), b(), {"b.wav"});
        // The tree goes in as an optional node; tests that need an unavailable or unscanned root
        // reset it on their copy of the list.
        return {MediaRoot{idA, url, treeA, std::nullopt, std::nullopt},
                MediaRoot{idB, QUrl::fromLocalFile(QStringLiteral("/media/B")), treeB, std::nullopt, std::nullopt}};
    }

private Q_SLOTS:
    void initTestCase() { prepareStoreTests(); }
    void init() { resetPrivateState(); }

    void emptyLibraryFindsNothing()
    {
        LibraryStore store;
        QVERIFY(store.allNodes().isEmpty());
        QVERIFY(!store.selectedRoot());
        QVERIFY(!store.selectedFolder());
        QVERIFY(!store.node(a()));
        QVERIFY(!store.root(a()));
    }

    // A path belongs to a root when it equals the id or continues it with a slash; sharing the id
    // as a mere prefix is not enough.
    void ownershipNeedsTheSlash_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("owned");
        QTest::newRow("bare id") << a() << true;
        QTest::newRow("folder") << a("Songs") << true;
        QTest::newRow("deep") << a("Songs/Live/2024") << true;
        QTest::newRow("decomposed name below") << a("Cafe\u0301") << true;
        QTest::newRow("id followed by text") << a() + "X" << false;
        // The mark directly follows the last character of the id, where only a slash or the end
        // may stand. In the decomposed row above it comes after the slash and has no influence.
        QTest::newRow("id followed by combining mark") << a() + "\u0301" << false;
        QTest::newRow("other root") << b("Songs") << false;
        // The match is case-sensitive: the same UUID in lower case is not owned.
        QTest::newRow("lower-case id") << a().toLower() << false;
        QTest::newRow("empty") << QString() << false;
    }
    void ownershipNeedsTheSlash()
    {
        QFETCH(QString, path);
        QFETCH(bool, owned);
        QCOMPARE(LibraryStore::owns(idA, path), owned);
    }

    void lookupsWalkEveryAvailableRoot()
    {
        LibraryStore store;
        QList<MediaRoot> roots = twoRoots();
        roots[0].node.reset(); // the first root is unavailable
        roots[0].error = QStringLiteral("Folder unavailable. Add it again to restore access.");
        store.setRoots(roots);
        QCOMPARE(store.allNodes().size(), 1);
        QCOMPARE(store.allNodes().first().relPath, b());
        QVERIFY(!store.node(a("Songs")));
        // root() needs only the id at the start of the path, so it finds A while A has no tree and
        // node() gives nothing for the same path.
        QCOMPARE(store.root(a("Songs"))->id, idA);

        store.setRoots(twoRoots());
        QStringList order;
        for (const LibraryNode &node : store.allNodes())
            order.append(node.relPath);
        // Pre-order, with the roots in list order: a folder precedes its children, and A's tree is
        // finished before B's begins.
        QCOMPARE(order, (QStringList{a(), a("Empty"), a("Empty/Deeper"), a("Songs"), b()}));
        QCOMPARE(store.node(a("Songs"))->clips.size(), 2);
        QCOMPARE(store.root(b())->id, idB);
    }

    // The id in the selection picks the root, and the first root steps in when there is no
    // selection or no match. Within that root the exact folder wins, then the top folder; a root
    // without a tree gives no folder at all.
    void selectedFolderFallsBack_data()
    {
        QTest::addColumn<std::optional<QString>>("selection");
        QTest::addColumn<bool>("secondUnscanned");
        QTest::addColumn<QUuid>("expectedRoot");
        QTest::addColumn<std::optional<QString>>("expectedFolder");
        QTest::newRow("nothing selected") << std::optional<QString>() << false << idA << std::optional<QString>(a());
        QTest::newRow("exact folder") << std::optional<QString>(a("Songs")) << false << idA
                                      << std::optional<QString>(a("Songs"));
        // B has lost its tree here, yet the selection stays with B and yields no folder instead of
        // jumping to A.
        QTest::newRow("unscanned folder in second root")
            << std::optional<QString>(b("Later")) << true << idB << std::optional<QString>();
        // b("Later") names B, which has a tree but no such folder, so the result is b(), B's own
        // top folder.
        QTest::newRow("missing folder in second root")
            << std::optional<QString>(b("Later")) << false << idB << std::optional<QString>(b());
        QTest::newRow("root that is gone") << std::optional<QString>(uuidString(QUuid::createUuid()) + "/x") << false
                                           << idA << std::optional<QString>(a());
    }
    void selectedFolderFallsBack()
    {
        QFETCH(std::optional<QString>, selection);
        QFETCH(bool, secondUnscanned);
        QFETCH(QUuid, expectedRoot);
        QFETCH(std::optional<QString>, expectedFolder);
        LibraryStore store;
        QList<MediaRoot> roots = twoRoots();
        if (secondUnscanned)
            roots[1].node.reset();
        store.setRoots(roots);
        store.setSelectedFolderRelPath(selection);
        QCOMPARE(store.selectedRoot()->id, expectedRoot);
        const auto folder = store.selectedFolder();
        // Reducing the folder to an optional path lets one comparison cover both the found and the
        // missing case.
        QCOMPARE(folder ? std::optional<QString>(folder->relPath) : std::nullopt, expectedFolder);
    }

    void firstFolderWithClipsWalksInPreOrder()
    {
        const QList<MediaRoot> roots = twoRoots();
        // A's top folder, "Empty" and "Empty/Deeper" hold no clips, so "Songs" is the first hit.
        QCOMPARE(LibraryStore::firstFolderWithClips(*roots[0].node), a("Songs"));
        QCOMPARE(LibraryStore::firstFolderWithClips(*roots[1].node), b());
        const LibraryNode bare = makeFolder(QUrl(), a(), {}, {makeFolder(QUrl(), a("x"))});
        // With no clips anywhere in the tree, the path of its top folder comes back.
        QCOMPARE(LibraryStore::firstFolderWithClips(bare), a());
    }

    void selectFolderPicksTheFirstClipAndRemembersTheFolder()
    {
        LibraryStore store;
        store.setRoots(twoRoots());
        store.selectFolder(a("Songs"));
        QCOMPARE(store.selectedFolderRelPath(), std::optional<QString>(a("Songs")));
        QCOMPARE(store.selectedClipID(), std::optional<QUuid>(store.node(a("Songs"))->clips.first().record.id));
        QCOMPARE(QSettings().value(QStringLiteral("lastSelectedFolderRelPath")).toString(), a("Songs"));
        // Only the folder is remembered; the clip that selectFolder picked leaves no trace in the
        // settings.
        QVERIFY(!QSettings().contains(QStringLiteral("lastSelectedClipID")));

        // A folder without clips clears the clip selection, so the clip chosen in "Songs" does not
        // linger.
        store.selectFolder(a("Empty"));
        QCOMPARE(store.selectedClipID(), std::nullopt);
        // A path without a node is accepted and remembered as given, so a selection can precede
        // the scan that finds its folder.
        store.selectFolder(b("Not Scanned"));
        QCOMPARE(store.selectedFolderRelPath(), std::optional<QString>(b("Not Scanned")));
        QCOMPARE(store.selectedClipID(), std::nullopt);

        // Plain property sets never touch the user defaults.
        store.setSelectedFolderRelPath(a("Songs"));
        QCOMPARE(QSettings().value(QStringLiteral("lastSelectedFolderRelPath")).toString(), b("Not Scanned"));
    }

    void propertiesNotifyOnlyOnRealChanges()
    {
        LibraryStore store;
        // A spy counts from its construction on, so all of them are set up before the first setter
        // runs.
        QSignalSpy banner(&store, &LibraryStore::bannerChanged);
        QSignalSpy folder(&store, &LibraryStore::selectedFolderRelPathChanged);
        QSignalSpy clip(&store, &LibraryStore::selectedClipIDChanged);
        QSignalSpy dirty(&store, &LibraryStore::dirtyFoldersChanged);
        QSignalSpy prompts(&store, &LibraryStore::pendingRelinksChanged);
        QSignalSpy roots(&store, &LibraryStore::rootsChanged);

        store.setBanner(QStringLiteral("Could not save playlist (disk or sync error)."));
        store.setBanner(QStringLiteral("Could not save playlist (disk or sync error)."));
        store.setBanner(QString()); // an empty message is still a message
        store.setBanner(std::nullopt);
        store.setBanner(std::nullopt);
        // Five calls make three changes: unset to text, text to empty string, empty string to
        // unset. The repeated text and the second nullopt are silent.
        QCOMPARE(banner.count(), 3);

        store.setSelectedFolderRelPath(a());
        store.setSelectedFolderRelPath(a());
        QCOMPARE(folder.count(), 1);
        const QUuid id = QUuid::createUuid();
        store.setSelectedClipID(id);
        store.setSelectedClipID(id);
        store.setSelectedClipID(std::nullopt);
        QCOMPARE(clip.count(), 2);

        store.setDirtyFolders({a(), b()});
        store.setDirtyFolders({b(), a()});
        // The same two paths in another order count as no change.
        QCOMPARE(dirty.count(), 1);
        const RelinkPrompt prompt{ClipRecord::newRecord(QStringLiteral("x.wav")), a(), {}};
        store.setPendingRelinks({prompt});
        store.setPendingRelinks({prompt});
        // The second list is a separate object holding an equal prompt, so the comparison goes by
        // value.
        QCOMPARE(prompts.count(), 1);

        store.setRoots({});
        store.setRoots({});
        QCOMPARE(roots.count(), 2); // assigning the roots always notifies
    }

    void actionNameGoesToTheUndoManager()
    {
        LibraryStore store;
        store.setLocalizedActionName(QStringLiteral("Nothing to name")); // no manager: nothing happens
        UndoManager undo;
        store.setUndoManager(&undo);
        // An action without effect is registered first, so that there is an undo step to carry the
        // name.
        undo.registerUndo(&store, [] {});
        store.setLocalizedActionName(QStringLiteral("Add Media Root"));
        QCOMPARE(undo.undoActionName(), QStringLiteral("Add Media Root"));
        // Passing nullopt replaces the earlier name with an empty one.
        store.setLocalizedActionName(std::nullopt);
        QCOMPARE(undo.undoActionName(), QString());
    }
};

// The guiless main creates a QCoreApplication, so the tests need no display. The .moc include
// below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(LibraryStoreStateTest)
#include "LibraryStoreStateTest.moc"
