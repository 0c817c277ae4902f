/*
 * Pins down the JSON that HubJson writes and the range of input it accepts, using fixed ids and
 * one sample play so that expected bytes can be spelled out. Most tests either compare encoded
 * bytes with a literal or decode, encode and compare again. Writing is strict, with sorted keys,
 * upper-case ids and absent optionals left out, while reading tolerates other key orders,
 * camelCase keys and lower-case ids. A document that breaks a rule raises HubFailure as a whole
 * instead of giving a partly filled value. The tests share only constants and samplePlay(), so
 * they can run in any order.
 */
#include "hub/HubJson.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

namespace
{

// The letters here are lower case while encoded ids come out in upper case, so this id, kRecording
// and kEntry show the change of case; kCollection and kEvent hold digits only and look the same
// either way.
const QUuid kPlay = QUuid::fromString(QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"));
const QUuid kCollection = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));
const QUuid kRecording = QUuid::fromString(QStringLiteral("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"));
const QUuid kEntry = QUuid::fromString(QStringLiteral("fedcba98-7654-4321-8fed-cba987654321"));
const QUuid kEvent = QUuid::fromString(QStringLiteral("99999999-8888-4777-8666-555555555555"));

// The event decides the mode: with an id the play is a performance, without one a rehearsal. The
// slash in the title exercises escaping, and the start time has no milliseconds, so a decoded copy
// can equal the original.
HubPlay samplePlay(std::optional<QUuid> eventId = std::nullopt)
{
    HubPlay play;
    play.id = kPlay;
    play.collectionId = kCollection;
    play.recordingId = kRecording;
    play.entryId = kEntry;
    play.eventId = eventId;
    play.title = QStringLiteral("Opening / Bell");
    play.filename = QStringLiteral("bell.wav");
    play.tags = {QStringLiteral("a"), QStringLiteral("b")};
    play.startedAt = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
    play.mode = eventId ? QStringLiteral("performance") : QStringLiteral("rehearsal");
    play.source = QStringLiteral("bell_wick");
    return play;
}

// Holds both optional parts, connection and selected event, and leaves pending and recent empty
// for stateRoundTrips to fill.
const char *kStateWithEverything =
    R"({"connection":{"collection_id":"11111111-2222-4333-8444-555555555555","origin":"https://hub.example.org",)"
    R"("user_id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},)"
    R"("events":[{"id":"99999999-8888-4777-8666-555555555555","name":"Spring retreat","starts_on":"2026-04-01"}],)"
    R"("pending":[],"recent":[],"selected_event_id":"99999999-8888-4777-8666-555555555555"})";

} // namespace

class HubJsonTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void playIsWrittenSortedCompactAndEscaped();
    void rehearsalPlayHasNoEventKey();
    void startTimesAreCutToWholeSeconds();
    void neverSavedStateHasOnlyTheThreeArrays();
    void stateRoundTrips();
    void stateReadsKeysInAnyOrderAndCase();
    void lowerCaseUuidsReadTheSame();
    void brokenDocumentsFailWhole_data();
    void brokenDocumentsFailWhole();
    void profileIgnoresExtraKeysAndNeedsToken();
    void historyRowsKeepTheirText();
    void responsesDecode();
    void playEqualityComparesCanonicalText();
    void snakeCaseConversions_data();
    void snakeCaseConversions();
};

void HubJsonTest::playIsWrittenSortedCompactAndEscaped()
{
    const QByteArray bytes = HubJson::encode(samplePlay(kEvent));
    // The whole text is compared, so key order counts: "source" comes before "started_at" and
    // "tags" before "title", whatever order the fields were set in. The slash in the title is
    // written as \/.
    QCOMPARE(bytes, QByteArray(R"({"collection_id":"11111111-2222-4333-8444-555555555555",)"
                               R"("entry_id":"FEDCBA98-7654-4321-8FED-CBA987654321",)"
                               R"("event_id":"99999999-8888-4777-8666-555555555555","filename":"bell.wav",)"
                               R"("id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","mode":"performance",)"
                               R"("recording_id":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE","source":"bell_wick",)"
                               R"("started_at":"2026-03-04T05:06:07Z","tags":["a","b"],"title":"Opening \/ Bell"})"));
    QCOMPARE(HubJson::decodePlay(bytes), samplePlay(kEvent));
}

void HubJsonTest::rehearsalPlayHasNoEventKey()
{
    const QJsonObject object = QJsonDocument::fromJson(HubJson::encode(samplePlay())).object();
    QVERIFY(!object.contains(QStringLiteral("event_id")));
    QCOMPARE(object.value(QStringLiteral("mode")).toString(), QStringLiteral("rehearsal"));
    HubLocalState state;
    state.pending = {samplePlay()};
    // The search covers the whole state, so it also matches inside "selected_event_id"; it passes
    // because this state has no selected event either.
    QVERIFY(!HubJson::encode(state).contains("event_id"));
}

void HubJsonTest::startTimesAreCutToWholeSeconds()
{
    HubPlay play = samplePlay();
    // With 900 ms added, rounding would give 05:06:08, so getting 05:06:07 back proves that the
    // fraction is dropped.
    play.startedAt = play.startedAt.addMSecs(900);
    const HubPlay back = HubJson::decodePlay(HubJson::encode(play));
    QCOMPARE(back.startedAt, samplePlay().startedAt);
    // Equality still sees the milliseconds, so a play held in memory with a fraction differs from
    // its own decoded copy. Code that compares the two must cut the time first.
    QVERIFY(!(back == play));
    // A local time is written as the same instant in UTC.
    play.startedAt = QDateTime(QDate(2026, 3, 4), QTime(7, 6, 7), QTimeZone(7200));
    // 07:06:07 at an offset of 7200 seconds is 05:06:07 in UTC.
    QVERIFY(HubJson::encode(play).contains(R"("started_at":"2026-03-04T05:06:07Z")"));
}

void HubJsonTest::neverSavedStateHasOnlyTheThreeArrays()
{
    // Empty arrays are written out because reading requires them, while the unset connection and
    // selected event leave no key at all, not even a null.
    QCOMPARE(HubJson::encode(HubLocalState()), QByteArray(R"({"events":[],"pending":[],"recent":[]})"));
}

void HubJsonTest::stateRoundTrips()
{
    HubLocalState state = HubJson::decodeLocalState(kStateWithEverything);
    QVERIFY(state.connection);
    QCOMPARE(state.connection->origin, QUrl(QStringLiteral("https://hub.example.org")));
    QCOMPARE(state.events.size(), 1);
    QCOMPARE(state.events[0].startsOn, std::optional(QStringLiteral("2026-04-01")));
    state.pending = {samplePlay(kEvent)};
    state.recent = {samplePlay(), samplePlay(kEvent)};
    const QByteArray bytes = HubJson::encode(state);
    QVERIFY(bytes.startsWith(R"({"connection":{"collection_id":)"));
    // The sample has plain slashes in the origin, so finding \/ here shows that the text was
    // written anew by the encoder. It also fixes "user_id" as the key after "origin".
    QVERIFY(bytes.contains(R"("origin":"https:\/\/hub.example.org","user_id":)"));
    QCOMPARE(HubJson::decodeLocalState(bytes), state);
}

void HubJsonTest::stateReadsKeysInAnyOrderAndCase()
{
    const QByteArray camel = R"({"recent":[],"selectedEventId":"99999999-8888-4777-8666-555555555555",)"
                             R"("pending":[],"events":[]})";
    QCOMPARE(HubJson::decodeLocalState(camel).selectedEventId, std::optional(kEvent));
    // Null counts as absent for the optional keys, giving a state equal to a default one. The
    // required arrays have no such leniency, as the "null required" row shows.
    const QByteArray nulls = R"({"connection":null,"selected_event_id":null,"events":[],"pending":[],"recent":[]})";
    QCOMPARE(HubJson::decodeLocalState(nulls), HubLocalState());
}

void HubJsonTest::lowerCaseUuidsReadTheSame()
{
    QByteArray bytes = HubJson::encode(samplePlay(kEvent));
    for (const QUuid &id : {kPlay, kCollection, kRecording, kEntry, kEvent}) {
        // uuidText gives the spelling the encoder uses, so each id can be found in the bytes and
        // lowered in place.
        const QByteArray upper = HubJson::uuidText(id).toLatin1();
        bytes.replace(upper, upper.toLower());
    }
    // Guards the test itself: had the replacement missed, the bytes would still be upper case and
    // the comparison below would prove nothing. FEDCBA98 is the start of kEntry.
    QVERIFY(!bytes.contains("FEDCBA98"));
    QCOMPARE(HubJson::decodePlay(bytes), samplePlay(kEvent));
}

// Each row breaks one rule in an otherwise readable document, so a row that starts to decode
// points to the rule that was lost.
void HubJsonTest::brokenDocumentsFailWhole_data()
{
    QTest::addColumn<QByteArray>("state");
    QTest::newRow("not JSON") << QByteArray("{\"events\":[");
    QTest::newRow("an array") << QByteArray("[]");
    QTest::newRow("no recent") << QByteArray(R"({"events":[],"pending":[]})");
    QTest::newRow("events not an array") << QByteArray(R"({"events":{},"pending":[],"recent":[]})");
    QTest::newRow("null required") << QByteArray(R"({"events":[],"pending":null,"recent":[]})");
    QTest::newRow("bad selected id") << QByteArray(R"({"events":[],"pending":[],"recent":[],"selected_event_id":"x"})");
    // QUuid can parse braces by itself, so this row holds the decoder to the bare form.
    QTest::newRow("braced id") << QByteArray(R"({"events":[],"pending":[],"recent":[],)"
                                             R"("selected_event_id":"{99999999-8888-4777-8666-555555555555}"})");
    QTest::newRow("event without name") << QByteArray(
        R"({"events":[{"id":"99999999-8888-4777-8666-555555555555"}],"pending":[],"recent":[]})");
    QTest::newRow("connection without origin") << QByteArray(
        R"({"connection":{"collection_id":"11111111-2222-4333-8444-555555555555"},"events":[],"pending":[],"recent":[]})");
    // A valid state with one play serves as the base for the remaining rows. Each row edits a
    // copy, because replace() changes the array it is called on.
    QByteArray fraction = HubJson::encode(HubLocalState{std::nullopt, std::nullopt, {}, {samplePlay()}, {}, {}});
    QTest::newRow("fractional date") << QByteArray(fraction).replace("05:06:07Z", "05:06:07.250Z");
    QTest::newRow("date without zone") << QByteArray(fraction).replace("05:06:07Z", "05:06:07");
    QTest::newRow("tag not a string") << QByteArray(fraction).replace(R"(["a","b"])", R"(["a",2])");
    // The title is the last key of a play, so removing it together with the comma before it leaves
    // valid JSON, and only the missing key can cause the failure.
    QTest::newRow("play without title") << QByteArray(fraction).replace(R"(,"title":"Opening \/ Bell")", "");
}

void HubJsonTest::brokenDocumentsFailWhole()
{
    QFETCH(QByteArray, state);
    // QFAIL leaves the function when decoding succeeds. Only HubFailure is caught, so an exception
    // of another type does not count as a proper refusal, and the failure must also carry a text.
    try {
        HubJson::decodeLocalState(state);
        QFAIL("decoded a broken document");
    } catch (const HubFailure &failure) {
        QVERIFY(!failure.text().isEmpty());
    }
}

void HubJsonTest::profileIgnoresExtraKeysAndNeedsToken()
{
    const HubConnectionProfile profile = HubJson::decodeProfile(
        R"({"origin":"https://hub.example.org","collection_id":"11111111-2222-4333-8444-555555555555",)"
        R"("token":"ksh_abc","label":"Front of house"})");
    // The unknown "label" key has no effect on the result. The extra parentheses keep the commas
    // of the braced value from being read as macro arguments.
    QCOMPARE(profile, (HubConnectionProfile{QUrl(QStringLiteral("https://hub.example.org")), kCollection,
                                            QStringLiteral("ksh_abc")}));
    QVERIFY_THROWS_EXCEPTION(HubFailure,
                             HubJson::decodeProfile(R"({"origin":"https://hub.example.org",)"
                                                    R"("collection_id":"11111111-2222-4333-8444-555555555555"})"));
    QVERIFY(HubJson::encode(profile).contains(R"("token":"ksh_abc")"));
}

void HubJsonTest::historyRowsKeepTheirText()
{
    const HubHistory row =
        HubJson::decodeHistoryRow(R"({"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","started_at":"last Tuesday",)"
                                  R"("mode":"rehearsal"})");
    // Unlike the start time of a play, which must be a full UTC date, a history row keeps this as
    // text, so even wording that is no date survives decoding and encoding.
    QCOMPARE(row.startedAt, QStringLiteral("last Tuesday"));
    QCOMPARE(row.eventName, std::nullopt);
    QCOMPARE(HubJson::decodeHistoryRow(HubJson::encode(row)), row);
}

void HubJsonTest::responsesDecode()
{
    const HubMe me = HubJson::decodeMe(R"({"user_id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",)"
                                       R"("collections":[{"id":"11111111-2222-4333-8444-555555555555","name":"x"}]})");
    QCOMPARE(me.userId, kPlay);
    // value(0) gives a default element when the list is empty, so a lost collection shows up as a
    // failed comparison and not as an access out of range.
    QCOMPARE(me.collections.value(0).id, kCollection);
    QCOMPARE(HubJson::decodeAcknowledgment(R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","created":false})"),
             (HubAcknowledgment{kPlay, false}));
    // "created" has no default: leaving it out is an error and is not read as false.
    QVERIFY_THROWS_EXCEPTION(HubFailure,
                             HubJson::decodeAcknowledgment(R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"})"));
    const HubEvents events =
        HubJson::decodeEvents(R"({"events":[{"id":"99999999-8888-4777-8666-555555555555","name":"Retreat"}]})");
    // QCOMPARE returns on a mismatch, so the indexing below is reached only when there is an
    // element.
    QCOMPARE(events.events.size(), 1);
    QCOMPARE(events.events[0].id, kEvent);
    QCOMPARE(events.events[0].name, QStringLiteral("Retreat"));
    QVERIFY(!events.events[0].startsOn);
    const HubHistoryResponse history = HubJson::decodeHistory(
        R"({"plays":[{"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","started_at":"2026-03-04T05:06:07Z",)"
        R"("mode":"performance","event_name":"Retreat"}]})");
    QCOMPARE(history.plays.size(), 1);
    QCOMPARE(history.plays[0].eventName, std::optional(QStringLiteral("Retreat")));
}

void HubJsonTest::playEqualityComparesCanonicalText()
{
    HubPlay composed = samplePlay();
    composed.title = QStringLiteral("Caf\u00e9");
    HubPlay decomposed = composed;
    decomposed.title = QStringLiteral("Cafe\u0301");
    // One title holds the single character U+00E9, the other an "e" followed by the combining
    // accent U+0301. They differ in code units but are the same text once normalized, and equality
    // goes by that.
    QVERIFY(composed == decomposed);
    HubPlay withEvent = composed;
    withEvent.eventId = kEvent;
    QVERIFY(!(composed == withEvent));
    HubPlay sameInstant = composed;
    // The clock reading moves to 06:06:07 at an offset of 3600 seconds, but the instant is
    // unchanged, and equality goes by the instant.
    sameInstant.startedAt = composed.startedAt.toTimeZone(QTimeZone(3600));
    QVERIFY(composed == sameInstant);
    HubPlay otherTags = composed;
    otherTags.tags = {QStringLiteral("b"), QStringLiteral("a")};
    // Tags compare as a sequence, so the same tags in another order make a different play.
    QVERIFY(!(composed == otherTags));
}

void HubJsonTest::snakeCaseConversions_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("key");
    QTest::newRow("two words") << QStringLiteral("collectionId") << QStringLiteral("collection_id");
    QTest::newRow("three words") << QStringLiteral("selectedEventId") << QStringLiteral("selected_event_id");
    QTest::newRow("one word") << QStringLiteral("origin") << QStringLiteral("origin");
}

void HubJsonTest::snakeCaseConversions()
{
    QFETCH(QString, field);
    QFETCH(QString, key);
    QCOMPARE(HubJson::snakeCase(field), key);
    QCOMPARE(HubJson::fromSnakeCase(key), field);
    // A name that is already camelCase passes through unchanged, so the conversion can be applied
    // to a key in either spelling.
    QCOMPARE(HubJson::fromSnakeCase(field), field);
}

// Nothing here needs a window, so the runner starts without a GUI. The include below brings in the
// moc output that a Q_OBJECT class defined in a source file needs.
QTEST_GUILESS_MAIN(HubJsonTest)
#include "HubJsonTest.moc"
