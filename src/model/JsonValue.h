#pragma once

#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// A typed JSON tree that keeps whatever a sidecar holds that the codec does not interpret.
// Integers and floating-point numbers share the Number kind.
class JsonValue {
public:
    enum class Kind { Bool, Number, String, Array, Object, Null };
    using Array = QList<JsonValue>;
    using Object = QMap<QString, JsonValue>;

    JsonValue() = default; // null
    static JsonValue null() { return JsonValue(); }
    static JsonValue fromBool(bool b);
    static JsonValue fromNumber(double d);
    static JsonValue fromString(const QString &s);
    static JsonValue fromArray(const Array &a);
    static JsonValue fromObject(const Object &o);

    Kind kind() const { return m_kind; }
    bool isNull() const { return m_kind == Kind::Null; }
    bool boolPayload() const { return m_bool; }
    double numberPayload() const { return m_number; }
    const QString &stringPayload() const { return m_string; }
    const Array &arrayPayload() const { return m_array; }
    const Object &objectPayload() const { return m_object; }

    // Same kind and equal payloads; numbers by arithmetic equality (NaN equals nothing), strings
    // canonically.
    friend bool operator==(const JsonValue &a, const JsonValue &b);
    friend bool operator!=(const JsonValue &a, const JsonValue &b) { return !(a == b); }

private:
    Kind m_kind = Kind::Null;
    bool m_bool = false;
    double m_number = 0;
    QString m_string;
    Array m_array;
    Object m_object;
};

enum class JsonValueError { NotAnObject };

// Conversion from and to Qt's JSON values (the platform's untyped JSON objects).
JsonValue jsonValueFromObject(const QJsonValue &value);
// Whole numbers in the signed 64-bit range become integers, so 3.0 is written as 3.
QJsonValue foundationObject(const JsonValue &value);

// Lenient accessors: numbers may also come as numeric text; anything else yields none.
std::optional<double> doubleValue(const JsonValue &value);
std::optional<qint64> intValue(const JsonValue &value);
std::optional<qint64> int64Value(const JsonValue &value);
