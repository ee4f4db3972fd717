// What the browser shows for Firestore values, the grid it builds from query
// elements, the CSV it writes, and the query state across reloads.
#include <QBuffer>
#include <gtest/gtest.h>
#include <limits>

#include "admin/firestore/serializer.h"
#include "core/labelled_json.h"
#include "firestore_model/collection_grid_data.h"
#include "firestore_model/collection_import.h"
#include "firestore_model/collection_sort.h"
#include "firestore_model/create_document_field.h"
#include "firestore_model/csv_writer.h"
#include "firestore_model/display_text.h"
#include "firestore_model/edit_document.h"
#include "firestore_model/firestore_value.h"
#include "firestore_model/firestore_query_state.h"
#include "firestore_model/my_string.h"
#include "firestore_model/my_value.h"

namespace vantrel {
namespace {

using Json = nlohmann::ordered_json;

// How the JSON tree shows a viewJson value: labelled leaves as label(text),
// null bare, texts quoted, doubles as the tree draws them.
std::string viewText(const Json& v)
{
    if (const std::optional<LabelledLeaf> leaf = readLabelledLeaf(v))
        return (leaf->label + QLatin1Char('(') + leaf->text + QLatin1Char(')')).toStdString();
    if (v.is_number_float()) return displayDoubleText(v.get<double>()).toStdString();
    if (v.is_array()) {
        std::string out = "[";
        for (const Json& e : v) out += (out.size() > 1 ? ", " : "") + viewText(e);
        return out + "]";
    }
    if (v.is_object()) {
        std::string out = "{";
        for (const auto& [k, e] : v.items()) out += (out.size() > 1 ? ", " : "") + k + ": " + viewText(e);
        return out + "}";
    }
    return v.dump();
}

// Every kind of value through every projection of the one value model, and
// the grid's cells, which must be the model's cell text.
TEST(FirestoreValueTest, EveryKindInEveryProjection)
{
    const struct {
        const char* rest; // the value as the service sends it
        const char* cell;
        const char* detail;
        const char* view; // viewText(viewJson)
        const char* csv; // nullptr: the null marker
        const char* plain; // plainJson, dumped
    } cases[] = {
        {R"({"nullValue": "NULL_VALUE"})", "null", "null", "null", nullptr, "null"},
        {R"({"stringValue": "null"})", "null", "null", R"("null")", "null", R"("null")"},
        {R"({"booleanValue": true})", "true", "true", "true", "true", "true"},
        {R"({"booleanValue": false})", "false", "false", "false", "false", "false"},
        {R"({"integerValue": "-9223372036854775808"})", "-9223372036854775808", "-9223372036854775808",
            "-9223372036854775808", "-9223372036854775808", "-9223372036854775808"},
        {R"({"integerValue": "9223372036854775807"})", "9223372036854775807", "9223372036854775807",
            "9223372036854775807", "9223372036854775807", "9223372036854775807"},
        {R"({"integerValue": "9007199254740993"})", "9007199254740993", "9007199254740993", "9007199254740993",
            "9007199254740993", "9007199254740993"},
        {R"({"integerValue": "99999999999999999999"})", "99999999999999999999", "99999999999999999999",
            R"("99999999999999999999")", "99999999999999999999", R"("99999999999999999999")"},
        {R"({"doubleValue": -0.0})", "-0.0", "-0.0", "-0.0", "-0.0", "-0.0"},
        {R"({"doubleValue": "NaN"})", "NaN", "NaN", "NaN", "NaN", R"("NaN")"},
        {R"({"doubleValue": "Infinity"})", "Infinity", "Infinity", "Infinity", "Infinity", R"("Infinity")"},
        {R"({"doubleValue": "-Infinity"})", "-Infinity", "-Infinity", "-Infinity", "-Infinity", R"("-Infinity")"},
        {R"({"doubleValue": 5e-324})", "5e-324", "5e-324", "5e-324", "5e-324", "5e-324"},
        {R"({"doubleValue": 1.797e308})", "1.797e+308", "1.797e+308", "1.797e+308", "1.797e+308", "1.797e+308"},
        {R"({"doubleValue": 2})", "2.0", "2.0", "2.0", "2.0", "2.0"},
        {R"({"timestampValue": "0001-01-01T00:00:00Z"})", "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z",
            "Timestamp(0001-01-01T00:00:00Z)", "0001-01-01T00:00:00Z", R"("0001-01-01T00:00:00Z")"},
        {R"({"timestampValue": "1970-01-01T00:00:00Z"})", "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z",
            "Timestamp(1970-01-01T00:00:00Z)", "1970-01-01T00:00:00Z", R"("1970-01-01T00:00:00Z")"},
        {R"({"timestampValue": "2024-03-04T17:06:07.123456Z"})", "2024-03-04T17:06:07.123456Z",
            "2024-03-04T17:06:07.123456Z", "Timestamp(2024-03-04T17:06:07.123456Z)", "2024-03-04T17:06:07.123456Z",
            R"("2024-03-04T17:06:07.123456Z")"},
        {R"({"timestampValue": "2024-03-04T19:06:07.500+02:00"})", "2024-03-04T17:06:07.500Z",
            "2024-03-04T17:06:07.500Z", "Timestamp(2024-03-04T17:06:07.500Z)", "2024-03-04T17:06:07.500Z",
            R"("2024-03-04T17:06:07.500Z")"},
        {R"({"stringValue": "line 1\nline 2"})", "line 1\nline 2", "line 1\nline 2", R"("line 1\nline 2")",
            "line 1\nline 2", R"("line 1\nline 2")"},
        {"{\"stringValue\": \"\u200F\u05E9\u05DC\u05D5\u05DD \U0001F1EB\U0001F1F7\"}",
            "\u200F\u05E9\u05DC\u05D5\u05DD \U0001F1EB\U0001F1F7", "\u200F\u05E9\u05DC\u05D5\u05DD \U0001F1EB\U0001F1F7",
            "\"\u200F\u05E9\u05DC\u05D5\u05DD \U0001F1EB\U0001F1F7\"", "\u200F\u05E9\u05DC\u05D5\u05DD \U0001F1EB\U0001F1F7",
            "\"\u200F\u05E9\u05DC\u05D5\u05DD \U0001F1EB\U0001F1F7\""},
        {R"({"bytesValue": "AP8="})", "bytes (2) AP8=", "bytes (2) AP8=", "Bytes (2)(AP8=)", "AP8=", R"("AP8=")"},
        {R"({"bytesValue": "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd"})", "bytes (30) AAECAwQFBgcICQoLDA0ODxAR…",
            "bytes (30) AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd", "Bytes (30)(AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd)",
            "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd", R"("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd")"},
        {R"({"referenceValue": "projects/p/databases/(default)/documents/countries/FRA"})", "countries/FRA",
            "projects/p/databases/(default)/documents/countries/FRA",
            "Reference(projects/p/databases/(default)/documents/countries/FRA)",
            "projects/p/databases/(default)/documents/countries/FRA",
            R"("projects/p/databases/(default)/documents/countries/FRA")"},
        {R"({"geoPointValue": {"latitude": 48.85, "longitude": 2.35}})", "[48.85° N, 2.35° E]", "[48.85° N, 2.35° E]",
            "GeoPoint([48.85° N, 2.35° E])", R"({"latitude":48.85,"longitude":2.35})",
            R"({"latitude":48.85,"longitude":2.35})"},
        {R"({"geoPointValue": {"latitude": -33.5, "longitude": -70}})", "[33.5° S, 70° W]", "[33.5° S, 70° W]",
            "GeoPoint([33.5° S, 70° W])", R"({"latitude":-33.5,"longitude":-70.0})",
            R"({"latitude":-33.5,"longitude":-70.0})"},
        {R"({"arrayValue": {}})", "[]", "[]", "[]", "[]", "[]"},
        {R"({"arrayValue": {"values": []}})", "[]", "[]", "[]", "[]", "[]"},
        {R"({"mapValue": {}})", "{}", "{}", "{}", "{}", "{}"},
        {R"({"mapValue": {"fields": {"name": {"mapValue": {"fields": {"common": {"stringValue": "France"},
            "empty": {"mapValue": {}}}}}, "tags": {"arrayValue": {"values": [{"stringValue": "a, b"},
            {"nullValue": null}, {"bytesValue": "AP8="}, {"arrayValue": {}}, {"mapValue": {"fields": {"n":
            {"integerValue": "1"}}}}]}}, "at": {"timestampValue": "2024-03-04T00:00:00.000001Z"}}}})",
            R"({name: {common: "France", empty: {}}, tags: ["a, b", null, bytes (2) AP8=, [], {n: 1}], at: 2024-03-04T00:00:00.000001Z})",
            R"({name: {common: "France", empty: {}}, tags: ["a, b", null, bytes (2) AP8=, [], {n: 1}], at: 2024-03-04T00:00:00.000001Z})",
            R"({name: {common: "France", empty: {}}, tags: ["a, b", null, Bytes (2)(AP8=), [], {n: 1}], at: Timestamp(2024-03-04T00:00:00.000001Z)})",
            R"({"name":{"common":"France","empty":{}},"tags":["a, b",null,"AP8=",[],{"n":1}],"at":"2024-03-04T00:00:00.000001Z"})",
            R"({"name":{"common":"France","empty":{}},"tags":["a, b",null,"AP8=",[],{"n":1}],"at":"2024-03-04T00:00:00.000001Z"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rest);
        const Json rest = Json::parse(c.rest);
        EXPECT_EQ(cellText(rest).toStdString(), c.cell);
        EXPECT_EQ(detailText(rest).toStdString(), c.detail);
        EXPECT_EQ(viewText(viewJson(rest)), c.view);
        const std::optional<QString> csv = csvField(rest);
        EXPECT_EQ(csv.has_value(), c.csv != nullptr);
        if (csv && c.csv) EXPECT_EQ(csv->toStdString(), c.csv);
        EXPECT_EQ(plainJson(rest).dump(), c.plain);
        EXPECT_EQ(MyValue(rest).text(), cellText(rest));

        const std::vector<RunQueryResponseElement> docs{
            RunQueryResponseElement::fromJson(Json{{"document", {{"name", "p/d"}, {"fields", {{"x", rest}}}}}})};
        const CollectionGridData grid = formattedData(docs, std::nullopt);
        EXPECT_EQ(grid.rows.at(0).cells.at(grid.columnIndex(QStringLiteral("x"))).toStdString(), c.cell);
        EXPECT_EQ(viewText(jsonMap(docs)["d"]["x"]), c.view);
    }
}

// Values the model cannot read as their kind are shown as the JSON that
// came, never as a missing field.
TEST(FirestoreValueTest, UnknownValuesShowTheirJson)
{
    for (const char* odd : {R"({})", R"({"booleanValue": "yes"})", R"({"stringValue": 3})", R"("bare")"}) {
        const Json rest = Json::parse(odd);
        EXPECT_EQ(FirestoreValue(rest).kind(), FirestoreValueKind::invalid) << odd;
        EXPECT_EQ(cellText(rest).toStdString(), rest.dump()) << odd;
    }
    const Json seven = Json::parse(R"({"integerValue": 7})");
    EXPECT_EQ(FirestoreValue(seven).integer(), 7);
}

// What an import infers from plain JSON reads back, through the value
// model, as the same plain JSON; what Firestore cannot hold is refused.
TEST(FirestoreValueTest, ImportedPlainValuesReadBackAsTheyWere)
{
    for (const char* plain : {"null", "true", "-9223372036854775808", "9223372036854775807", "9007199254740993",
             "-0.0", "5e-324", "1.797e+308", R"("line 1\nline 2")", R"("")", "[]", "{}",
             R"({"a":{"b":[1,"x",null,{"c":false}]},"e":[]})"}) {
        const Json value = Json::parse(plain);
        QString problem;
        const std::optional<Json> rest = inferValue(value, false, &problem);
        ASSERT_TRUE(rest) << plain << ": " << problem.toStdString();
        EXPECT_EQ(plainJson(*rest).dump(), value.dump()) << plain;
    }
    const struct {
        const char* plain;
        const char* problem;
    } refused[] = {
        {"18446744073709551615", "the integer 18446744073709551615 does not fit in 64 bits"},
        {"9223372036854775808", "the integer 9223372036854775808 does not fit in 64 bits"},
        {"[[1]]", "an array cannot directly hold an array"},
    };
    for (const auto& r : refused) {
        QString problem;
        EXPECT_FALSE(inferValue(Json::parse(r.plain), false, &problem)) << r.plain;
        EXPECT_EQ(problem.toStdString(), r.problem);
    }
    // Texts that read as times become timestamps when asked, kept to the digit.
    QString problem;
    const std::optional<Json> at = inferValue(Json("2024-03-04T17:06:07.123456Z"), true, &problem);
    ASSERT_TRUE(at);
    EXPECT_EQ(FirestoreValue(*at).kind(), FirestoreValueKind::timestamp);
    EXPECT_EQ(cellText(*at), QStringLiteral("2024-03-04T17:06:07.123456Z"));
}

TEST(MyValueTest, DoubleTextReadsBackToTheSameNumber)
{
    for (double d : {0.1 + 0.2, 1.0 / 3, 5e-324, std::numeric_limits<double>::max(), 123456789012345680.0}) {
        const QString text = displayDoubleText(d);
        EXPECT_EQ(text.toDouble(), d) << text.toStdString();
    }
}

TEST(MyValueTest, TypeFilterAndUpdate)
{
    struct Case {
        const char* value;
        const char* type;
        bool filterNotAllowed;
        const char* update; // text given to update
        const char* after; // the value after update; nullptr: update fails, unchanged
    };
    const Case cases[] = {
        {R"({"integerValue": "1"})", "integerValue", false, "77", R"({"integerValue":"77"})"},
        {R"({"stringValue": "a"})", "stringValue", false, "b", R"({"stringValue":"b"})"},
        {R"({"referenceValue": "x"})", "referenceValue", false, "y", R"({"referenceValue":"y"})"},
        {R"({"doubleValue": 1.5})", "doubleValue", false, "2.25", R"({"doubleValue":2.25})"},
        {R"({"doubleValue": 1.5})", "doubleValue", false, "abc", nullptr},
        {R"({"timestampValue": "2024-01-01T00:00:00Z"})", "timestampValue", true, "2025-01-01T00:00:00Z",
            R"({"timestampValue":"2025-01-01T00:00:00Z"})"},
        {R"({"nullValue": null})", "nullValue", true, "x", R"({"nullValue":"x"})"},
        {R"({"booleanValue": true})", "booleanValue", false, "false", nullptr},
        {R"({"mapValue": {}})", "mapValue", true, "x", nullptr},
        {R"({"arrayValue": {}})", "arrayValue", true, "x", nullptr},
        {R"({"geoPointValue": {"latitude": 1, "longitude": 2}})", "geoPointValue", true, "x", nullptr},
        {R"({"bytesValue": "AA=="})", "", false, "x", nullptr},
    };
    for (const Case& c : cases) {
        MyValue value(Json::parse(c.value));
        EXPECT_EQ(value.type().value_or(QString()).toStdString(), std::string(c.type)) << c.value;
        EXPECT_EQ(value.filterNotAllowed(), c.filterNotAllowed) << c.value;
        const bool updated = value.update(QString::fromUtf8(c.update));
        EXPECT_EQ(updated, c.after != nullptr) << c.value;
        EXPECT_EQ(value.json().dump(), c.after ? std::string(c.after) : Json::parse(c.value).dump()) << c.value;
    }
}

// NaN, the infinities and -0 read the same in the grid (and so in the CSV
// file, which takes the grid's cells), the detail and JSON views (display
// values), the form, and the filter's value; written back, they are the
// texts the service reads, never null.
TEST(MyValueTest, SpecialDoublesReadTheSameInEveryViewAndAreWrittenAsTexts)
{
    const struct {
        const char* stored;
        const char* text;
    } cases[] = {
        {R"({"doubleValue":"NaN"})", "NaN"},
        {R"({"doubleValue":"Infinity"})", "Infinity"},
        {R"({"doubleValue":"-Infinity"})", "-Infinity"},
        {R"({"doubleValue":-0.0})", "-0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const Json stored = Json::parse(c.stored);
        const QString text = QString::fromLatin1(c.text);

        CollectionGridData grid;
        const std::vector<RunQueryResponseElement> docs{
            RunQueryResponseElement::fromJson(Json{{"document", {{"name", "p/d"}, {"fields", {{"x", stored}}}}}})};
        appendGridRows(grid, docs, 0, std::nullopt);
        EXPECT_EQ(formatRow(grid, docs[0]).at(grid.columnIndex(QStringLiteral("x"))), text);

        EXPECT_EQ(viewText(viewJson(stored)), c.text);
        EXPECT_EQ(csvField(stored), text);
        EXPECT_EQ(MyValue(stored).text(), text);

        CreateCollection form = makeEditCollection(QStringLiteral("d"), Json{{"x", stored}}, QString());
        const std::shared_ptr<CreateDocumentField> field = form.documents.at(0)->fields.at(0);
        EXPECT_EQ(field->displayValue(), text);
        EXPECT_EQ(field->inputText(), text);
        field->setNumberText(text); // typed again
        ASSERT_TRUE(field->parsedValue());
        EXPECT_EQ(Serializer().encodeValue(*field->parsedValue()).dump(), stored.dump());

        MyValue compared(Json::parse(R"({"doubleValue": 1.5})"));
        ASSERT_TRUE(compared.update(text));
        EXPECT_EQ(compared.json().dump(), stored.dump());
    }
}

TEST(MyStringTest, ReadsServerTimesAsUtc)
{
    const QDateTime t = MyString::toDateTime(QStringLiteral("2024-03-04T17:06:07.987654321Z"));
    ASSERT_TRUE(t.isValid());
    EXPECT_EQ(t.timeSpec(), Qt::UTC);
    EXPECT_EQ(t.time(), QTime(17, 6, 7, 987));
    EXPECT_EQ(MyString::toDateTime(QStringLiteral("2024-03-04T19:06:07+02:00")).time(), QTime(17, 6, 7));
    EXPECT_FALSE(MyString::toDateTime(QStringLiteral("yesterday")).isValid());
    EXPECT_FALSE(MyString::toDateTime(QStringLiteral("2024-02-30T00:00:00Z")).isValid());
    const struct {
        const char* text;
        QDateTime expected; // invalid: not a time
    } cases[] = {
        {" 2024-03-04 17:06:07z\n", QDateTime(QDate(2024, 3, 4), QTime(17, 6, 7), Qt::UTC)},
        {"2024-03-04t17:06:07.5-01:30", QDateTime(QDate(2024, 3, 4), QTime(18, 36, 7, 500), Qt::UTC)},
        {"2024-03-04T17:06:07.Z", {}},
        {"2024-03-04T17:06:07", {}},
        {"2024-03-04T17:06:07+0200", {}},
        {"2024-03-04T17:06:07Zx", {}},
        {"2024-3-04T17:06:07Z", {}},
        {"2024-03-04T24:00:00Z", {}},
        {"2024-03-04T17:06:07.12a4Z", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(MyString::toDateTime(QString::fromLatin1(c.text)), c.expected) << c.text;
}

TEST(CollectionSortTest, OrdersAndText)
{
    const CollectionSort asc{QStringLiteral("age"), CollectionSortDirection::ascending};
    const CollectionSort desc{QStringLiteral("age"), CollectionSortDirection::descending};
    const CollectionSort none{QStringLiteral("age"), CollectionSortDirection::none};
    EXPECT_EQ(asc.toList()->dump(), R"([{"field":{"fieldPath":"age"},"direction":"ASCENDING"}])");
    EXPECT_EQ(desc.toList()->dump(), R"([{"field":{"fieldPath":"age"},"direction":"DESCENDING"}])");
    EXPECT_FALSE(none.toList().has_value());
    EXPECT_TRUE(none.orders().empty());
    EXPECT_EQ(asc.toString(), QStringLiteral("age ASC"));
    EXPECT_EQ(desc.toString(), QStringLiteral("age DESC"));
    EXPECT_EQ(none.toString(), QStringLiteral("age "));
}

TEST(CollectionSortTest, AColumnIsOneFieldWhateverItsNameHolds)
{
    const struct {
        const char* column;
        const char* path;
    } cases[] = {
        {"cost.usd", "`cost.usd`"},
        {"unit price", "`unit price`"},
        {"1stChoice", "`1stChoice`"},
        {"名前", "`名前`"},
        {"a`b\\c", "`a\\`b\\\\c`"},
        {"plain_9", "plain_9"},
    };
    for (const auto& c : cases) {
        const CollectionSort sort{QString::fromUtf8(c.column), CollectionSortDirection::descending};
        EXPECT_EQ((*sort.toList())[0]["field"]["fieldPath"], c.path);
        const Json body = runQueryBody(QStringLiteral("c"), Json::object(), 0, sort.orders(), 10);
        EXPECT_EQ(body["structuredQuery"]["orderBy"][0]["field"]["fieldPath"], c.path);
    }
}

RunQueryResponseElement element(const char* name, const char* fields, const char* readTime = "2024-01-02T03:04:05Z")
{
    RunQueryResponseElement e;
    e.readTime = QString::fromLatin1(readTime);
    if (!name) return e;
    QueryDocument d;
    d.name = QStringLiteral("projects/p/databases/(default)/documents/c/") + QString::fromLatin1(name);
    if (fields) d.fields = Json::parse(fields);
    d.createTime = QStringLiteral("2023-12-31T23:59:59.000001Z");
    e.document = d;
    return e;
}

QStringList keysOf(const CollectionGridData& data)
{
    QStringList keys;
    for (const auto& c : data.columns) keys << c.key;
    return keys;
}

TEST(FormattedDataTest, ColumnsInOrderOfFirstAppearanceWithDefaults)
{
    const std::vector<RunQueryResponseElement> docs{
        element("a", R"({"name": {"stringValue": "Ann"}, "tags": {"mapValue": {}}})"),
        element(nullptr, nullptr), // an element without document (a bare read time)
        element("b", R"({"age": {"integerValue": "7"}, "tags": {"stringValue": "t"}, "id": {"stringValue": "x"}})"),
        element("c", nullptr),
    };
    const CollectionGridData data
        = formattedData(docs, CollectionSort{QStringLiteral("age"), CollectionSortDirection::descending});
    // A field named "id" neither replaces the document id nor is hidden: it
    // has a column of its own, titled apart from the fixed one.
    EXPECT_EQ(
        keysOf(data), (QStringList{"id", "name", "tags", "age", "__id__", "readTime", "createTime", "updateTime"}));
    EXPECT_EQ(data.columns[0].title, QStringLiteral("Id"));
    EXPECT_EQ(data.columns[4].title, QStringLiteral("id (field)"));
    EXPECT_EQ(data.columns[4].field, QStringLiteral("id"));
    EXPECT_FALSE(data.columns[4].addOn);
    EXPECT_EQ(data.columns[5].title, QStringLiteral("Read Time"));
    EXPECT_EQ(data.columns[3].sort, CollectionSortDirection::descending);
    EXPECT_EQ(data.columns[1].sort, CollectionSortDirection::none);

    ASSERT_EQ(data.rows.size(), 3u);
    EXPECT_EQ(data.rows[0].cells.mid(0, 5), (QStringList{"a", "Ann", "{}", "-", "-"}));
    EXPECT_EQ(data.rows[1].cells.mid(0, 5), (QStringList{"b", "-", "t", "7", "x"}));
    EXPECT_EQ(data.rows[2].cells.mid(0, 5), (QStringList{"c", "-", "-", "-", "-"}));
    EXPECT_EQ(data.rows[1].element, 2);
    EXPECT_EQ(data.rows[0].key.toString(), QStringLiteral("projects/p/databases/(default)/documents/c/a"));
    EXPECT_EQ(data.rows[0].cells[5], QStringLiteral("January 2, 2024 3:04:05\u202FAM"));
    EXPECT_EQ(data.rows[0].cells[6], QStringLiteral("December 31, 2023 11:59:59\u202FPM"));
    EXPECT_EQ(data.rows[0].cells[7], QStringLiteral("-"));

    // A column whose first value is a map is never offered for filters, even
    // though a later document holds a text there.
    QStringList filterable;
    for (const auto& f : data.filterFields) filterable << f.fieldPath;
    EXPECT_EQ(filterable, (QStringList{"name", "age", "id"}));
    EXPECT_EQ(data.filterFields[1].value.dump(), R"({"integerValue":"7"})");
}

TEST(FormattedDataTest, AppendingABatchGivesWhatTheWholeListGives)
{
    // Later batches bring new fields (and one named like a time column); the
    // first batch may hold no document at all.
    const std::vector<RunQueryResponseElement> docs{
        element(nullptr, nullptr),
        element("a", R"({"name": {"stringValue": "Ann"}})"),
        element("b", R"({"age": {"integerValue": "7"}, "name": {"stringValue": "Bo"}})"),
        element(nullptr, nullptr),
        element("c", R"({"tags": {"arrayValue": {}}, "readTime": {"stringValue": "mine"}})"),
        element("d", nullptr),
    };
    const std::optional<CollectionSort> sort
        = CollectionSort{QStringLiteral("age"), CollectionSortDirection::ascending};
    const CollectionGridData whole = formattedData(docs, sort);
    EXPECT_EQ(keysOf(whole),
        (QStringList{"id", "name", "age", "tags", "__readTime__", "readTime", "createTime", "updateTime"}));
    for (size_t split = 0; split <= docs.size(); ++split) {
        const std::vector<RunQueryResponseElement> head(docs.begin(), docs.begin() + long(split));
        CollectionGridData data = formattedData(head, sort);
        appendFormattedData(data, docs, split, sort);
        EXPECT_EQ(keysOf(data), keysOf(whole)) << split;
        // Every column is found where it is, the fixed ones too.
        for (size_t c = 0; c < data.columns.size(); ++c)
            EXPECT_EQ(data.columnIndex(data.columns[c].key), int(c))
                << split << " " << data.columns[c].key.toStdString();
        EXPECT_EQ(data.indexes.size(), data.columns.size()) << split;
        EXPECT_EQ(data.columns[2].sort, CollectionSortDirection::ascending) << split;
        ASSERT_EQ(data.rows.size(), whole.rows.size()) << split;
        for (size_t r = 0; r < whole.rows.size(); ++r) {
            EXPECT_EQ(data.rows[r].cells, whole.rows[r].cells) << split << " row " << r;
            EXPECT_EQ(data.rows[r].element, whole.rows[r].element) << split << " row " << r;
        }
        QStringList filterable;
        for (const auto& f : data.filterFields) filterable << f.fieldPath;
        EXPECT_EQ(filterable, (QStringList{"name", "age", "readTime"})) << split;

        // Rows left pending, their cells made only after later batches added
        // columns, come out the same.
        CollectionGridData lazy;
        appendGridRows(lazy, head, 0, sort);
        appendGridRows(lazy, docs, split, sort);
        EXPECT_EQ(keysOf(lazy), keysOf(whole)) << split;
        for (size_t c = 0; c < lazy.columns.size(); ++c)
            EXPECT_EQ(lazy.columnIndex(lazy.columns[c].key), int(c))
                << split << " " << lazy.columns[c].key.toStdString();
        ASSERT_EQ(lazy.rows.size(), whole.rows.size()) << split;
        for (size_t r = 0; r < whole.rows.size(); ++r) {
            EXPECT_TRUE(lazy.rows[r].pending);
            EXPECT_EQ(formatRow(lazy, docs[size_t(lazy.rows[r].element)]), whole.rows[r].cells)
                << split << " row " << r;
        }
    }
    EXPECT_EQ(whole.rows[0].cells.mid(0, 4), (QStringList{"a", "Ann", "-", "-"}));
    EXPECT_EQ(
        whole.rows[2].cells.mid(0, 6), (QStringList{"c", "-", "-", "[]", "mine", "January 2, 2024 3:04:05\u202FAM"}));
}

TEST(FormattedDataTest, NoDocumentsNoRows)
{
    const CollectionGridData data = formattedData({element(nullptr, nullptr)}, std::nullopt);
    EXPECT_TRUE(data.rows.empty());
    EXPECT_EQ(documentCount({element(nullptr, nullptr), element("x", nullptr)}), 1);
}

TEST(FormattedDataTest, JsonMapByDocumentId)
{
    const std::vector<RunQueryResponseElement> docs{
        element("a", R"({"n": {"integerValue": "1"}, "g": {"geoPointValue": {"latitude": 1.5, "longitude": 2}}})"),
        element(nullptr, nullptr),
        element("b", nullptr),
    };
    EXPECT_EQ(viewText(jsonMap(docs)), "{a: {n: 1, g: GeoPoint([1.5° N, 2° E])}, b: {}}");
    // A repeated id (a collection-group listing) keeps its first place and the last fields.
    EXPECT_EQ(jsonMap({element("a", R"({"n": {"integerValue": "1"}})"), element("b", nullptr),
                          element("a", R"({"n": {"integerValue": "2"}})")})
                  .dump(),
        R"({"a":{"n":2},"b":{}})");
}

TEST(CsvWriterTest, QuotesEveryFieldAndSeparatesRecordsWithCrLf)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        CsvWriter writer(&buffer);
        writer.writeRecord({"Id", "note"});
        writer.writeRecord({"a", "say \"hi\", then\nleave"});
        // Quotes after a non-ASCII character, and a character outside the BMP.
        writer.writeRecord({"", "ünï \"q\" 😀"});
    }
    EXPECT_EQ(buffer.data(),
        QByteArray("\"Id\",\"note\"\r\n\"a\",\"say \"\"hi\"\", then\nleave\"\r\n\"\",\"") + "ünï \"\"q\"\" 😀\"");
}

TEST(FirestoreQueryStateTest, BatchesPagesAndStaleReplies)
{
    FirestoreQueryState state;
    state.setCollectionPath(QStringLiteral("c"));
    std::vector<RunQueryResponseElement> batch(200, element("x", nullptr));

    const auto first = state.refresh(std::nullopt);
    EXPECT_TRUE(state.isLoading());
    EXPECT_EQ(first.offset, 0);
    ASSERT_TRUE(state.applyBatch(first, batch));
    EXPECT_FALSE(state.isLoading());
    EXPECT_EQ(state.pageCount(), 2);

    EXPECT_FALSE(state.changePage(1, false).has_value());
    const auto second = state.changePage(2, true);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->offset, 200);
    // While that batch is on its way, another visit to the last page asks for nothing more.
    EXPECT_FALSE(state.changePage(2, true).has_value());

    // A reload begins before the batch arrives: the batch is dropped.
    const auto sorted = state.refresh(CollectionSort{QStringLiteral("n"), CollectionSortDirection::ascending});
    EXPECT_FALSE(state.applyBatch(*second, batch));
    EXPECT_FALSE(state.applyFailure(*second));
    EXPECT_TRUE(state.documents().empty());
    EXPECT_EQ(state.previousDocuments().size(), 200u);

    // The sorted reload fails: the previous list comes back.
    ASSERT_TRUE(state.applyFailure(sorted));
    EXPECT_EQ(state.documents().size(), 200u);
    EXPECT_FALSE(state.isLoading());

    // A failed further batch keeps the list and asks again next time.
    const auto again = state.changePage(2, true);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->offset, 200);
    ASSERT_TRUE(state.applyFailure(*again, QStringLiteral("busy")));
    EXPECT_EQ(state.documents().size(), 200u);
    EXPECT_EQ(state.moreFailure(), QStringLiteral("busy"));
    EXPECT_EQ(state.changePage(2, true)->offset, 200);
}

TEST(FirestoreQueryStateTest, AFarPageReadsInLargeBatchesUntilItsRowsAreIn)
{
    FirestoreQueryState state;
    state.setCollectionPath(QStringLiteral("c"));
    auto docs = [](int n) { return std::vector<RunQueryResponseElement>(size_t(n), element("x", nullptr)); };
    const auto first = state.refresh(std::nullopt);
    ASSERT_TRUE(state.applyBatch(first, docs(200)));
    EXPECT_FALSE(state.exhausted());

    // Page 30 needs rows 2,901-3,000: one read of the 2,800 missing.
    const auto far = state.changePage(30, true);
    ASSERT_TRUE(far.has_value());
    EXPECT_EQ(far->offset, 200);
    EXPECT_EQ(far->limit, 2800);
    ASSERT_TRUE(state.applyBatch(*far, docs(2800)));
    EXPECT_FALSE(state.continueToPage().has_value());

    // Page 100: reads of at most kMaxCatchUp, one after the other.
    const auto farther = state.changePage(100, true);
    ASSERT_TRUE(farther.has_value());
    EXPECT_EQ(farther->offset, 3000);
    EXPECT_EQ(farther->limit, FirestoreQueryState::kMaxCatchUp);
    ASSERT_TRUE(state.applyBatch(*farther, docs(FirestoreQueryState::kMaxCatchUp)));
    const auto next = state.continueToPage();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->offset, 8000);
    EXPECT_EQ(next->limit, 2000);
    // The query ends first: a short batch, and the page is the last one there is.
    ASSERT_TRUE(state.applyBatch(*next, docs(1234)));
    EXPECT_TRUE(state.exhausted());
    EXPECT_EQ(state.currentPage(), 93);
    EXPECT_FALSE(state.changePage(93, true).has_value()) << "nothing is left to read";
    EXPECT_FALSE(state.continueToPage().has_value());
}

TEST(FirestoreQueryStateTest, RowsBelongToTheQueryThatReadThem)
{
    FirestoreQueryState state;
    const CollectionSort byN{QStringLiteral("n"), CollectionSortDirection::ascending};
    state.setCollectionPath(QStringLiteral("categories"));
    const auto first = state.refresh(byN);
    ASSERT_TRUE(state.applyBatch(first, {element("toys", nullptr), element("apparel", nullptr)}));
    EXPECT_EQ(state.documentsQuery().path, QStringLiteral("categories"));
    EXPECT_EQ(state.documentsQuery().sort, byN);
    EXPECT_TRUE(state.documentsAreShownPath());

    // Another collection starts unsorted; while it loads, the rows shown are not its own.
    state.setCollectionPath(QStringLiteral("customers"));
    EXPECT_FALSE(state.collectionSort().has_value());
    const auto other = state.refresh(state.collectionSort());
    EXPECT_FALSE(state.documentsAreShownPath());
    // Its first batch fails: no rows at all, only the failure, and no further batch.
    ASSERT_TRUE(state.applyFailure(other, QStringLiteral("Firestore did not answer")));
    EXPECT_TRUE(state.documents().empty());
    EXPECT_EQ(state.loadFailure(), QStringLiteral("Firestore did not answer"));
    EXPECT_EQ(state.documentsQuery().path, QStringLiteral("customers"));
    EXPECT_FALSE(state.changePage(1, true).has_value());

    // Retried and failing again: still no rows of another collection.
    const auto retry = state.refresh(std::nullopt);
    EXPECT_FALSE(state.loadFailure().has_value());
    ASSERT_TRUE(state.applyFailure(retry, QStringLiteral("again")));
    EXPECT_TRUE(state.documents().empty());
    EXPECT_EQ(state.loadFailure(), QStringLiteral("again"));

    // It loads; a sorted reload of the same collection fails: its rows stay,
    // in the order they were read.
    const auto loaded = state.refresh(std::nullopt);
    ASSERT_TRUE(state.applyBatch(loaded, {element("c1", R"({"n": {"integerValue": "1"}})")}));
    const auto sorted = state.refresh(byN);
    ASSERT_TRUE(state.applyFailure(sorted, QStringLiteral("needs an index")));
    EXPECT_EQ(state.documents().size(), 1u);
    EXPECT_FALSE(state.loadFailure().has_value());
    EXPECT_FALSE(state.collectionSort().has_value());
    EXPECT_TRUE(state.documentsAreShownPath());

    // Documents read again replace their rows, only for the list's own path.
    RunQueryResponseElement fresh = element("c1", R"({"n": {"integerValue": "2"}})");
    EXPECT_EQ(state.replaceDocuments(QStringLiteral("categories"), {fresh}), 0);
    EXPECT_EQ(state.replaceDocuments(QStringLiteral("customers"), {fresh}), 1);
    EXPECT_EQ(state.documents()[0].document->fields->dump(), R"({"n":{"integerValue":"2"}})");

    // The same collection chosen again keeps its sort.
    const auto resorted = state.refresh(byN);
    ASSERT_TRUE(state.applyBatch(resorted, {}));
    state.setCollectionPath(QStringLiteral("customers"));
    EXPECT_EQ(state.collectionSort(), byN);
}

TEST(FirestoreQueryStateTest, AReadAgainNeverReplacesARowUpdatedAfterIt)
{
    const struct {
        const char* loaded; // the row's update time (none: not known)
        const char* read; // the update time of the document read again
        bool replaced;
    } cases[] = {
        {"2024-05-06T07:08:09.500Z", "2024-05-06T07:08:10Z", true},
        {"2024-05-06T07:08:09.500Z", "2024-05-06T07:08:09.500Z", true}, // the same write
        {"2024-05-06T07:08:09.5Z", "2024-05-06T07:08:09.500000Z", true}, // the same time, other digits
        {"2024-05-06T07:08:09.500001Z", "2024-05-06T07:08:09.5Z", false}, // a microsecond older
        {"2024-05-06T07:08:09.000000001Z", "2024-05-06T07:08:09Z", false}, // a nanosecond older
        {"2024-05-06T07:08:10Z", "2024-05-06T07:08:09.999999999Z", false},
        {"2025-01-01T00:00:00Z", "2024-12-31T23:59:59Z", false},
        {nullptr, "2024-05-06T07:08:09Z", true},
        {"2024-05-06T07:08:09Z", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.loaded ? c.loaded : "-") + " then " + (c.read ? c.read : "-"));
        FirestoreQueryState state;
        state.setCollectionPath(QStringLiteral("c"));
        RunQueryResponseElement loaded = element("d", R"({"v": {"stringValue": "loaded"}})");
        if (c.loaded) loaded.document->updateTime = QString::fromLatin1(c.loaded);
        ASSERT_TRUE(state.applyBatch(state.refresh(std::nullopt), {loaded, element("e", nullptr)}));
        RunQueryResponseElement read = element("d", R"({"v": {"stringValue": "read"}})");
        if (c.read) read.document->updateTime = QString::fromLatin1(c.read);
        EXPECT_EQ(state.replaceDocuments(QStringLiteral("c"), {read}), c.replaced ? 1 : 0);
        EXPECT_EQ((*state.documents().front().document->fields)["v"]["stringValue"], c.replaced ? "read" : "loaded");
    }
}

} // namespace
} // namespace vantrel
