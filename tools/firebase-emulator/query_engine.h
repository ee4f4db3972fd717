#pragma once
// Structured queries: parsing and checking a runQuery request, filter
// matching, the query order (implicit orders included), cursors, offset and
// limit. Also the ordering rows that the document list shares.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "firestore_documents.h"
#include "util.h"
#include "values.h"

namespace emulator {

enum class Op {
    And,
    Or,
    Less,
    LessEq,
    Greater,
    GreaterEq,
    Equal,
    NotEqual,
    ArrayContains,
    In,
    ArrayContainsAny,
    NotIn,
    IsNaN,
    IsNull,
    IsNotNaN,
    IsNotNull
};

struct Filter {
    Op op;
    std::vector<Filter> children; // composite
    FieldPath field;
    std::string fieldText;
    json value; // field filters
};

struct Order {
    FieldPath field;
    bool descending = false;
};

struct Cursor {
    std::vector<json> values;
    bool before = false;
};

// One document in the query order, with the values it is ordered by.
struct Row {
    const DocKey* key;
    const StoredDocument* doc;
    std::vector<const json*> orderValues; // nullptr for __name__
};

// Fills a row's order values; false when the document lacks an ordered field.
bool fillOrderValues(Row& row, const std::vector<Order>& orders);
// Sorts rows by the orders (rows already carry their order values).
void sortRows(std::vector<Row>& rows, const std::vector<Order>& orders);

// A checked structured query, with the implicit orders appended.
struct StructuredQuery {
    std::string collectionId;
    bool allDescendants = false;
    std::optional<Filter> where;
    std::vector<Order> orders;
    std::optional<Cursor> startAt, endAt;
    std::vector<DocKey> startKeys, endKeys; // the cursors' __name__ positions
    int64_t offset = 0;
    int64_t limit = std::numeric_limits<int64_t>::max(); // no limit is the largest one
    bool projected = false;
    std::vector<FieldPath> projection;
};

// Parses and checks a runQuery request body of database `db` for the
// collections below `parent` (empty: the database root; throws ApiError).
StructuredQuery parseStructuredQuery(const std::string& db, const DocKey& parent, const json& body);
// The documents of the query over `docs` (null when the database holds
// nothing) below `parent`, in its order, after cursors, offset and limit;
// `skipped` (when given) gets how many the offset skipped.
std::vector<Row> selectRows(const std::string& db, const DocKey& parent, const StructuredQuery& query,
    const DocumentMap* docs, int64_t* skipped = nullptr);
// Runs the query over `docs` (null when the database holds nothing) below
// `parent`; gives the runQuery reply, every element stamped with `readTime`.
json executeQuery(const std::string& db, const DocKey& parent, const StructuredQuery& query, const DocumentMap* docs,
    const std::string& readTime);

} // namespace emulator
