// Aggregation queries through runAggregationQuery over real HTTP: count
// (with upTo, filters and limits), sum and avg with their documented typing
// (integers while they fit, NaN, an empty set), aliases, and refusals.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "emulator_client.h"

using namespace vantrel::test;

namespace {

const char* kRoot = "/v1/projects/g1/databases/(default)/documents";

const char* kSeed = R"({"projects": {"g1": {"documents": [
  {"name": "nums/a", "fields": {"n": {"integerValue": "1"}}},
  {"name": "nums/b", "fields": {"n": {"integerValue": "2"}}},
  {"name": "nums/c", "fields": {"n": {"doubleValue": 2.5}}},
  {"name": "nums/d", "fields": {"n": {"stringValue": "x"}}},
  {"name": "nums/e", "fields": {"n": {"nullValue": null}}},
  {"name": "nums/f", "fields": {}},
  {"name": "big/a", "fields": {"n": {"integerValue": "9223372036854775807"}}},
  {"name": "big/b", "fields": {"n": {"integerValue": "1"}}},
  {"name": "nan/a", "fields": {"n": {"doubleValue": "NaN"}}},
  {"name": "nan/b", "fields": {"n": {"integerValue": "1"}}}
]}}})";

class FirestoreAggregationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        QFile seed(dir->filePath("seed.json"));
        ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
        seed.write(kSeed);
        seed.close();
        emulator = new EmulatorProcess({"--seed", seed.fileName()});
        ASSERT_TRUE(emulator->start());
    }
    static void TearDownTestSuite()
    {
        delete emulator;
        delete dir;
    }
    static Reply aggregate(const std::string& collection, const char* aggregations, const char* query = "{}")
    {
        json sq = json::parse(query);
        sq["from"] = json::array({{{"collectionId", collection}}});
        return call(*emulator, "POST", QString::fromLatin1(kRoot) + ":runAggregationQuery",
            json{{"structuredAggregationQuery",
                {{"structuredQuery", sq}, {"aggregations", json::parse(aggregations)}}}});
    }
    static inline QTemporaryDir* dir = nullptr;
    static inline EmulatorProcess* emulator = nullptr;
};

} // namespace

TEST_F(FirestoreAggregationTest, CountSumAndAvg)
{
    const struct {
        const char* name;
        const char* collection;
        const char* aggregations;
        const char* query;
        const char* expected; // the aggregateFields
    } cases[] = {
        {"count of all", "nums", R"([{"alias": "c", "count": {}}])", "{}", R"({"c": {"integerValue": "6"}})"},
        {"count with a filter: numbers only", "nums", R"([{"alias": "c", "count": {}}])",
            R"({"where": {"fieldFilter": {"field": {"fieldPath": "n"}, "op": "GREATER_THAN",
                "value": {"integerValue": "1"}}}})",
            R"({"c": {"integerValue": "2"}})"},
        {"count of an ordered query: documents without the field are not in it", "nums",
            R"([{"alias": "c", "count": {}}])",
            R"({"orderBy": [{"field": {"fieldPath": "n"}, "direction": "ASCENDING"}]})",
            R"({"c": {"integerValue": "5"}})"},
        {"count up to", "nums", R"([{"alias": "c", "count": {"upTo": "3"}}])", "{}", R"({"c": {"integerValue": "3"}})"},
        {"count after limit and offset", "nums", R"([{"alias": "c", "count": {}}])", R"({"offset": 1, "limit": 2})",
            R"({"c": {"integerValue": "2"}})"},
        {"sum of integers stays an integer", "nums", R"([{"alias": "s", "sum": {"field": {"fieldPath": "n"}}}])",
            R"({"where": {"fieldFilter": {"field": {"fieldPath": "n"}, "op": "LESS_THAN",
                "value": {"doubleValue": 2.5}}}})",
            R"({"s": {"integerValue": "3"}})"},
        {"sum with a double, non-numbers skipped", "nums", R"([{"alias": "s", "sum": {"field": {"fieldPath": "n"}}}])",
            "{}", R"({"s": {"doubleValue": 5.5}})"},
        {"avg is a double", "nums", R"([{"alias": "a", "avg": {"field": {"fieldPath": "n"}}}])", "{}",
            R"({"a": {"doubleValue": 1.8333333333333333}})"},
        {"empty set: sum 0, avg null, count 0", "none",
            R"([{"alias": "s", "sum": {"field": {"fieldPath": "n"}}}, {"alias": "a", "avg": {"field": {"fieldPath": "n"}}},
                {"alias": "c", "count": {}}])",
            "{}", R"({"s": {"integerValue": "0"}, "a": {"nullValue": null}, "c": {"integerValue": "0"}})"},
        {"an integer sum that overflows is a double", "big",
            R"([{"alias": "s", "sum": {"field": {"fieldPath": "n"}}}])", "{}",
            R"({"s": {"doubleValue": 9.223372036854776e18}})"},
        {"NaN makes NaN", "nan",
            R"([{"alias": "s", "sum": {"field": {"fieldPath": "n"}}}, {"alias": "a", "avg": {"field": {"fieldPath": "n"}}}])",
            "{}", R"({"s": {"doubleValue": "NaN"}, "a": {"doubleValue": "NaN"}})"},
        {"unnamed aggregations are field_1, field_2", "nums",
            R"([{"count": {}}, {"alias": "field_1", "count": {"upTo": 1}}, {"count": {}}])", "{}",
            R"({"field_2": {"integerValue": "6"}, "field_1": {"integerValue": "1"}, "field_3": {"integerValue": "6"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = aggregate(c.collection, c.aggregations, c.query);
        ASSERT_EQ(reply.status, 200) << reply.raw.toStdString();
        ASSERT_TRUE(reply.body.is_array() && reply.body.size() == 1) << reply.raw.toStdString();
        EXPECT_TRUE(reply.body[0].contains("readTime"));
        const json fields = reply.body[0]["result"]["aggregateFields"];
        const json expected = json::parse(c.expected);
        EXPECT_EQ(fields.size(), expected.size()) << fields.dump();
        for (const auto& [alias, value] : expected.items()) EXPECT_EQ(fields[alias], value) << alias;
    }
}

TEST_F(FirestoreAggregationTest, Refusals)
{
    const struct {
        const char* name;
        const char* aggregations;
        const char* error;
    } cases[] = {
        {"none", "[]", "at least one aggregation"},
        {"six", R"([{"count": {}}, {"count": {}}, {"count": {}}, {"count": {}}, {"count": {}}, {"count": {}}])",
            "at most 5"},
        {"the same alias twice", R"([{"alias": "x", "count": {}}, {"alias": "x", "count": {}}])", "more than once"},
        {"upTo 0", R"([{"count": {"upTo": 0}}])", "greater than 0"},
        {"sum without a field", R"([{"sum": {}}])", "a field reference is required"},
        {"two kinds in one", R"([{"count": {}, "avg": {"field": {"fieldPath": "n"}}}])", "exactly one of"},
        {"a reserved alias", R"([{"alias": "__x__", "count": {}}])", "not a valid field name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = aggregate("nums", c.aggregations);
        EXPECT_EQ(reply.status, 400);
        // Streaming methods wrap their errors in an array.
        ASSERT_TRUE(reply.body.is_array()) << reply.raw.toStdString();
        EXPECT_NE(errorMessage(reply).find(c.error), std::string::npos) << errorMessage(reply);
    }
}
