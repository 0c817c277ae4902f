/*
 * Checks how JsonValue comes in from Qt's JSON classes, is read as a number, goes back out and
 * compares with itself. Values enter through jsonValueFromObject or the small builders below, pass
 * through doubleValue, intValue or int64Value, and leave through foundationObject. Qt Test runs a
 * function once per row of the table built by the function of the same name ending in _data, so a
 * QFETCH must repeat a column's name and type. The tests share no state and can run in any order.
 */
#include "model/JsonValue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cmath>
#include <limits>

namespace
{

// Text that fails to parse gives a null document, and its array is empty, so a typo in a test's
// JSON shows up as a wrong size or value and not as a parse error.
JsonValue parsedArray(const QByteArray &json)
{
    return jsonValueFromObject(QJsonDocument::fromJson(json).array());
}

JsonValue str(const QString &s)
{
    return JsonValue::fromString(s);
}

JsonValue num(double d)
{
    return JsonValue::fromNumber(d);
}

// 2^63 is exact as a double and is one above the largest qint64, while its negative is exactly the
// smallest qint64. The largest qint64 has no exact double, so the range limits have to be tested
// with this value.
constexpr double kTwoPow63 = 9223372036854775808.0;
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

// Lets JsonValue be a column type in the data tables below. It stands outside the unnamed
// namespace because the macro specializes a Qt template and has to be used at global scope.
Q_DECLARE_METATYPE(JsonValue)

class JsonValueTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void documentValuesKeepTheirKinds()
    {
        // The first four spellings share one Number kind, so 1, 1.0 and 1e0 are not told apart.
        // The values true and "1" must not slip into that kind.
        const JsonValue array = parsedArray("[1, 0, 1.0, 1e0, true, false, null, \"1\", [], {}]");
        QCOMPARE(array.kind(), JsonValue::Kind::Array);
        const JsonValue::Array &v = array.arrayPayload();
        // A failed QCOMPARE returns from the test, so this check also keeps the at() calls below
        // within range.
        QCOMPARE(v.size(), 10);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(v.at(i).kind(), JsonValue::Kind::Number);
        QCOMPARE(v.at(4), JsonValue::fromBool(true));
        QCOMPARE(v.at(5), JsonValue::fromBool(false));
        QCOMPARE(v.at(6).kind(), JsonValue::Kind::Null);
        QCOMPARE(v.at(7), str(QStringLiteral("1")));
        QCOMPARE(v.at(8).kind(), JsonValue::Kind::Array);
        QCOMPARE(v.at(9).kind(), JsonValue::Kind::Object);
        // A stored 0 must come back as a present zero, while the bool two lines on gives no value
        // at all and is not read as 1.
        QCOMPARE(doubleValue(v.at(1)), std::optional<double>(0));
        QCOMPARE(doubleValue(v.at(4)), std::nullopt);
    }

    void doubleValueReadsNumbersAndNumericText_data()
    {
        // In rows with present set to false, the expected column is only a filler and is not
        // compared.
        QTest::addColumn<JsonValue>("value");
        QTest::addColumn<bool>("present");
        QTest::addColumn<double>("expected");
        QTest::newRow("number") << num(-2.5) << true << -2.5;
        QTest::newRow("text") << str(QStringLiteral("0.25")) << true << 0.25;
        QTest::newRow("leading point") << str(QStringLiteral("-.5")) << true << -0.5;
        QTest::newRow("exponent") << str(QStringLiteral("1e3")) << true << 1000.0;
        QTest::newRow("plus sign") << str(QStringLiteral("+7")) << true << 7.0;
        // Hexadecimal floats are accepted: 0x1p3 is 1 times 2 to the power 3, which is 8.
        QTest::newRow("hex float") << str(QStringLiteral("0x1p3")) << true << 8.0;
        QTest::newRow("infinity word") << str(QStringLiteral("inf")) << true << kInf;
        // Whitespace on either side refuses the whole text. C parsers such as strtod skip leading
        // blanks by themselves, so a reader built on one has to check for them separately.
        QTest::newRow("leading space") << str(QStringLiteral(" 0.25")) << false << 0.0;
        QTest::newRow("leading tab") << str(QStringLiteral("\t0.25")) << false << 0.0;
        QTest::newRow("trailing space") << str(QStringLiteral("0.25 ")) << false << 0.0;
        QTest::newRow("trailing newline") << str(QStringLiteral("0.25\n")) << false << 0.0;
        QTest::newRow("decimal comma") << str(QStringLiteral("0,25")) << false << 0.0;
        QTest::newRow("empty") << str(QString()) << false << 0.0;
        QTest::newRow("words") << str(QStringLiteral("loud")) << false << 0.0;
        // A parser that works on C strings would stop at the NUL and report 1. The whole QString
        // counts, so the text is refused.
        QTest::newRow("embedded nul") << str(QStringLiteral("1") + QChar(u'\0') + QStringLiteral("2")) << false << 0.0;
        QTest::newRow("bool") << JsonValue::fromBool(true) << false << 0.0;
        QTest::newRow("null") << JsonValue::null() << false << 0.0;
        QTest::newRow("array") << JsonValue::fromArray({num(1)}) << false << 0.0;
    }
    void doubleValueReadsNumbersAndNumericText()
    {
        QFETCH(JsonValue, value);
        QFETCH(bool, present);
        QFETCH(double, expected);
        const std::optional<double> d = doubleValue(value);
        // Presence is compared first because dereferencing an empty optional is undefined.
        QCOMPARE(d.has_value(), present);
        if (present)
            QCOMPARE(*d, expected);
    }

    void doubleValueReadsNotANumberText()
    {
        // NaN has its own test because it is unequal to itself; isnan states the expectation
        // without relying on how a comparison treats it.
        const std::optional<double> d = doubleValue(str(QStringLiteral("nan")));
        QVERIFY(d.has_value());
        QVERIFY(std::isnan(*d));
    }

    void intValueTruncates_data()
    {
        // Fractions are cut towards zero, so -7.9 gives -7 where rounding down would give -8.
        // Numeric text follows the same path as a number: "1e3" gives 1000 and "12.0" gives 12.
        QTest::addColumn<JsonValue>("value");
        QTest::addColumn<bool>("present");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("3.99") << num(3.99) << true << qint64(3);
        QTest::newRow("-7.9") << num(-7.9) << true << qint64(-7);
        QTest::newRow("text 3.99") << str(QStringLiteral("3.99")) << true << qint64(3);
        QTest::newRow("text -7.9") << str(QStringLiteral("-7.9")) << true << qint64(-7);
        QTest::newRow("text 1e3") << str(QStringLiteral("1e3")) << true << qint64(1000);
        QTest::newRow("text 12.0") << str(QStringLiteral("12.0")) << true << qint64(12);
        // The two range ends differ: -2^63 fits and is returned, but 2^63 is one too large and
        // gives no value. Converting an out-of-range double or a NaN to an integer is undefined in
        // C++, so the range must be tested before the cast.
        QTest::newRow("lowest") << num(-kTwoPow63) << true << std::numeric_limits<qint64>::min();
        QTest::newRow("2^63") << num(kTwoPow63) << false << qint64(0);
        QTest::newRow("1e300") << num(1e300) << false << qint64(0);
        QTest::newRow("infinity") << num(kInf) << false << qint64(0);
        QTest::newRow("nan") << num(kNaN) << false << qint64(0);
        QTest::newRow("text nan") << str(QStringLiteral("nan")) << false << qint64(0);
        QTest::newRow("text padded") << str(QStringLiteral(" 3")) << false << qint64(0);
        QTest::newRow("bool") << JsonValue::fromBool(true) << false << qint64(0);
    }
    void intValueTruncates()
    {
        QFETCH(JsonValue, value);
        QFETCH(bool, present);
        QFETCH(qint64, expected);
        // Comparing whole optionals keeps a missing value apart from a present 0.
        QCOMPARE(intValue(value), present ? std::optional<qint64>(expected) : std::nullopt);
    }

    void int64ValueReadsIntegerTextOnly_data()
    {
        // Text must be a plain integer here, so "12.0" and "1e3" are refused although intValue
        // takes both. Values that are already numbers are still truncated, as 3.5 to 3.
        QTest::addColumn<JsonValue>("value");
        QTest::addColumn<bool>("present");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("42") << str(QStringLiteral("42")) << true << qint64(42);
        QTest::newRow("+42") << str(QStringLiteral("+42")) << true << qint64(42);
        QTest::newRow("-0") << str(QStringLiteral("-0")) << true << qint64(0);
        QTest::newRow("leading zeros") << str(QStringLiteral("007")) << true << qint64(7);
        // This row fails if the text passes through a double on the way, since 9223372036854775807
        // would round up to 2^63 and fall out of range.
        QTest::newRow("largest") << str(QStringLiteral("9223372036854775807")) << true
                                 << std::numeric_limits<qint64>::max();
        QTest::newRow("smallest") << str(QStringLiteral("-9223372036854775808")) << true
                                  << std::numeric_limits<qint64>::min();
        QTest::newRow("2^63") << str(QStringLiteral("9223372036854775808")) << false << qint64(0);
        QTest::newRow("fraction") << str(QStringLiteral("4.0")) << false << qint64(0);
        QTest::newRow("12.0") << str(QStringLiteral("12.0")) << false << qint64(0);
        QTest::newRow("exponent") << str(QStringLiteral("1e3")) << false << qint64(0);
        QTest::newRow("leading space") << str(QStringLiteral(" 42")) << false << qint64(0);
        QTest::newRow("trailing space") << str(QStringLiteral("42 ")) << false << qint64(0);
        QTest::newRow("sign alone") << str(QStringLiteral("-")) << false << qint64(0);
        QTest::newRow("empty") << str(QString()) << false << qint64(0);
        // These are Unicode digits for 4 and 2. Only ASCII digits count, so a test by
        // QChar::isDigit would let too much through.
        QTest::newRow("arabic-indic digits") << str(QStringLiteral("\u0664\u0662")) << false << qint64(0);
        QTest::newRow("number 12.0") << num(12.0) << true << qint64(12);
        QTest::newRow("number 3.5") << num(3.5) << true << qint64(3);
        QTest::newRow("number 1e20") << num(1e20) << false << qint64(0);
        QTest::newRow("null") << JsonValue::null() << false << qint64(0);
    }
    void int64ValueReadsIntegerTextOnly()
    {
        QFETCH(JsonValue, value);
        QFETCH(bool, present);
        QFETCH(qint64, expected);
        QCOMPARE(int64Value(value), present ? std::optional<qint64>(expected) : std::nullopt);
    }

    void wholeNumbersAreWrittenAsIntegers_data()
    {
        // An empty written column means that only the type and value are checked, because the text
        // of doubles this large is not pinned down.
        QTest::addColumn<double>("number");
        QTest::addColumn<bool>("asInteger");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("42.0") << 42.0 << true << QByteArray("42");
        // An integer has no negative zero, so the sign is lost in the text, yet the value check
        // still holds because -0.0 equals 0.0.
        QTest::newRow("-0.0") << -0.0 << true << QByteArray("0");
        QTest::newRow("-2^63") << -kTwoPow63 << true << QByteArray("-9223372036854775808");
        QTest::newRow("42.5") << 42.5 << false << QByteArray("42.5");
        QTest::newRow("2^63") << kTwoPow63 << false << QByteArray();
        QTest::newRow("1e20") << 1e20 << false << QByteArray();
    }
    void wholeNumbersAreWrittenAsIntegers()
    {
        QFETCH(double, number);
        QFETCH(bool, asInteger);
        QFETCH(QByteArray, written);
        const QJsonValue out = foundationObject(num(number));
        const int type = out.toVariant().typeId();
        QCOMPARE(type == QMetaType::LongLong, asInteger);
        QCOMPARE(out.toDouble(), number);
        // QJsonDocument takes only an array or an object at the top, hence the one-element array
        // and the brackets around the expected text.
        if (!written.isEmpty())
            QCOMPARE(QJsonDocument(QJsonArray{out}).toJson(QJsonDocument::Compact), "[" + written + "]");
    }

    void nestedValuesSurviveConversion()
    {
        const QByteArray json = R"({"a": [1, 2.5, "x", true, null, {"b": [[], {}], "c": -3}], "d": {"e": "\u00e9"}})";
        const JsonValue value = jsonValueFromObject(QJsonDocument::fromJson(json).object());
        const QJsonValue back = foundationObject(value);
        QVERIFY(back.isObject());
        // The first comparison is made on Qt's side and the second on JsonValue's, so a loss that
        // one side's equality overlooks can still be caught by the other.
        QCOMPARE(QJsonDocument(back.toObject()), QJsonDocument::fromJson(json));
        QCOMPARE(jsonValueFromObject(back), value);
    }

    void wholeNumberWithFractionComesBackAsInteger()
    {
        // Whether the source said 2.0 or 2 is not remembered, so rewriting a document can change
        // the spelling of such numbers but not their value.
        const JsonValue value = parsedArray("[2.0, 3]");
        const QByteArray written = QJsonDocument(foundationObject(value).toArray()).toJson(QJsonDocument::Compact);
        QCOMPARE(written, QByteArray("[2,3]"));
    }

    void equality_data()
    {
        QTest::addColumn<JsonValue>("a");
        QTest::addColumn<JsonValue>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("nan vs itself") << num(kNaN) << num(kNaN) << false;
        QTest::newRow("zero vs minus zero") << num(0.0) << num(-0.0) << true;
        QTest::newRow("number 1 vs true") << num(1) << JsonValue::fromBool(true) << false;
        QTest::newRow("null vs null") << JsonValue::null() << JsonValue::null() << true;
        QTest::newRow("null vs empty string") << JsonValue::null() << str(QString()) << false;
        // Text compares by canonical equivalence: one code point for é equals e followed by a
        // combining accent, although the two QStrings differ in length. Case still matters, as the
        // next row shows.
        QTest::newRow("composed vs decomposed text")
            << str(QStringLiteral("Caf\u00e9")) << str(QStringLiteral("Cafe\u0301")) << true;
        QTest::newRow("case differs") << str(QStringLiteral("a")) << str(QStringLiteral("A")) << false;
        QTest::newRow("array order") << JsonValue::fromArray({num(1), num(2)}) << JsonValue::fromArray({num(2), num(1)})
                                     << false;
        QTest::newRow("array same") << JsonValue::fromArray({num(1), str(QStringLiteral("x"))})
                                    << JsonValue::fromArray({num(1), str(QStringLiteral("x"))}) << true;
        QTest::newRow("object same") << JsonValue::fromObject({{QStringLiteral("k"), num(1)}})
                                     << JsonValue::fromObject({{QStringLiteral("k"), num(1)}}) << true;
        QTest::newRow("object value differs") << JsonValue::fromObject({{QStringLiteral("k"), num(1)}})
                                              << JsonValue::fromObject({{QStringLiteral("k"), num(2)}}) << false;
        // Looking up only the left side's keys would find k in both and call these equal. The
        // sizes, or both directions, have to be considered.
        QTest::newRow("object extra key")
            << JsonValue::fromObject({{QStringLiteral("k"), num(1)}})
            << JsonValue::fromObject({{QStringLiteral("k"), num(1)}, {QStringLiteral("l"), num(1)}}) << false;
        // Keys follow the same equivalence as text, so a plain lookup by QString would miss the
        // partner key. The next row makes sure that the values of keys matched this way are still
        // compared.
        QTest::newRow("object keys composed vs decomposed")
            << JsonValue::fromObject({{QStringLiteral("caf\u00e9"), num(1)}})
            << JsonValue::fromObject({{QStringLiteral("cafe\u0301"), num(1)}}) << true;
        QTest::newRow("object keys composed vs decomposed, values differ")
            << JsonValue::fromObject({{QStringLiteral("caf\u00e9"), num(1)}})
            << JsonValue::fromObject({{QStringLiteral("cafe\u0301"), num(2)}}) << false;
    }
    void equality()
    {
        QFETCH(JsonValue, a);
        QFETCH(JsonValue, b);
        QFETCH(bool, equal);
        QCOMPARE(a == b, equal);
        // The swapped order catches a comparison that looks at one side only.
        QCOMPARE(b == a, equal);
    }
};

QTEST_GUILESS_MAIN(JsonValueTest)
#include "JsonValueTest.moc"
