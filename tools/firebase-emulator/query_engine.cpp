#include "query_engine.h"

#include <algorithm>
#include <map>

#include "api_error.h"
#include "firestore_params.h"

namespace emulator {

namespace {

Op fieldOp(const std::string& s)
{
    static const std::map<std::string, Op> ops = {{"LESS_THAN", Op::Less}, {"LESS_THAN_OR_EQUAL", Op::LessEq},
        {"GREATER_THAN", Op::Greater}, {"GREATER_THAN_OR_EQUAL", Op::GreaterEq}, {"EQUAL", Op::Equal},
        {"NOT_EQUAL", Op::NotEqual}, {"ARRAY_CONTAINS", Op::ArrayContains}, {"IN", Op::In},
        {"ARRAY_CONTAINS_ANY", Op::ArrayContainsAny}, {"NOT_IN", Op::NotIn}};
    auto it = ops.find(s);
    if (it == ops.end())
        throw invalidArgument("Invalid value at 'structured_query.where.field_filter.op' "
                              "(type.googleapis.com/google.firestore.v1.StructuredQuery.FieldFilter.Operator), \""
            + s + "\"");
    return it->second;
}

FieldPath fieldReference(const json& j, const std::string& where, std::string* text)
{
    checkMembers(j, {"fieldPath"}, where);
    if (!j.contains("fieldPath") || !j["fieldPath"].is_string())
        throw invalidArgument("Invalid value at '" + where + "': fieldPath is required.");
    *text = j["fieldPath"].get<std::string>();
    return parseFieldPath(*text);
}

Filter parseFilter(const json& j, const std::string& where, int depth = 0)
{
    if (depth > 100)
        throw invalidArgument("Invalid value at 'structured_query.where': filters nest more than 100 levels.");
    checkMembers(j, {"compositeFilter", "fieldFilter", "unaryFilter"}, where);
    if (j.size() != 1)
        throw invalidArgument("Invalid value at '" + where
            + "': a filter holds exactly one of compositeFilter, fieldFilter, unaryFilter.");
    Filter f;
    if (j.contains("compositeFilter")) {
        const json& c = j["compositeFilter"];
        const std::string at = where + ".composite_filter";
        checkMembers(c, {"op", "filters"}, at);
        const std::string op = c.value("op", "");
        if (op == "AND")
            f.op = Op::And;
        else if (op == "OR")
            f.op = Op::Or;
        else
            throw invalidArgument(
                "Invalid value at '" + at + ".op': a composite filter needs op AND or OR, got \"" + op + "\".");
        if (!c.contains("filters") || !c["filters"].is_array() || c["filters"].empty())
            throw invalidArgument(
                "Invalid value at '" + at + ".filters': a composite filter needs at least one filter.");
        size_t i = 0;
        for (const auto& child : c["filters"])
            f.children.push_back(parseFilter(child, at + ".filters[" + std::to_string(i++) + "]", depth + 1));
        return f;
    }
    if (j.contains("fieldFilter")) {
        const json& c = j["fieldFilter"];
        const std::string at = where + ".field_filter";
        checkMembers(c, {"field", "op", "value"}, at);
        if (!c.contains("field"))
            throw invalidArgument("Invalid value at '" + at + ".field': a field filter needs a field.");
        f.field = fieldReference(c["field"], at + ".field", &f.fieldText);
        if (!c.contains("op") || !c["op"].is_string())
            throw invalidArgument("Invalid value at '" + at + ".op': a field filter needs an operator.");
        f.op = fieldOp(c["op"].get<std::string>());
        if (!c.contains("value"))
            throw invalidArgument("Invalid value at '" + at + ".value': a field filter needs a value.");
        const std::string opName = c["op"].get<std::string>();
        const bool listOp = f.op == Op::In || f.op == Op::NotIn || f.op == Op::ArrayContainsAny;
        const json& raw = c["value"];
        if (listOp && raw.is_object() && raw.size() == 1 && raw.contains("arrayValue") && raw["arrayValue"].is_object()
            && raw["arrayValue"].contains("values") && raw["arrayValue"]["values"].is_array()) {
            // The list of an IN-style filter may hold arrays: its elements are values of their own.
            checkMembers(raw["arrayValue"], {"values"}, at + ".value.arrayValue");
            json values = json::array();
            size_t i = 0;
            for (const auto& element : raw["arrayValue"]["values"])
                values.push_back(normalizeValue(element, at + ".value.arrayValue.values[" + std::to_string(i++) + "]"));
            f.value = json{{"arrayValue", json{{"values", std::move(values)}}}};
        } else {
            f.value = normalizeValue(raw, at + ".value");
        }
        if (f.op == Op::In || f.op == Op::NotIn || f.op == Op::ArrayContainsAny) {
            const json* values = nullptr;
            if (f.value.contains("arrayValue") && f.value["arrayValue"].contains("values"))
                values = &f.value["arrayValue"]["values"];
            if (!values || values->empty())
                throw invalidArgument("A non-empty array is required for '" + opName + "' filters.");
            const size_t limit = f.op == Op::NotIn ? 10 : 30;
            if (values->size() > limit)
                throw invalidArgument("'" + opName + "' supports up to " + std::to_string(limit)
                    + " comparison values; got " + std::to_string(values->size()) + ".");
        }
        if (isNamePath(f.field)) {
            auto isRef = [](const json& v) { return v.contains("referenceValue"); };
            bool ok = f.op != Op::ArrayContains && f.op != Op::ArrayContainsAny;
            if (f.op == Op::In || f.op == Op::NotIn) {
                for (const auto& v : f.value["arrayValue"]["values"]) ok = ok && isRef(v);
            } else {
                ok = ok && isRef(f.value);
            }
            if (!ok)
                throw invalidArgument("__name__ filters must compare with document references (referenceValue), and "
                                      "cannot use '"
                    + opName + "' with other values.");
        }
        return f;
    }
    const json& c = j["unaryFilter"];
    const std::string at = where + ".unary_filter";
    checkMembers(c, {"op", "field"}, at);
    const std::string op = c.value("op", "");
    static const std::map<std::string, Op> ops = {
        {"IS_NAN", Op::IsNaN}, {"IS_NULL", Op::IsNull}, {"IS_NOT_NAN", Op::IsNotNaN}, {"IS_NOT_NULL", Op::IsNotNull}};
    auto it = ops.find(op);
    if (it == ops.end())
        throw invalidArgument("Invalid value at '" + at
            + ".op': a unary filter needs IS_NAN, IS_NULL, IS_NOT_NAN or "
              "IS_NOT_NULL, got \""
            + op + "\".");
    f.op = it->second;
    if (!c.contains("field"))
        throw invalidArgument("Invalid value at '" + at + ".field': a unary filter needs a field.");
    f.field = fieldReference(c["field"], at + ".field", &f.fieldText);
    return f;
}

bool isInequality(Op op)
{
    return op == Op::Less || op == Op::LessEq || op == Op::Greater || op == Op::GreaterEq || op == Op::NotEqual
        || op == Op::NotIn || op == Op::IsNotNaN || op == Op::IsNotNull;
}

struct FilterStats {
    int notInOrNotEqual = 0;
    int leaves = 0; // field and unary filters
    bool notIn = false, notEqual = false, notNullOrNaN = false, in = false, arrayContainsAny = false, orFilter = false;
};

void collectStats(const Filter& f, FilterStats& s, std::vector<FieldPath>& inequalityFields)
{
    switch (f.op) {
    case Op::And:
    case Op::Or:
        if (f.op == Op::Or && f.children.size() > 1) s.orFilter = true;
        for (const auto& c : f.children) collectStats(c, s, inequalityFields);
        return;
    case Op::NotIn:
        s.notIn = true;
        ++s.notInOrNotEqual;
        break;
    case Op::NotEqual:
        s.notEqual = true;
        ++s.notInOrNotEqual;
        break;
    case Op::IsNotNull:
    case Op::IsNotNaN:
        s.notNullOrNaN = true;
        break;
    case Op::In:
        s.in = true;
        break;
    case Op::ArrayContainsAny:
        s.arrayContainsAny = true;
        break;
    default:
        break;
    }
    ++s.leaves;
    if (isInequality(f.op)
        && std::find(inequalityFields.begin(), inequalityFields.end(), f.field) == inequalityFields.end())
        inequalityFields.push_back(f.field);
}

// Number of disjunctions in the filter's disjunctive normal form (capped).
size_t disjunctions(const Filter& f)
{
    constexpr size_t cap = 1000000;
    if (f.op == Op::Or) {
        size_t n = 0;
        for (const auto& c : f.children) n = std::min(cap, n + disjunctions(c));
        return n;
    }
    if (f.op == Op::And) {
        size_t n = 1;
        for (const auto& c : f.children) n = std::min(cap, n * disjunctions(c));
        return n;
    }
    if (f.op == Op::In || f.op == Op::ArrayContainsAny) return f.value["arrayValue"]["values"].size();
    return 1;
}

// The filter's disjunctive normal form: each conjunction lists its field and
// unary filters. Only called once the number of disjunctions is known to be small.
using Conjunction = std::vector<const Filter*>;
std::vector<Conjunction> normalForm(const Filter& f)
{
    if (f.op == Op::Or) {
        std::vector<Conjunction> out;
        for (const auto& c : f.children) {
            std::vector<Conjunction> part = normalForm(c);
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    }
    if (f.op == Op::And) {
        std::vector<Conjunction> out{Conjunction{}};
        for (const auto& c : f.children) {
            std::vector<Conjunction> next;
            for (const auto& left : out)
                for (const auto& right : normalForm(c)) {
                    Conjunction both = left;
                    both.insert(both.end(), right.begin(), right.end());
                    next.push_back(std::move(both));
                }
            out = std::move(next);
        }
        return out;
    }
    return {Conjunction{&f}};
}

bool isRange(Op op)
{
    return op == Op::Less || op == Op::LessEq || op == Op::Greater || op == Op::GreaterEq;
}

// The restrictions that hold within one disjunction of the normal form.
void checkConjunction(const Conjunction& conjunction)
{
    int arrayContains = 0, arrayContainsAny = 0;
    bool rangeOnField = false, equalityOnName = false, equalityOnField = false;
    for (const Filter* f : conjunction) {
        if (f->op == Op::ArrayContains) ++arrayContains;
        if (f->op == Op::ArrayContainsAny) ++arrayContainsAny;
        const bool name = isNamePath(f->field);
        if (isRange(f->op) && !name) rangeOnField = true;
        if (f->op == Op::Equal || f->op == Op::In) (name ? equalityOnName : equalityOnField) = true;
    }
    if (arrayContains > 1)
        throw invalidArgument("A query can have at most one 'ARRAY_CONTAINS' filter in a disjunction.");
    if (arrayContainsAny > 1)
        throw invalidArgument("A query can have at most one 'ARRAY_CONTAINS_ANY' filter in a disjunction.");
    if (arrayContains && arrayContainsAny)
        throw invalidArgument("'ARRAY_CONTAINS' cannot be used in the same disjunction with 'ARRAY_CONTAINS_ANY'.");
    if (rangeOnField && equalityOnName && !equalityOnField)
        throw invalidArgument("Range or inequality filters on document fields together with equality filters only "
                              "on __name__ are not supported.");
}

// Equality as filters see it: NaN equals nothing, itself included (the
// service's form for it is the unary IS_NAN). The order of values still
// puts NaN in its place and a cursor still finds it.
bool filterEqual(const json& a, const json& b)
{
    return !isNaNValue(a) && !isNaNValue(b) && valuesEqual(a, b);
}

bool sameGroup(const json& a, const json& b)
{
    return valueType(a) == valueType(b);
}

class Matcher {
public:
    Matcher(const std::string& database) : database_(database) { }

    bool matches(const Filter& f, const DocKey& key, const StoredDocument& doc)
    {
        if (f.op == Op::And) {
            for (const auto& c : f.children)
                if (!matches(c, key, doc)) return false;
            return true;
        }
        if (f.op == Op::Or) {
            for (const auto& c : f.children)
                if (matches(c, key, doc)) return true;
            return false;
        }
        json nameValue;
        const json* v;
        if (isNamePath(f.field)) {
            nameValue = json{{"referenceValue", documentName(database_, key)}};
            v = &nameValue;
        } else {
            v = findField(doc.fields, f.field);
        }
        if (!v) return false;
        switch (f.op) {
        case Op::Equal:
            return filterEqual(*v, f.value);
        case Op::NotEqual:
            return !isNullValue(*v) && !filterEqual(*v, f.value);
        case Op::Less:
        case Op::LessEq:
        case Op::Greater:
        case Op::GreaterEq: {
            if (!sameGroup(*v, f.value) || isNaNValue(*v) || isNaNValue(f.value)) return false;
            const int c = compareValues(*v, f.value);
            return f.op == Op::Less ? c < 0 : f.op == Op::LessEq ? c <= 0 : f.op == Op::Greater ? c > 0 : c >= 0;
        }
        case Op::ArrayContains: {
            const json* elements = arrayValues(*v);
            if (!elements) return false;
            for (const auto& e : *elements)
                if (filterEqual(e, f.value)) return true;
            return false;
        }
        case Op::In:
            for (const auto& candidate : f.value["arrayValue"]["values"])
                if (filterEqual(*v, candidate)) return true;
            return false;
        case Op::NotIn:
            if (isNullValue(*v)) return false;
            for (const auto& candidate : f.value["arrayValue"]["values"])
                if (isNullValue(candidate) || filterEqual(*v, candidate)) return false;
            return true;
        case Op::ArrayContainsAny: {
            const json* elements = arrayValues(*v);
            if (!elements) return false;
            for (const auto& e : *elements)
                for (const auto& candidate : f.value["arrayValue"]["values"])
                    if (filterEqual(e, candidate)) return true;
            return false;
        }
        case Op::IsNaN:
            return isNaNValue(*v);
        case Op::IsNull:
            return isNullValue(*v);
        case Op::IsNotNaN:
            return !isNullValue(*v) && !isNaNValue(*v);
        case Op::IsNotNull:
            return !isNullValue(*v);
        default:
            return false;
        }
    }

private:
    std::string database_;
};

// Compares a row with a cursor position; the sign is in query order.
int compareWithCursor(const Row& row, const std::vector<Order>& orders, const std::vector<json>& values,
    const std::vector<DocKey>& cursorKeys)
{
    for (size_t i = 0; i < values.size(); ++i) {
        int c;
        if (!row.orderValues[i])
            c = compareKeys(*row.key, cursorKeys[i]);
        else
            c = compareValues(*row.orderValues[i], values[i]);
        if (orders[i].descending) c = -c;
        if (c != 0) return c;
    }
    return 0;
}

std::vector<std::string> maskPaths(const json& select, const std::string& where)
{
    checkMembers(select, {"fields"}, where);
    std::vector<std::string> out;
    if (select.contains("fields")) {
        if (!select["fields"].is_array())
            throw invalidArgument("Invalid value at '" + where + ".fields': expected a list.");
        size_t i = 0;
        for (const auto& f : select["fields"]) {
            std::string text;
            fieldReference(f, where + ".fields[" + std::to_string(i++) + "]", &text);
            out.push_back(text);
        }
    }
    return out;
}

Cursor parseCursor(const json& j, const std::string& where)
{
    checkMembers(j, {"values", "before"}, where);
    Cursor c;
    if (j.contains("before")) {
        if (!j["before"].is_boolean())
            throw invalidArgument("Invalid value at '" + where + ".before' (TYPE_BOOL), " + preview(j["before"]));
        c.before = j["before"].get<bool>();
    }
    if (j.contains("values")) {
        if (!j["values"].is_array()) throw invalidArgument("Invalid value at '" + where + ".values': expected a list.");
        size_t i = 0;
        for (const auto& v : j["values"])
            c.values.push_back(normalizeValue(v, where + ".values[" + std::to_string(i++) + "]"));
    }
    return c;
}

} // namespace

// Sorts rows by the orders (rows already carry their order values).
void sortRows(std::vector<Row>& rows, const std::vector<Order>& orders)
{
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        for (size_t i = 0; i < orders.size(); ++i) {
            int c
                = a.orderValues[i] ? compareValues(*a.orderValues[i], *b.orderValues[i]) : compareKeys(*a.key, *b.key);
            if (orders[i].descending) c = -c;
            if (c != 0) return c < 0;
        }
        return false;
    });
}

// Fills a row's order values; false when the document lacks an ordered field.
bool fillOrderValues(Row& row, const std::vector<Order>& orders)
{
    row.orderValues.clear();
    for (const auto& o : orders) {
        if (isNamePath(o.field)) {
            row.orderValues.push_back(nullptr);
            continue;
        }
        const json* v = findField(row.doc->fields, o.field);
        if (!v) return false;
        row.orderValues.push_back(v);
    }
    return true;
}

StructuredQuery parseStructuredQuery(const std::string& db, const DocKey& parent, const json& body)
{
    checkMembers(body, {"structuredQuery", "transaction", "newTransaction", "readTime", "explainOptions"}, "request");
    if (!body.contains("structuredQuery"))
        throw invalidArgument("Invalid value at 'structured_query': a structured query is required.");
    const json& q = body["structuredQuery"];
    checkMembers(q, {"select", "from", "where", "orderBy", "startAt", "endAt", "offset", "limit", "findNearest"},
        "structured_query");
    if (q.contains("findNearest")) throw invalidArgument("findNearest is not served by this emulator.");
    // from
    if (!q.contains("from") || !q["from"].is_array() || q["from"].size() != 1)
        throw invalidArgument("Invalid value at 'structured_query.from': exactly one collection selector is required.");
    const json& from = q["from"][0];
    checkMembers(from, {"collectionId", "allDescendants"}, "structured_query.from[0]");
    const std::string collectionId = from.contains("collectionId") && from["collectionId"].is_string()
        ? from["collectionId"].get<std::string>()
        : "";
    if (from.contains("collectionId") && !from["collectionId"].is_string())
        throw invalidArgument("Invalid value at 'structured_query.from[0].collection_id' (TYPE_STRING), "
            + preview(from["collectionId"]));
    if (from.contains("allDescendants") && !from["allDescendants"].is_boolean())
        throw invalidArgument("Invalid value at 'structured_query.from[0].all_descendants' (TYPE_BOOL), "
            + preview(from["allDescendants"]));
    const bool allDescendants = from.value("allDescendants", false);
    if (collectionId.empty())
        throw invalidArgument(
            "Invalid value at 'structured_query.from[0].collection_id': a collection id is required.");
    validateId(collectionId, "Collection id");
    // where
    std::optional<Filter> where;
    std::vector<FieldPath> inequalityFields;
    size_t filterCount = 0;
    if (q.contains("where")) {
        where = parseFilter(q["where"], "structured_query.where");
        FilterStats stats;
        collectStats(*where, stats, inequalityFields);
        if (stats.notInOrNotEqual > 1)
            throw invalidArgument("A query can have at most one 'NOT_IN' or 'NOT_EQUAL' filter.");
        if (stats.notEqual && stats.notNullOrNaN)
            throw invalidArgument("'NOT_EQUAL' cannot be used in the same query with 'IS_NOT_NULL' or 'IS_NOT_NAN'.");
        if (stats.notIn && (stats.in || stats.arrayContainsAny || stats.orFilter))
            throw invalidArgument("'NOT_IN' cannot be used in the same query with 'IN', 'ARRAY_CONTAINS_ANY' or 'OR'.");
        if (const size_t n = disjunctions(*where); n > 30)
            throw invalidArgument(
                "The query has " + std::to_string(n) + " disjunctions in disjunctive normal form; the limit is 30.");
        for (const Conjunction& conjunction : normalForm(*where)) checkConjunction(conjunction);
        if (inequalityFields.size() > 10)
            throw invalidArgument("A query can have range or inequality filters on at most 10 fields; this one has "
                + std::to_string(inequalityFields.size()) + ".");
        filterCount = stats.leaves;
    }
    // orderBy, with the implicit orders
    std::vector<Order> orders;
    if (q.contains("orderBy")) {
        if (!q["orderBy"].is_array())
            throw invalidArgument("Invalid value at 'structured_query.order_by': expected a list.");
        size_t i = 0;
        for (const auto& o : q["orderBy"]) {
            const std::string at = "structured_query.order_by[" + std::to_string(i++) + "]";
            checkMembers(o, {"field", "direction"}, at);
            if (!o.contains("field"))
                throw invalidArgument("Invalid value at '" + at + ".field': an order needs a field.");
            Order order;
            std::string text;
            order.field = fieldReference(o["field"], at + ".field", &text);
            const std::string direction = o.value("direction", "ASCENDING");
            if (direction == "DESCENDING")
                order.descending = true;
            else if (direction != "ASCENDING" && direction != "DIRECTION_UNSPECIFIED")
                throw invalidArgument("Invalid value at '" + at
                    + ".direction' (type.googleapis.com/google.firestore.v1.StructuredQuery.Direction), \"" + direction
                    + "\"");
            orders.push_back(order);
        }
    }
    // A query below a document counts its parent path as one more constraint.
    const size_t constraints = filterCount + orders.size() + (parent.empty() ? 0 : 1);
    if (constraints > 100)
        throw invalidArgument(
            "A query can have at most 100 filters, sort orders and parent path together; this one has "
            + std::to_string(constraints) + ".");
    const bool lastDescending = orders.empty() ? false : orders.back().descending;
    std::sort(inequalityFields.begin(), inequalityFields.end(), [](const FieldPath& a, const FieldPath& b) {
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            if (int c = a[i].compare(b[i])) return c < 0;
        return a.size() < b.size();
    });
    auto ordered = [&](const FieldPath& f) {
        return std::any_of(orders.begin(), orders.end(), [&](const Order& o) { return o.field == f; });
    };
    for (const auto& f : inequalityFields)
        if (!ordered(f) && !isNamePath(f)) orders.push_back(Order{f, lastDescending});
    if (!ordered(FieldPath{"__name__"})) orders.push_back(Order{{"__name__"}, lastDescending});
    // cursors
    std::optional<Cursor> startAt, endAt;
    std::vector<DocKey> startKeys, endKeys;
    auto prepareCursor = [&](const char* member, std::optional<Cursor>& cursor, std::vector<DocKey>& keys) {
        if (!q.contains(member)) return;
        const std::string at = std::string("structured_query.") + (member[0] == 's' ? "start_at" : "end_at");
        cursor = parseCursor(q[member], at);
        if (cursor->values.size() > orders.size())
            throw invalidArgument("Too many cursor values specified in '" + at + "': the order has "
                + std::to_string(orders.size()) + " fields.");
        keys.resize(cursor->values.size());
        for (size_t i = 0; i < cursor->values.size(); ++i) {
            if (!isNamePath(orders[i].field)) continue;
            if (!cursor->values[i].contains("referenceValue"))
                throw invalidArgument(
                    "The cursor value for __name__ in '" + at + "' must be a document reference (referenceValue).");
            const std::string ref = cursor->values[i]["referenceValue"].get<std::string>();
            const std::string root = db + "/documents/";
            if (ref.compare(0, root.size(), root) != 0)
                throw invalidArgument(
                    "The cursor reference \"" + ref + "\" in '" + at + "' is not a document of " + db + ".");
            keys[i] = splitString(std::string_view(ref).substr(root.size()), '/');
        }
    };
    prepareCursor("startAt", startAt, startKeys);
    prepareCursor("endAt", endAt, endKeys);
    const int64_t offset = q.contains("offset") ? nonNegativeInt(q["offset"], "structured_query.offset") : 0;
    // No limit is the largest one.
    int64_t limit = std::numeric_limits<int64_t>::max();
    if (q.contains("limit") && !q["limit"].is_null()) limit = nonNegativeInt(q["limit"], "structured_query.limit");
    std::vector<FieldPath> projection;
    const bool projected = q.contains("select");
    if (projected)
        for (const auto& p : maskPaths(q["select"], "structured_query.select")) projection.push_back(parseFieldPath(p));

    StructuredQuery query;
    query.collectionId = collectionId;
    query.allDescendants = allDescendants;
    query.where = std::move(where);
    query.orders = std::move(orders);
    query.startAt = std::move(startAt);
    query.endAt = std::move(endAt);
    query.startKeys = std::move(startKeys);
    query.endKeys = std::move(endKeys);
    query.offset = offset;
    query.limit = limit;
    query.projected = projected;
    query.projection = std::move(projection);
    return query;
}

std::vector<Row> selectRows(const std::string& db, const DocKey& parent, const StructuredQuery& query,
    const DocumentMap* docs, int64_t* skippedOut)
{
    const std::string& collectionId = query.collectionId;
    const bool allDescendants = query.allDescendants;
    const std::optional<Filter>& where = query.where;
    const std::vector<Order>& orders = query.orders;
    const std::optional<Cursor>& startAt = query.startAt;
    const std::optional<Cursor>& endAt = query.endAt;
    const std::vector<DocKey>& startKeys = query.startKeys;
    const std::vector<DocKey>& endKeys = query.endKeys;
    const int64_t offset = query.offset;
    const int64_t limit = query.limit;
    std::vector<Row> rows;
    Matcher matcher(db);
    if (docs) {
        DocKey prefix = parent;
        if (!allDescendants) prefix.push_back(collectionId);
        for (auto it = docs->lower_bound(prefix); it != docs->end() && hasPrefix(it->first, prefix); ++it) {
            const DocKey& key = it->first;
            if (allDescendants ? key[key.size() - 2] != collectionId : key.size() != prefix.size() + 1) continue;
            if (where && !matcher.matches(*where, key, it->second)) continue;
            Row row{&key, &it->second, {}};
            if (fillOrderValues(row, orders)) rows.push_back(std::move(row));
        }
    }
    sortRows(rows, orders);
    std::vector<Row> selected;
    int64_t skipped = 0;
    for (auto& row : rows) {
        if (startAt) {
            const int c = compareWithCursor(row, orders, startAt->values, startKeys);
            if (c < 0 || (c == 0 && !startAt->before)) continue;
        }
        if (endAt) {
            const int c = compareWithCursor(row, orders, endAt->values, endKeys);
            if (c > 0 || (c == 0 && endAt->before)) break;
        }
        if (skipped < offset) {
            ++skipped;
            continue;
        }
        if (int64_t(selected.size()) >= limit) break;
        selected.push_back(std::move(row));
    }
    if (skippedOut) *skippedOut = skipped;
    return selected;
}

json executeQuery(const std::string& db, const DocKey& parent, const StructuredQuery& query, const DocumentMap* docs,
    const std::string& readTime)
{
    int64_t skipped = 0;
    const std::vector<Row> rows = selectRows(db, parent, query, docs, &skipped);
    json reply = json::array();
    for (const auto& row : rows) {
        json element = json::object();
        element["document"] = documentJson(db, *row.key, *row.doc, query.projected ? &query.projection : nullptr);
        element["readTime"] = readTime;
        if (reply.empty() && skipped > 0) element["skippedResults"] = skipped;
        reply.push_back(std::move(element));
    }
    if (reply.empty()) {
        json element = json{{"readTime", readTime}};
        if (skipped > 0) element["skippedResults"] = skipped;
        reply.push_back(std::move(element));
    }
    return reply;
}
} // namespace emulator
