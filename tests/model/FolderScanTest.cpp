/*
 * Runs the folder scan on real files in a temporary directory and checks the tree of nodes that
 * comes back. A test lays out tones, placeholders, links or raw bytes, often with a saved sidecar,
 * then calls scanRoot or a lower function such as probeDiskAudio or readSavedSidecar. In a node,
 * clips and sidecar.items run in parallel, so one index serves both. Tests about kept results read
 * the same path again after changing it, and there the order counts: file times are recorded
 * first, and put back after the last write.
 */
#include "model/FolderScan.h"

#include "model/SidecarCodec.h"
#include "model/SidecarWriter.h"
#include "support/TempMediaTree.h"
#include "support/WavWriter.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

ClipRecord recordFor(const QString &filename)
{
    return ClipRecord::newRecord(filename);
}

// An empty folder means the root. "a/b" gives "a/b/" plus the sidecar name, while joining an empty
// folder the same way would start the path with a slash. The sidecar comes by value, so the
// caller's copy stays as it was built and can still be compared with the scan.
bool writeSidecar(const TempMediaTree &tree, const QString &folder, SidecarFile sidecar)
{
    // Tests fill items by hand in any order, so the slots are set again here, right before the
    // bytes are made.
    sidecar.renumberItemSlots();
    const QString rel = folder.isEmpty() ? kSidecarFileName : folder + QLatin1Char('/') + kSidecarFileName;
    return tree.addFile(rel, serializeSidecar(sidecar));
}

// Used where a test checks which names are listed and not in what order.
QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

// Reads the merged sidecar items and not the clips, so the result shows the play order after saved
// entries, disk files and newcomers have been combined.
QStringList itemNames(const LibraryNode &node)
{
    QStringList names;
    for (const ClipRecord &r : node.sidecar.items)
        names << r.filename;
    return names;
}

QStringList childNames(const LibraryNode &node)
{
    QStringList names;
    for (const LibraryNode &c : node.children)
        names << c.name;
    return names;
}

// Lists what was found on disk, which can differ from itemNames: an ignored file appears only
// here, and a missing one only there.
QStringList diskNames(const LibraryNode &node)
{
    QStringList names;
    for (const DiskAudio &d : node.diskAudioFiles)
        names << d.filename;
    return names;
}

// The root gets an empty relative path, so paths below it start with the child's own name, as in
// "Act 1/Cues". The name passed is that of the temporary folder itself.
LibraryNode scanRoot(const TempMediaTree &tree)
{
    return scanFolderNode(tree.rootUrl(), QString(), QFileInfo(tree.root()).fileName());
}

qint64 sizeOf(const TempMediaTree &tree, const QString &rel)
{
    return QFileInfo(tree.path(rel)).size();
}

// The same visible name in two encodings: here é is one code point, below it is e followed by a
// combining accent. That makes 8 and 9 UTF-16 units, so the two strings compare unequal unless
// they are normalized.
const QString nfcCafe = QStringLiteral("Caf\u00e9.wav");
const QString nfdCafe = QStringLiteral("Cafe\u0301.wav");

} // namespace

class FolderScanTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this once before the first test function, so the folders are set up before any
    // scan runs.
    void initTestCase() { usePrivateXdgFolders(); }

    void emptyFolderWithoutSidecar()
    {
        TempMediaTree tree;
        const LibraryNode node = scanRoot(tree);
        QVERIFY(node.clips.isEmpty());
        QVERIFY(node.children.isEmpty());
        QVERIFY(node.diskAudioFiles.isEmpty());
        QVERIFY(!node.hadPersistedSidecar);
        QCOMPARE(node.sidecar, SidecarFile{});
        QCOMPARE(node.relPath, QString());
        QCOMPARE(node.url, tree.rootUrl());
    }

    // Only two of the plain files may survive, and each entry that is left out breaks a different
    // rule. The test checks the listing by itself first, then the scan built on top of it.
    void listingSkipsHiddenAndConflictNamesAndKeepsFoldersAsFolders()
    {
        TempMediaTree tree;
        // "Intro.WAV" shows that the extension is matched without regard to case. "Conflict.wav"
        // stays because the word alone is not enough: the two names that are dropped carry it in
        // parentheses. "take.wave" and "noext" fail on the extension.
        for (const char *name : {"Intro.WAV", "Conflict.wav", ".hidden.wav", "Take (conflict).wav",
                                 "Take (Alice's CONFLICTED copy).mp3", "notes.txt", "take.wave", "noext"})
            QVERIFY(tree.addFile(QLatin1String(name), "x"));
        // A folder with an audio extension must be listed as a folder and scanned, so the type
        // comes from the entry and not from its name.
        QVERIFY(tree.addTone(QStringLiteral("Takes.wav/inside.wav"), 0.2));
        // The conflict and hidden rules hold for folders as well as for files.
        QVERIFY(tree.mkdir(QStringLiteral("Old (Conflict)")));
        QVERIFY(tree.mkdir(QStringLiteral(".hidden folder")));
        QVERIFY(tree.addFile(kSidecarFileName, "{}"));
        QVERIFY(tree.addFile(kSidecarFileName + QStringLiteral(".tmp-1234"), "{}"));
        // A link is classified by its own type: it is never descended into as a folder.
        QVERIFY(QFile::link(tree.path(QStringLiteral("Takes.wav")), tree.path(QStringLiteral("Linked"))));

        const FolderEntries entries = listFolderEntries(tree.rootUrl());
        QCOMPARE(sorted(entries.audioNames), (QStringList{"Conflict.wav", "Intro.WAV"}));
        QCOMPARE(entries.folderNames, QStringList{"Takes.wav"});

        const LibraryNode node = scanRoot(tree);
        QCOMPARE(childNames(node), QStringList{"Takes.wav"});
        QCOMPARE(node.children[0].relPath, QStringLiteral("Takes.wav"));
        QCOMPARE(itemNames(node.children[0]), QStringList{"inside.wav"});
        QCOMPARE(node.children[0].url, tree.url(QStringLiteral("Takes.wav")));

        // A folder that does not exist gives empty lists, the same as an empty one.
        QVERIFY(listFolderEntries(tree.url(QStringLiteral("absent"))).audioNames.isEmpty());
    }

    // Numbers inside names are compared by value and letters without case. A plain string sort
    // would put "Take 10.wav" before "Take 2.wav" and the lower-case "take 1.wav" last.
    void folderWithoutSidecarListsFilesInNaturalOrder()
    {
        TempMediaTree tree;
        for (const char *name : {"Take 10.wav", "take 1.wav", "Take 2.wav", "B.wav"})
            QVERIFY(tree.addTone(QLatin1String(name), 0.1));
        for (const char *name : {"Act 10", "Act 2"})
            QVERIFY(tree.mkdir(QLatin1String(name)));

        const LibraryNode node = scanRoot(tree);
        QCOMPARE(itemNames(node), (QStringList{"B.wav", "take 1.wav", "Take 2.wav", "Take 10.wav"}));
        QCOMPARE(childNames(node), (QStringList{"Act 2", "Act 10"}));
        QCOMPARE(node.children[1].relPath, QStringLiteral("Act 10"));
        // The disk list keeps the listing's order; the newcomers of a folder without a sidecar are none.
        QCOMPARE(diskNames(node), listFolderEntries(tree.rootUrl()).audioNames);
        QVERIFY(node.newcomerFilenames.isEmpty());
        QVERIFY(!node.hadPersistedSidecar);
        // Checks the pairing that other code can rely on: clip i holds the same record as item i,
        // with its URL and folder path filled in.
        for (qsizetype i = 0; i < node.clips.size(); ++i) {
            QCOMPARE(node.clips[i].record, node.sidecar.items[i]);
            QVERIFY(node.clips[i].cloud == CloudState::Local);
            QCOMPARE(node.clips[i].url, tree.url(node.sidecar.items[i].filename));
            QCOMPARE(node.clips[i].folderRelPath, QString());
        }
    }

    // One scan covers the main cases of the merge: a saved entry spelled differently from its
    // file, an ignored file, a missing file, a placeholder, a file that is not audio, and a
    // newcomer.
    void savedPlaylistIsMergedResolvedAndRefreshed()
    {
        TempMediaTree tree;
        QVERIFY(tree.addTone(QStringLiteral("b.wav"), 1.0));
        QVERIFY(tree.addTone(QStringLiteral("noise.wav"), 0.3));
        QVERIFY(tree.addTone(QStringLiteral("new.wav"), 0.5));
        QVERIFY(tree.addPlaceholder(QStringLiteral("remote.wav"), 100000));
        QVERIFY(tree.addFile(QStringLiteral("broken.wav"), "not audio at all"));

        SidecarFile saved;
        saved.displayName = QStringLiteral("Shown name");
        // The ignored name differs in case from noise.wav on disk and must still keep it out of
        // the items and the newcomers.
        saved.ignoredFilenames = {QStringLiteral("NOISE.wav")};
        // Saved as "B.wav" while the disk has "b.wav". The entry must keep its id, title and date
        // but take over the spelling on disk.
        ClipRecord b = recordFor(QStringLiteral("B.wav"));
        b.title = QStringLiteral("Opening");
        b.addedAt = 1000.0;
        ClipRecord gone = recordFor(QStringLiteral("gone.wav"));
        gone.lastKnownDuration = 9.9;
        gone.lastKnownFileSize = 1234;
        ClipRecord remote = recordFor(QStringLiteral("remote.wav"));
        remote.lastKnownDuration = 5.0;
        remote.lastKnownFileSize = 77;
        ClipRecord broken = recordFor(QStringLiteral("broken.wav"));
        broken.lastKnownDuration = 2.0;
        broken.lastKnownFileSize = 88;
        saved.items = {b, gone, remote, broken};
        QVERIFY(writeSidecar(tree, QString(), saved));

        // The dates that the scan fills in come from files made moments ago. Five seconds of slack
        // on each side allow for rounding and for the time spent setting up the files.
        const double before = QDateTime::currentMSecsSinceEpoch() / 1000.0 - 5;
        const LibraryNode node = scanRoot(tree);
        const double after = QDateTime::currentMSecsSinceEpoch() / 1000.0 + 5;

        QVERIFY(node.hadPersistedSidecar);
        QCOMPARE(node.sidecar.displayName, saved.displayName);
        QCOMPARE(node.name, QFileInfo(tree.root()).fileName()); // the display name is not the node's name
        // Saved entries keep their saved order, the missing one included, and the newcomer goes to
        // the end. Natural order would have put "broken.wav" before "gone.wav".
        QCOMPARE(itemNames(node), (QStringList{"b.wav", "gone.wav", "remote.wav", "broken.wav", "new.wav"}));
        QCOMPARE(node.newcomerFilenames, QStringList{"new.wav"});
        QCOMPARE(node.sidecar.ignoredFilenames, QStringList{"NOISE.wav"});
        QCOMPARE(node.clips.size(), node.sidecar.items.size());
        for (qsizetype i = 0; i < node.clips.size(); ++i)
            QCOMPARE(node.clips[i].record, node.sidecar.items[i]);

        const ClipRecord &gotB = node.sidecar.items[0];
        QCOMPARE(gotB.id, b.id);
        QCOMPARE(gotB.title, b.title);
        QCOMPARE(gotB.addedAt, std::optional<double>(1000.0)); // kept: only absent dates are filled
        // The saved record had no duration, so this value can only have come from probing the
        // one-second tone.
        QVERIFY(qAbs(*gotB.lastKnownDuration - 1.0) < 1e-9);
        QCOMPARE(*gotB.lastKnownFileSize, sizeOf(tree, QStringLiteral("b.wav")));
        QVERIFY(node.clips[0].cloud == CloudState::Local);

        // A missing file keeps its last known values and gets no date.
        QCOMPARE(node.sidecar.items[1], gone);
        QVERIFY(node.clips[1].cloud == CloudState::Missing);
        // A missing file still gets the URL where it would lie. Compare entries whose name leaves
        // the folder, which get an empty URL.
        QCOMPARE(node.clips[1].url, tree.url(QStringLiteral("gone.wav")));

        // A placeholder is remote, never opened; it does get its creation date.
        const ClipRecord &gotRemote = node.sidecar.items[2];
        QVERIFY(node.clips[2].cloud == CloudState::Remote);
        QCOMPARE(gotRemote.lastKnownDuration, remote.lastKnownDuration);
        QCOMPARE(gotRemote.lastKnownFileSize, remote.lastKnownFileSize);
        QVERIFY(gotRemote.addedAt && *gotRemote.addedAt > before && *gotRemote.addedAt < after);

        // A local file that does not open as audio keeps its last known values.
        QVERIFY(node.clips[3].cloud == CloudState::Local);
        // The saved 2.0 seconds and 88 bytes stay, although the file on disk holds 16 bytes. Size
        // and duration are replaced together or not at all.
        QCOMPARE(node.sidecar.items[3].lastKnownDuration, broken.lastKnownDuration);
        QCOMPARE(node.sidecar.items[3].lastKnownFileSize, broken.lastKnownFileSize);

        const ClipRecord &gotNew = node.sidecar.items[4];
        QVERIFY(gotNew.addedAt && *gotNew.addedAt > before && *gotNew.addedAt < after);
        QVERIFY(qAbs(*gotNew.lastKnownDuration - 0.5) < 1e-9);

        // The five are b, noise, new, remote and broken. The ignored file counts because it is on
        // disk, and gone.wav does not.
        QCOMPARE(node.diskAudioFiles.size(), 5);
        for (const DiskAudio &d : node.diskAudioFiles) {
            const bool opens = d.filename != QLatin1String("remote.wav") && d.filename != QLatin1String("broken.wav");
            QCOMPARE(d.duration.has_value(), opens);
            QCOMPARE(d.fileSize.has_value(), opens);
            if (opens)
                QCOMPARE(*d.fileSize, sizeOf(tree, d.filename));
        }
    }

    void invalidSidecarIsIgnored()
    {
        TempMediaTree tree;
        QVERIFY(tree.addTone(QStringLiteral("a.wav"), 0.1));
        QVERIFY(tree.addFile(kSidecarFileName, "{\"items\": [ not json"));
        const LibraryNode first = scanRoot(tree);
        const LibraryNode second = scanRoot(tree);
        QVERIFY(!first.hadPersistedSidecar);
        QCOMPARE(itemNames(first), QStringList{"a.wav"});
        // Nothing usable was saved, so each scan makes its own records and the ids differ from one
        // scan to the next.
        QVERIFY(first.sidecar.items[0].id != second.sidecar.items[0].id); // fresh default records
        QVERIFY(first.newcomerFilenames.isEmpty());
    }

    // A synced sidecar is input from another computer: a name that leaves the folder must never be
    // probed or resolved, even when a file lies at that relative place.
    void entryNamingAPathOutsideItsFolderStaysMissing()
    {
        TempMediaTree tree;
        QVERIFY(tree.addTone(QStringLiteral("x.wav"), 1.0));
        QVERIFY(tree.addTone(QStringLiteral("a/b/sub/y.wav"), 1.0));
        QVERIFY(tree.addTone(QStringLiteral("a/b/real.wav"), 1.0));
        SidecarFile saved;
        // (An item with an empty name is not a clip: the codec keeps it as an unrecognised item.)
        const QStringList names{"../../x.wav", "sub/y.wav",
                                "..",          ".",
                                "/etc/passwd", QStringLiteral("x.wav") + QChar(u'\0') + QStringLiteral("y")};
        for (const QString &name : names) {
            ClipRecord r = recordFor(name);
            // The tones last 1 second, so a probe that got through would turn this 4.0 into 1.0
            // and the comparison below would fail.
            r.lastKnownDuration = 4.0;
            saved.items.append(r);
        }
        QVERIFY(writeSidecar(tree, QStringLiteral("a/b"), saved));

        const LibraryNode root = scanRoot(tree);
        const LibraryNode *b = root.findNode(QStringLiteral("a/b"));
        QVERIFY(b);
        // The entries are not dropped: they stay in their saved order, and the one proper file
        // joins after them as a newcomer.
        QCOMPARE(itemNames(*b), names + QStringList{"real.wav"});
        for (qsizetype i = 0; i < names.size(); ++i) {
            QCOMPARE(b->sidecar.items[i], saved.items[i]); // unchanged: not probed, no date
            QVERIFY(b->clips[i].url.isEmpty());
            QVERIFY(b->clips[i].cloud == CloudState::Missing);
        }
        // The direct probe must refuse the name too, since it can be called without a scan. The
        // result carries the name with neither duration nor size.
        QCOMPARE(probeDiskAudio(tree.url(QStringLiteral("a/b")), QStringLiteral("../../x.wav")),
                 (DiskAudio{QStringLiteral("../../x.wav"), std::nullopt, std::nullopt}));

        // Written back, the entries keep their saved names.
        writeSidecarFile(b->sidecar, b->url);
        QFile written(tree.path(QStringLiteral("a/b/") + kSidecarFileName));
        QVERIFY(written.open(QIODevice::ReadOnly));
        const SidecarFile reread = parseSidecarData(written.readAll());
        // Six saved names plus real.wav make seven items. Saving a scanned node must not lose
        // entries that could not be resolved.
        QCOMPARE(reread.items.size(), names.size() + 1);
        for (qsizetype i = 0; i < names.size(); ++i)
            QCOMPARE(reread.items[i], b->sidecar.items[i]);
    }

    // The sidecar holds the decomposed spelling and the disk the composed one, for a file and for
    // a folder. Both must match, and the node takes the spelling found on disk.
    void decomposedSidecarNamesMatchComposedNamesOnDisk()
    {
        TempMediaTree tree;
        QVERIFY(tree.addTone(nfcCafe, 0.4));
        QVERIFY(tree.addTone(QStringLiteral("Caf\u00e9s/x.wav"), 0.1));
        QVERIFY(tree.mkdir(QStringLiteral("Zed")));
        SidecarFile saved;
        ClipRecord cafe = recordFor(nfdCafe);
        cafe.notes = QStringLiteral("from the other computer");
        saved.items = {cafe};
        saved.childFolders = {QStringLiteral("Zed"), QStringLiteral("Cafe\u0301s")};
        QVERIFY(writeSidecar(tree, QString(), saved));

        const LibraryNode node = scanRoot(tree);
        QCOMPARE(itemNames(node), QStringList{nfcCafe});
        // The id is what proves the match. If the names had not been seen as equal, the saved
        // entry would be missing and the file would be a newcomer with a new record.
        QCOMPARE(node.sidecar.items[0].id, cafe.id);
        QVERIFY(node.clips[0].cloud == CloudState::Local);
        QVERIFY(node.newcomerFilenames.isEmpty());
        QCOMPARE(childNames(node), (QStringList{"Zed", QStringLiteral("Caf\u00e9s")}));
    }

    // A case-sensitive volume holds "Intro.wav" and "intro.wav", "Act" and "act" side by side: each
    // file keeps its own entry and each folder is scanned.
    void namesDifferingOnlyInCaseAreTheirOwnFilesAndFolders()
    {
        TempMediaTree tree;
        // The two tones differ in length so that their sizes differ. On a case-insensitive volume
        // the second write lands on the first file, both paths then report the same size, and the
        // test is skipped.
        QVERIFY(tree.addTone(QStringLiteral("Intro.wav"), 0.25));
        QVERIFY(tree.addTone(QStringLiteral("intro.wav"), 0.5));
        QVERIFY(tree.addTone(QStringLiteral("Act/a.wav"), 0.1));
        QVERIFY(tree.addTone(QStringLiteral("act/b.wav"), 0.1));
        if (!QFileInfo::exists(tree.path(QStringLiteral("Intro.wav"))) ||
            QFileInfo(tree.path(QStringLiteral("Intro.wav"))).size() ==
                QFileInfo(tree.path(QStringLiteral("intro.wav"))).size())
            QSKIP("the temporary folder is on a case-insensitive volume");
        SidecarFile saved;
        // Only the lower-case name is saved. An exact match must win over one that ignores case,
        // or the title could end up on "Intro.wav".
        ClipRecord intro = recordFor(QStringLiteral("intro.wav"));
        intro.title = QStringLiteral("Quiet intro");
        saved.items = {intro};
        saved.childFolders = {QStringLiteral("act")};
        QVERIFY(writeSidecar(tree, QString(), saved));

        const LibraryNode node = scanRoot(tree);
        QCOMPARE(itemNames(node), (QStringList{"intro.wav", "Intro.wav"}));
        QCOMPARE(node.sidecar.items[0].id, intro.id);
        QCOMPARE(node.sidecar.items[0].title, intro.title);
        QCOMPARE(node.newcomerFilenames, QStringList{QStringLiteral("Intro.wav")});
        QCOMPARE(node.clips[0].url, tree.url(QStringLiteral("intro.wav")));
        QCOMPARE(node.clips[1].url, tree.url(QStringLiteral("Intro.wav")));
        for (const ResolvedClip &clip : node.clips)
            QVERIFY(clip.cloud == CloudState::Local);
        // The lengths show that each entry was probed from its own file: 0.5 seconds for
        // "intro.wav" and 0.25 for "Intro.wav".
        QVERIFY(qAbs(*node.sidecar.items[0].lastKnownDuration - 0.5) < 1e-9);
        QVERIFY(qAbs(*node.sidecar.items[1].lastKnownDuration - 0.25) < 1e-9);

        QCOMPARE(childNames(node), (QStringList{"act", "Act"}));
        QCOMPARE(itemNames(node.children[0]), QStringList{QStringLiteral("b.wav")});
        QCOMPARE(itemNames(node.children[1]), QStringList{QStringLiteral("a.wav")});
        QCOMPARE(node.children[1].relPath, QStringLiteral("Act"));
    }

    // A link to an audio file plays its target, so it is judged by its target: local, with its length.
    void linkToAnAudioFileIsScannedAsItsTarget()
    {
        TempMediaTree tree;
        QVERIFY(tree.addTone(QStringLiteral("Takes/a.wav"), 0.3));
        // The target is relative and is resolved from the folder that holds the link, so it leads
        // to Takes/a.wav below the root.
        QCOMPARE(::symlink("Takes/a.wav", QFile::encodeName(tree.path(QStringLiteral("cue.wav"))).constData()), 0);
        // A link to itself can never be resolved. It is still listed by its name, but has no
        // target to judge and so ends up as missing.
        QCOMPARE(::symlink("self.wav", QFile::encodeName(tree.path(QStringLiteral("self.wav"))).constData()), 0);
        const LibraryNode node = scanRoot(tree);
        QCOMPARE(itemNames(node), (QStringList{"cue.wav", "self.wav"}));
        QVERIFY(node.clips[0].cloud == CloudState::Local);
        QVERIFY(qAbs(*node.sidecar.items[0].lastKnownDuration - 0.3) < 1e-9);
        // The size is that of the target. The link's own size would be just the length of the path
        // stored in it.
        QCOMPARE(node.sidecar.items[0].lastKnownFileSize,
                 std::optional<qint64>(sizeOf(tree, QStringLiteral("Takes/a.wav"))));
        QVERIFY(node.clips[1].cloud == CloudState::Missing);
    }

    // A FIFO sidecar would hold the scan for good, and a giant would be read whole: both count as
    // absent, with one logged line, not one per scan.
    void sidecarThatCannotBeReadSafelyCountsAsAbsent_data()
    {
        QTest::addColumn<bool>("fifo");
        QTest::addColumn<QString>("reason");
        QTest::newRow("fifo") << true << QStringLiteral("not a regular file");
        QTest::newRow("larger than 64 MiB") << false << QStringLiteral("the file is larger than 67108864 bytes");
    }
    void sidecarThatCannotBeReadSafelyCountsAsAbsent()
    {
        QFETCH(bool, fifo);
        QFETCH(QString, reason);
        TempMediaTree tree;
        QVERIFY(tree.addTone(QStringLiteral("a.wav"), 0.1));
        const QByteArray path = QFile::encodeName(tree.path(kSidecarFileName));
        if (fifo) {
            // Opening a FIFO for reading blocks until a writer appears, and none ever does here.
            // The scan must therefore check the file type without such an open.
            QCOMPARE(::mkfifo(path.constData(), 0644), 0);
        } else {
            SidecarFile saved;
            saved.items = {recordFor(QStringLiteral("a.wav"))};
            QVERIFY(writeSidecar(tree, QString(), saved));
            // Starts from a valid sidecar and stretches it to one byte over the limit. The added
            // part is a hole, so the test need not write 64 MiB of data.
            QCOMPARE(::truncate(path.constData(), kMaxSidecarBytes + 1), 0);
        }
        // The expectation has to be set before the scan that logs the line, and the test fails if
        // the line never comes. The reason is escaped so that it is matched as plain text.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^sidecar read failed .*/\\.quillrun\\.json: ") +
                                                QRegularExpression::escape(reason) + QLatin1Char('$')));
        const LibraryNode node = scanRoot(tree);
        QVERIFY(!node.hadPersistedSidecar);
        QCOMPARE(itemNames(node), QStringList{QStringLiteral("a.wav")});

        // From here on the same warning fails the test, so the second scan must treat the sidecar
        // as absent without logging it again.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("sidecar read failed")));
        QVERIFY(!scanRoot(tree).hadPersistedSidecar);
    }

    // Names from old archives that are not valid UTF-8 cannot be opened through a path here. Two such
    // names must not become one: each is listed under a name of its own, as unreadable, with one logged
    // line, and a saved playlist finds each again on the next scan.
    void namesThatAreNotUtf8AreListedAsUnreadable()
    {
        TempMediaTree tree;
        QVERIFY(tree.addTone(QStringLiteral("ok.wav"), 0.1));
        const QByteArray tone = tree.read(QStringLiteral("ok.wav"));
        const QByteArray root = QFile::encodeName(tree.root());
        // The first two names differ in a single byte that is not valid UTF-8 where it stands.
        // Swapping such bytes for one replacement character would make both names equal. The third
        // becomes a folder.
        const QList<QByteArray> rawNames{QByteArray("caf\xe9.wav"), QByteArray("caf\xe8.wav"), QByteArray("Akt \xc4")};
        // Qt cannot name these entries to remove them with the temporary folder: they go by their bytes.
        const auto removeRawNames = qScopeGuard([&] {
            for (const QByteArray &raw : rawNames) {
                const QByteArray path = root + '/' + raw;
                // unlink does not remove a directory, so rmdir follows for the folder entry. A
                // name that was never created makes both calls fail, which does no harm.
                if (::unlink(path.constData()) != 0)
                    ::rmdir(path.constData());
            }
        });
        for (const QByteArray &raw : rawNames) {
            const QByteArray path = root + '/' + raw;
            if (raw.endsWith(".wav")) {
                // Plain POSIX calls take the bytes as they are, whereas a QString path could not
                // carry them. O_EXCL makes the open fail if the name already exists.
                const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                QVERIFY(fd >= 0);
                QCOMPARE(::write(fd, tone.constData(), size_t(tone.size())), ssize_t(tone.size()));
                ::close(fd);
            } else {
                QCOMPARE(::mkdir(path.constData(), 0755), 0);
            }
        }
        // The listed name holds a real backslash, an x and two hex digits in place of the bad
        // byte, so the two files stay distinct and can be stored as text in the sidecar.
        const QString e8 = QStringLiteral("caf\\xE8.wav");
        const QString e9 = QStringLiteral("caf\\xE9.wav");
        for (const QString &name : {e8, e9})
            QTest::ignoreMessage(
                QtWarningMsg,
                QRegularExpression(QStringLiteral("^file name is not valid UTF-8, listed as unreadable: .*/") +
                                   QRegularExpression::escape(name) + QLatin1Char('$')));
        // The four backslashes are read twice: C++ leaves two, and the regular expression takes
        // those as one literal backslash in front of xC4.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^folder name is not valid UTF-8, left out: .*/Akt \\\\xC4$")));

        const LibraryNode node = scanRoot(tree);
        QCOMPARE(itemNames(node), (QStringList{e8, e9, QStringLiteral("ok.wav")}));
        QVERIFY(node.clips[0].cloud == CloudState::Unreadable);
        QVERIFY(node.clips[1].cloud == CloudState::Unreadable);
        QVERIFY(node.clips[2].cloud == CloudState::Local);
        QVERIFY(node.clips[0].url != node.clips[1].url);
        QVERIFY(cloudState(node.clips[1].url) == CloudState::Unreadable); // a later probe agrees
        // A folder with such a name is left out altogether, unlike a file, which stays in the list
        // as unreadable.
        QVERIFY(node.children.isEmpty());

        // Saves the escaped names and scans again. Equal items, ids included, show that the saved
        // entries were found by those names, and the warnings must not come a second time.
        writeSidecarFile(node.sidecar, tree.rootUrl());
        QTest::failOnWarning(QRegularExpression(QStringLiteral("not valid UTF-8")));
        const LibraryNode again = scanRoot(tree);
        QVERIFY(again.hadPersistedSidecar);
        QCOMPARE(again.sidecar.items, node.sidecar.items);
        QVERIFY(again.newcomerFilenames.isEmpty());
        QVERIFY(again.clips[0].cloud == CloudState::Unreadable);
    }

    void childFoldersFollowTheSavedOrderAtEveryLevel()
    {
        TempMediaTree tree;
        QVERIFY(tree.addTone(QStringLiteral("Act 1/Cues/q.wav"), 0.1));
        QVERIFY(tree.addTone(QStringLiteral("Act 1/Bed.wav"), 0.1));
        // The folder number is i % 3 + 1, so scenes 3, 6, 9 and 12 go to "Act 1", 1, 4, 7 and 10
        // to "Act 2", and the rest to "Act 3".
        for (int i = 1; i <= 12; ++i)
            QVERIFY(tree.addTone(QStringLiteral("Act %1/Scene %2.wav").arg(i % 3 + 1).arg(i), 0.05));
        QVERIFY(tree.mkdir(QStringLiteral("Act 1/Alpha")));
        SidecarFile rootSaved;
        // "act 1" has to match the folder "Act 1" without regard to case. "Act 2" is not saved and
        // so comes after the saved ones.
        rootSaved.childFolders = {QStringLiteral("Act 3"), QStringLiteral("act 1")};
        QVERIFY(writeSidecar(tree, QString(), rootSaved));
        SidecarFile actSaved;
        // "Cues" is saved and "Alpha" is not, so "Cues" comes first although natural order would
        // turn them round.
        actSaved.childFolders = {QStringLiteral("Cues")};
        QVERIFY(writeSidecar(tree, QStringLiteral("Act 1"), actSaved));

        const LibraryNode root = scanRoot(tree);
        QCOMPARE(childNames(root), (QStringList{"Act 3", "Act 1", "Act 2"}));
        // The scanned sidecar holds the complete child order in the spelling on disk, not just the
        // two names that were saved.
        QCOMPARE(root.sidecar.childFolders, childNames(root));
        const LibraryNode &act1 = root.children[1];
        QCOMPARE(act1.relPath, QStringLiteral("Act 1"));
        QCOMPARE(childNames(act1), (QStringList{"Cues", "Alpha"}));
        QCOMPARE(act1.children[0].relPath, QStringLiteral("Act 1/Cues"));
        QCOMPARE(act1.children[0].url, tree.url(QStringLiteral("Act 1/Cues")));
        QCOMPARE(act1.children[0].clips[0].folderRelPath, QStringLiteral("Act 1/Cues"));
        QCOMPARE(act1.children[0].clips[0].url, tree.url(QStringLiteral("Act 1/Cues/q.wav")));
        QCOMPARE(itemNames(act1),
                 (QStringList{"Bed.wav", "Scene 3.wav", "Scene 6.wav", "Scene 9.wav", "Scene 12.wav"}));
    }

    // The root's empty path becomes the bare id with no slash after it, while "Act 1" becomes the
    // id, a slash and "Act 1". The change has to reach the nodes and the clips at every depth.
    void rebasingPrefixesEveryRelativePath()
    {
        TempMediaTree tree;
        QVERIFY(tree.addTone(QStringLiteral("top.wav"), 0.1));
        QVERIFY(tree.addTone(QStringLiteral("Act 1/Cues/q.wav"), 0.1));
        const LibraryNode scanned = scanRoot(tree);
        const QUuid id = QUuid::createUuid();
        const QString r = uuidString(id);

        const LibraryNode node = rebasedNode(scanned, id);
        QCOMPARE(node.relPath, r);
        QCOMPARE(node.clips[0].folderRelPath, r);
        QCOMPARE(node.children[0].relPath, r + QStringLiteral("/Act 1"));
        const LibraryNode &cues = node.children[0].children[0];
        QCOMPARE(cues.relPath, r + QStringLiteral("/Act 1/Cues"));
        QCOMPARE(cues.clips[0].folderRelPath, r + QStringLiteral("/Act 1/Cues"));
        // Everything else is untouched.
        LibraryNode back = node;
        back.relPath = scanned.relPath;
        back.clips[0].folderRelPath = scanned.clips[0].folderRelPath;
        back.children[0].relPath = scanned.children[0].relPath;
        back.children[0].children[0].relPath = scanned.children[0].children[0].relPath;
        back.children[0].children[0].clips[0].folderRelPath = scanned.children[0].children[0].clips[0].folderRelPath;
        QCOMPARE(back, scanned);
    }

    void probeDiskAudioReportsOnlyLocalAudio()
    {
        TempMediaTree tree;
        QVERIFY(tree.addTone(QStringLiteral("a.wav"), 0.75));
        QVERIFY(tree.addPlaceholder(QStringLiteral("p.wav"), 4096));
        QVERIFY(tree.addFile(QStringLiteral("empty.wav"), QByteArray()));
        const DiskAudio a = probeDiskAudio(tree.rootUrl(), QStringLiteral("a.wav"));
        QCOMPARE(a.fileSize, std::optional<qint64>(sizeOf(tree, QStringLiteral("a.wav"))));
        QVERIFY(a.duration && qAbs(*a.duration - 0.75) < 1e-9);
        // A placeholder, an empty file and an absent one all give the same result: the name alone,
        // with no duration or size. Callers cannot tell them apart from this.
        for (const char *name : {"p.wav", "empty.wav", "absent.wav"})
            QCOMPARE(probeDiskAudio(tree.rootUrl(), QLatin1String(name)),
                     (DiskAudio{QLatin1String(name), std::nullopt, std::nullopt}));
    }

    // Probe results are kept between scans; a file that changed in any way must be probed again.
    void changedFileIsProbedAgain()
    {
        TempMediaTree tree;
        const QString path = tree.path(QStringLiteral("a.wav"));
        // 1 s at 48 kHz and 0.5 s at 96 kHz, both stereo 16-bit: the same number of bytes.
        QVERIFY(writeTone(path, 1.0, 440.0, 48000));
        QVERIFY(qAbs(*probeDiskAudio(tree.rootUrl(), QStringLiteral("a.wav")).duration - 1.0) < 1e-9);

        struct stat before {
        };
        QVERIFY(::stat(QFile::encodeName(path).constData(), &before) == 0);
        const QString other = tree.path(QStringLiteral("other.tmp"));
        QVERIFY(writeTone(other, 0.5, 440.0, 96000));
        QCOMPARE(QFileInfo(other).size(), qint64(before.st_size));
        // Same size and same modification time, but another file (a replace by rename).
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(other).constData(), times, 0) == 0);
        // The path now names a different file with an equal size and modification time. A kept
        // result looked up by path, size and time alone would still say 1.0 second.
        QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
        QVERIFY(qAbs(*probeDiskAudio(tree.rootUrl(), QStringLiteral("a.wav")).duration - 0.5) < 1e-9);

        // Rewritten in place with a new length.
        QVERIFY(writeTone(path, 0.25, 440.0, 48000));
        // The last change is read through a full scan, so the new length must reach both the disk
        // list and the item's last known duration.
        const LibraryNode node = scanRoot(tree);
        QVERIFY(qAbs(*node.diskAudioFiles[0].duration - 0.25) < 1e-9);
        QVERIFY(qAbs(*node.sidecar.items[0].lastKnownDuration - 0.25) < 1e-9);
    }

    // Decoded sidecars are kept between scans; any change of the file must be seen by the next read,
    // including rewrites that keep its size and modification time.
    void changedSidecarIsReadAgain()
    {
        TempMediaTree tree;
        QVERIFY(tree.addTone(QStringLiteral("a.wav"), 0.1));
        QVERIFY(tree.addTone(QStringLiteral("b.wav"), 0.1));
        SidecarFile sidecar;
        // The saved order is b before a, the reverse of natural order, so the order of the items
        // shows which sidecar was used in each step below.
        sidecar.items = {recordFor(QStringLiteral("b.wav")), recordFor(QStringLiteral("a.wav"))};
        QVERIFY(writeSidecar(tree, QString(), sidecar));
        const QByteArray path = QFile::encodeName(tree.path(kSidecarFileName));
        QCOMPARE(itemNames(scanRoot(tree)), (QStringList{"b.wav", "a.wav"}));
        QCOMPARE(readSavedSidecar(tree.rootUrl())->items.size(), 2);

        // Rewritten in place: same file, same size, the modification time put back.
        struct stat before = {};
        QVERIFY(::stat(path.constData(), &before) == 0);
        SidecarFile swapped = sidecar;
        swapped.items = {sidecar.items[1], sidecar.items[0]};
        swapped.renumberItemSlots();
        const QByteArray swappedBytes = serializeSidecar(swapped);
        // Swapping two records whose names are equally long leaves the byte count unchanged. This
        // is checked here because the step proves nothing if the size gives the change away.
        QCOMPARE(swappedBytes.size(), qint64(before.st_size));
        QFile inPlace(QString::fromLocal8Bit(path));
        // ReadWrite does not cut the file to zero on opening, so the same file is overwritten in
        // place.
        QVERIFY(inPlace.open(QIODevice::ReadWrite));
        QCOMPARE(inPlace.write(swappedBytes), qint64(swappedBytes.size()));
        inPlace.close();
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        // Puts the modification time back, but the file's change time cannot be set this way and
        // still moves on. With path, file and size also equal, that is what is left to tell the
        // rewrite without reading the bytes.
        QVERIFY(::utimensat(AT_FDCWD, path.constData(), times, 0) == 0);
        QCOMPARE(itemNames(scanRoot(tree)), (QStringList{"a.wav", "b.wav"}));
        QCOMPARE(readSavedSidecar(tree.rootUrl())->items, swapped.items);

        // Replaced by rename with a file of the same size and modification time.
        const QByteArray other = QFile::encodeName(tree.path(QStringLiteral("other.tmp")));
        // Holds the first order again, so a scan that still used the swapped sidecar would answer
        // a, b instead of b, a.
        QVERIFY(tree.addFile(QStringLiteral("other.tmp"), serializeSidecar(sidecar)));
        QVERIFY(::utimensat(AT_FDCWD, other.constData(), times, 0) == 0);
        QVERIFY(::rename(other.constData(), path.constData()) == 0);
        QCOMPARE(itemNames(scanRoot(tree)), (QStringList{"b.wav", "a.wav"}));

        // Made unreadable as JSON, then removed: both count as absent again.
        QVERIFY(tree.addFile(kSidecarFileName, "{\"items\": [ not json"));
        // A kept result must not cover for a file that no longer parses: the read gives no value,
        // and the scan goes on as if there were no sidecar.
        QVERIFY(!readSavedSidecar(tree.rootUrl()).has_value());
        QVERIFY(!scanRoot(tree).hadPersistedSidecar);
        QVERIFY(QFile::remove(QString::fromLocal8Bit(path)));
        QVERIFY(!readSavedSidecar(tree.rootUrl()).has_value());
        QVERIFY(!scanRoot(tree).hadPersistedSidecar);
    }

    // A cloud drive that evicts a file's data keeps its name, size and modification time; when it
    // fetches the data again, the file is local again.
    void evictedFileIsNoLongerLocal()
    {
        TempMediaTree tree;
        QVERIFY(tree.addTone(QStringLiteral("a.wav"), 0.5));
        const QByteArray path = QFile::encodeName(tree.path(QStringLiteral("a.wav")));
        // This first probe succeeds, so a result for the file may be kept before its data goes. It
        // also serves as the expected value at the end.
        const DiskAudio local = probeDiskAudio(tree.rootUrl(), QStringLiteral("a.wav"));
        QVERIFY(local.duration.has_value());
        QFile original(QString::fromLocal8Bit(path));
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray bytes = original.readAll();
        original.close();

        struct stat before = {};
        QVERIFY(::stat(path.constData(), &before) == 0);
        // Cutting to zero drops the data, and growing the file again restores only the size.
        // Growing alone would change nothing, since the file already has that size.
        QVERIFY(::truncate(path.constData(), 0) == 0);
        QVERIFY(::truncate(path.constData(), before.st_size) == 0); // sparse: a size, no blocks
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        QVERIFY(::utimensat(AT_FDCWD, path.constData(), times, 0) == 0);

        // Name, size and modification time match the first probe, yet the duration must be gone,
        // so the kept result cannot be reused on those three alone.
        QCOMPARE(probeDiskAudio(tree.rootUrl(), QStringLiteral("a.wav")),
                 (DiskAudio{QStringLiteral("a.wav"), std::nullopt, std::nullopt}));
        const LibraryNode node = scanRoot(tree);
        QVERIFY(node.clips[0].cloud == CloudState::Remote);

        // Fetched: the same bytes written in place, the modification time kept.
        QFile fetched(QString::fromLocal8Bit(path));
        // Opened without cutting, so the bytes fill the hole in the same file at the same size.
        QVERIFY(fetched.open(QIODevice::ReadWrite));
        QCOMPARE(fetched.write(bytes), qint64(bytes.size()));
        fetched.close();
        QVERIFY(::utimensat(AT_FDCWD, path.constData(), times, 0) == 0);
        // The whole result must equal the first probe, so having been remote must not stick to the
        // file once its data is back.
        QCOMPARE(probeDiskAudio(tree.rootUrl(), QStringLiteral("a.wav")), local);
        QVERIFY(scanRoot(tree).clips[0].cloud == CloudState::Local);
    }
};

// Runs the tests with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(FolderScanTest)
#include "FolderScanTest.moc"
