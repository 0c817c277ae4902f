/*
 * Exercises the functions that read file URLs out of a drop's mime data and pass them to a
 * LibraryStore. The readers answer at once whether a drop is taken and deliver its entries later
 * through the event loop, so tests check the answer first and then poll for the effect. That
 * effect is a new root, a copied clip or a banner text. Stores and trees are locals of each test,
 * with the tree declared before the store, and a test whose store scans must wait for those scans
 * before it returns.
 */
#include "ViewsTestSupport.h"

#include "views/MediaFolderDrop.h"

#include <QImage>
#include <QtTest>

// The drop readers over a real library: which drops are taken, how each URL is delivered, and what the
// store makes of them.
class MediaDropTest : public QObject
{
    Q_OBJECT

    struct Delivery {
        QUrl url;
        bool accessStarted = false;
    };

    // The test keeps ownership and hands out a plain pointer, so the mime object stays alive while
    // entries are still being delivered.
    static std::unique_ptr<QMimeData> urlDrop(const QList<QUrl> &urls)
    {
        auto mime = std::make_unique<QMimeData>();
        mime->setUrls(urls);
        return mime;
    }

private Q_SLOTS:
    void initTestCase() { prepareStoreTests(); }
    void init() { resetPrivateState(); }
    void cleanup() { ioQueue().drain(); }

    void dropsWithoutFilesAreRefused_data()
    {
        // Selects which content the test body puts into the mime object; 0 leaves it empty.
        QTest::addColumn<int>("kind");
        QTest::newRow("nothing") << 0;
        QTest::newRow("text") << 1;
        QTest::newRow("image") << 2;
        QTest::newRow("web address") << 3;
        QTest::newRow("no mime data") << 4;
    }
    void dropsWithoutFilesAreRefused()
    {
        QFETCH(int, kind);
        QMimeData mime;
        // Looks like the path of an audio file but is plain text and not a URL list, so it must
        // not count as a file.
        if (kind == 1)
            mime.setText(QStringLiteral("/tmp/a.wav"));
        if (kind == 2)
            mime.setImageData(QImage(4, 4, QImage::Format_RGB32));
        // The .wav ending does not help: the address is not a local file.
        if (kind == 3)
            mime.setUrls({QUrl(QStringLiteral("https://example.org/a.wav"))});
        // One counter serves both callbacks, since a refused drop may trigger neither a delivery
        // nor a failure.
        int calls = 0;
        // Kind 4 passes a null pointer here; the two store functions below then see the empty mime
        // object.
        QVERIFY(!loadDroppedURLs(
            kind == 4 ? nullptr : &mime, [&](const QUrl &, bool) { ++calls; }, [&] { ++calls; }));
        LibraryStore store;
        QVERIFY(!acceptFolderDrop(&mime, store));
        QVERIFY(!acceptItemDrop(&mime, store, QStringLiteral("ROOT")));
        // Deliveries come from the event loop, so a count of 0 means something only after it has
        // run.
        QTest::qWait(20);
        QCOMPARE(calls, 0);
        QCOMPARE(store.banner(), std::nullopt);
    }

    void eachEntryIsDeliveredAfterTheAnswer()
    {
        TempMediaTree disk;
        QVERIFY(disk.addTone(QStringLiteral("a.wav"), 0.1));
        QVERIFY(disk.mkdir(QStringLiteral("Folder")));
        // Raw bytes allow a comment line and a malformed entry, which a list of QUrl objects could
        // not carry. Of the five lines, a.wav and Folder are delivered, the broken one counts as a
        // failure, and the comment and the web address vanish silently: two deliveries, one
        // failure.
        RawUriList mime("# a comment line\r\n" + disk.url("a.wav").toEncoded() + "\r\nhttps://example.org/x.wav\r\n" +
                        "file://[broken/name.wav\r\n" + disk.url("Folder").toEncoded() + "\r\n");
        QList<Delivery> delivered;
        int failures = 0;
        QVERIFY(loadDroppedURLs(
            &mime,
            [&](const QUrl &url, bool access) {
                delivered.append({url, access});
            },
            [&] { ++failures; }));
        QVERIFY(delivered.isEmpty()); // the answer comes first
        QCOMPARE(failures, 0);
        QTRY_COMPARE(delivered.size(), 2);
        // Deliveries keep the order of the list, even with a bad entry in between.
        QCOMPARE(delivered[0].url, disk.url("a.wav"));
        QCOMPARE(delivered[1].url, disk.url("Folder"));
        QVERIFY(!delivered[0].accessStarted); // nothing to start on Linux, so nothing for the receiver to end
        QCOMPARE(failures, 1);                // the broken entry, once; the web address is not a file
    }

    void droppedFoldersBecomeRootsOneByOne()
    {
        TempMediaTree disk;
        for (const char *folder : {"One", "Two", "Three"})
            QVERIFY(disk.mkdir(QString::fromLatin1(folder)));
        LibraryStore store;
        QSignalSpy rootsChanged(&store, &LibraryStore::rootsChanged);
        auto mime = urlDrop({disk.url("One"), disk.url("Two"), disk.url("Three")});
        QVERIFY(acceptFolderDrop(mime.get(), store));
        // Still empty right after the answer: taking a drop does not yet change the store.
        QCOMPARE(store.roots().size(), 0);
        QTRY_COMPARE(store.roots().size(), 3);
        QStringList paths;
        for (const MediaRoot &root : store.roots())
            paths << root.url.toLocalFile();
        // Roots appear in the order in which the folders were dropped.
        QCOMPARE(paths, (QStringList{disk.path("One"), disk.path("Two"), disk.path("Three")}));
        QCOMPARE(store.banner(), std::nullopt);
        // The new roots' first scans work in the folder, which goes with this function.
        QVERIFY(waitForStoreScans(store));
        ioQueue().drain();
    }

    void theFolderPairNamesWhatItCannotUse()
    {
        TempMediaTree disk;
        QVERIFY(disk.addTone(QStringLiteral("a.wav"), 0.1));
        LibraryStore store;
        auto file = urlDrop({disk.url("a.wav")});
        // A single file is still taken, because the answer only says that there are file entries
        // to look at. That it is no folder comes out later, as a banner.
        QVERIFY(acceptFolderDrop(file.get(), store));
        QTRY_COMPARE(store.banner(),
                     std::optional<QString>(QStringLiteral(
                         "Drop a media folder here. Individual files and app packages are not media folders.")));
        RawUriList broken("file://[broken/x\r\n");
        QVERIFY(acceptFolderDrop(&broken, store));
        // The text differs from the banner already set above, so the poll cannot pass on the
        // earlier message.
        QTRY_COMPARE(store.banner(), std::optional<QString>(QStringLiteral(
                                         "Could not read the dropped folder. Try Add Media Folder instead.")));
        QVERIFY(store.roots().isEmpty());
    }

    void itemDropsGoToThePlaylist()
    {
        TempMediaTree disk;
        QVERIFY(disk.addTone(QStringLiteral("Show/a.wav"), 0.1));
        // The upper-case extension checks that audio files are recognised regardless of case. The
        // file lies outside "Show", so it has to be copied in.
        QVERIFY(disk.addTone(QStringLiteral("Inbox/LOUD.WAV"), 0.1));
        QVERIFY(disk.addFile(QStringLiteral("Inbox/notes.txt"), "words"));
        LibraryStore store;
        QVERIFY(addScannedRoot(store, disk, QStringLiteral("Show")));
        // The bare id addresses the root folder itself as the target playlist.
        const QString root = uuidString(store.roots().first().id);

        auto audio = urlDrop({disk.url("Inbox/LOUD.WAV")});
        QVERIFY(acceptItemDrop(audio.get(), store, root));
        QTRY_VERIFY_WITH_TIMEOUT(!idOfFile(clipsOf(store), "LOUD.WAV").isNull(), 10000);
        QVERIFY(disk.exists(QStringLiteral("Show/LOUD.WAV")));

        auto text = urlDrop({disk.url("Inbox/notes.txt")});
        QVERIFY(acceptItemDrop(text.get(), store, root));
        QTRY_COMPARE(store.banner(),
                     std::optional<QString>(QStringLiteral("“notes.txt” is not a supported audio file.")));

        // No folder is open here. The same audio drop that worked above is still taken, but ends
        // in a banner instead of a copy.
        QVERIFY(acceptItemDrop(audio.get(), store, std::nullopt));
        QTRY_COMPARE(store.banner(),
                     std::optional<QString>(QStringLiteral("Open a playlist before dropping audio files.")));

        RawUriList broken("file://[broken/x.wav\r\n");
        QVERIFY(acceptItemDrop(&broken, store, root));
        QTRY_COMPARE(store.banner(), std::optional<QString>(QStringLiteral("Could not read the dropped item.")));
        // The copy's rescan and sidecar write work in the folder, which goes with this function.
        QVERIFY(waitForStoreScans(store));
        ioQueue().drain();
    }

    void fileURLsKeepOnlyFiles()
    {
        TempMediaTree disk;
        QVERIFY(disk.addTone(QStringLiteral("a.wav"), 0.1));
        auto mixed = urlDrop({disk.url("a.wav"), QUrl(QStringLiteral("https://example.org/b.wav"))});
        // The filter drops the web address and keeps the local file. Text alone and a null pointer
        // both give an empty list.
        QCOMPARE(fileURLs(mixed.get()), QList<QUrl>{disk.url("a.wav")});
        QMimeData text;
        text.setText(QStringLiteral("hello"));
        QVERIFY(fileURLs(&text).isEmpty());
        QVERIFY(fileURLs(nullptr).isEmpty());
    }

    void classification_data()
    {
        QTest::addColumn<QStringList>("entries"); // relative to the tree, or full URLs with a scheme
        QTest::addColumn<bool>("accepted");
        QTest::newRow("empty") << QStringList{} << false;
        // The dot makes it look like a file name, but the test body creates it as a directory, and
        // that decides.
        QTest::newRow("folder with any name") << QStringList{"notes.txt.d"} << true;
        QTest::newRow("capital extension") << QStringList{"LOUD.WAV"} << true;
        // None of these files is created, so they can only be accepted by their extensions.
        QTest::newRow("every extension") << QStringList{"x.aiff", "x.aif", "x.mp3", "x.m4a", "x.aac"} << true;
        QTest::newRow("text only") << QStringList{"notes.txt"} << false;
        // One usable entry is enough to accept the whole list, wherever it stands.
        QTest::newRow("text then audio") << QStringList{"notes.txt", "x.mp3"} << true;
        QTest::newRow("missing audio file still counts by name") << QStringList{"absent.wav"} << true;
        // Classification goes by the extension even for a web address, unlike the drop readers,
        // which refuse such a URL.
        QTest::newRow("web address by its extension") << QStringList{"https://example.org/a.mp3"} << true;
        QTest::newRow("web address of a page") << QStringList{"https://example.org/folder/"} << false;
    }
    void classification()
    {
        QFETCH(QStringList, entries);
        QFETCH(bool, accepted);
        TempMediaTree disk;
        // These two have to exist on disk, since telling a folder from a file takes more than the
        // name.
        QVERIFY(disk.mkdir(QStringLiteral("notes.txt.d")));
        QVERIFY(disk.addFile(QStringLiteral("notes.txt"), "words"));
        QList<QUrl> urls;
        // Entries with a scheme are used as they stand; the others are resolved inside the
        // temporary tree.
        for (const QString &entry : entries)
            urls << (entry.contains(QLatin1String("://")) ? QUrl(entry) : disk.url(entry));
        QCOMPARE(classifyDroppedURLs(urls), accepted);
        QVERIFY(isMediaFolder(disk.url("notes.txt.d")));
        QVERIFY(!isMediaFolder(disk.url("notes.txt")));
        // A trailing slash does not make a web address a folder.
        QVERIFY(!isMediaFolder(QUrl(QStringLiteral("https://example.org/folder/"))));
    }
};

QTEST_MAIN(MediaDropTest)
#include "MediaDropTest.moc"
