/*
 * Checks bookmark data, which leads back to a folder and notices when another has taken its place,
 * and the JSON list of media roots built on it. decodeMediaRoots turns bytes into the usable
 * entries and a completeness flag; loadMediaRoots adds the file handling, with the older
 * single-bookmark file as fallback, damaged bytes handed back and some files refused outright.
 * keepDamagedMediaRootList stores such bytes beside the list. The tests share one support folder
 * and QSettings, so init wipes both before each test function and data row.
 */
#include "library/MediaRootList.h"
#include "platform/AppPaths.h"
#include "platform/BookmarkData.h"
#include "support/TempMediaTree.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QtTest>

#include <sys/stat.h>

// Bookmark data of our own and the media-root list file with its migration from the older file.
class MediaRootListTest : public QObject
{
    Q_OBJECT

    QString listPath() const { return appSupportDirectory() + QStringLiteral("/MediaRoots.json"); }
    // The whole content of this older file is one bookmark. It holds neither an id nor a display
    // path, so loading has to supply both.
    QString legacyPath() const { return appSupportDirectory() + QStringLiteral("/LibraryRoot.bookmark"); }

    // Replaces the file's content and reports a failed open or a short write as false. The QFile
    // closes on return, so the bytes are flushed before the caller loads them.
    static bool writeBytes(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }

    // Fills in plain text without escaping, so that rows can pass malformed values; a quote or
    // backslash in an argument would break the JSON. The three-argument form of arg substitutes in
    // one pass, so a percent sign in a value is left alone.
    static QByteArray entry(const QString &id, const QString &bookmark, const QString &displayPath)
    {
        return QStringLiteral("{\"id\":\"%1\",\"bookmark\":\"%2\",\"displayPath\":\"%3\"}")
            .arg(id, bookmark, displayPath)
            .toUtf8();
    }

    // Matches by prefix only, so the tests do not depend on how the rest of a copy's name is
    // formed.
    QStringList damagedCopies() const
    {
        return QDir(appSupportDirectory()).entryList({QStringLiteral("MediaRoots.json.unreadable-*")}, QDir::Files);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Comes before everything else because init deletes the support directory recursively, and
        // that must hit the private folders.
        usePrivateXdgFolders();
        // QSettings without arguments finds its storage through these two names, so they are set
        // before the first use in init.
        QCoreApplication::setOrganizationName(QStringLiteral("Bellwick"));
        QCoreApplication::setApplicationName(QStringLiteral("Bellwick"));
    }

    void init()
    {
        // A list, older file, damaged copy or FIFO left by one test would change what the next one
        // loads or counts.
        QDir(appSupportDirectory()).removeRecursively();
        QSettings().clear();
    }

    void bookmarkResolvesToItsFolder()
    {
        TempMediaTree tree;
        QVERIFY(tree.mkdir(QStringLiteral("Show")));
        QString error;
        // The path ends in "/./" on purpose: the resolved path has to come back in its plain form.
        const auto data = createBookmarkData(tree.path(QStringLiteral("Show/./")), &error);
        QVERIFY2(data, qPrintable(error));
        const auto resolved = resolveBookmarkData(*data, &error);
        QVERIFY(resolved);
        QCOMPARE(resolved->path, tree.path(QStringLiteral("Show")));
        QVERIFY(!resolved->stale);
    }

    void bookmarkOfMissingFolderOrFileFails()
    {
        TempMediaTree tree;
        QVERIFY(tree.addFile(QStringLiteral("note.txt"), "x"));
        QString error;
        QVERIFY(!createBookmarkData(tree.path(QStringLiteral("absent")), &error));
        QVERIFY(!error.isEmpty());
        // Cleared so that the message of the first failure cannot satisfy the check on the second.
        error.clear();
        QVERIFY(!createBookmarkData(tree.path(QStringLiteral("note.txt")), &error));
        QVERIFY(!error.isEmpty());
    }

    void bookmarkOfRemovedFolderIsUnavailable()
    {
        TempMediaTree tree;
        QVERIFY(tree.mkdir(QStringLiteral("Show")));
        const auto data = createBookmarkData(tree.path(QStringLiteral("Show")));
        QVERIFY(data);
        QVERIFY(QDir(tree.path(QStringLiteral("Show"))).removeRecursively());
        QString error;
        QVERIFY(!resolveBookmarkData(*data, &error));
        // The text is spelled out once here; the check below uses the constant and so ties the two
        // together.
        QCOMPARE(error, QStringLiteral("Folder unavailable. Add it again to restore access."));

        QVERIFY(!resolveBookmarkData("not json", &error));
        QCOMPARE(error, kFolderUnavailableText);
        // Valid JSON is not enough: a relative path would depend on the working directory and is
        // refused.
        QVERIFY(!resolveBookmarkData("{\"path\":\"relative/path\"}", &error));
    }

    void bookmarkOfReplacedFolderResolvesStale()
    {
        TempMediaTree tree;
        QVERIFY(tree.mkdir(QStringLiteral("Show")));
        const auto data = createBookmarkData(tree.path(QStringLiteral("Show")));
        QVERIFY(data);
        // The old folder is moved away first, so the new one cannot reuse its inode.
        QVERIFY(QDir().rename(tree.path(QStringLiteral("Show")), tree.path(QStringLiteral("Old Show"))));
        QVERIFY(tree.mkdir(QStringLiteral("Show")));
        const auto resolved = resolveBookmarkData(*data);
        QVERIFY(resolved);
        QCOMPARE(resolved->path, tree.path(QStringLiteral("Show")));
        // The path alone suffices to resolve, and stale tells the caller that the folder found
        // there is not the one that was bookmarked.
        QVERIFY(resolved->stale);
    }

    void listRoundTripsWithExactKeys()
    {
        // The explicit length carries the bytes beyond the leading NUL, where a plain C string
        // would end at once. The second root covers an empty bookmark and a path outside ASCII.
        const QList<SavedMediaRoot> roots{
            {QUuid::createUuid(), QByteArray("\x00\x01bookmark\xff", 11), QStringLiteral("/media/Show")},
            {QUuid::createUuid(), QByteArray(), QStringLiteral("/media/Ünïcode Show")},
        };
        const QByteArray bytes = encodeMediaRoots(roots);
        const QJsonArray array = QJsonDocument::fromJson(bytes).array();
        QCOMPARE(array.size(), 2);
        // QJsonObject returns its keys sorted, so the expected order is alphabetical and says
        // nothing about the order of writing.
        QCOMPARE(array[0].toObject().keys(),
                 (QStringList{QStringLiteral("bookmark"), QStringLiteral("displayPath"), QStringLiteral("id")}));
        QCOMPARE(array[0].toObject().value(QStringLiteral("id")).toString(), uuidString(roots[0].id));
        // Bookmarks are arbitrary bytes, which JSON strings cannot hold directly, hence the Base64
        // form.
        QCOMPARE(array[0].toObject().value(QStringLiteral("bookmark")).toString(),
                 QString::fromLatin1(roots[0].bookmark.toBase64()));
        bool complete = false;
        QCOMPARE(decodeMediaRoots(bytes, &complete), roots);
        QVERIFY(complete);

        saveMediaRoots(roots);
        QCOMPARE(loadMediaRoots().roots, roots);
    }

    // decoded is the number of entries that survive, complete tells whether nothing had to be
    // dropped. One bad entry costs only itself: a good one followed by 42 gives 1 and false.
    void decodeKeepsEveryEntryThatDecodes_data()
    {
        const QString id = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
        const QByteArray good = entry(id, QStringLiteral("Ym9va21hcms="), QStringLiteral("/a"));
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("decoded");
        QTest::addColumn<bool>("complete");
        // An empty array is a complete list of zero roots, unlike input that is no array, which
        // also gives 0 but is incomplete.
        QTest::newRow("empty array") << QByteArray("[]") << 0 << true;
        QTest::newRow("one good") << "[" + good + "]" << 1 << true;
        // Lower case is accepted when reading, and an empty bookmark is a valid value.
        QTest::newRow("lower-case id") << "[" + entry(id.toLower(), QStringLiteral(""), QStringLiteral("/a")) + "]" << 1
                                       << true;
        QTest::newRow("missing key") << "[" + good + ",{\"id\":\"" + id.toUtf8() + "\",\"bookmark\":\"\"}]" << 1
                                     << false;
        QTest::newRow("bad uuid") << "[" + good + "," + entry(QStringLiteral("not-a-uuid"), {}, {}) + "]" << 1 << false;
        // QUuid itself would parse the braces, so the decoder has to be stricter than QUuid.
        QTest::newRow("braced uuid") << "[" + entry(QLatin1Char('{') + id + QLatin1Char('}'), {}, {}) + "]" << 0
                                     << false;
        // By default QByteArray skips characters that are not Base64, which would turn this into
        // an empty bookmark, so decoding has to check for errors.
        QTest::newRow("bad base64") << "[" + good + "," + entry(id, QStringLiteral("@@@"), {}) + "]" << 1 << false;
        QTest::newRow("display path not a string")
            << "[" + good + ",{\"id\":\"" + id.toUtf8() + "\",\"bookmark\":\"\",\"displayPath\":7}]" << 1 << false;
        QTest::newRow("not an object") << "[" + good + ",42]" << 1 << false;
        // The entry is good in itself, but without the surrounding array nothing is taken from it.
        QTest::newRow("object, not array") << good << 0 << false;
        QTest::newRow("not json") << QByteArray("{{{") << 0 << false;
    }
    void decodeKeepsEveryEntryThatDecodes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, decoded);
        QFETCH(bool, complete);
        // Starts as the opposite of the expected value, so a decoder that leaves the flag
        // unwritten fails the test.
        bool wasComplete = !complete;
        QCOMPARE(decodeMediaRoots(bytes, &wasComplete).size(), decoded);
        QCOMPARE(wasComplete, complete);
    }

    void nothingPresentGivesEmptyList()
    {
        const LoadedMediaRoots loaded = loadMediaRoots();
        QVERIFY(loaded.roots.isEmpty());
        QVERIFY(!loaded.damagedBytes);
        QVERIFY(!loaded.unreadable);
    }

    void emptyListDoesNotFallBackToOlderFile()
    {
        QVERIFY(writeBytes(listPath(), "[]"));
        QVERIFY(writeBytes(legacyPath(), "legacy bookmark"));
        // "[]" is a valid answer of no roots. Falling back here would bring the older root back
        // after the list had been emptied.
        QVERIFY(loadMediaRoots().roots.isEmpty());
    }

    void olderFileMigratesWithItsDisplayPath_data()
    {
        QTest::addColumn<QVariant>("displayPath");
        QTest::addColumn<QString>("expected");
        QTest::newRow("remembered") << QVariant(QStringLiteral("/media/Old Show")) << QStringLiteral("/media/Old Show");
        QTest::newRow("absent") << QVariant() << QStringLiteral("Library");
    }
    void olderFileMigratesWithItsDisplayPath()
    {
        QFETCH(QVariant, displayPath);
        QFETCH(QString, expected);
        // The "absent" row leaves the key out entirely instead of storing an invalid value under
        // it.
        if (displayPath.isValid())
            QSettings().setValue(QStringLiteral("libraryDisplayPath"), displayPath);
        QVERIFY(writeBytes(legacyPath(), "legacy bookmark"));
        const LoadedMediaRoots loaded = loadMediaRoots();
        QCOMPARE(loaded.roots.size(), 1);
        QCOMPARE(loaded.roots[0].bookmark, QByteArray("legacy bookmark"));
        QCOMPARE(loaded.roots[0].displayPath, expected);
        // The older file has no id, so loading makes one. It lasts only if the caller saves the
        // list, as the next check shows.
        QVERIFY(!loaded.roots[0].id.isNull());
        QVERIFY(!QFile::exists(listPath())); // loading writes nothing
    }

    void damagedEntryKeepsTheOthersAndTheBytes()
    {
        const QString id = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
        const QByteArray bytes = "[" + entry(id, QStringLiteral(""), QStringLiteral("/a")) + ",{\"id\":\"x\"}]";
        QVERIFY(writeBytes(listPath(), bytes));
        QVERIFY(writeBytes(legacyPath(), "legacy bookmark"));
        const LoadedMediaRoots loaded = loadMediaRoots();
        // One usable entry is enough to rule out the older file: the root that comes back has the
        // id from the list.
        QCOMPARE(loaded.roots.size(), 1);
        QCOMPARE(uuidString(loaded.roots[0].id), id);
        // The bytes handed back are the whole file and not just the broken entry, so nothing is
        // lost if the list is saved anew.
        QCOMPARE(loaded.damagedBytes, std::optional<QByteArray>(bytes));
    }

    void listWithNothingUsableFallsBackAndKeepsTheBytes()
    {
        QVERIFY(writeBytes(listPath(), "garbage"));
        QVERIFY(writeBytes(legacyPath(), "legacy bookmark"));
        const LoadedMediaRoots loaded = loadMediaRoots();
        // With no usable entry the older file supplies the root, while the damaged content is
        // still reported for keeping.
        QCOMPARE(loaded.roots.size(), 1);
        QCOMPARE(loaded.roots[0].bookmark, QByteArray("legacy bookmark"));
        QCOMPARE(loaded.damagedBytes, std::optional<QByteArray>("garbage"));
    }

    // A list of a few roots is a few kilobytes: one past 1 MiB (a valid array padded with spaces, as a
    // damaged sync can leave it) is refused rather than read whole, and left untouched; a FIFO is never
    // waited on. Both count as unreadable, with one logged line.
    void listThatCannotBeReadSafelyIsUnreadable_data()
    {
        QTest::addColumn<bool>("fifo");
        QTest::addColumn<QString>("reason");
        QTest::newRow("larger than 1 MiB") << false << QStringLiteral("the file is larger than 1048576 bytes");
        QTest::newRow("fifo") << true << QStringLiteral("not a regular file");
    }
    void listThatCannotBeReadSafelyIsUnreadable()
    {
        QFETCH(bool, fifo);
        QFETCH(QString, reason);
        QVERIFY(QDir().mkpath(appSupportDirectory()));
        QByteArray bytes;
        if (fifo) {
            // Opening a FIFO for reading normally blocks until a writer appears, and none ever
            // does here, so a loader that simply opened the path would hang the test.
            QCOMPARE(::mkfifo(QFile::encodeName(listPath()).constData(), 0600), 0);
        } else {
            bytes = "[" +
                    entry(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"), QStringLiteral(""),
                          QStringLiteral("/a")) +
                    "]";
            // Pads to 1024 * 1024 + 1 = 1048577 bytes, one more than the limit named in the
            // message. JSON allows trailing spaces, so size is the only ground for refusal.
            bytes.append(QByteArray(1024 * 1024 + 1 - bytes.size(), ' '));
            QVERIFY(writeBytes(listPath(), bytes));
        }
        // Registered before the load that logs it. The reason is escaped and followed by an end
        // anchor, so the line must end exactly there.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^media root list read failed .*/MediaRoots\\.json: ") +
                                                QRegularExpression::escape(reason) + QLatin1Char('$')));
        const LoadedMediaRoots loaded = loadMediaRoots();
        QVERIFY(loaded.unreadable);
        QVERIFY(loaded.roots.isEmpty());
        // Unreadable and damaged are separate outcomes: content that was refused is not handed
        // back as bytes to keep.
        QVERIFY(!loaded.damagedBytes);
        // Only the regular file is read back; reading the FIFO here would block the test itself.
        if (!fifo) {
            QFile file(listPath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), bytes);
        }
    }

    void damagedCopyIsWrittenBeside()
    {
        const QString first = keepDamagedMediaRootList("one");
        const QString second = keepDamagedMediaRootList("two");
        // Two different contents saved in quick succession must not share a name, or the second
        // would overwrite the first.
        QVERIFY(first != second);
        QCOMPARE(damagedCopies().size(), 2);
        QFile file(first);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("one"));
        QCOMPARE(QFileInfo(first).absolutePath(), QFileInfo(listPath()).absolutePath());
    }

    void damagedCopiesAreKeptOnceAndFew()
    {
        const QString first = keepDamagedMediaRootList("same");
        // Content that is already kept returns the path of the existing copy, so loading the same
        // damaged list again and again adds no files.
        QCOMPARE(keepDamagedMediaRootList("same"), first);
        QCOMPARE(damagedCopies().size(), 1);
        for (int i = 0; i < 12; ++i)
            keepDamagedMediaRootList(QByteArray("other ") + QByteArray::number(i));
        // One copy of "same" and twelve others make 13 different contents, of which five files
        // remain. The test does not fix which ones.
        QCOMPARE(damagedCopies().size(), 5);
    }
};

QTEST_GUILESS_MAIN(MediaRootListTest)
#include "MediaRootListTest.moc"
