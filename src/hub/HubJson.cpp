/*
 * Turns plays, events, connections, history rows and the local state into JSON bytes and back. For
 * writing, an encode overload builds a QJsonObject, nested records coming from the small object
 * builders, and compact makes the final bytes. For reading, parse yields the root object, a Reader
 * indexes its fields under camelCase names, and the read functions pull typed values out of it,
 * passing a label of the current place down into nested records. The first wrong value throws a
 * HubFailure naming that place, so a decode call gives back a whole record or none. Calls share
 * nothing but constants.
 */
#include "hub/HubJson.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <functional>

namespace HubJson
{

// QUuid writes lower-case hex digits, so the text is upper-cased here. Reading accepts either
// case.
QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// The time is moved to UTC before formatting, because the Z is appended as plain text and would be
// false for any other zone. For example 12:00:00.900 at +02:00 becomes 10:00:00Z.
QString dateText(const QDateTime &when)
{
    // Fractions of a second are cut off: the dialect has whole seconds only.
    return when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

// An underscore goes in only where an upper-case letter directly follows a lower-case one, so
// "startedAt" gives "started_at" and "userID" gives "user_id". The latter reads back as "userId",
// so a field name survives the round trip only if its later words have one capital each.
QString snakeCase(const QString &fieldName)
{
    QString key;
    for (qsizetype i = 0; i < fieldName.size(); ++i) {
        const QChar c = fieldName[i];
        if (i > 0 && c.isUpper() && fieldName[i - 1].isLower())
            key += QLatin1Char('_');
        key += c.toLower();
    }
    return key;
}

// Text without an underscore comes back untouched, so a key already written as "collectionId"
// matches the same field as "collection_id".
QString fromSnakeCase(const QString &key)
{
    if (!key.contains(QLatin1Char('_')))
        return key;
    // Leading and trailing underscores stay; inner ones are removed and start a capitalised word.
    qsizetype first = 0;
    // The scans find the core between the outer underscores: "_started_at_" has the core
    // "started_at" and becomes "_startedAt_".
    while (first < key.size() && key[first] == QLatin1Char('_'))
        ++first;
    qsizetype last = key.size();
    while (last > first && key[last - 1] == QLatin1Char('_'))
        --last;
    // A key made of underscores alone has no words to join.
    if (first == last)
        return key;
    const QStringList words = key.mid(first, last - first).split(QLatin1Char('_'), Qt::SkipEmptyParts);
    // The first word keeps its case; later ones are forced to one capital and lower-case letters,
    // so "collection_ID" also becomes "collectionId".
    QString converted = key.left(first) + words.value(0);
    for (qsizetype i = 1; i < words.size(); ++i)
        converted += words[i].left(1).toUpper() + words[i].mid(1).toLower();
    return converted + key.mid(last);
}

namespace
{

// ---- writing ----

QByteArray compact(const QJsonObject &object)
{
    // QJsonObject keeps its keys sorted; a solidus only ever occurs inside strings in compact JSON.
    QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // Qt leaves the solidus bare when it writes JSON, so this cannot escape one twice. It works on
    // the finished bytes; putting the backslash into the values beforehand would get the backslash
    // itself escaped.
    bytes.replace("/", "\\/");
    return bytes;
}

QJsonArray stringArray(const QStringList &strings)
{
    QJsonArray array;
    for (const QString &s : strings)
        array.append(s);
    return array;
}

// Shared by single plays and by the pending, recent and held lists of the local state, so a change
// of keys here alters the stored state as well. It must stay in step with readPlay, which requires
// each of these keys but event_id.
QJsonObject playObject(const HubPlay &play)
{
    QJsonObject o;
    o.insert(snakeCase(QStringLiteral("id")), uuidText(play.id));
    o.insert(snakeCase(QStringLiteral("collectionId")), uuidText(play.collectionId));
    o.insert(snakeCase(QStringLiteral("recordingId")), uuidText(play.recordingId));
    o.insert(snakeCase(QStringLiteral("entryId")), uuidText(play.entryId));
    // An absent event is left out rather than written as null; optionalUuid reads both the same
    // way.
    if (play.eventId)
        o.insert(snakeCase(QStringLiteral("eventId")), uuidText(*play.eventId));
    o.insert(QStringLiteral("title"), play.title);
    o.insert(QStringLiteral("filename"), play.filename);
    o.insert(QStringLiteral("tags"), stringArray(play.tags));
    o.insert(snakeCase(QStringLiteral("startedAt")), dateText(play.startedAt));
    o.insert(QStringLiteral("mode"), play.mode);
    o.insert(QStringLiteral("source"), play.source);
    return o;
}

// The result of writtenExactly is not stored: readConnection works it out again from the origin
// text. The fully encoded form keeps that text ASCII.
QJsonObject connectionObject(const HubConnection &connection)
{
    QJsonObject o;
    o.insert(QStringLiteral("origin"), connection.origin.toString(QUrl::FullyEncoded));
    o.insert(QStringLiteral("collection_id"), uuidText(connection.collectionId));
    if (connection.userId)
        o.insert(QStringLiteral("user_id"), uuidText(*connection.userId));
    return o;
}

QJsonObject eventObject(const HubEvent &event)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), uuidText(event.id));
    o.insert(QStringLiteral("name"), event.name);
    // The start day is passed through as the text it is held as, with no date formatting or check
    // on either side.
    if (event.startsOn)
        o.insert(QStringLiteral("starts_on"), *event.startsOn);
    return o;
}

QJsonObject heldObject(const HubHeldPlay &held)
{
    return QJsonObject{{QStringLiteral("play"), playObject(held.play)}, {QStringLiteral("status"), held.status}};
}

// Keeps the order of the list. An empty list gives an empty array, not a missing key.
template <typename T, typename F> QJsonArray arrayOf(const QList<T> &values, F toObject)
{
    QJsonArray array;
    for (const T &value : values)
        array.append(toObject(value));
    return array;
}

// ---- reading ----

[[noreturn]] void fail(const QString &why)
{
    // Never returns, so the checks in Reader can go straight on as if the value had the right
    // type.
    throw HubFailure(QStringLiteral("The data couldn’t be read because it isn’t in the correct format (%1).").arg(why));
}

// An object whose keys were converted from snake_case; the first of two keys that convert alike wins.
class Reader
{
public:
    // The label names this object in error messages, for example "events[2]" for the third event.
    Reader(const QJsonValue &value, QString where) : m_where(std::move(where))
    {
        if (!value.isObject())
            fail(QStringLiteral("%1 is not an object").arg(m_where));
        const QJsonObject object = value.toObject();
        // QJsonObject iterates in key order and "collectionId" sorts before "collection_id", so if
        // both are present the former is kept.
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString key = fromSnakeCase(it.key());
            if (!m_values.contains(key))
                m_values.insert(key, it.value());
        }
    }

    // Null counts as missing. The message gives the field in snake_case, as it is spelled in
    // written documents.
    QJsonValue required(const QString &field) const
    {
        const QJsonValue value = m_values.value(field, QJsonValue(QJsonValue::Undefined));
        if (value.isUndefined() || value.isNull())
            fail(QStringLiteral("missing “%1” in %2").arg(snakeCase(field), m_where));
        return value;
    }
    // The optional readers rest on this: absent or null gives no value, while a present value of
    // the wrong type still fails the document.
    bool has(const QString &field) const
    {
        const QJsonValue value = m_values.value(field, QJsonValue(QJsonValue::Undefined));
        return !value.isUndefined() && !value.isNull();
    }

    QString string(const QString &field) const
    {
        const QJsonValue value = required(field);
        if (!value.isString())
            fail(QStringLiteral("“%1” in %2 is not a string").arg(snakeCase(field), m_where));
        return value.toString();
    }
    std::optional<QString> optionalString(const QString &field) const
    {
        return has(field) ? std::optional(string(field)) : std::nullopt;
    }
    bool boolean(const QString &field) const
    {
        const QJsonValue value = required(field);
        if (!value.isBool())
            fail(QStringLiteral("“%1” in %2 is not a Boolean").arg(snakeCase(field), m_where));
        return value.toBool();
    }
    // toInt gives 0 for a number that is fractional or too large for an int, so comparing it with
    // the double catches both: 3.0 passes as 3, while 3.5 and 3000000000 are compared with 0 and
    // fail.
    int integer(const QString &field) const
    {
        const QJsonValue value = required(field);
        if (!value.isDouble() || value.toDouble() != double(value.toInt()))
            fail(QStringLiteral("“%1” in %2 is not an integer").arg(snakeCase(field), m_where));
        return value.toInt();
    }
    QUuid uuid(const QString &field) const
    {
        // The form is checked first because QUuid::fromString also takes braces and answers
        // unreadable text with a null id instead of an error.
        static const QRegularExpression form(
            QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
        const QString text = string(field);
        if (!form.match(text).hasMatch())
            fail(QStringLiteral("“%1” in %2 is not a UUID").arg(snakeCase(field), m_where));
        return QUuid::fromString(text);
    }
    std::optional<QUuid> optionalUuid(const QString &field) const
    {
        return has(field) ? std::optional(uuid(field)) : std::nullopt;
    }
    QUrl url(const QString &field) const
    {
        const QString text = string(field);
        const QUrl url(text, QUrl::StrictMode);
        if (text.isEmpty() || !url.isValid())
            fail(QStringLiteral("“%1” in %2 is not a URL").arg(snakeCase(field), m_where));
        return url;
    }
    // Takes whole seconds with either Z or a numeric offset, and returns UTC. Fractional seconds
    // do not match the pattern and fail.
    QDateTime date(const QString &field) const
    {
        static const QRegularExpression form(
            QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(Z|([+-])(\\d{2}):(\\d{2}))$"));
        const QString text = string(field);
        const QRegularExpressionMatch m = form.match(text);
        QDateTime when;
        if (m.hasMatch()) {
            const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
            const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
            // The offset is in seconds east of UTC: "+02:00" gives 7200 and "-01:30" gives -5400.
            int offset = 0;
            if (m.captured(7) != QLatin1String("Z"))
                offset = (m.captured(8) == QLatin1String("-") ? -1 : 1) *
                         (m.captured(9).toInt() * 3600 + m.captured(10).toInt() * 60);
            // The pattern checks only the digits, so a 30 February or an hour of 25 is caught
            // here. Subtracting the offset yields UTC: 12:00:00+02:00 becomes 10:00:00.
            if (day.isValid() && time.isValid())
                when = QDateTime(day, time, Qt::UTC).addSecs(-offset);
        }
        // Both a failed match and an impossible day or time leave the date invalid, so one check
        // covers them.
        if (!when.isValid())
            fail(QStringLiteral("“%1” in %2 is not an ISO 8601 date").arg(snakeCase(field), m_where));
        return when;
    }
    QJsonArray array(const QString &field) const
    {
        const QJsonValue value = required(field);
        if (!value.isArray())
            fail(QStringLiteral("“%1” in %2 is not an array").arg(snakeCase(field), m_where));
        return value.toArray();
    }
    QStringList strings(const QString &field) const
    {
        QStringList list;
        for (const QJsonValue &value : array(field)) {
            if (!value.isString())
                fail(QStringLiteral("an element of “%1” in %2 is not a string").arg(snakeCase(field), m_where));
            list.append(value.toString());
        }
        return list;
    }
    // T has to be named by the caller, as it cannot be deduced from a plain function passed for
    // the std::function. An empty array gives an empty list, but a missing one fails, so callers
    // test optional arrays with has first.
    template <typename T>
    QList<T> objects(const QString &field, const std::function<T(const QJsonValue &, const QString &)> &read) const
    {
        QList<T> list;
        const QJsonArray values = array(field);
        for (qsizetype i = 0; i < values.size(); ++i)
            list.append(read(values[i], QStringLiteral("%1[%2]").arg(snakeCase(field)).arg(i)));
        return list;
    }

private:
    QString m_where;
    // Keyed by the converted name, so fields must be asked for in camelCase: "collection_id" would
    // never be found here.
    QHash<QString, QJsonValue> m_values;
};

// Syntax errors report the parser's message and offset. Valid JSON with an array at its root is
// refused too, since the decoders start from an object.
QJsonValue parse(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw HubFailure(QStringLiteral("The data couldn’t be read because it isn’t valid JSON (%1 at offset %2).")
                             .arg(error.errorString())
                             .arg(error.offset));
    if (!document.isObject())
        fail(QStringLiteral("the document is not an object"));
    return document.object();
}

HubPlay readPlay(const QJsonValue &value, const QString &where)
{
    const Reader r(value, where);
    HubPlay play;
    play.id = r.uuid(QStringLiteral("id"));
    play.collectionId = r.uuid(QStringLiteral("collectionId"));
    play.recordingId = r.uuid(QStringLiteral("recordingId"));
    play.entryId = r.uuid(QStringLiteral("entryId"));
    play.eventId = r.optionalUuid(QStringLiteral("eventId"));
    play.title = r.string(QStringLiteral("title"));
    play.filename = r.string(QStringLiteral("filename"));
    play.tags = r.strings(QStringLiteral("tags"));
    play.startedAt = r.date(QStringLiteral("startedAt"));
    play.mode = r.string(QStringLiteral("mode"));
    play.source = r.string(QStringLiteral("source"));
    return play;
}

// Whether the text begins with the scheme and host exactly as the parsed URL holds them.
bool writtenExactly(const QString &text, const QUrl &url)
{
    // QUrl lower-cases scheme and host while parsing, so text starting with "HTTPS" differs from
    // the parsed "https" and gives false.
    const QString start = url.scheme() + QLatin1String("://");
    if (!text.startsWith(start))
        return false;
    QString rest = text.mid(start.size());
    // User information before the host is skipped, but only if the "@" comes before the first
    // slash; a later one belongs to the path.
    const qsizetype at = rest.indexOf(QLatin1Char('@'));
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    if (at >= 0 && (slash < 0 || at < slash))
        rest = rest.mid(at + 1);
    // The encoded host is ASCII and lower-case, so capitals or non-ASCII letters in the written
    // host give false.
    return rest.startsWith(url.host(QUrl::FullyEncoded));
}

// Extends the label for the inner play, so a bad tag list is reported as being in "held[0].play".
HubHeldPlay readHeld(const QJsonValue &value, const QString &where)
{
    const Reader r(value, where);
    return HubHeldPlay{readPlay(r.required(QStringLiteral("play")), where + QStringLiteral(".play")),
                       r.integer(QStringLiteral("status"))};
}

// The origin is read twice, once as a URL and once as raw text, because the parsed URL no longer
// shows how it was spelled.
HubConnection readConnection(const QJsonValue &value, const QString &where)
{
    const Reader r(value, where);
    const QUrl origin = r.url(QStringLiteral("origin"));
    return HubConnection{origin, r.uuid(QStringLiteral("collectionId")), r.optionalUuid(QStringLiteral("userId")),
                         writtenExactly(r.string(QStringLiteral("origin")), origin)};
}

HubEvent readEvent(const QJsonValue &value, const QString &where)
{
    const Reader r(value, where);
    return HubEvent{r.uuid(QStringLiteral("id")), r.string(QStringLiteral("name")),
                    r.optionalString(QStringLiteral("startsOn"))};
}

// The start time stays text here, unlike in readPlay, so a value with fractional seconds or no
// date at all does not fail the whole response.
HubHistory readHistoryRow(const QJsonValue &value, const QString &where)
{
    const Reader r(value, where);
    return HubHistory{r.uuid(QStringLiteral("id")), r.string(QStringLiteral("startedAt")),
                      r.string(QStringLiteral("mode")), r.optionalString(QStringLiteral("eventName"))};
}

HubMe::Collection readCollection(const QJsonValue &value, const QString &where)
{
    return HubMe::Collection{Reader(value, where).uuid(QStringLiteral("id"))};
}

const QString kDocument = QStringLiteral("the document");

} // namespace

QByteArray encode(const HubPlay &play)
{
    return compact(playObject(play));
}

QByteArray encode(const HubLocalState &state)
{
    QJsonObject o;
    if (state.connection)
        o.insert(QStringLiteral("connection"), connectionObject(*state.connection));
    if (state.selectedEventId)
        o.insert(QStringLiteral("selected_event_id"), uuidText(*state.selectedEventId));
    // These three lists are written even when empty, because decodeLocalState fails if one is
    // missing.
    o.insert(QStringLiteral("events"), arrayOf(state.events, eventObject));
    o.insert(QStringLiteral("pending"), arrayOf(state.pending, playObject));
    o.insert(QStringLiteral("recent"), arrayOf(state.recent, playObject));
    // Files without held plays look exactly as they did before plays could be held.
    if (!state.held.isEmpty())
        o.insert(QStringLiteral("held"), arrayOf(state.held, heldObject));
    return compact(o);
}

QByteArray encode(const HubHistory &row)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), uuidText(row.id));
    // Written back exactly as received, without going through dateText.
    o.insert(QStringLiteral("started_at"), row.startedAt);
    o.insert(QStringLiteral("mode"), row.mode);
    if (row.eventName)
        o.insert(QStringLiteral("event_name"), *row.eventName);
    return compact(o);
}

QByteArray encode(const HubConnectionProfile &profile)
{
    QJsonObject o;
    o.insert(QStringLiteral("origin"), profile.origin.toString(QUrl::FullyEncoded));
    o.insert(QStringLiteral("collection_id"), uuidText(profile.collectionId));
    o.insert(QStringLiteral("token"), profile.token);
    return compact(o);
}

HubPlay decodePlay(const QByteArray &bytes)
{
    return readPlay(parse(bytes), kDocument);
}

// The state is built in a local, so if a record deep in one list is bad the exception leaves the
// caller without a half-filled state.
HubLocalState decodeLocalState(const QByteArray &bytes)
{
    const Reader r(parse(bytes), kDocument);
    HubLocalState state;
    if (r.has(QStringLiteral("connection")))
        state.connection = readConnection(r.required(QStringLiteral("connection")), QStringLiteral("connection"));
    state.selectedEventId = r.optionalUuid(QStringLiteral("selectedEventId"));
    state.events = r.objects<HubEvent>(QStringLiteral("events"), readEvent);
    state.pending = r.objects<HubPlay>(QStringLiteral("pending"), readPlay);
    state.recent = r.objects<HubPlay>(QStringLiteral("recent"), readPlay);
    // The encoder omits this key when nothing is held, so its absence means an empty list.
    if (r.has(QStringLiteral("held")))
        state.held = r.objects<HubHeldPlay>(QStringLiteral("held"), readHeld);
    return state;
}

// Derives the spelling check from the origin text just as readConnection does; the token is
// required, but its content is not examined.
HubConnectionProfile decodeProfile(const QByteArray &bytes)
{
    const Reader r(parse(bytes), kDocument);
    const QUrl origin = r.url(QStringLiteral("origin"));
    return HubConnectionProfile{origin, r.uuid(QStringLiteral("collectionId")), r.string(QStringLiteral("token")),
                                writtenExactly(r.string(QStringLiteral("origin")), origin)};
}

HubHistory decodeHistoryRow(const QByteArray &bytes)
{
    return readHistoryRow(parse(bytes), kDocument);
}

// Only the id of each collection is kept, yet one entry without a valid id fails the whole answer.
HubMe decodeMe(const QByteArray &bytes)
{
    const Reader r(parse(bytes), kDocument);
    return HubMe{r.uuid(QStringLiteral("userId")),
                 r.objects<HubMe::Collection>(QStringLiteral("collections"), readCollection)};
}

// "created" must be a JSON Boolean; 0, 1 or a string is refused.
HubAcknowledgment decodeAcknowledgment(const QByteArray &bytes)
{
    const Reader r(parse(bytes), kDocument);
    return HubAcknowledgment{r.uuid(QStringLiteral("id")), r.boolean(QStringLiteral("created"))};
}

HubEvents decodeEvents(const QByteArray &bytes)
{
    const Reader r(parse(bytes), kDocument);
    return HubEvents{r.objects<HubEvent>(QStringLiteral("events"), readEvent)};
}

// The rows keep the order in which the document lists them; nothing is sorted here.
HubHistoryResponse decodeHistory(const QByteArray &bytes)
{
    const Reader r(parse(bytes), kDocument);
    return HubHistoryResponse{r.objects<HubHistory>(QStringLiteral("plays"), readHistoryRow)};
}

} // namespace HubJson
