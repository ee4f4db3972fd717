// Timestamps, geo points, the value encoder and the document data checks.
#include <gtest/gtest.h>

#include <QTimeZone>
#include <limits>

#include "admin/client/admin_error.h"
#include "admin/firestore/serializer.h"
#include "admin/firestore/value.h"
#include "admin_test_app.h"

using namespace vantrel;
using Json = nlohmann::ordered_json;

namespace {

template <typename F> QString argumentError(F&& f)
{
    try {
        f();
    } catch (const ArgumentError& e) {
        return e.toString();
    }
    return QString();
}

} // namespace

TEST(TimestampTest, RangeChecks)
{
    EXPECT_EQ(argumentError([] { Timestamp(Timestamp::kMinSeconds, 0); }), "");
    EXPECT_EQ(argumentError([] { Timestamp(Timestamp::kMaxSeconds, 999999999); }), "");
    EXPECT_EQ(argumentError([] { Timestamp(Timestamp::kMinSeconds - 1, 0); }),
        "Invalid argument (seconds): must be between -62135596800 and 253402300799.: -62135596801");
    EXPECT_EQ(argumentError([] { Timestamp(Timestamp::kMaxSeconds + 1, 0); }),
        "Invalid argument (seconds): must be between -62135596800 and 253402300799.: 253402300800");
    EXPECT_EQ(argumentError([] { Timestamp(0, -1); }),
        "Invalid argument (nanoseconds): must be between 0 and 999999999.: -1");
    EXPECT_EQ(argumentError([] { Timestamp(0, 1000000000); }),
        "Invalid argument (nanoseconds): must be between 0 and 999999999.: 1000000000");
    EXPECT_EQ(Timestamp(5, 6).toString(), "Timestamp(seconds=5, nanoseconds=6)");
    EXPECT_EQ(Timestamp(5, 6), Timestamp(5, 6));
    EXPECT_NE(Timestamp(5, 6), Timestamp(5, 7));
}

TEST(TimestampTest, FromMillisAndFromDate)
{
    const struct {
        qint64 millis;
        qint64 seconds;
        int nanos;
    } cases[] = {{-1, -1, 999000000}, {0, 0, 0}, {1, 0, 1000000}, {1500, 1, 500000000}, {-1500, -2, 500000000}};
    for (const auto& c : cases) {
        const Timestamp t = Timestamp::fromMillis(c.millis);
        EXPECT_EQ(t.seconds(), c.seconds) << c.millis;
        EXPECT_EQ(t.nanoseconds(), c.nanos) << c.millis;
    }
    const QDateTime dt(QDate(2024, 2, 29), QTime(12, 30, 15, 250), QTimeZone::utc());
    EXPECT_EQ(Timestamp::fromDate(dt), Timestamp(1709209815, 250000000));
    // Outside years 1..9999 the seconds check fails at once.
    const QDateTime early(QDate(-1, 12, 31), QTime(0, 0), QTimeZone::utc()); // 1 BC
    EXPECT_TRUE(argumentError([&] { Timestamp::fromDate(early); }).startsWith("Invalid argument (seconds)"));
    // An invalid date-time is refused rather than written as some other instant.
    EXPECT_EQ(argumentError([] { Timestamp::fromDate(QDateTime()); }),
        "Invalid argument (dateTime): Invalid date-time: null");
}

TEST(TimestampTest, TextBothWays)
{
    const struct {
        qint64 seconds;
        int nanos;
        QString text;
    } cases[] = {
        {0, 0, "1970-01-01T00:00:00Z"},
        {0, 5000000, "1970-01-01T00:00:00.005000000Z"},
        {-1, 999000000, "1969-12-31T23:59:59.999000000Z"},
        {1709209815, 1, "2024-02-29T12:30:15.000000001Z"},
        {Timestamp::kMinSeconds, 0, "0001-01-01T00:00:00Z"},
        {Timestamp::kMaxSeconds, 999999999, "9999-12-31T23:59:59.999999999Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toGoogleDateTime(c.seconds, c.nanos), c.text);
        EXPECT_EQ(Timestamp::fromString(c.text), Timestamp(c.seconds, c.nanos)) << c.text.toStdString();
    }
    // Fractions of every length, as the server writes them.
    EXPECT_EQ(Timestamp::fromString("2024-01-01T00:00:00.5Z").nanoseconds(), 500000000);
    EXPECT_EQ(Timestamp::fromString("2024-01-01T00:00:00.123456Z").nanoseconds(), 123456000);
    EXPECT_EQ(Timestamp::fromString("2024-01-01T00:00:00Z").nanoseconds(), 0);
    // Before the epoch the fraction still adds to the (lower) whole second.
    EXPECT_EQ(Timestamp::fromString("1969-12-31T23:59:59.5Z"), Timestamp(-1, 500000000));
    EXPECT_EQ(Timestamp(12, 0).toProto().dump(), R"({"timestampValue":"1970-01-01T00:00:12Z"})");
    for (const char* bad : {"", "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "2024-01-01 00:00:00Z",
             "2024-01-01T00:00:00.1234567890Z", "yesterday"})
        EXPECT_FALSE(argumentError([&] { Timestamp::fromString(bad); }).isEmpty()) << bad;
}

TEST(GeoPointTest, BoundsAndMessages)
{
    EXPECT_EQ(argumentError([] { GeoPoint(90, -180); }), "");
    EXPECT_EQ(argumentError([] { GeoPoint(-90, 180); }), "");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double lat, lng;
        QString error;
    } cases[] = {
        {90.0001, 0, "Invalid argument (latitude): Latitude must be in the range of [-90, 90]: 90.0001"},
        {0, -180.5, "Invalid argument (longitude): Longitude must be in the range of [-180, 180]: -180.5"},
        {nan, 0, "Invalid argument (latitude): Value for argument \"latitude\" is not a valid number: NaN"},
        {0, nan, "Invalid argument (longitude): Value for argument \"longitude\" is not a valid number: NaN"},
        {nan, 500, "Invalid argument (latitude): Value for argument \"latitude\" is not a valid number: NaN"},
        {100, 500, "Invalid argument (latitude): Latitude must be in the range of [-90, 90]: 100.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(argumentError([&] { GeoPoint(c.lat, c.lng); }), c.error);
    EXPECT_EQ(GeoPoint(1.5, -2).toProto().dump(), R"({"geoPointValue":{"latitude":1.5,"longitude":-2.0}})");
    EXPECT_EQ(GeoPoint(1, 2), GeoPoint(1, 2));
}

TEST(SerializerTest, EncodeValueOfEveryKind)
{
    Serializer s;
    const Firestore firestore = test::testFirestore("p");
    const struct {
        DocumentValue value;
        std::string json;
    } cases[] = {
        {DocumentValue(), R"({"nullValue":"NULL_VALUE"})"},
        {true, R"({"booleanValue":true})"},
        {qint64(42), R"({"integerValue":"42"})"},
        {qint64(9007199254740993LL), R"({"integerValue":"9007199254740993"})"}, // 2^53 + 1, exact
        {std::numeric_limits<qint64>::min(), R"({"integerValue":"-9223372036854775808"})"},
        {BigInteger("-42"), R"({"integerValue":"-42"})"},
        {1.0, R"({"doubleValue":1.0})"},
        {-0.25, R"({"doubleValue":-0.25})"},
        {std::numeric_limits<double>::quiet_NaN(), R"({"doubleValue":"NaN"})"},
        {-std::numeric_limits<double>::infinity(), R"({"doubleValue":"-Infinity"})"},
        {"héllo", R"({"stringValue":"héllo"})"},
        {QDateTime(QDate(1970, 1, 1), QTime(0, 0, 1, 5), QTimeZone::utc()),
            R"({"timestampValue":"1970-01-01T00:00:01.005000000Z"})"},
        {Timestamp(0, 0), R"({"timestampValue":"1970-01-01T00:00:00Z"})"},
        {GeoPoint(10, 20), R"({"geoPointValue":{"latitude":10.0,"longitude":20.0}})"},
        {firestore.doc("users/alice"), R"({"referenceValue":"projects/p/databases/(default)/documents/users/alice"})"},
        {DocumentValue::list({}), R"({"arrayValue":{"values":[]}})"},
        {DocumentValue::list({1, "a", DocumentValue::list({})}),
            R"({"arrayValue":{"values":[{"integerValue":"1"},{"stringValue":"a"},{"arrayValue":{"values":[]}}]}})"},
        {DocumentValue::map({}), R"({"mapValue":{"fields":{}}})"},
        {DocumentValue::map({{"z", 1}, {"a", false}}),
            R"({"mapValue":{"fields":{"z":{"integerValue":"1"},"a":{"booleanValue":false}}}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(s.encodeValue(c.value).dump(), c.json);

    EXPECT_EQ(argumentError([&] { s.encodeValue(FieldPath({"a"})); }),
        "Invalid argument (value): Unsupported field value: FieldPath: a");
    EXPECT_EQ(argumentError([&] { s.encodeValue(QByteArray("x")); }),
        "Invalid argument (value): Unsupported field value: Bytes: eA==");
    const QDateTime tooLate(QDate(10000, 1, 1), QTime(0, 0), QTimeZone::utc());
    EXPECT_EQ(argumentError([&] { s.encodeValue(tooLate); }),
        "Invalid argument (seconds): must be between -62135596800 and 253402300799.: 253402300800");
    EXPECT_EQ(argumentError([] { BigInteger("12a"); }), "Invalid argument (value): Not a decimal integer: \"12a\"");
    // The service keeps 64-bit integers: a larger one is refused before it is sent.
    EXPECT_EQ(argumentError([&] { s.encodeValue(BigInteger("18446744073709551617")); }),
        "Invalid argument (value): the integer 18446744073709551617 does not fit in 64 bits: 18446744073709551617");
}

TEST(SerializerTest, EncodeFieldsKeepsOrder)
{
    Serializer s;
    const DocumentData data{{"b", 2}, {"a", "x"}, {"c", DocumentValue::map({{"y", nullptr}})}};
    EXPECT_EQ(s.encodeFields(data).dump(),
        R"({"b":{"integerValue":"2"},"a":{"stringValue":"x"},"c":{"mapValue":{"fields":{"y":{"nullValue":"NULL_VALUE"}}}}})");
    EXPECT_EQ(s.encodeFields({}).dump(), "{}");
}

namespace {

DocumentValue nested(int levels, const QString& key = "k")
{
    DocumentValue v = 1;
    for (int i = 0; i < levels; ++i) v = DocumentValue::map({{key, v}});
    return v;
}

} // namespace

TEST(ValidateTest, NestingLimitAndMessages)
{
    // A value at a path of 20 segments passes, 21 fails.
    const auto twenty = std::get<DocumentData>(nested(20).v);
    EXPECT_EQ(argumentError([&] { validateDocumentData(twenty); }), "");
    const auto twentyOne = std::get<DocumentData>(nested(21).v);
    EXPECT_EQ(argumentError([&] { validateDocumentData(twentyOne); }),
        "Invalid argument (Firestore document): Firestore objects may not contain more than 20 levels of "
        "nesting or contain a cycle: 1");
    // A key is one name: a dotted key is one level, not two.
    const auto nineteen = std::get<DocumentData>(nested(19).v);
    EXPECT_EQ(argumentError([&] { validateDocumentData({{"a.b", DocumentValue::map(nineteen)}}); }), "");
    EXPECT_EQ(argumentError([&] { validateDocumentData({{"a", DocumentValue::map(nineteen)}}); }), "");

    const struct {
        DocumentData data;
        QString error;
    } cases[] = {
        {{{"x", DocumentValue::map({{"a.b", FieldPath({"f"})}})}},
            "Invalid argument (Firestore document): Cannot use object of type \"FieldPath\" as a Firestore value "
            "(found in field x.`a.b`).: f"},
        {{{"list", DocumentValue::list({1, QByteArray("x")})}},
            "Invalid argument (Firestore document): Unsupported value type: Bytes (found in field list.data).: eA=="},
        {{{"zip code", DocumentValue::map({{"2fa", QByteArray("x")}})}},
            "Invalid argument (Firestore document): Unsupported value type: Bytes (found in field `zip code`.`2fa`).: "
            "eA=="},
        {{{"", 1}}, "Invalid argument (field name): must not be empty: \"\""},
        {{{"ok", DocumentValue::list({DocumentValue::map({{"__key__", 1}})})}},
            "Invalid argument (field name): names matching __.*__ are reserved: \"__key__\""},
    };
    for (const auto& c : cases) EXPECT_EQ(argumentError([&] { validateDocumentData(c.data); }), c.error);

    // Everything a document may hold passes, under any name the service stores.
    const DocumentData fine{{"n", nullptr}, {"b", true}, {"i", 1}, {"d", 1.5}, {"s", "x"}, {"t", Timestamp(1, 2)},
        {"g", GeoPoint(1, 2)}, {"dt", QDateTime::currentDateTimeUtc()},
        {"big", BigInteger("123456789012345678901234567890")}, {"a..b", 1}, {"with space", 1}, {"1st", 1},
        {"a/b[0]*~", DocumentValue::map({{"`tick`", DocumentValue::list({DocumentValue::map({{"x.y", 1}})})}})}};
    EXPECT_EQ(argumentError([&] { validateDocumentData(fine); }), "");
}
