// The count of a runAggregationQuery reply, and the request that asks for it.
#include <gtest/gtest.h>

#include "admin/client/admin_error.h"
#include "admin/firestore/collection_reference.h"

namespace vantrel {
namespace {

using Json = nlohmann::ordered_json;

TEST(CountReply, ReadsTheCountOrSaysWhyNot)
{
    const struct {
        const char* name;
        const char* body;
        qint64 count; // -1: ResponseFormatError, -2: a server error
    } cases[] = {
        {"a stream of one result", R"([{"result": {"aggregateFields": {"count": {"integerValue": "2497"}}},
            "readTime": "2024-01-01T00:00:00Z"}])",
            2497},
        {"a number instead of a text", R"([{"result": {"aggregateFields": {"count": {"integerValue": 3}}}}])", 3},
        {"one element without the array", R"({"result": {"aggregateFields": {"count": {"integerValue": "0"}}}})", 0},
        {"progress before the result", R"([{"readTime": "2024-01-01T00:00:00Z"},
            {"result": {"aggregateFields": {"count": {"integerValue": "7"}}}}])",
            7},
        {"no result at all", R"([{"readTime": "2024-01-01T00:00:00Z"}])", -1},
        {"not a number", R"([{"result": {"aggregateFields": {"count": {"integerValue": "many"}}}}])", -1},
        {"not JSON", "<html>", -1},
        {"an error in the stream", R"([{"error": {"code": 503, "message": "Unavailable", "status": "UNAVAILABLE"}}])",
            -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray body(c.body);
        if (c.count >= 0) {
            EXPECT_EQ(decodeCountReply(body), c.count);
        } else if (c.count == -1) {
            EXPECT_THROW(decodeCountReply(body), ResponseFormatError);
        } else {
            EXPECT_THROW(decodeCountReply(body), ServerError);
        }
    }
}

TEST(CountReply, TheRequestCountsTheFilteredQuery)
{
    const Json filter = Json::parse(R"({"fieldFilter": {"field": {"fieldPath": "n"}, "op": "LESS_THAN",
        "value": {"integerValue": "5"}}})");
    const Json body = countQueryBody(QStringLiteral("users/u1/orders"), filter);
    const Json& q = body["structuredAggregationQuery"];
    EXPECT_EQ(q["structuredQuery"]["from"], Json::parse(R"([{"collectionId": "orders"}])"));
    EXPECT_EQ(q["structuredQuery"]["where"], filter);
    EXPECT_EQ(q["aggregations"], Json::parse(R"([{"alias": "count", "count": {}}])"));
    EXPECT_FALSE(
        countQueryBody(QStringLiteral("c"), Json::object())["structuredAggregationQuery"]["structuredQuery"].contains(
            "where"));
}

} // namespace
} // namespace vantrel
