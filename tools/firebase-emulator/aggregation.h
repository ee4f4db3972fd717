#pragma once
// Aggregation queries (runAggregationQuery): count, sum and avg over the
// documents of a structured query, after its cursors, offset and limit.
#include <string>

#include "query_engine.h"

namespace emulator {

// A checked runAggregationQuery request; unnamed aggregations get the
// aliases field_1, field_2, ... in order.
struct AggregationQuery {
    struct Aggregation {
        enum class Kind { Count, Sum, Avg } kind;
        std::string alias;
        std::optional<int64_t> upTo; // count only
        FieldPath field; // sum and avg
    };
    StructuredQuery query;
    std::vector<Aggregation> aggregations;
};

// Throws ApiError (400) for a malformed request.
AggregationQuery parseAggregationQuery(const std::string& db, const DocKey& parent, const json& body);
// Runs it over `docs` (null when the database holds nothing) below `parent`:
// one element with "result": {"aggregateFields": {alias: value}} and "readTime".
json executeAggregation(const std::string& db, const DocKey& parent, const AggregationQuery& query,
    const DocumentMap* docs, const std::string& readTime);

} // namespace emulator
