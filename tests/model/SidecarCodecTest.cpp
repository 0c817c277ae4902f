/*
 * Checks how sidecar JSON is decoded into SidecarFile and ClipRecord values and encoded back,
 * above all what becomes of missing, mistyped, out-of-range and unknown data. A typical test
 * passes a single-quoted snippet through withItem and onlyItem, or straight to parse, which expand
 * it to real JSON and decode it; the test then compares record fields, the encoded object, or a
 * second reading made by reread. Functions ending in _data fill a table whose rows QTest feeds one
 * by one to the function of the same name. Tests share just the constants and helpers, so their
 * order doesn't matter.
 */
#include "model/SidecarCodec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <cmath>

namespace
{

// Upper case is the form the encoder writes, so tests compare written ids with these constants as
// plain text.
const QString kIdA = QStringLiteral("6F1C7A8E-2B3D-4C5E-9F01-23456789ABCD");
const QString kIdB = QStringLiteral("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
// Digits only: upper and lower case are the same text here, so a test about letter case needs one
// of the other two ids.
const QString kIdC = QStringLiteral("11111111-2222-4333-8444-555555555555");

// Test documents are written with single quotes and name their UUIDs ID_A, ID_B, ID_C (upper case)
// or id_a, id_b, id_c (lower case); this turns them into the JSON a sidecar holds.
QByteArray json(QByteArray json)
{
    // Quotes are turned inside strings too, so a test document can't hold an apostrophe.
    json.replace('\'', '"');
    // The inserted UUIDs hold hex digits and dashes but no underscore, so a later pass can't find
    // a token inside one. Both replacements are case-sensitive: ID_A gives the upper case UUID,
    // id_a the lower case one, and the plain key 'id' matches neither.
    for (const auto &[token, id] : {std::pair{"ID_A", kIdA}, std::pair{"ID_B", kIdB}, std::pair{"ID_C", kIdC}}) {
        json.replace(token, id.toUtf8());
        json.replace(QByteArray(token).toLower(), id.toLower().toUtf8());
    }
    return json;
}

SidecarFile parse(const QByteArray &json)
{
    // The parameter hides the function of the same name, hence the leading colons. A
    // SidecarParseError passes through to the caller, which the refusal tests rely on.
    return parseSidecarData(::json(json));
}

// Wraps extra fields in a document with one item that already has the id and filename it needs to
// be known. The field 'volume': 3 gives {'items': [{'id': 'ID_A', 'filename': 'a.wav', 'volume':
// 3}]}, still in single quotes.
QByteArray withItem(const QByteArray &itemFields)
{
    // The comma comes with the fields, since a trailing comma would make the JSON invalid.
    return QByteArray("{'items': [{'id': 'ID_A', 'filename': 'a.wav'") +
           (itemFields.isEmpty() ? QByteArray() : ", " + itemFields) + "}]}";
}

// Decodes a one-item document and returns its record. An item the codec puts in unknownItems
// doesn't count, so a test that uses this also proves that a bad field didn't cost the whole item.
ClipRecord onlyItem(const QByteArray &itemFields)
{
    const SidecarFile sidecar = parse(withItem(itemFields));
    // QVERIFY leaves with a plain return, which a function with a result can't do, so a wrong
    // count ends the whole test program. Going on would call first() on a list that may be empty.
    if (sidecar.items.size() != 1)
        qFatal("expected one known item");
    return sidecar.items.first();
}

QJsonObject encodedItem(const ClipRecord &record)
{
    return encodeClipRecordObject(record);
}

// What a second reading sees after writing: the codec's own round trip.
SidecarFile reread(const SidecarFile &sidecar)
{
    // The object becomes text and is parsed again, so number formatting and string escaping take
    // part in the comparison too.
    return parseSidecarData(QJsonDocument(encodeSidecarObject(sidecar)).toJson());
}

// Builds a record in memory with just an id and a filename, for tests that set up the item lists
// and slots by hand. The other fields keep the defaults of ClipRecord.
ClipRecord record(const QString &id, const QString &filename)
{
    ClipRecord r;
    r.id = QUuid::fromString(id);
    r.filename = filename;
    return r;
}

} // namespace

// QTest finds the private slots through the meta-object and runs them in the order declared,
// taking those ending in _data as suppliers of rows. A new test needs no registration beyond its
// declaration among the slots.
class SidecarCodecTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void unreadableBytesAreRefused_data()
    {
        // parse expands these as well, so the truncated row really is JSON cut off inside an
        // array. The last four rows are well-formed JSON values whose root isn't an object, which
        // is refused just like broken text.
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not json") << QByteArray("schemaVersion: 1");
        QTest::newRow("truncated") << QByteArray("{'items': [");
        QTest::newRow("array") << QByteArray("[1, 2]");
        QTest::newRow("number") << QByteArray("3");
        QTest::newRow("string") << QByteArray("'x'");
        QTest::newRow("null") << QByteArray("null");
    }
    void unreadableBytesAreRefused()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(SidecarParseError, parse(bytes));
    }

    // Text editors on other computers save JSON as UTF-16 or UTF-32 too; such a sidecar still reads.
    void wideEncodingsAreRead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // The two escaped bytes are the UTF-8 form of one non-ASCII letter, so a wrong decoder
        // changes the name instead of passing by luck. The space after them also ends the hex
        // escape, which would otherwise take in the digit 1.
        const QString text = QString::fromUtf8(json("{'displayName': 'Akt \xC3\xA9 1', 'items': [{'id': 'ID_A', "
                                                    "'filename': 'a.wav'}]}"));
        const auto encoded = [&text](QStringConverter::Encoding encoding, bool mark) {
            // Without WriteBom the encoder writes no mark, so the reader has to recognise the
            // encoding from the bytes alone.
            QStringEncoder encoder(encoding, mark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
            // encode returns a lazy result tied to the encoder; the conversion to QByteArray runs
            // it while the encoder still exists.
            return QByteArray(encoder.encode(text));
        };
        QTest::newRow("utf-8 with mark") << QByteArray("\xEF\xBB\xBF") + text.toUtf8();
        QTest::newRow("utf-16le with mark") << encoded(QStringConverter::Utf16LE, true);
        QTest::newRow("utf-16be with mark") << encoded(QStringConverter::Utf16BE, true);
        QTest::newRow("utf-16le") << encoded(QStringConverter::Utf16LE, false);
        QTest::newRow("utf-16be") << encoded(QStringConverter::Utf16BE, false);
        // The UTF-32 little-endian mark FF FE 00 00 starts with the UTF-16 one, FF FE, so a reader
        // that tests for the shorter mark first would take this row for UTF-16.
        QTest::newRow("utf-32le with mark") << encoded(QStringConverter::Utf32LE, true);
        QTest::newRow("utf-32be") << encoded(QStringConverter::Utf32BE, false);
    }
    void wideEncodingsAreRead()
    {
        QFETCH(QByteArray, bytes);
        // Not through parse, since the text was expanded before it was encoded.
        const SidecarFile sidecar = parseSidecarData(bytes);
        QCOMPARE(sidecar.displayName, std::optional<QString>(QString::fromUtf8("Akt \xC3\xA9 1")));
        QCOMPARE(sidecar.items.size(), 1);
        QCOMPARE(sidecar.items.first().filename, QStringLiteral("a.wav"));
        QCOMPARE(sidecar.items.first().id, QUuid::fromString(kIdA));
    }

    // The bytes are UTF-16 little-endian with a mark. Their length, 20, is given because a plain
    // literal would end at its first zero byte, right after the brace. The quote that follows the
    // surrogate isn't the low half it needs.
    void brokenWideTextIsRefused()
    {
        // A lone high surrogate is no character: the text is refused, not read with a stand-in.
        const QByteArray bytes("\xFF\xFE{\x00\"\x00k\x00\"\x00:\x00\"\x00\x00\xD8\"\x00}\x00", 20);
        QVERIFY_THROWS_EXCEPTION(SidecarParseError, parseSidecarData(bytes));
    }

    void emptyObjectDecodesToDefaultsAndWritesEveryKey()
    {
        // An object with no keys is a valid sidecar, unlike empty bytes, which are refused.
        const SidecarFile sidecar = parseSidecarData("{}");
        QCOMPARE(sidecar.schemaVersion, qint64(1));
        QCOMPARE(sidecar.displayName, std::nullopt);
        QVERIFY(sidecar.childFolders.isEmpty());
        QVERIFY(sidecar.ignoredFilenames.isEmpty());
        QVERIFY(sidecar.items.isEmpty());
        QVERIFY(sidecar.itemSlots.isEmpty());

        const QJsonObject out = encodeSidecarObject(sidecar);
        // QJsonObject::keys sorts, so the expected list is alphabetical and says nothing about the
        // order in which the encoder fills the object.
        QCOMPARE(out.keys(), (QStringList{QStringLiteral("childFolders"), QStringLiteral("displayName"),
                                          QStringLiteral("ignoredFilenames"), QStringLiteral("items"),
                                          QStringLiteral("schemaVersion")}));
        // For an absent key value() gives an undefined value, for which isNull is false. This
        // check and those like it below thus prove that the key is written, as null.
        QVERIFY(out.value(QStringLiteral("displayName")).isNull());
        QCOMPARE(out.value(QStringLiteral("childFolders")), QJsonValue(QJsonArray()));
        QCOMPARE(out.value(QStringLiteral("ignoredFilenames")), QJsonValue(QJsonArray()));
        QCOMPARE(out.value(QStringLiteral("items")), QJsonValue(QJsonArray()));
        QCOMPARE(out.value(QStringLiteral("schemaVersion")).toInteger(), qint64(1));
    }

    // The version is read leniently: text that holds a number counts and a fraction is cut off, so
    // '2.9' gives 2. Null and a missing key give 1. Version 7 is neither refused nor lowered, and
    // writing keeps it.
    void schemaVersion_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("numeric text") << QByteArray("{'schemaVersion': '3'}") << qint64(3);
        QTest::newRow("fractional text") << QByteArray("{'schemaVersion': '2.9'}") << qint64(2);
        QTest::newRow("boolean") << QByteArray("{'schemaVersion': true}") << qint64(1);
        QTest::newRow("null") << QByteArray("{'schemaVersion': null}") << qint64(1);
        QTest::newRow("missing") << QByteArray("{}") << qint64(1);
        QTest::newRow("newer version kept") << QByteArray("{'schemaVersion': 7}") << qint64(7);
    }
    void schemaVersion()
    {
        QFETCH(QByteArray, json);
        QFETCH(qint64, expected);
        const SidecarFile sidecar = parse(json);
        QCOMPARE(sidecar.schemaVersion, expected);
        // toInteger gives 0 for a string, so this also shows that the text '3' is written back as
        // a number.
        QCOMPARE(encodeSidecarObject(sidecar).value(QStringLiteral("schemaVersion")).toInteger(), expected);
    }

    // A list keeps its strings in their order and drops the rest, so ['B', 3, null, 'A'] gives B,
    // A. A bare string isn't taken for a list of one.
    void topLevelStringsAndLists()
    {
        const SidecarFile sidecar =
            parse("{'displayName': '', 'childFolders': ['B', 3, null, 'A'], 'ignoredFilenames': 'x.wav'}");
        // An empty name is a value of its own, different from no name. An empty and a null QString
        // compare equal, so what counts here is that the optional holds something.
        QCOMPARE(sidecar.displayName, std::optional<QString>(QString()));
        QCOMPARE(sidecar.childFolders, (QStringList{QStringLiteral("B"), QStringLiteral("A")}));
        QVERIFY(sidecar.ignoredFilenames.isEmpty());
        // A number isn't turned into text: the name counts as missing.
        QCOMPARE(parse("{'displayName': 5}").displayName, std::nullopt);
    }

    // An items value of the wrong type leaves nothing behind: it isn't kept as an unknown item,
    // and writing puts an empty array in its place. Single bad entries inside a proper array are
    // treated differently, as the next test shows.
    void itemsThatAreNotAnArrayAreDropped()
    {
        const SidecarFile sidecar = parse("{'items': {'id': 'x', 'filename': 'a.wav'}}");
        QVERIFY(sidecar.items.isEmpty());
        QVERIFY(sidecar.unknownItems.isEmpty());
        QVERIFY(sidecar.itemSlots.isEmpty());
        QCOMPARE(encodeSidecarObject(sidecar).value(QStringLiteral("items")), QJsonValue(QJsonArray()));
    }

    // An entry of the items array that can't become a ClipRecord goes to unknownItems unchanged,
    // and itemSlots records where it stood among the known ones. Writing follows the slots, so
    // reading and rewriting a file loses no entry and changes no order.
    void unusableItemsAreKeptInPlace()
    {
        // To be known, an item needs an id that is a bare UUID and a filename that is non-empty
        // text. The braced id has its own row because QUuid::fromString accepts braces, so the
        // codec has to be stricter than Qt.
        const QJsonArray unusable = QJsonDocument::fromJson(json("[\n"
                                                                 "5, 'x.wav', [1, 2], null, {},\n"
                                                                 "{'filename': 'no-id.wav'},\n"
                                                                 "{'id': 'not-a-uuid', 'filename': 'bad-id.wav'},\n"
                                                                 "{'id': '{ID_A}', 'filename': 'braced.wav'},\n"
                                                                 "{'id': 'ID_A', 'filename': ''},\n"
                                                                 "{'id': 'ID_A', 'filename': 12},\n"
                                                                 "{'id': 'ID_A', 'title': 'no filename'}\n"
                                                                 "]"))
                                        .array();
        QCOMPARE(unusable.size(), 11);
        QJsonArray items;
        items.append(QJsonObject{{QStringLiteral("id"), kIdA}, {QStringLiteral("filename"), QStringLiteral("a.wav")}});
        for (const QJsonValue &v : unusable)
            items.append(v);
        // Known items stand at both ends, so a shift by even one place shows.
        items.append(QJsonObject{{QStringLiteral("id"), kIdB}, {QStringLiteral("filename"), QStringLiteral("b.wav")}});

        const SidecarFile sidecar =
            parseSidecarData(QJsonDocument(QJsonObject{{QStringLiteral("items"), items}}).toJson());
        QCOMPARE(sidecar.items.size(), 2);
        QCOMPARE(sidecar.unknownItems.size(), 11);
        // One slot for each entry: 1 + 11 + 1. Slot 0 is known item 0, slot 12 is known item 1,
        // and slot 5 is the empty object, which has index 4 among the unknown ones.
        QCOMPARE(sidecar.itemSlots.size(), 13);
        QCOMPARE(sidecar.itemSlots.first(), SidecarFile::ItemSlot::known(0));
        QCOMPARE(sidecar.itemSlots.at(5), SidecarFile::ItemSlot::unknown(4));
        QCOMPARE(sidecar.itemSlots.last(), SidecarFile::ItemSlot::known(1));

        const QJsonArray written = encodeSidecarObject(sidecar).value(QStringLiteral("items")).toArray();
        QCOMPARE(written.size(), 13);
        QCOMPARE(written.first().toObject().value(QStringLiteral("filename")).toString(), QStringLiteral("a.wav"));
        QCOMPARE(written.last().toObject().value(QStringLiteral("filename")).toString(), QStringLiteral("b.wav"));
        // The first known item takes place 0, hence the shift by one. Whole values are compared,
        // nested ones included.
        for (int i = 0; i < unusable.size(); ++i)
            QCOMPARE(written.at(i + 1), unusable.at(i));
    }

    // Slots set by hand needn't match the lists. A slot whose index is past the end of its list is
    // skipped, known items without a slot are appended in list order, and an unknown item without
    // a slot isn't written.
    void slotsOutOfRangeAndUnslottedItems()
    {
        SidecarFile sidecar;
        sidecar.items = {record(kIdA, QStringLiteral("a.wav")), record(kIdB, QStringLiteral("b.wav")),
                         record(kIdC, QStringLiteral("c.wav"))};
        sidecar.unknownItems = {JsonValue::fromNumber(1), JsonValue::fromNumber(2)};
        // b.wav and c.wav have no slot, unknown item 0 has none; two slots point nowhere.
        sidecar.itemSlots = {SidecarFile::ItemSlot::unknown(1), SidecarFile::ItemSlot::known(7),
                             SidecarFile::ItemSlot::known(0), SidecarFile::ItemSlot::unknown(5)};
        // Slot by slot: unknown(1) writes 2, known(7) nothing, known(0) a.wav, unknown(5) nothing.
        // Then b.wav and c.wav follow, which makes 4 entries.
        const QJsonArray written = encodeSidecarObject(sidecar).value(QStringLiteral("items")).toArray();
        QCOMPARE(written.size(), 4);
        QCOMPARE(written.at(0), QJsonValue(2));
        QCOMPARE(written.at(1).toObject().value(QStringLiteral("filename")).toString(), QStringLiteral("a.wav"));
        QCOMPARE(written.at(2).toObject().value(QStringLiteral("filename")).toString(), QStringLiteral("b.wav"));
        QCOMPARE(written.at(3).toObject().value(QStringLiteral("filename")).toString(), QStringLiteral("c.wav"));
    }

    // With no slots at all the records are written in the order of the list, not sorted by id or
    // filename, so b.wav stays ahead. The unknown item has no slot and is left out, so two entries
    // remain.
    void itemsWithoutSlotsAreWrittenInOrder()
    {
        SidecarFile sidecar;
        sidecar.items = {record(kIdB, QStringLiteral("b.wav")), record(kIdA, QStringLiteral("a.wav"))};
        sidecar.unknownItems = {JsonValue::fromNumber(1)};
        const QJsonArray written = encodeSidecarObject(sidecar).value(QStringLiteral("items")).toArray();
        QCOMPARE(written.size(), 2);
        QCOMPARE(written.at(0).toObject().value(QStringLiteral("id")).toString(), kIdB);
    }

    // Numbers, and text that holds one, are clamped to 0 to 1: -0.5 becomes 0 and 3 becomes 1.
    // Input that isn't a number gives the default 1, so false means full volume and not 0.
    void volumeIsClamped_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<double>("expected");
        QTest::newRow("negative") << QByteArray("'volume': -0.5") << 0.0;
        QTest::newRow("above one") << QByteArray("'volume': 3") << 1.0;
        QTest::newRow("in range") << QByteArray("'volume': 0.5") << 0.5;
        QTest::newRow("numeric text") << QByteArray("'volume': '0.25'") << 0.25;
        QTest::newRow("missing") << QByteArray() << 1.0;
        QTest::newRow("null") << QByteArray("'volume': null") << 1.0;
        QTest::newRow("boolean") << QByteArray("'volume': false") << 1.0;
        QTest::newRow("words") << QByteArray("'volume': 'loud'") << 1.0;
        // Text spelling nan or inf is read as a number first, so nan ends at 0 rather than at the
        // default, and inf at the upper limit.
        QTest::newRow("nan text") << QByteArray("'volume': 'nan'") << 0.0;
        QTest::newRow("infinity text") << QByteArray("'volume': 'inf'") << 1.0;
    }
    void volumeIsClamped()
    {
        QFETCH(QByteArray, field);
        QFETCH(double, expected);
        const ClipRecord r = onlyItem(field);
        QCOMPARE(r.volume, expected);
        // The clamped value is what gets written, so after a rewrite the file no longer holds the
        // original -0.5 or 3.
        QCOMPARE(encodedItem(r).value(QStringLiteral("volume")).toDouble(), expected);
    }

    // The range is 0 to 120 seconds with 0 as the default, so 500 becomes 120.
    void endFadeIsClamped_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<double>("expected");
        QTest::newRow("above limit") << QByteArray("'endFadeSeconds': 500") << 120.0;
        QTest::newRow("negative") << QByteArray("'endFadeSeconds': -1") << 0.0;
        QTest::newRow("in range") << QByteArray("'endFadeSeconds': 2.5") << 2.5;
        QTest::newRow("numeric text") << QByteArray("'endFadeSeconds': '30'") << 30.0;
        QTest::newRow("missing") << QByteArray() << 0.0;
        QTest::newRow("nan text") << QByteArray("'endFadeSeconds': 'nan'") << 0.0;
        // Unlike the volume, an infinite fade isn't clamped to the upper limit: it gives 0.
        QTest::newRow("infinity text") << QByteArray("'endFadeSeconds': 'inf'") << 0.0;
        // An array isn't unpacked, even with a single number in it.
        QTest::newRow("array") << QByteArray("'endFadeSeconds': [5]") << 0.0;
    }
    void endFadeIsClamped()
    {
        QFETCH(QByteArray, field);
        QFETCH(double, expected);
        QCOMPARE(onlyItem(field).endFadeSeconds, expected);
    }

    // Colours and actions match by exact spelling, case included. Other input, such as 'Red' or
    // the number 2, falls back to default and stop.
    void enumeratedValuesAreExact_data()
    {
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("action");
        QTest::newRow("exact") << QByteArray("'titleColor': 'pink', 'endAction': 'next'") << "pink"
                               << "next";
        QTest::newRow("capitalised") << QByteArray("'titleColor': 'Red', 'endAction': 'Loop'") << "default"
                                     << "stop";
        QTest::newRow("numbers") << QByteArray("'titleColor': 2, 'endAction': 1") << "default"
                                 << "stop";
        QTest::newRow("missing") << QByteArray() << "default"
                                 << "stop";
    }
    void enumeratedValuesAreExact()
    {
        QFETCH(QByteArray, fields);
        QFETCH(QString, color);
        QFETCH(QString, action);
        // Checked in encoded form, so one pass covers both the reading and the writing of the
        // name.
        const QJsonObject out = encodedItem(onlyItem(fields));
        QCOMPARE(out.value(QStringLiteral("titleColor")).toString(), color);
        QCOMPARE(out.value(QStringLiteral("endAction")).toString(), action);
    }

    // A bookmark needs a UUID as id and text as name, which may be empty; seconds may be missing.
    // Of the 13 entries here 7 fail that and are dropped for good, unlike unusable items, which
    // are kept. ID_C occurs five times among the 6 kept ones: ids needn't be unique.
    void bookmarks()
    {
        const ClipRecord r = onlyItem("'bookmarks': [\n"
                                      "{'id': 'ID_B', 'name': 'Intro', 'seconds': 2.5, 'colour': {'r': 1}},\n"
                                      "{'name': 'no id', 'seconds': 1},\n"
                                      "{'id': 'nope', 'name': 'bad id'},\n"
                                      "{'id': 'ID_C', 'seconds': 3},\n"
                                      "{'id': 'ID_C', 'name': 7},\n"
                                      "{}, 4, 'x',\n"
                                      "{'id': 'id_c', 'name': '', 'seconds': -3},\n"
                                      "{'id': 'ID_C', 'name': 'text', 'seconds': '12.5'},\n"
                                      "{'id': 'ID_C', 'name': 'inf', 'seconds': 'inf'},\n"
                                      "{'id': 'ID_C', 'name': 'nan', 'seconds': 'nan'},\n"
                                      "{'id': 'ID_C', 'name': 'none'}\n"
                                      "]");
        QCOMPARE(r.bookmarks.size(), 6);
        QCOMPARE(r.bookmarks.at(0).name, QStringLiteral("Intro"));
        QCOMPARE(r.bookmarks.at(0).seconds, 2.5);
        // A key the codec doesn't know stays with its bookmark and is written back next to the
        // known ones.
        QCOMPARE(r.bookmarks.at(0).unknownKeys.keys(), QStringList{QStringLiteral("colour")});
        QCOMPARE(r.bookmarks.at(1).name, QString());
        // The input was -3: 0 is the lower limit.
        QCOMPARE(r.bookmarks.at(1).seconds, 0.0);
        QCOMPARE(r.bookmarks.at(2).seconds, 12.5);
        // The last three had inf, nan and no value. Each gives 0, and the bookmark itself stays.
        QCOMPARE(r.bookmarks.at(3).seconds, 0.0);
        QCOMPARE(r.bookmarks.at(4).seconds, 0.0);
        QCOMPARE(r.bookmarks.at(5).seconds, 0.0);

        const QJsonArray written = encodedItem(r).value(QStringLiteral("bookmarks")).toArray();
        QCOMPARE(written.size(), 6);
        const QJsonObject first = written.at(0).toObject();
        QCOMPARE(first.value(QStringLiteral("id")).toString(), kIdB);
        QCOMPARE(first.value(QStringLiteral("colour")).toObject().value(QStringLiteral("r")).toInteger(), qint64(1));
        QCOMPARE(written.at(1).toObject().value(QStringLiteral("id")).toString(), kIdC);
    }

    // Entries that aren't strings are dropped one by one: 3 goes, while 'intro' and 'loud' stay in
    // order. A bare string gives no tags.
    void tagsKeepOnlyStrings()
    {
        QCOMPARE(onlyItem("'tags': ['intro', 3, 'loud']").tags,
                 (QStringList{QStringLiteral("intro"), QStringLiteral("loud")}));
        QVERIFY(onlyItem("'tags': 'intro'").tags.isEmpty());
        // An empty list is written as an array, not as null.
        QCOMPARE(encodedItem(onlyItem("")).value(QStringLiteral("tags")), QJsonValue(QJsonArray()));
    }

    // A number, or text holding one, is kept with its fraction. Nan and text in date form give no
    // value, as the codec doesn't parse dates here.
    void addedAt_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<bool>("present");
        QTest::newRow("number") << QByteArray("'addedAt': 1700000000.25") << true;
        QTest::newRow("numeric text") << QByteArray("'addedAt': '1700000000.25'") << true;
        QTest::newRow("null") << QByteArray("'addedAt': null") << false;
        QTest::newRow("nan text") << QByteArray("'addedAt': 'nan'") << false;
        QTest::newRow("date text") << QByteArray("'addedAt': '2023-11-14'") << false;
    }
    void addedAt()
    {
        QFETCH(QByteArray, field);
        QFETCH(bool, present);
        const ClipRecord r = onlyItem(field);
        // The two rows with a value share one number, so a flag is enough to tell what to expect.
        QCOMPARE(r.addedAt, present ? std::optional<double>(1700000000.25) : std::nullopt);
        const QJsonValue written = encodedItem(r).value(QStringLiteral("addedAt"));
        QCOMPARE(written.isNull(), !present);
        if (present)
            QCOMPARE(written.toDouble(), 1700000000.25);
    }

    // The ids are compared as text because QUuid values have no letter case. QUuid::toString gives
    // lower case, so the upper case has to come from the codec.
    void uuidsAreWrittenUpperCase()
    {
        const QByteArray document = "{'items': [{'id': 'id_a', 'filename': 'a.wav', 'recordingID': 'id_b'}]}";
        const QJsonObject out = encodedItem(parse(document).items.first());
        QCOMPARE(out.value(QStringLiteral("id")).toString(), kIdA);
        QCOMPARE(out.value(QStringLiteral("recordingID")).toString(), kIdB);
    }

    // Bare means the dashed form without braces. Other forms leave the field empty but the item
    // known, whereas a malformed item id makes the whole item unknown. The rejected text isn't
    // kept: null is written.
    void recordingIdMustBeABareUuid_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::newRow("braced") << QByteArray("'recordingID': '{ID_B}'");
        QTest::newRow("no dashes") << QByteArray("'recordingID': '6F1C7A8E2B3D4C5E9F0123456789ABCD'");
        QTest::newRow("words") << QByteArray("'recordingID': 'abc'");
        QTest::newRow("number") << QByteArray("'recordingID': 4");
    }
    void recordingIdMustBeABareUuid()
    {
        QFETCH(QByteArray, field);
        const ClipRecord r = onlyItem(field);
        QCOMPARE(r.recordingID, std::nullopt);
        QVERIFY(encodedItem(r).value(QStringLiteral("recordingID")).isNull());
    }

    // These fields aren't clamped: a finite number stands, be it negative or huge, and a value
    // that can't be used is written as null. Where present is false, the expected number isn't
    // looked at.
    void optionalNumbers_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("present");
        QTest::addColumn<double>("expected");
        QTest::newRow("pause negative kept")
            << QByteArray("'pausePositionSeconds': -5") << "pausePositionSeconds" << true << -5.0;
        QTest::newRow("pause text") << QByteArray("'pausePositionSeconds': '12.5'") << "pausePositionSeconds" << true
                                    << 12.5;
        QTest::newRow("pause nan text") << QByteArray("'pausePositionSeconds': 'nan'") << "pausePositionSeconds"
                                        << false << 0.0;
        QTest::newRow("pause infinity text")
            << QByteArray("'pausePositionSeconds': 'inf'") << "pausePositionSeconds" << false << 0.0;
        QTest::newRow("pause boolean") << QByteArray("'pausePositionSeconds': true") << "pausePositionSeconds" << false
                                       << 0.0;
        QTest::newRow("duration huge kept")
            << QByteArray("'lastKnownDuration': 1e300") << "lastKnownDuration" << true << 1e300;
        QTest::newRow("duration minus infinity text")
            << QByteArray("'lastKnownDuration': '-inf'") << "lastKnownDuration" << false << 0.0;
        QTest::newRow("size text") << QByteArray("'lastKnownFileSize': '42'") << "lastKnownFileSize" << true << 42.0;
        // Text for a size must be a whole number, so '4.0' is refused, while a JSON number just
        // loses its fraction: 42.7 gives 42.
        QTest::newRow("size fraction text")
            << QByteArray("'lastKnownFileSize': '4.0'") << "lastKnownFileSize" << false << 0.0;
        QTest::newRow("size number truncated")
            << QByteArray("'lastKnownFileSize': 42.7") << "lastKnownFileSize" << true << 42.0;
        // 1e20 is beyond the largest qint64, about 9.2e18, and gives no value instead of an
        // overflowed one.
        QTest::newRow("size too large") << QByteArray("'lastKnownFileSize': 1e20") << "lastKnownFileSize" << false
                                        << 0.0;
    }
    void optionalNumbers()
    {
        QFETCH(QByteArray, field);
        QFETCH(QString, key);
        QFETCH(bool, present);
        QFETCH(double, expected);
        // The key comes from the row, so one body serves three fields.
        const QJsonValue written = encodedItem(onlyItem(field)).value(key);
        QCOMPARE(written.isNull(), !present);
        if (present)
            QCOMPARE(written.toDouble(), expected);
    }

    // title is optional and notes isn't: with the wrong type the first becomes absent and is
    // written as null, the second becomes empty text. An empty title still counts as a title.
    void textFieldsFallBack()
    {
        const ClipRecord r = onlyItem("'title': 5, 'notes': ['x']");
        QCOMPARE(r.title, std::nullopt);
        QCOMPARE(r.notes, QString());
        const QJsonObject out = encodedItem(r);
        QVERIFY(out.value(QStringLiteral("title")).isNull());
        QCOMPARE(out.value(QStringLiteral("notes")).toString(), QString());
        QCOMPARE(onlyItem("'title': ''").title, std::optional<QString>(QString()));
    }

    void everyItemKeyIsWritten()
    {
        const QJsonObject out = encodedItem(onlyItem(""));
        // The count covers keys with and without a value, the six nulls below among them. A key
        // added to the encoder changes it.
        QCOMPARE(out.size(), 15);
        for (const char *key :
             {"title", "addedAt", "recordingID", "pausePositionSeconds", "lastKnownDuration", "lastKnownFileSize"})
            QVERIFY2(out.value(QLatin1String(key)).isNull(), key);
        QCOMPARE(encodeZezUrurozerObject(ZezUrurozer{}).keys(),
                 (QStringList{QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("seconds")}));
    }

    // A key is known by its exact spelling and by the level it stands at: 'Items' and 'Volume' are
    // unknown for their capitals, and 'seconds' belongs to a bookmark, not to an item. Unknown
    // keys are stored with the object they came from and written back there.
    void unknownKeysSurviveAtEveryLevel()
    {
        const QByteArray document = "{\n"
                                    "'schemaVersion': 2,\n"
                                    "'futureTop': {'nested': [1, {'deep': true}], 'n': null},\n"
                                    "'Items': 'capitalised key is unknown',\n"
                                    "'items': [\n"
                                    "{'id': 'ID_A', 'filename': 'a.wav', 'Volume': 0.3, 'seconds': 4,\n"
                                    "'extra': [1, 'two', {'three': 3}],\n"
                                    "'bookmarks': [{'id': 'ID_B', 'name': 'm', 'note': {'k': ['v']}}]},\n"
                                    "{'mystery': 'entry'}\n"
                                    "]\n"
                                    "}";
        const SidecarFile sidecar = parse(document);
        // Capitals sort before lower case letters, hence Items ahead of futureTop.
        QCOMPARE(sidecar.unknownTopLevel.keys(), (QStringList{QStringLiteral("Items"), QStringLiteral("futureTop")}));
        QCOMPARE(sidecar.items.first().unknownKeys.keys(),
                 (QStringList{QStringLiteral("Volume"), QStringLiteral("extra"), QStringLiteral("seconds")}));
        // The unknown 'Volume' of 0.3 doesn't reach the real field, which keeps its default.
        QCOMPARE(sidecar.items.first().volume, 1.0);

        // This comparison can't show a value that the first reading had already lost, as both
        // sides would lack it. The checks after it therefore go back to the original JSON, read by
        // Qt's own parser.
        const SidecarFile again = reread(sidecar);
        QCOMPARE(again, sidecar);
        const QJsonObject out = encodeSidecarObject(sidecar);
        const QJsonObject original = QJsonDocument::fromJson(json(document)).object();
        QCOMPARE(out.value(QStringLiteral("futureTop")), original.value(QStringLiteral("futureTop")));
        const QJsonObject item = out.value(QStringLiteral("items")).toArray().first().toObject();
        const QJsonObject originalItem = original.value(QStringLiteral("items")).toArray().first().toObject();
        QCOMPARE(item.value(QStringLiteral("extra")), originalItem.value(QStringLiteral("extra")));
        QCOMPARE(
            item.value(QStringLiteral("bookmarks")).toArray().first().toObject().value(QStringLiteral("note")),
            originalItem.value(QStringLiteral("bookmarks")).toArray().first().toObject().value(QStringLiteral("note")));
        // The unknown entry comes back at index 1, behind the known item, as it stood.
        QCOMPARE(out.value(QStringLiteral("items")).toArray().at(1),
                 original.value(QStringLiteral("items")).toArray().at(1));
    }

    // Code that fills a record by hand can store an unknown entry under the name of a known key.
    // The field has to win on writing, or the stale text would replace the whole item list or the
    // volume.
    void knownKeysWinOverUnknownEntriesOfTheSameName()
    {
        SidecarFile sidecar;
        sidecar.unknownTopLevel.insert(QStringLiteral("items"), JsonValue::fromString(QStringLiteral("stale")));
        ClipRecord r = record(kIdA, QStringLiteral("a.wav"));
        r.volume = 0.5;
        r.unknownKeys.insert(QStringLiteral("volume"), JsonValue::fromString(QStringLiteral("loud")));
        sidecar.items = {r};
        const QJsonObject out = encodeSidecarObject(sidecar);
        QVERIFY(out.value(QStringLiteral("items")).isArray());
        QCOMPARE(out.value(QStringLiteral("items")).toArray().first().toObject().value(QStringLiteral("volume")),
                 QJsonValue(0.5));
    }

    // The first item and the top level give each known key a value other than its default, so a
    // key lost in reading or writing can't hide behind one.
    void fullRoundTripKeepsEveryDecodedValue()
    {
        const QByteArray document = "{\n"
                                    "'schemaVersion': 3, 'displayName': 'Show', 'childFolders': ['Act 2', 'Act 1'],\n"
                                    "'ignoredFilenames': ['skip.wav'],\n"
                                    "'items': [\n"
                                    "{'id': 'ID_A', 'filename': 'a.wav', 'title': 'Opening', 'titleColor': 'blue',\n"
                                    "'notes': 'cue on the door', 'tags': ['door'], 'addedAt': 1700000000.5,\n"
                                    "'recordingID': 'ID_C', 'endAction': 'loop', 'volume': 0.8,\n"
                                    "'endFadeSeconds': 3, 'pausePositionSeconds': 12.25, 'lastKnownDuration': 60.5,\n"
                                    "'lastKnownFileSize': 123456789012,\n"
                                    "'bookmarks': [{'id': 'ID_B', 'name': 'Hit', 'seconds': 1.5}]},\n"
                                    "{'id': 'ID_A', 'filename': 'a.wav'}\n"
                                    "]\n"
                                    "}";
        const SidecarFile sidecar = parse(document);
        QCOMPARE(sidecar.items.size(), 2); // duplicates pass unchanged
        const ClipRecord &r = sidecar.items.first();
        QCOMPARE(r.title, std::optional<QString>(QStringLiteral("Opening")));
        QVERIFY(r.titleColor == ClipTitleColor::Blue);
        QVERIFY(r.endAction == EndAction::Loop);
        // This is more than 32 bits can hold, so a detour through int would change it.
        QCOMPARE(r.lastKnownFileSize, std::optional<qint64>(123456789012));
        QCOMPARE(r.recordingID, std::optional<QUuid>(QUuid::fromString(kIdC)));
        // Whole values are compared, including the second item with its repeated id and its
        // defaults.
        QCOMPARE(reread(sidecar), sidecar);
    }
};

QTEST_GUILESS_MAIN(SidecarCodecTest)
#include "SidecarCodecTest.moc"
