/*
 * Holds a JSON tree as kind-tagged values and converts it to and from Qt's JSON types. The
 * factories set the tag and fill only the matching payload, so comparison and conversion look at
 * the tag before they touch a payload. Conversion recurses through arrays and objects in both
 * directions. The numeric readers at the end also take numbers written as strings and return
 * nullopt for what they cannot read.
 */
#include "model/JsonValue.h"

#include "platform/NameKey.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>

JsonValue JsonValue::fromBool(bool b)
{
    JsonValue v;
    v.m_kind = Kind::Bool;
    v.m_bool = b;
    return v;
}

JsonValue JsonValue::fromNumber(double d)
{
    JsonValue v;
    v.m_kind = Kind::Number;
    v.m_number = d;
    return v;
}

JsonValue JsonValue::fromString(const QString &s)
{
    JsonValue v;
    v.m_kind = Kind::String;
    v.m_string = s;
    return v;
}

JsonValue JsonValue::fromArray(const Array &a)
{
    JsonValue v;
    v.m_kind = Kind::Array;
    v.m_array = a;
    return v;
}

JsonValue JsonValue::fromObject(const Object &o)
{
    JsonValue v;
    v.m_kind = Kind::Object;
    v.m_object = o;
    return v;
}

namespace
{

// Keys are compared like the strings themselves: a key written decomposed (NFD) on another computer
// names the same entry as its composed form.
QMap<QString, const JsonValue *> composedKeys(const JsonValue::Object &object)
{
    // The values point into the given object, so the map is usable only while that object stays
    // unchanged. Keys that compose to the same text overwrite one another, leaving fewer entries
    // than the object has; the caller detects this by size.
    QMap<QString, const JsonValue *> out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out.insert(it.key().normalized(QString::NormalizationForm_C), &it.value());
    return out;
}

bool objectsCanonicallyEqual(const JsonValue::Object &a, const JsonValue::Object &b)
{
    if (a.size() != b.size())
        return false;
    const auto composedA = composedKeys(a);
    const auto composedB = composedKeys(b);
    // Two keys of one object that differ only in composition cannot be matched one to one.
    if (composedA.size() != a.size() || composedB.size() != b.size())
        return false;
    // Both sides have equally many distinct keys here, so finding each key of one in the other is
    // enough.
    for (auto it = composedA.begin(); it != composedA.end(); ++it) {
        const auto match = composedB.constFind(it.key());
        if (match == composedB.constEnd() || !(*match.value() == *it.value()))
            return false;
    }
    return true;
}

} // namespace

// Kinds never mix: the string "1" differs from the number 1. A NaN number is unequal even to
// itself.
bool operator==(const JsonValue &a, const JsonValue &b)
{
    if (a.m_kind != b.m_kind)
        return false;
    switch (a.m_kind) {
    case JsonValue::Kind::Bool:
        return a.m_bool == b.m_bool;
    case JsonValue::Kind::Number:
        return a.m_number == b.m_number;
    case JsonValue::Kind::String:
        return canonicallyEqual(a.m_string, b.m_string);
    case JsonValue::Kind::Array:
        return a.m_array == b.m_array;
    case JsonValue::Kind::Object:
        // The plain comparison is more than a shortcut: an object holding both spellings of one
        // key equals an identical copy only through it, since the canonical comparison refuses
        // such objects.
        return a.m_object == b.m_object || objectsCanonicallyEqual(a.m_object, b.m_object);
    case JsonValue::Kind::Null:
        return true;
    }
    return false;
}

JsonValue jsonValueFromObject(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return JsonValue::null();
    case QJsonValue::Bool:
        return JsonValue::fromBool(value.toBool());
    case QJsonValue::Double:
        // Numbers are kept as doubles, so integers beyond 2^53 may be rounded: 9007199254740993
        // becomes 9007199254740992.
        return JsonValue::fromNumber(value.toDouble());
    case QJsonValue::String:
        return JsonValue::fromString(value.toString());
    case QJsonValue::Array: {
        JsonValue::Array out;
        const QJsonArray array = value.toArray();
        out.reserve(array.size());
        for (const QJsonValue &element : array)
            out.append(jsonValueFromObject(element));
        return JsonValue::fromArray(out);
    }
    case QJsonValue::Object: {
        JsonValue::Object out;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            out.insert(it.key(), jsonValueFromObject(it.value()));
        return JsonValue::fromObject(out);
    }
    // Undefined ends up as null, so the two cannot be told apart afterwards.
    case QJsonValue::Undefined:
        break;
    }
    return JsonValue::null();
}

namespace
{

constexpr double kTwoPow63 = 9223372036854775808.0;

// The range is half-open because -2^63 is a valid qint64 while 2^63 is one past the largest.
// Casting a double outside it would be undefined behaviour.
bool fitsInt64(double d)
{
    return std::isfinite(d) && d >= -kTwoPow63 && d < kTwoPow63;
}

bool isCWhitespace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// Reads the whole text as a C-locale floating-point literal, as strtod does.
std::optional<double> parseDoubleText(const QString &text)
{
    // strtod would skip leading whitespace, so it is refused here; trailing whitespace fails the
    // end check below.
    if (text.isEmpty() || isCWhitespace(text.front()))
        return std::nullopt;
    const QByteArray bytes = text.toUtf8();
    if (bytes.contains('\0'))
        return std::nullopt;
    // Created once and kept. With the user's locale, a decimal comma could make "1.5" stop after
    // the 1.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    char *end = nullptr;
    const double d = strtod_l(bytes.constData(), &end, cLocale);
    // The parse must consume everything: "12px" stops at the p and is refused. "1e999" passes as
    // infinity, which truncateToInt64 then rejects.
    if (end == bytes.constData() || end != bytes.constData() + bytes.size())
        return std::nullopt;
    return d;
}

std::optional<qint64> truncateToInt64(double d)
{
    if (!fitsInt64(d))
        return std::nullopt;
    return static_cast<qint64>(std::trunc(d));
}

} // namespace

QJsonValue foundationObject(const JsonValue &value)
{
    switch (value.kind()) {
    case JsonValue::Kind::Bool:
        return QJsonValue(value.boolPayload());
    case JsonValue::Kind::Number: {
        const double d = value.numberPayload();
        // Whole numbers in range are stored as integers: 3.0 becomes 3, while 3.5 and 1e300 stay
        // doubles.
        if (fitsInt64(d) && std::trunc(d) == d)
            return QJsonValue(static_cast<qint64>(d));
        return QJsonValue(d);
    }
    case JsonValue::Kind::String:
        return QJsonValue(value.stringPayload());
    case JsonValue::Kind::Array: {
        QJsonArray out;
        for (const JsonValue &element : value.arrayPayload())
            out.append(foundationObject(element));
        return out;
    }
    case JsonValue::Kind::Object: {
        QJsonObject out;
        const auto &object = value.objectPayload();
        for (auto it = object.begin(); it != object.end(); ++it)
            out.insert(it.key(), foundationObject(it.value()));
        return out;
    }
    case JsonValue::Kind::Null:
        break;
    }
    return QJsonValue(QJsonValue::Null);
}

std::optional<double> doubleValue(const JsonValue &value)
{
    if (value.kind() == JsonValue::Kind::Number)
        return value.numberPayload();
    if (value.kind() == JsonValue::Kind::String)
        return parseDoubleText(value.stringPayload());
    return std::nullopt;
}

// Strings go through double, so "3.7" gives 3 and "1e3" gives 1000, but long digit strings can be
// rounded.
std::optional<qint64> intValue(const JsonValue &value)
{
    const std::optional<double> d = doubleValue(value);
    if (!d)
        return std::nullopt;
    return truncateToInt64(*d);
}

// Unlike intValue, this parses strings directly as integers, so "9007199254740993" keeps its last
// digit. Numbers are still truncated toward zero.
std::optional<qint64> int64Value(const JsonValue &value)
{
    if (value.kind() == JsonValue::Kind::Number)
        return truncateToInt64(value.numberPayload());
    if (value.kind() != JsonValue::Kind::String)
        return std::nullopt;
    const QString &text = value.stringPayload();
    qsizetype i = 0;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-'))
        i = 1;
    if (i >= text.size())
        return std::nullopt;
    // Only ASCII digits may follow the optional sign, so " 12", "3.7" and "1e3" are refused before
    // the parse.
    for (qsizetype j = i; j < text.size(); ++j) {
        if (text.at(j) < u'0' || text.at(j) > u'9')
            return std::nullopt;
    }
    bool ok = false;
    // QString::toLongLong accepts a leading "+" and rejects overflow.
    const qint64 parsed = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return parsed;
}
