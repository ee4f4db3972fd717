// Typed value input: what a person types for a kind becomes exactly one value
// object or a message, and every existing value's editable text reads back to
// the same value object.
#include <gtest/gtest.h>

#include "firestore_model/value_input.h"
#include "support/qstring_printer.h"

namespace vantrel {
namespace {

using Json = nlohmann::ordered_json;
using Kind = ValueInputKind;

const QString kDatabase = QStringLiteral("projects/demo/databases/(default)");

struct Case {
    Kind kind;
    const char* text;
    const char* value; // the value object written, or "" when refused
    const char* error; // a part of the message when refused
};

class ValueInputTable : public testing::TestWithParam<Case> { };

TEST_P(ValueInputTable, ReadsTypedText)
{
    const Case& c = GetParam();
    const ValueInput input = parseValueInput(c.kind, QString::fromUtf8(c.text), kDatabase);
    if (*c.value) {
        ASSERT_TRUE(input) << c.text << ": " << input.error.toStdString();
        EXPECT_EQ(input.value->dump(), Json::parse(c.value).dump()) << c.text;
        EXPECT_TRUE(input.error.isEmpty());
    } else {
        EXPECT_FALSE(input) << c.text << " gave " << input.value->dump();
        EXPECT_TRUE(input.error.contains(QString::fromUtf8(c.error))) << c.text << ": " << input.error.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, ValueInputTable,
    testing::Values(
        // Numbers: an integer literal stays an integer over the whole int64 range.
        Case{Kind::NUMBER, "42", R"({"integerValue":"42"})", ""},
        Case{Kind::NUMBER, " -7 ", R"({"integerValue":"-7"})", ""},
        Case{Kind::NUMBER, "+7", R"({"integerValue":"7"})", ""},
        Case{Kind::NUMBER, "9223372036854775807", R"({"integerValue":"9223372036854775807"})", ""},
        Case{Kind::NUMBER, "-9223372036854775808", R"({"integerValue":"-9223372036854775808"})", ""},
        Case{Kind::NUMBER, "9007199254740993", R"({"integerValue":"9007199254740993"})", ""},
        Case{Kind::NUMBER, "9223372036854775808", "", "Integer out of range"},
        Case{Kind::NUMBER, "-9223372036854775809", "", "Integer out of range"},
        Case{Kind::NUMBER, "42.0", R"({"doubleValue":42.0})", ""},
        Case{Kind::NUMBER, "1e3", R"({"doubleValue":1000.0})", ""},
        Case{Kind::NUMBER, ".5", R"({"doubleValue":0.5})", ""},
        Case{Kind::NUMBER, "-0.0", R"({"doubleValue":-0.0})", ""},
        Case{Kind::NUMBER, "5e-324", R"({"doubleValue":5e-324})", ""},
        Case{Kind::NUMBER, "1.7976931348623157e308", R"({"doubleValue":1.7976931348623157e308})", ""},
        Case{Kind::NUMBER, "NaN", R"({"doubleValue":"NaN"})", ""},
        Case{Kind::NUMBER, "Infinity", R"({"doubleValue":"Infinity"})", ""},
        Case{Kind::NUMBER, "-Infinity", R"({"doubleValue":"-Infinity"})", ""},
        Case{Kind::NUMBER, "1e999", "", "too large"},
        Case{Kind::NUMBER, "1e-999", "", "too small"},
        Case{Kind::NUMBER, "0e-999", R"({"doubleValue":0.0})", ""},
        Case{Kind::NUMBER, "1,000", "", "Invalid Number"},
        Case{Kind::NUMBER, "0x10", "", "Invalid Number"},
        Case{Kind::NUMBER, "inf", "", "Invalid Number"},
        Case{Kind::NUMBER, "", "", "Invalid Number"},
        Case{Kind::INTEGER, "1.5", "", "Not an integer"},
        Case{Kind::DOUBLE, "42", R"({"doubleValue":42.0})", ""},
        // Texts are taken as they are, blanks and all.
        Case{Kind::STRING, " two\nlines \u200f\xF0\x9F\x8C\x8D", "{\"stringValue\":\" two\\nlines \u200f\xF0\x9F\x8C\x8D\"}",
            ""},
        Case{Kind::STRING, "", R"({"stringValue":""})", ""},
        Case{Kind::BOOLEAN, "True", R"({"booleanValue":true})", ""},
        Case{Kind::BOOLEAN, "false", R"({"booleanValue":false})", ""},
        Case{Kind::BOOLEAN, "yes", "", "true or false"},
        Case{Kind::NULL_VALUE, "anything", R"({"nullValue":null})", ""},
        // Timestamps: RFC 3339, the fraction kept to the nanosecond, in UTC.
        Case{Kind::TIMESTAMP, "1970-01-01T00:00:00Z", R"({"timestampValue":"1970-01-01T00:00:00Z"})", ""},
        Case{Kind::TIMESTAMP, "0001-01-01T00:00:00Z", R"({"timestampValue":"0001-01-01T00:00:00Z"})", ""},
        Case{Kind::TIMESTAMP, "2024-03-04T17:06:07.123456Z", R"({"timestampValue":"2024-03-04T17:06:07.123456000Z"})",
            ""},
        Case{Kind::TIMESTAMP, "2024-03-04T19:06:07.000000001+02:00",
            R"({"timestampValue":"2024-03-04T17:06:07.000000001Z"})", ""},
        Case{Kind::TIMESTAMP, "2024-02-30T00:00:00Z", "", "Invalid timestamp"},
        Case{Kind::TIMESTAMP, "yesterday", "", "Invalid timestamp"},
        Case{Kind::TIMESTAMP, "0001-01-01T00:00:00+01:00", "", "between 0001-01-01 and 9999-12-31"},
        // Geo points, the limits included.
        Case{Kind::GEOPOINT, "90, -180", R"({"geoPointValue":{"latitude":90.0,"longitude":-180.0}})", ""},
        Case{Kind::GEOPOINT, "48.8566,2.3522", R"({"geoPointValue":{"latitude":48.8566,"longitude":2.3522}})", ""},
        Case{Kind::GEOPOINT, "90.5, 0", "", "Latitude must be between -90 and 90"},
        Case{Kind::GEOPOINT, "0, 180.1", "", "Longitude must be between -180 and 180"},
        Case{Kind::GEOPOINT, "NaN, 0", "", "Invalid GeoPoint format"},
        Case{Kind::GEOPOINT, "12", "", "Invalid GeoPoint format"},
        // References: a document path of this database, stored as the full name.
        Case{Kind::REFERENCE, "cities/SF", R"({"referenceValue":"projects/demo/databases/(default)/documents/cities/SF"})",
            ""},
        Case{Kind::REFERENCE, "/cities/SF/streets/main st",
            R"({"referenceValue":"projects/demo/databases/(default)/documents/cities/SF/streets/main st"})", ""},
        Case{Kind::REFERENCE, "projects/demo/databases/(default)/documents/cities/SF",
            R"({"referenceValue":"projects/demo/databases/(default)/documents/cities/SF"})", ""},
        Case{Kind::REFERENCE, "projects/x", R"({"referenceValue":"projects/demo/databases/(default)/documents/projects/x"})",
            ""},
        Case{Kind::REFERENCE, "cities", "", "even number of segments"},
        Case{Kind::REFERENCE, "cities/SF/streets", "", "even number of segments"},
        Case{Kind::REFERENCE, "cities//SF", "", "segment of the path is empty"},
        Case{Kind::REFERENCE, "cities/SF/", "", "segment of the path is empty"},
        Case{Kind::REFERENCE, "cities/..", "", "\".\" or \"..\""},
        Case{Kind::REFERENCE, "cities/__x__", "", "reserved"},
        Case{Kind::REFERENCE, "projects/other/databases/(default)/documents/cities/SF", "", "another database"},
        Case{Kind::REFERENCE, "", "", "document path"},
        // Bytes: base64, 0x00 and 0xFF kept.
        Case{Kind::BYTES, "AP8=", R"({"bytesValue":"AP8="})", ""},
        Case{Kind::BYTES, "AP8", R"({"bytesValue":"AP8="})", ""},
        Case{Kind::BYTES, "", R"({"bytesValue":""})", ""},
        Case{Kind::BYTES, "AP8*", "", "Invalid base64"},
        Case{Kind::BYTES, "\xC3\xA9t\xC3\xA9", "", "Invalid base64"}));

TEST(ValueInput, ReferenceNeedsADatabase)
{
    const ValueInput input = parseValueInput(Kind::REFERENCE, QStringLiteral("cities/SF"));
    EXPECT_FALSE(input);
    EXPECT_FALSE(input.error.isEmpty());
}

TEST(ValueInput, NumberKindFollowsTheLiteral)
{
    EXPECT_EQ(numberKindOf(QStringLiteral("12")), Kind::INTEGER);
    EXPECT_EQ(numberKindOf(QStringLiteral("99999999999999999999")), Kind::INTEGER);
    EXPECT_EQ(numberKindOf(QStringLiteral("12.")), Kind::DOUBLE);
    EXPECT_EQ(numberKindOf(QStringLiteral("1E2")), Kind::DOUBLE);
    EXPECT_EQ(numberKindOf(QStringLiteral("NaN")), Kind::DOUBLE);
}

// Every stored kind's editable text reads back to the very same value object.
TEST(ValueInput, EditableTextReadsBackToTheSameValue)
{
    const char* values[] = {
        R"({"stringValue":"a\nb \u200f 🌍"})",
        R"({"stringValue":""})",
        R"({"integerValue":"-9223372036854775808"})",
        R"({"integerValue":"9223372036854775807"})",
        R"({"integerValue":"9007199254740993"})",
        R"({"doubleValue":-0.0})",
        R"({"doubleValue":"NaN"})",
        R"({"doubleValue":"Infinity"})",
        R"({"doubleValue":"-Infinity"})",
        R"({"doubleValue":5e-324})",
        R"({"doubleValue":1.797e308})",
        R"({"doubleValue":1e21})",
        R"({"doubleValue":42.0})",
        R"({"doubleValue":0.1})",
        R"({"booleanValue":true})",
        R"({"booleanValue":false})",
        R"({"nullValue":null})",
        R"({"timestampValue":"0001-01-01T00:00:00Z"})",
        R"({"timestampValue":"1970-01-01T00:00:00Z"})",
        R"({"timestampValue":"2024-03-04T17:06:07.123456000Z"})",
        R"({"geoPointValue":{"latitude":-90.0,"longitude":180.0}})",
        R"({"geoPointValue":{"latitude":37.7749,"longitude":-122.4194}})",
        R"({"referenceValue":"projects/demo/databases/(default)/documents/cities/SF"})",
        R"({"bytesValue":"AP8A/w=="})",
    };
    for (const char* text : values) {
        const Json value = Json::parse(text);
        const std::optional<ValueInputText> editable = valueInputText(value, kDatabase);
        ASSERT_TRUE(editable) << text;
        const ValueInput back = parseValueInput(editable->kind, editable->text, kDatabase);
        ASSERT_TRUE(back) << text << ": " << back.error.toStdString();
        EXPECT_EQ(back.value->dump(), value.dump()) << text << " edited as " << editable->text.toStdString();
    }
}

TEST(ValueInput, EditableTextOfRareShapes)
{
    // A zero coordinate may be left out; a reference is shown by its path here.
    const auto geo = valueInputText(Json::parse(R"({"geoPointValue":{"latitude":1.5}})"), kDatabase);
    ASSERT_TRUE(geo);
    EXPECT_EQ(geo->text, QStringLiteral("1.5, 0.0"));
    const auto ref
        = valueInputText(Json::parse(R"({"referenceValue":"projects/demo/databases/(default)/documents/a/b"})"), kDatabase);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->text, QStringLiteral("a/b"));
    // Another database's reference keeps its full name, which cannot be typed here.
    const auto foreign
        = valueInputText(Json::parse(R"({"referenceValue":"projects/x/databases/(default)/documents/a/b"})"), kDatabase);
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->text, QStringLiteral("projects/x/databases/(default)/documents/a/b"));
    EXPECT_FALSE(parseValueInput(foreign->kind, foreign->text, kDatabase));
    // An integer sent as a JSON number is still an integer.
    const auto number = valueInputText(Json::parse(R"({"integerValue":12})"), kDatabase);
    ASSERT_TRUE(number);
    EXPECT_EQ(number->kind, Kind::INTEGER);
    // Maps and arrays are not one text; neither is what is not a value.
    EXPECT_FALSE(valueInputText(Json::parse(R"({"mapValue":{}})"), kDatabase));
    EXPECT_FALSE(valueInputText(Json::parse(R"({"arrayValue":{}})"), kDatabase));
    EXPECT_FALSE(valueInputText(Json::parse(R"({"a":1,"b":2})"), kDatabase));
}

TEST(ValueInput, BytesFromAFileKeepEveryByte)
{
    const QByteArray bytes("\x00\xff\x00\x80", 4);
    EXPECT_EQ(bytesValueOf(bytes).dump(), R"({"bytesValue":"AP8AgA=="})");
}

TEST(ValueInput, DocumentIds)
{
    const struct {
        const char* id;
        const char* problem; // "" when valid
    } cases[] = {
        {"SF", ""},
        {"a b.c~*[]", ""},
        {"___", ""},
        {"", "empty"},
        {"a/b", "\"/\""},
        {".", "\".\" or \"..\""},
        {"..", "\".\" or \"..\""},
        {"__id__", "reserved"},
        {"____", "reserved"},
    };
    for (const auto& c : cases) {
        const std::optional<QString> problem = documentIdProblem(QString::fromUtf8(c.id));
        if (*c.problem) {
            EXPECT_TRUE(problem && problem->contains(QString::fromUtf8(c.problem))) << c.id;
        } else {
            EXPECT_FALSE(problem) << c.id << ": " << problem->toStdString();
        }
    }
    EXPECT_FALSE(documentIdProblem(QString(1500, QLatin1Char('x'))));
    EXPECT_TRUE(documentIdProblem(QString(1501, QLatin1Char('x'))));
    EXPECT_TRUE(documentIdProblem(QString(751, QChar(0x00e9)))); // 1,502 bytes of UTF-8
}

} // namespace
} // namespace vantrel
