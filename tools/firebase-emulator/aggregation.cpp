#include "aggregation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "api_error.h"
#include "firestore_params.h"

namespace emulator {

namespace {

constexpr size_t kMaxAggregations = 5;

bool validAlias(const std::string& alias)
{
    // An alias is a field name: not empty, at most 1,500 bytes, not __x__.
    if (alias.empty() || alias.size() > 1500) return false;
    return !(alias.size() >= 4 && alias.compare(0, 2, "__") == 0 && alias.compare(alias.size() - 2, 2, "__") == 0);
}

FieldPath aggregationField(const json& spec, const std::string& where)
{
    if (!spec.is_object()) throw invalidArgument("Invalid value at '" + where + "': an object is required.");
    checkMembers(spec, {"field"}, where);
    if (!spec.contains("field") || !spec["field"].is_object())
        throw invalidArgument("Invalid value at '" + where + ".field': a field reference is required.");
    const json& field = spec["field"];
    checkMembers(field, {"fieldPath"}, where + ".field");
    if (!field.contains("fieldPath") || !field["fieldPath"].is_string()
        || field["fieldPath"].get_ref<const std::string&>().empty())
        throw invalidArgument("Invalid value at '" + where + ".field': fieldPath is required.");
    return parseFieldPath(field["fieldPath"].get<std::string>());
}

// Sum of numeric values as the service documents it: integers stay a 64-bit
// integer while every value is one and nothing overflows; otherwise a double.
struct NumberSum {
    bool allIntegers = true;
    bool overflowed = false;
    int64_t integer = 0;
    double real = 0.0;
    int64_t count = 0;

    void add(const json& value)
    {
        if (auto it = value.find("integerValue"); it != value.end()) {
            const int64_t n = std::stoll(it->get_ref<const std::string&>());
            real += double(n);
            if (allIntegers && !overflowed && __builtin_add_overflow(integer, n, &integer)) overflowed = true;
            ++count;
            return;
        }
        if (auto it = value.find("doubleValue"); it != value.end()) {
            double d = 0;
            if (it->is_string()) {
                const auto& s = it->get_ref<const std::string&>();
                d = s == "NaN"        ? std::numeric_limits<double>::quiet_NaN()
                    : s == "Infinity" ? std::numeric_limits<double>::infinity()
                                      : -std::numeric_limits<double>::infinity();
            } else {
                d = it->get<double>();
            }
            allIntegers = false;
            real += d;
            ++count;
        }
    }
};

json doubleValue(double d)
{
    if (std::isnan(d)) return json{{"doubleValue", "NaN"}};
    if (std::isinf(d)) return json{{"doubleValue", d > 0 ? "Infinity" : "-Infinity"}};
    return json{{"doubleValue", d}};
}

} // namespace

AggregationQuery parseAggregationQuery(const std::string& db, const DocKey& parent, const json& body)
{
    checkMembers(
        body, {"structuredAggregationQuery", "transaction", "newTransaction", "readTime", "explainOptions"}, "request");
    if (!body.contains("structuredAggregationQuery") || !body["structuredAggregationQuery"].is_object())
        throw invalidArgument(
            "Invalid value at 'structured_aggregation_query': a structured aggregation query is required.");
    const json& q = body["structuredAggregationQuery"];
    checkMembers(q, {"structuredQuery", "aggregations"}, "structured_aggregation_query");
    json inner = json::object();
    if (q.contains("structuredQuery")) inner["structuredQuery"] = q["structuredQuery"];
    AggregationQuery out;
    out.query = parseStructuredQuery(db, parent, inner);
    if (!q.contains("aggregations") || !q["aggregations"].is_array() || q["aggregations"].empty())
        throw invalidArgument("Invalid value at 'structured_aggregation_query.aggregations': at least one "
                              "aggregation is required.");
    const json& list = q["aggregations"];
    if (list.size() > kMaxAggregations)
        throw invalidArgument("Invalid value at 'structured_aggregation_query.aggregations': at most 5 "
                              "aggregations are allowed, got "
            + std::to_string(list.size()) + ".");
    std::set<std::string> aliases;
    int unnamed = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string at = "structured_aggregation_query.aggregations[" + std::to_string(i) + "]";
        const json& a = list[i];
        if (!a.is_object()) throw invalidArgument("Invalid value at '" + at + "': an object is required.");
        checkMembers(a, {"alias", "count", "sum", "avg"}, at);
        AggregationQuery::Aggregation aggregation{AggregationQuery::Aggregation::Kind::Count, {}, {}, {}};
        const int kinds = int(a.contains("count")) + int(a.contains("sum")) + int(a.contains("avg"));
        if (kinds != 1)
            throw invalidArgument("Invalid value at '" + at + "': exactly one of count, sum or avg is required.");
        if (a.contains("count")) {
            const json& c = a["count"];
            if (!c.is_object()) throw invalidArgument("Invalid value at '" + at + ".count': an object is required.");
            checkMembers(c, {"upTo"}, at + ".count");
            if (c.contains("upTo")) {
                const json& u = c["upTo"];
                int64_t n = 0;
                bool ok = false;
                if (u.is_number_integer()) {
                    n = u.get<int64_t>();
                    ok = true;
                } else if (u.is_string()) {
                    try {
                        size_t used = 0;
                        n = std::stoll(u.get<std::string>(), &used);
                        ok = used == u.get_ref<const std::string&>().size();
                    } catch (const std::exception&) {
                        ok = false;
                    }
                }
                if (!ok) throw invalidArgument("Invalid value at '" + at + ".count.up_to' (TYPE_INT64), " + preview(u));
                if (n <= 0) throw invalidArgument("Invalid value at '" + at + ".count.up_to': must be greater than 0.");
                aggregation.upTo = n;
            }
        } else if (a.contains("sum")) {
            aggregation.kind = AggregationQuery::Aggregation::Kind::Sum;
            aggregation.field = aggregationField(a["sum"], at + ".sum");
        } else {
            aggregation.kind = AggregationQuery::Aggregation::Kind::Avg;
            aggregation.field = aggregationField(a["avg"], at + ".avg");
        }
        if (a.contains("alias")) {
            if (!a["alias"].is_string())
                throw invalidArgument("Invalid value at '" + at + ".alias' (TYPE_STRING), " + preview(a["alias"]));
            aggregation.alias = a["alias"].get<std::string>();
            if (!validAlias(aggregation.alias))
                throw invalidArgument(
                    "Invalid value at '" + at + ".alias': \"" + aggregation.alias + "\" is not a valid field name.");
        }
        out.aggregations.push_back(std::move(aggregation));
    }
    // Unnamed aggregations are called field_1, field_2, ... in order.
    for (auto& a : out.aggregations) {
        if (!a.alias.empty()) continue;
        std::string alias;
        do {
            alias = "field_" + std::to_string(++unnamed);
        } while (std::any_of(out.aggregations.begin(), out.aggregations.end(),
            [&](const AggregationQuery::Aggregation& b) { return b.alias == alias; }));
        a.alias = alias;
    }
    for (const auto& a : out.aggregations)
        if (!aliases.insert(a.alias).second)
            throw invalidArgument("Invalid value at 'structured_aggregation_query.aggregations': the alias \"" + a.alias
                + "\" is used more than once.");
    return out;
}

json executeAggregation(const std::string& db, const DocKey& parent, const AggregationQuery& query,
    const DocumentMap* docs, const std::string& readTime)
{
    const std::vector<Row> rows = selectRows(db, parent, query.query, docs);
    json fields = json::object();
    for (const auto& a : query.aggregations) {
        switch (a.kind) {
        case AggregationQuery::Aggregation::Kind::Count: {
            int64_t n = int64_t(rows.size());
            if (a.upTo && n > *a.upTo) n = *a.upTo;
            fields[a.alias] = json{{"integerValue", std::to_string(n)}};
            break;
        }
        case AggregationQuery::Aggregation::Kind::Sum:
        case AggregationQuery::Aggregation::Kind::Avg: {
            NumberSum sum;
            for (const Row& row : rows)
                if (const json* v = findField(row.doc->fields, a.field)) sum.add(*v);
            if (a.kind == AggregationQuery::Aggregation::Kind::Sum) {
                if (sum.allIntegers && !sum.overflowed)
                    fields[a.alias] = json{{"integerValue", std::to_string(sum.integer)}};
                else
                    fields[a.alias] = doubleValue(sum.real);
            } else if (sum.count == 0) {
                fields[a.alias] = json{{"nullValue", nullptr}};
            } else {
                fields[a.alias] = doubleValue(sum.real / double(sum.count));
            }
            break;
        }
        }
    }
    json element = json::object();
    element["result"] = json{{"aggregateFields", std::move(fields)}};
    element["readTime"] = readTime;
    return json::array({std::move(element)});
}

} // namespace emulator
