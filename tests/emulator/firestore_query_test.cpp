// Structured queries through runQuery over real HTTP: filters, orders,
// cursors, offsets, limits, value ordering across types, and refusals.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "emulator_client.h"

using namespace vantrel::test;

namespace {

// Starts one emulator with a seeded document set and posts structured queries to it, comparing
// what comes back with tables of expected results. Small string builders assemble the filter JSON,
// the tables pair it with ordered ids or a piece of an error message, and a loop per table sends
// the cases through the fixture's query helper. The fixture shares the emulator among its tests,
// which only run queries, so no state is reset between them. This path is the parent of root
// collections; a document path can be appended to it to query below that document.
const char* kRoot = "/v1/projects/q1/databases/(default)/documents";

// Documents of collection "items" (and a few elsewhere) that cover the
// type groups, missing fields, null, NaN and byte order of strings.
const char* kSeed = R"({"projects": {"q1": {"documents": [
  {"name": "items/a", "fields": {"n": {"integerValue": "1"}, "s": {"stringValue": "apple"},
     "tags": {"arrayValue": {"values": [{"stringValue": "x"}, {"stringValue": "y"}]}},
     "m": {"mapValue": {"fields": {"k": {"integerValue": 1}}}}}},
  {"name": "items/b", "fields": {"n": {"doubleValue": 2.5}, "s": {"stringValue": "Banana"},
     "tags": {"arrayValue": {"values": [{"stringValue": "y"}]}}}},
  {"name": "items/c", "fields": {"n": {"integerValue": "3"}, "s": {"stringValue": "cherry"}, "tags": {"arrayValue": {}}}},
  {"name": "items/d", "fields": {"n": {"doubleValue": "NaN"}, "s": {"stringValue": "\u00e9clair"}}},
  {"name": "items/e", "fields": {"n": {"nullValue": null}}},
  {"name": "items/f", "fields": {"n": {"stringValue": "7"}}},
  {"name": "items/g", "fields": {}},
  {"name": "items/h", "fields": {"n": {"doubleValue": "-Infinity"}, "s": {"stringValue": "apple"}}},
  {"name": "items/i", "fields": {"n": {"doubleValue": 1.0}, "s": {"stringValue": "Zebra"}}},
  {"name": "items/j", "fields": {"n": {"arrayValue": {"values": [{"integerValue": "1"}, {"integerValue": "2"}]}}}},
  {"name": "items/k", "fields": {"n": {"timestampValue": "2020-01-01T00:00:00Z"}}},
  {"name": "items/l", "fields": {"n": {"booleanValue": true}}},
  {"name": "items/a/sub/x", "fields": {"n": {"integerValue": "1"}}},
  {"name": "other/z/sub/y", "fields": {"n": {"integerValue": "2"}}},
  {"name": "other/z", "fields": {}}
]}}})";

// One row of the main table. A row with an error set expects a refusal, and its ids are then not
// looked at.
struct QueryCase {
    const char* name;
    // Not owned: it points into a string literal or a static string, which must outlive the row.
    const char* query; // structuredQuery members besides "from"
    // Last path segments in the exact order of the reply. They are compared as a sequence, so a
    // right set in the wrong order fails.
    std::vector<std::string> ids;
    const char* error = nullptr; // part of the 400 message, when refused
    // Expected skippedResults of the first reply element. It counts documents really passed over,
    // so it can be less than the requested offset.
    int skipped = 0;
};

// Builds one fieldFilter object by pasting the arguments in unescaped. The value must already be
// JSON, such as {"integerValue": "1"}, while field and op are put between quotes and must not
// contain any. Nothing is validated here, which lets the refusal cases send an operator like LIKE
// or a path like a..b.
std::string ff(const char* field, const char* op, const char* value)
{
    return std::string(R"({"fieldFilter": {"field": {"fieldPath": ")") + field + R"("}, "op": ")" + op
        + R"(", "value": )" + value + "}}";
}

// Returns the table from function-local statics, built on the first call. Their order matters: the
// long lists come before q, which copies them, and q comes before the table, which keeps pointers
// into it.
const std::vector<QueryCase>& cases()
{
    // Values 0 to 30, one more than the 30 that IN accepts. The comma is added before all elements
    // but the first, which keeps the list valid JSON.
    static const std::string ints31 = [] {
        std::string v = R"({"arrayValue": {"values": [)";
        for (int i = 0; i < 31; ++i)
            v += (i ? "," : "") + std::string(R"({"integerValue": ")") + std::to_string(i) + "\"}";
        return v + "]}}";
    }();
    // Values 0 to 10, one more than the 10 that NOT_IN accepts.
    static const std::string ints11 = [] {
        std::string v = R"({"arrayValue": {"values": [)";
        for (int i = 0; i < 11; ++i)
            v += (i ? "," : "") + std::string(R"({"integerValue": ")") + std::to_string(i) + "\"}";
        return v + "]}}";
    }();
    // Short enough for a single IN. Used on two fields joined by AND, it expands to 6 * 6 = 36
    // combinations, so the refusal comes from the disjunction count and not from the length of
    // either list.
    static const std::string ints6
        = R"({"arrayValue": {"values": [{"integerValue": "1"},{"integerValue": "2"},{"integerValue": "3"},{"integerValue": "4"},{"integerValue": "5"},{"integerValue": "6"}]}})";
    // The table below refers to these strings by position. Inserting one in the middle shifts all
    // later indexes, so append new queries at the end or renumber the rows. The vector must also
    // stay unchanged once the table exists, because growing it could move the strings and leave
    // the c_str() pointers dangling.
    static std::vector<std::string> q = {
        "{}",
        R"({"where": )" + ff("n", "GREATER_THAN", R"({"integerValue": "1"})") + "}",
        R"({"where": )" + ff("n", "GREATER_THAN_OR_EQUAL", R"({"integerValue": "1"})") + "}",
        R"({"where": )" + ff("n", "LESS_THAN", R"({"integerValue": "3"})") + "}",
        R"({"where": )" + ff("n", "EQUAL", R"({"doubleValue": 1})") + "}",
        R"({"where": )" + ff("n", "NOT_EQUAL", R"({"integerValue": "1"})") + "}",
        R"({"where": )" + ff("n", "IN", R"({"arrayValue": {"values": [{"integerValue": "1"}, {"stringValue": "7"}]}})")
            + "}",
        R"({"where": )"
            + ff("n", "NOT_IN", R"({"arrayValue": {"values": [{"integerValue": "1"}, {"integerValue": "3"}]}})") + "}",
        R"({"where": )"
            + ff("n", "NOT_IN", R"({"arrayValue": {"values": [{"integerValue": "1"}, {"nullValue": null}]}})") + "}",
        R"({"where": {"unaryFilter": {"op": "IS_NAN", "field": {"fieldPath": "n"}}}})",
        R"({"where": {"unaryFilter": {"op": "IS_NULL", "field": {"fieldPath": "n"}}}})",
        R"({"where": {"unaryFilter": {"op": "IS_NOT_NULL", "field": {"fieldPath": "n"}}}})",
        R"({"where": {"unaryFilter": {"op": "IS_NOT_NAN", "field": {"fieldPath": "n"}}}})",
        R"({"where": )" + ff("tags", "ARRAY_CONTAINS", R"({"stringValue": "y"})") + "}",
        R"({"where": )"
            + ff("tags", "ARRAY_CONTAINS_ANY",
                R"({"arrayValue": {"values": [{"stringValue": "x"}, {"stringValue": "z"}, {"stringValue": "y"}]}})")
            + "}",
        R"({"orderBy": [{"field": {"fieldPath": "s"}}]})",
        R"({"orderBy": [{"field": {"fieldPath": "s"}, "direction": "DESCENDING"}]})",
        R"({"orderBy": [{"field": {"fieldPath": "n"}}], "offset": 2, "limit": 3})",
        R"({"orderBy": [{"field": {"fieldPath": "n"}}], "offset": 50})",
        R"({"where": {"compositeFilter": {"op": "OR", "filters": [)" + ff("n", "EQUAL", R"({"integerValue": "3"})")
            + "," + ff("s", "EQUAL", R"({"stringValue": "apple"})") + "]}}}",
        R"({"where": {"compositeFilter": {"op": "AND", "filters": [)"
            + ff("n", "GREATER_THAN_OR_EQUAL", R"({"integerValue": "1"})") + ","
            + ff("s", "GREATER_THAN_OR_EQUAL", R"({"stringValue": "a"})") + "]}}}",
        R"({"orderBy": [{"field": {"fieldPath": "n"}}], "startAt": {"values": [{"integerValue": "1"}], "before": true}, "endAt": {"values": [{"integerValue": "3"}]}})",
        R"({"orderBy": [{"field": {"fieldPath": "n"}}], "startAt": {"values": [{"integerValue": "1"}]}})",
        R"({"orderBy": [{"field": {"fieldPath": "n"}}], "startAt": {"values": [{"integerValue": "1"}, {"referenceValue": "projects/q1/databases/(default)/documents/items/i"}], "before": true}, "endAt": {"values": [{"doubleValue": 2.5}], "before": true}})",
        R"({"where": )" + ff("m.k", "EQUAL", R"({"integerValue": "1"})") + "}",
        R"({"where": )" + ff("n", "GREATER_THAN", R"({"stringValue": "6"})") + "}",
        R"({"where": )" + ff("n", "GREATER_THAN", R"({"timestampValue": "2000-01-01T00:00:00.5+01:00"})") + "}",
        R"({"where": )" + ff("n", "EQUAL", R"({"arrayValue": {"values": [{"doubleValue": 1}, {"integerValue": "2"}]}})")
            + "}",
        R"({"where": )"
            + ff("n", "IN",
                R"({"arrayValue": {"values": [{"arrayValue": {"values": [{"integerValue": "1"}, {"integerValue": "2"}]}}]}})")
            + "}",
        R"({"where": )"
            + ff("__name__", "GREATER_THAN",
                R"({"referenceValue": "projects/q1/databases/(default)/documents/items/j"})")
            + "}",
        R"({"where": {"compositeFilter": {"op": "OR", "filters": [)" + ff("n", "EQUAL", R"({"integerValue": "3"})")
            + "," + ff("n", "NOT_EQUAL", R"({"integerValue": "3"})") + "]}}, \"limit\": 0}",
        // refusals
        R"({"where": )" + ff("n", "IN", R"({"integerValue": "1"})") + "}",
        R"({"where": )" + ff("n", "ARRAY_CONTAINS_ANY", R"({"arrayValue": {}})") + "}",
        R"({"where": )" + ff("n", "IN", ints31.c_str()) + "}",
        R"({"where": )" + ff("n", "NOT_IN", ints11.c_str()) + "}",
        R"({"where": {"compositeFilter": {"op": "AND", "filters": [)" + ff("n", "NOT_EQUAL", R"({"integerValue": "1"})")
            + "," + ff("s", "NOT_EQUAL", R"({"stringValue": "a"})") + "]}}}",
        R"({"where": {"compositeFilter": {"op": "AND", "filters": [)"
            + ff("n", "NOT_IN", R"({"arrayValue": {"values": [{"integerValue": "1"}]}})") + ","
            + ff("s", "IN", R"({"arrayValue": {"values": [{"stringValue": "a"}]}})") + "]}}}",
        R"({"where": {"compositeFilter": {"op": "OR", "filters": [)"
            + ff("n", "NOT_IN", R"({"arrayValue": {"values": [{"integerValue": "1"}]}})") + ","
            + ff("s", "EQUAL", R"({"stringValue": "a"})") + "]}}}",
        R"({"where": {"compositeFilter": {"op": "AND", "filters": [)" + ff("n", "IN", ints6.c_str()) + ","
            + ff("s", "IN", ints6.c_str()) + "]}}}",
        R"({"where": )" + ff("n", "LIKE", R"({"integerValue": "1"})") + "}",
        R"({"where": {"compositeFilter": {"op": "AND", "filters": []}}})",
        R"({"orderBy": [{"field": {"fieldPath": "n"}}], "startAt": {"values": [{"integerValue": "1"}, {"referenceValue": "projects/q1/databases/(default)/documents/items/a"}, {"integerValue": "1"}]}})",
        R"({"limit": -1})",
        R"({"where": )" + ff("a..b", "EQUAL", R"({"integerValue": "1"})") + "}",
        R"({"bogus": 1})",
        R"({"where": )" + ff("n", "EQUAL", R"({"integerValue": "1", "stringValue": "x"})") + "}",
    };
    // The expected order on n runs across types: null (e), boolean (l), NaN (d), -Infinity (h), 1
    // (a and i, tied and split by name), 2.5 (b), 3 (c), timestamp (k), string (f), array (j).
    // Document g has no n and drops out of filters and orders on it. With offset 2 and limit 3, e
    // and l are skipped and d, h, a remain; with offset 50 only the 11 documents that have n are
    // counted as skipped. Equality, IN and array filters without an order come back by name.
    static const std::vector<QueryCase> all = {
        {"all by name", q[0].c_str(), {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}},
        {"greater than: numbers only, NaN out", q[1].c_str(), {"b", "c"}},
        {"greater or equal: 1 == 1.0, ties by name", q[2].c_str(), {"a", "i", "b", "c"}},
        {"less than: -Infinity first, NaN out", q[3].c_str(), {"h", "a", "i", "b"}},
        {"equal across integer and double", q[4].c_str(), {"a", "i"}},
        {"not equal: null and missing out, type order", q[5].c_str(), {"l", "d", "h", "b", "c", "k", "f", "j"}},
        {"in", q[6].c_str(), {"a", "f", "i"}},
        {"not in", q[7].c_str(), {"l", "d", "h", "b", "k", "f", "j"}},
        {"not in with null matches nothing", q[8].c_str(), {}},
        {"is nan", q[9].c_str(), {"d"}},
        {"is null", q[10].c_str(), {"e"}},
        {"is not null", q[11].c_str(), {"l", "d", "h", "a", "i", "b", "c", "k", "f", "j"}},
        {"is not nan", q[12].c_str(), {"l", "h", "a", "i", "b", "c", "k", "f", "j"}},
        {"array contains", q[13].c_str(), {"a", "b"}},
        {"array contains any, each once", q[14].c_str(), {"a", "b"}},
        {"order by string: UTF-8 bytes, missing out", q[15].c_str(), {"b", "i", "a", "h", "c", "d"}},
        {"order descending, name follows", q[16].c_str(), {"d", "c", "h", "a", "i", "b"}},
        {"offset and limit over the type order", q[17].c_str(), {"d", "h", "a"}, nullptr, 2},
        {"offset past the end", q[18].c_str(), {}, nullptr, 11},
        {"or", q[19].c_str(), {"a", "c", "h"}},
        {"two range fields", q[20].c_str(), {"a", "c"}},
        {"start at before, end at", q[21].c_str(), {"a", "i", "b", "c"}},
        {"start after", q[22].c_str(), {"b", "c", "k", "f", "j"}},
        {"cursor with name, end before", q[23].c_str(), {"i"}},
        {"nested field", q[24].c_str(), {"a"}},
        {"range on strings skips numbers", q[25].c_str(), {"f"}},
        {"timestamp range with offset form", q[26].c_str(), {"k"}},
        {"array equality", q[27].c_str(), {"j"}},
        {"in with an array value", q[28].c_str(), {"j"}},
        {"name range", q[29].c_str(), {"k", "l"}},
        {"limit zero", q[30].c_str(), {}},
        {"in needs an array", q[31].c_str(), {}, "'IN'"},
        {"array contains any needs a non-empty array", q[32].c_str(), {}, "non-empty array"},
        {"in with 31 values", q[33].c_str(), {}, "up to 30"},
        {"not in with 11 values", q[34].c_str(), {}, "up to 10"},
        {"two not equal", q[35].c_str(), {}, "at most one"},
        {"not in with in", q[36].c_str(), {}, "'NOT_IN' cannot"},
        {"not in with or", q[37].c_str(), {}, "'NOT_IN' cannot"},
        {"36 disjunctions", q[38].c_str(), {}, "disjunctions"},
        {"unknown operator", q[39].c_str(), {}, "LIKE"},
        {"empty composite", q[40].c_str(), {}, "at least one filter"},
        {"too many cursor values", q[41].c_str(), {}, "Too many cursor values"},
        {"negative limit", q[42].c_str(), {}, "negative"},
        {"bad field path", q[43].c_str(), {}, "Invalid field path"},
        {"unknown member", q[44].c_str(), {}, "bogus"},
        {"value with two kinds", q[45].c_str(), {}, "exactly one kind"},
    };
    return all;
}

// Holds one emulator process and its seed directory for the whole suite, so the process is started
// once and not per test. A test that changed documents would alter the expected ids of the others.
class FirestoreQueryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        QFile seed(dir->filePath("seed.json"));
        // A fatal assertion returns from this function at once, so the emulator is not created
        // when the seed file cannot be opened.
        ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
        seed.write(kSeed);
        // Flushes the buffered text to disk. The emulator reads the file from another process and
        // could otherwise find it empty or cut short.
        seed.close();
        emulator = new EmulatorProcess({"--seed", seed.fileName()});
        ASSERT_TRUE(emulator->start());
    }
    static void TearDownTestSuite()
    {
        // The emulator goes first so that its seed file exists for as long as it does; deleting
        // the QTemporaryDir removes the directory with its contents. If set-up stopped early, the
        // pointer is still null and the delete does nothing.
        delete emulator;
        delete dir;
    }
    // Wraps the query in the structuredQuery member and posts it to the parent with :runQuery
    // appended. The parent is either the documents root or the path of a document below it. The
    // credentials argument of call is left at its default, which the service accepts.
    static Reply query(const std::string& parent, const json& structuredQuery)
    {
        return call(*emulator, "POST", QString::fromStdString(parent) + ":runQuery",
            json{{"structuredQuery", structuredQuery}});
    }
    static inline QTemporaryDir* dir = nullptr;
    static inline EmulatorProcess* emulator = nullptr;
};

// Takes the text after the last slash of each document name, so .../items/a becomes a. Elements
// without a document, such as the lone readTime element of an empty result, are skipped. The
// collection path is lost, so tests that care about it compare full names.
std::vector<std::string> idsOf(const json& reply)
{
    std::vector<std::string> ids;
    for (const auto& element : reply)
        if (element.contains("document")) {
            const std::string name = element["document"]["name"];
            ids.push_back(name.substr(name.rfind('/') + 1));
        }
    return ids;
}

} // namespace

TEST_F(FirestoreQueryTest, CaseTable)
{
    for (const auto& c : cases()) {
        // Adds the case name to failures inside this iteration; without it a mismatch in the loop
        // would not tell which row failed.
        SCOPED_TRACE(c.name);
        json sq = json::parse(c.query);
        // The source collection is added here for all rows, which is why the table strings leave
        // it out.
        sq["from"] = json::array({json{{"collectionId", "items"}}});
        const Reply r = query(kRoot, sq);
        if (c.error) {
            EXPECT_EQ(r.status, 400) << r.raw.toStdString();
            // An ASSERT leaves the whole test, so later rows do not run after it fails, whereas an
            // EXPECT lets the loop go on.
            ASSERT_TRUE(r.body.is_array()) << "errors of runQuery come in an array";
            EXPECT_EQ(errorOf(r).value("status", ""), "INVALID_ARGUMENT");
            // Only a fragment of the message is matched, so its wording may change around that
            // part.
            EXPECT_NE(errorMessage(r).find(c.error), std::string::npos) << errorMessage(r);
            continue;
        }
        ASSERT_EQ(r.status, 200) << r.raw.toStdString();
        // The checks below read element 0, so an empty array has to stop the test here.
        ASSERT_TRUE(r.body.is_array() && !r.body.empty());
        EXPECT_EQ(idsOf(r.body), c.ids);
        // A missing skippedResults counts as 0, the default of a row.
        EXPECT_EQ(r.body[0].value("skippedResults", 0), c.skipped);
        for (const auto& element : r.body) EXPECT_TRUE(element.contains("readTime"));
        // This also covers the offset past the end: its single element carries skippedResults 11
        // beside readTime, but no document.
        if (c.ids.empty()) {
            EXPECT_EQ(r.body.size(), 1u) << "an empty result is one element with only readTime";
            EXPECT_FALSE(r.body[0].contains("document"));
        }
    }
}

// Checks which collections a query reaches: with allDescendants, those of the same id at any
// depth; without it, only the one directly under the parent.
TEST_F(FirestoreQueryTest, AllDescendantsAndParentDocument)
{
    Reply r = query(kRoot, json::parse(R"({"from": [{"collectionId": "sub", "allDescendants": true}]})"));
    ASSERT_EQ(r.status, 200);
    std::vector<std::string> names;
    // Full names are kept because the two hits live under different parents, items/a and other/z.
    // They also fix the order, which follows the whole path.
    for (const auto& e : r.body) names.push_back(e["document"]["name"]);
    EXPECT_EQ(names,
        (std::vector<std::string>{"projects/q1/databases/(default)/documents/items/a/sub/x",
            "projects/q1/databases/(default)/documents/other/z/sub/y"}));
    // A sub-collection queried under its parent document.
    r = query(std::string(kRoot) + "/items/a", json::parse(R"({"from": [{"collectionId": "sub"}]})"));
    // The document other/z/sub/y shares the collection id sub but has another parent, so it must
    // be absent.
    EXPECT_EQ(idsOf(r.body), std::vector<std::string>{"x"});
    // Sub-collection documents never show up in the parent collection.
    r = query(kRoot, json::parse(R"({"from": [{"collectionId": "other"}]})"));
    // Only z is expected, although other/z/sub/y lies below the same collection.
    EXPECT_EQ(idsOf(r.body), std::vector<std::string>{"z"});
}

// The filter on __name__ narrows the result to items/a, which also has n, tags and m. Comparing
// the whole fields object shows that these were dropped, not merely that s is there.
TEST_F(FirestoreQueryTest, SelectReturnsOnlyTheChosenFields)
{
    const Reply r = query(kRoot, json::parse(R"({"from": [{"collectionId": "items"}],
        "select": {"fields": [{"fieldPath": "s"}]}, "where": {"fieldFilter": {"field": {"fieldPath": "__name__"},
        "op": "EQUAL", "value": {"referenceValue": "projects/q1/databases/(default)/documents/items/a"}}}})"));
    ASSERT_EQ(r.status, 200) << r.raw.toStdString();
    ASSERT_EQ(r.body.size(), 1u);
    EXPECT_EQ(r.body[0]["document"]["fields"], json::parse(R"({"s": {"stringValue": "apple"}})"));
}

TEST_F(FirestoreQueryTest, QueryWithoutCredentialsIsRefused)
{
    // The empty last argument replaces the default credentials used by the other tests. The query
    // itself is valid, so the 401 can only be about the credentials.
    const Reply r = call(*emulator, "POST", QString(kRoot) + ":runQuery",
        json::parse(R"({"structuredQuery": {"from": [{"collectionId": "items"}]}})"), "");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(errorOf(r).value("status", ""), "UNAUTHENTICATED");
}

namespace {

// A composite of `op` over the given filters.
std::string composite(const char* op, const std::vector<std::string>& filters)
{
    std::string out = std::string(R"({"compositeFilter": {"op": ")") + op + R"(", "filters": [)";
    for (size_t i = 0; i < filters.size(); ++i) out += (i ? "," : "") + filters[i];
    return out + "]}}";
}

// A value for filters on __name__: the full resource name of a document in items, which has no
// leading /v1/ as the request path does.
std::string nameRef(const char* id)
{
    return std::string(R"({"referenceValue": "projects/q1/databases/(default)/documents/items/)") + id + "\"}";
}

// One row of the restrictions table. The strings are owned here, unlike in QueryCase, because the
// filters are built from locals of the test.
struct RestrictionCase {
    const char* name;
    std::string where; // the query's where member; empty for none
    const char* error; // part of the 400 message; null when the query is served
    json extra = json::object(); // further structuredQuery members
    std::string parent = kRoot;
};

} // namespace

// The documented restrictions of the service: each refused query is refused
// with 400 INVALID_ARGUMENT, and its nearest allowed neighbour is served.
TEST_F(FirestoreQueryTest, DocumentedRestrictions)
{
    const std::string tagsX = ff("tags", "ARRAY_CONTAINS", R"({"stringValue": "x"})");
    const std::string tagsY = ff("tags", "ARRAY_CONTAINS", R"({"stringValue": "y"})");
    const std::string anyX = ff("tags", "ARRAY_CONTAINS_ANY", R"({"arrayValue": {"values": [{"stringValue": "x"}]}})");
    // In the seed m is a map, not an array. That does not matter, because served rows are checked
    // for their status only and refused ones never return documents.
    const std::string mK = ff("m", "ARRAY_CONTAINS", R"({"stringValue": "x"})");
    const std::string anyM = ff("m", "ARRAY_CONTAINS_ANY", R"({"arrayValue": {"values": [{"stringValue": "x"}]}})");
    const std::string nNe = ff("n", "NOT_EQUAL", R"({"integerValue": "1"})");
    const std::string nGt = ff("n", "GREATER_THAN", R"({"integerValue": "1"})");
    const std::string sEq = ff("s", "EQUAL", R"({"stringValue": "apple"})");
    // The temporary string lives until the end of the full expression, and ff copies its text into
    // the result, so passing c_str() is valid here and in the next line.
    const std::string nameEq = ff("__name__", "EQUAL", nameRef("a").c_str());
    const std::string nameIn = ff("__name__", "IN", (R"({"arrayValue": {"values": [)" + nameRef("a") + "]}}").c_str());
    // This and the next filter are on s while the not-equal is on n, so their refusals show that
    // the rule holds across fields.
    const std::string notNull = R"({"unaryFilter": {"op": "IS_NOT_NULL", "field": {"fieldPath": "s"}}})";
    const std::string notNaN = R"({"unaryFilter": {"op": "IS_NOT_NAN", "field": {"fieldPath": "s"}}})";
    // Gives each range its own field, because the limit is on distinct fields: 11 yields f0 to f10
    // and is refused, 10 is served.
    auto ranges = [](int fields) {
        std::vector<std::string> out;
        for (int i = 0; i < fields; ++i)
            out.push_back(ff(("f" + std::to_string(i)).c_str(), "GREATER_THAN", R"({"integerValue": "0"})"));
        return out;
    };
    // Equalities on separate fields add to the filter count without touching the limit on
    // inequality fields.
    auto equalities = [](int count) {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i)
            out.push_back(ff(("e" + std::to_string(i)).c_str(), "EQUAL", R"({"integerValue": "0"})"));
        return out;
    };
    // Two sort orders, used to show that orders count towards the same limit of 100 as filters.
    json orders = json::array();
    for (int i = 0; i < 2; ++i) orders.push_back(json{{"field", {{"fieldPath", "o" + std::to_string(i)}}}});

    // Array-contains limits apply per disjunction: tagsX AND (sEq OR mK) expands to (tagsX AND
    // sEq) OR (tagsX AND mK), whose second part has two. The not-equal rule covers the whole
    // query, so OR does not help there. The size limit adds filters, orders and one for a parent
    // document: 99 + 2 = 101 is refused and 98 + 2 = 100 served; below a document 99 + 1 is served
    // and 100 + 1 refused.
    const std::vector<RestrictionCase> table = {
        {"two array-contains in one conjunction", composite("AND", {tagsX, tagsY}), "at most one 'ARRAY_CONTAINS'"},
        {"two array-contains in separate disjunctions", composite("OR", {tagsX, tagsY}), nullptr},
        {"array-contains reaching one disjunction through OR over AND",
            composite("AND", {tagsX, composite("OR", {sEq, mK})}), "at most one 'ARRAY_CONTAINS'"},
        {"two array-contains-any", composite("AND", {anyX, anyM}), "at most one 'ARRAY_CONTAINS_ANY'"},
        {"array-contains with array-contains-any", composite("AND", {tagsX, anyM}), "with 'ARRAY_CONTAINS_ANY'"},
        {"array-contains and array-contains-any in separate disjunctions", composite("OR", {tagsX, anyM}), nullptr},
        {"not-equal with is-not-null", composite("AND", {nNe, notNull}), "'IS_NOT_NULL' or 'IS_NOT_NAN'"},
        {"not-equal with is-not-nan", composite("OR", {nNe, notNaN}), "'IS_NOT_NULL' or 'IS_NOT_NAN'"},
        {"is-not-null with a range", composite("AND", {nGt, notNull}), nullptr},
        {"not-equal with not-in",
            composite("AND", {nNe, ff("s", "NOT_IN", R"({"arrayValue": {"values": [{"stringValue": "a"}]}})")}),
            "at most one 'NOT_IN' or 'NOT_EQUAL'"},
        {"inequalities on 11 fields", composite("AND", ranges(11)), "at most 10 fields"},
        {"inequalities on 10 fields", composite("AND", ranges(10)), nullptr},
        {"range with equality only on __name__", composite("AND", {nGt, nameEq}), "only on __name__"},
        {"range with __name__ in", composite("AND", {nGt, nameIn}), "only on __name__"},
        {"range with equality on __name__ and on a field", composite("AND", {nGt, nameEq, sEq}), nullptr},
        {"__name__ equality alone", nameEq, nullptr},
        {"99 filters and 2 orders", composite("AND", equalities(99)), "at most 100", {{"orderBy", orders}}},
        {"98 filters and 2 orders", composite("AND", equalities(98)), nullptr, {{"orderBy", orders}}},
        {"99 filters below a document", composite("AND", equalities(99)), nullptr, json::object(),
            std::string(kRoot) + "/items/a"},
        {"100 filters below a document", composite("AND", equalities(100)), "at most 100", json::object(),
            std::string(kRoot) + "/items/a"},
        {"negative offset", "", "negative", {{"offset", -1}}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        // Copied so that from and where can be added without changing the const row.
        json sq = c.extra;
        sq["from"] = json::array({json{{"collectionId", "items"}}});
        // An empty string is not valid JSON and would make parse throw, so the member is left out
        // when there is no filter.
        if (!c.where.empty()) sq["where"] = json::parse(c.where);
        const Reply r = query(c.parent, sq);
        if (!c.error) {
            // Only acceptance matters here; which documents match is covered by the other table.
            EXPECT_EQ(r.status, 200) << r.raw.toStdString();
            continue;
        }
        EXPECT_EQ(r.status, 400) << r.raw.toStdString();
        const json error = errorOf(r);
        EXPECT_EQ(error.value("status", ""), "INVALID_ARGUMENT");
        // The code inside the error body must agree with the HTTP status. A missing code reads as
        // 0 and fails.
        EXPECT_EQ(error.value("code", 0), 400);
        EXPECT_NE(errorMessage(r).find(c.error), std::string::npos) << errorMessage(r);
    }
}
