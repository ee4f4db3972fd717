#include "firestore.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <set>

#include "api_error.h"
#include "values.h"

namespace emulator {

namespace {

constexpr size_t kMaxDocumentSize = 1048576;
constexpr size_t kMaxNameBytes = 6144;
constexpr size_t kMaxDepthSegments = 200; // 100 levels of collection/document pairs

const std::set<std::string> kSystemParams = {"alt", "key", "prettyPrint", "fields", "$.xgafv", "access_token",
    "quotaUser", "callback", "upload_protocol", "uploadType", "oauth_token"};

void checkParams(const Params& params, const std::set<std::string>& allowed)
{
    for (const auto& [name, value] : params) {
        if (!allowed.count(name) && !kSystemParams.count(name))
            throw invalidArgument("Invalid JSON payload received. Unknown name \"" + name
                + "\": Cannot bind query parameter. Field '" + name + "' could not be found in request message.");
        if (name == "alt" && value != "json")
            throw invalidArgument("Invalid value at 'alt': only \"json\" replies are served.");
    }
}

std::vector<std::string> paramValues(const Params& params, const std::string& name)
{
    std::vector<std::string> out;
    for (const auto& [n, v] : params)
        if (n == name) out.push_back(v);
    return out;
}

std::optional<std::string> paramValue(const Params& params, const std::string& name)
{
    std::optional<std::string> out;
    for (const auto& [n, v] : params)
        if (n == name) out = v;
    return out;
}

bool boolParam(const Params& params, const std::string& name, bool fallback)
{
    const auto v = paramValue(params, name);
    if (!v) return fallback;
    if (*v == "true" || *v == "1") return true;
    if (*v == "false" || *v == "0") return false;
    throw invalidArgument("Invalid value at '" + name + "' (TYPE_BOOL), \"" + *v + "\"");
}

int64_t intParam(const std::string& name, const std::string& v, int64_t min, int64_t max)
{
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    if (v.empty() || end != v.c_str() + v.size() || errno != 0)
        throw invalidArgument("Invalid value at '" + name + "' (TYPE_INT32), \"" + v + "\"");
    if (n < min || n > max) throw invalidArgument("Invalid value at '" + name + "': " + v + " is out of range.");
    return n;
}

void checkMembers(const json& object, std::initializer_list<const char*> allowed, const std::string& where)
{
    if (!object.is_object())
        throw invalidArgument("Invalid value at '" + where + "': expected a JSON object, got " + preview(object) + ".");
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool ok = false;
        for (const char* a : allowed) ok = ok || it.key() == a;
        if (!ok)
            throw invalidArgument("Invalid JSON payload received. Unknown name \"" + it.key() + "\" at '" + where
                + "': Cannot find field.");
    }
}

json parseBody(const std::string& body)
{
    if (body.empty()) return json::object();
    try {
        json parsed = json::parse(body);
        if (!parsed.is_object())
            throw invalidArgument("Invalid JSON payload received. Expected an object at the top level.");
        return parsed;
    } catch (const json::parse_error& e) {
        throw invalidArgument(std::string("Invalid JSON payload received. ") + e.what());
    }
}

std::string relativeName(const DocKey& key)
{
    std::string out;
    for (const auto& s : key) {
        if (!out.empty()) out += '/';
        out += s;
    }
    return out;
}

bool hasPrefix(const DocKey& key, const DocKey& prefix)
{
    return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

// Parses a full document name of `database` into its key.
DocKey keyFromName(const std::string& database, const std::string& name, const std::string& where)
{
    const std::string root = database + "/documents/";
    if (name.compare(0, root.size(), root) != 0)
        throw invalidArgument(
            "Invalid value at '" + where + "': document name \"" + name + "\" is not a document of " + database + ".");
    DocKey key = splitString(std::string_view(name).substr(root.size()), '/');
    if (key.size() % 2 != 0)
        throw invalidArgument("Invalid value at '" + where + "': \"" + name
            + "\" is not a document name (it has an odd number of path segments).");
    for (const auto& id : key) validateId(id, "Document name \"" + name + "\"");
    if (name.size() > kMaxNameBytes)
        throw invalidArgument("Document name \"" + name.substr(0, 64) + "...\" is longer than 6 KiB.");
    if (key.size() > kMaxDepthSegments)
        throw invalidArgument("Document name \"" + name.substr(0, 64) + "...\" is nested more than 100 levels deep.");
    return key;
}

std::vector<FieldPath> parseMask(const std::vector<std::string>& paths)
{
    std::vector<FieldPath> out;
    for (const auto& p : paths) out.push_back(parseFieldPath(p));
    return out;
}

struct Precondition {
    std::optional<bool> exists;
    std::optional<int64_t> updateTime; // micros
};

int64_t parseTimeToMicros(const std::string& text, const std::string& where)
{
    int64_t s;
    int32_t n;
    if (!parseTimestamp(text, s, n))
        throw invalidArgument(
            "Invalid value at '" + where + "' (type.googleapis.com/google.protobuf.Timestamp), \"" + text + "\"");
    return s * 1000000 + n / 1000;
}

Precondition preconditionFromJson(const json& j, const std::string& where)
{
    checkMembers(j, {"exists", "updateTime"}, where);
    if (j.size() > 1)
        throw invalidArgument(
            "Invalid value at '" + where + "': a precondition holds exactly one of exists, updateTime.");
    Precondition p;
    if (j.contains("exists")) {
        if (!j["exists"].is_boolean())
            throw invalidArgument("Invalid value at '" + where + ".exists' (TYPE_BOOL), " + preview(j["exists"]));
        p.exists = j["exists"].get<bool>();
    }
    if (j.contains("updateTime")) {
        if (!j["updateTime"].is_string())
            throw invalidArgument("Invalid value at '" + where + ".updateTime': expected a timestamp text.");
        p.updateTime = parseTimeToMicros(j["updateTime"].get<std::string>(), where + ".updateTime");
    }
    return p;
}

Precondition preconditionFromParams(const Params& params)
{
    Precondition p;
    if (paramValue(params, "currentDocument.exists")) p.exists = boolParam(params, "currentDocument.exists", false);
    if (auto t = paramValue(params, "currentDocument.updateTime"))
        p.updateTime = parseTimeToMicros(*t, "currentDocument.updateTime");
    if (p.exists && p.updateTime) throw invalidArgument("A precondition holds exactly one of exists, updateTime.");
    return p;
}

// ---------------------------------------------------------------- queries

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
    bool notIn = false, in = false, arrayContainsAny = false, orFilter = false;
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
        ++s.notInOrNotEqual;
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

bool sameGroup(const json& a, const json& b)
{
    return valueType(a) == valueType(b);
}

const json* arrayValues(const json& v)
{
    auto it = v.find("arrayValue");
    if (it == v.end()) return nullptr;
    auto values = it->find("values");
    static const json empty = json::array();
    return values == it->end() ? &empty : &*values;
}

struct Row {
    const DocKey* key;
    const StoredDocument* doc;
    std::vector<const json*> orderValues; // nullptr for __name__
};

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
            return valuesEqual(*v, f.value);
        case Op::NotEqual:
            return !isNullValue(*v) && !valuesEqual(*v, f.value);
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
                if (valuesEqual(e, f.value)) return true;
            return false;
        }
        case Op::In:
            for (const auto& candidate : f.value["arrayValue"]["values"])
                if (valuesEqual(*v, candidate)) return true;
            return false;
        case Op::NotIn:
            if (isNullValue(*v)) return false;
            for (const auto& candidate : f.value["arrayValue"]["values"])
                if (isNullValue(candidate) || valuesEqual(*v, candidate)) return false;
            return true;
        case Op::ArrayContainsAny: {
            const json* elements = arrayValues(*v);
            if (!elements) return false;
            for (const auto& e : *elements)
                for (const auto& candidate : f.value["arrayValue"]["values"])
                    if (valuesEqual(e, candidate)) return true;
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

int compareKeys(const DocKey& a, const DocKey& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const int c = a[i].compare(b[i]);
        if (c != 0) return c < 0 ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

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

int64_t nonNegativeInt(const json& j, const std::string& where)
{
    int64_t n;
    if (j.is_number_integer())
        n = j.get<int64_t>();
    else if (j.is_string())
        n = intParam(
            where, j.get<std::string>(), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    else if (j.is_object() && j.size() == 1 && j.contains("value"))
        return nonNegativeInt(j["value"], where);
    else
        throw invalidArgument("Invalid value at '" + where + "' (TYPE_INT32), " + preview(j));
    if (n < 0)
        throw invalidArgument("Invalid value at '" + where + "': must not be negative, got " + std::to_string(n) + ".");
    if (n > std::numeric_limits<int32_t>::max())
        throw invalidArgument("Invalid value at '" + where + "' (TYPE_INT32), " + preview(j));
    return n;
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

// ---------------------------------------------------------------- commits

// Staged writes of one commit: nothing reaches the database unless every
// write succeeds.
struct Staging {
    std::map<DocKey, StoredDocument>& docs;
    std::map<DocKey, std::optional<StoredDocument>> changes;

    const StoredDocument* find(const DocKey& key) const
    {
        auto c = changes.find(key);
        if (c != changes.end()) return c->second ? &*c->second : nullptr;
        auto d = docs.find(key);
        return d == docs.end() ? nullptr : &d->second;
    }
};

void checkPrecondition(const Precondition& p, const StoredDocument* existing, const std::string& name)
{
    if (p.exists) {
        if (*p.exists && !existing) throw notFound("No document to update: " + name);
        if (!*p.exists && existing) throw alreadyExists("Document already exists: " + name);
    }
    if (p.updateTime) {
        if (!existing) throw notFound("No document to update: " + name);
        if (existing->updateTime != *p.updateTime)
            throw failedPrecondition("The document " + name + " was updated at " + formatMicros(existing->updateTime)
                + ", not at the required " + formatMicros(*p.updateTime) + ".");
    }
}

json numberAdd(const json& current, const json& operand)
{
    const bool bothInt = current.contains("integerValue") && operand.contains("integerValue");
    if (bothInt) {
        const int64_t a = std::stoll(current["integerValue"].get<std::string>());
        const int64_t b = std::stoll(operand["integerValue"].get<std::string>());
        int64_t r;
        if (__builtin_add_overflow(a, b, &r))
            r = b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
        return json{{"integerValue", std::to_string(r)}};
    }
    auto toDouble = [](const json& v) {
        if (v.contains("integerValue")) return static_cast<double>(std::stoll(v["integerValue"].get<std::string>()));
        const json& d = v["doubleValue"];
        if (d.is_string()) return d == "NaN" ? std::nan("") : d == "Infinity" ? INFINITY : -INFINITY;
        return d.get<double>();
    };
    const double r = toDouble(current) + toDouble(operand);
    if (std::isnan(r)) return json{{"doubleValue", "NaN"}};
    if (std::isinf(r)) return json{{"doubleValue", r > 0 ? "Infinity" : "-Infinity"}};
    return json{{"doubleValue", r}};
}

// Applies field transforms to `fields`; gives the transform results.
json applyTransforms(json& fields, const json& transforms, int64_t commitTime, const std::string& where)
{
    json results = json::array();
    if (!transforms.is_array())
        throw invalidArgument("Invalid value at '" + where + "': expected a list of field transforms.");
    size_t i = 0;
    for (const auto& t : transforms) {
        const std::string at = where + "[" + std::to_string(i++) + "]";
        checkMembers(t,
            {"fieldPath", "setToServerValue", "increment", "maximum", "minimum", "appendMissingElements",
                "removeAllFromArray"},
            at);
        if (!t.contains("fieldPath") || !t["fieldPath"].is_string() || t.size() != 2)
            throw invalidArgument(
                "Invalid value at '" + at + "': a field transform needs fieldPath and one transform.");
        const FieldPath path = parseFieldPath(t["fieldPath"].get<std::string>());
        const json* current = findField(fields, path);
        json result;
        if (t.contains("setToServerValue")) {
            if (t["setToServerValue"] != "REQUEST_TIME")
                throw invalidArgument("Invalid value at '" + at + ".setToServerValue': only REQUEST_TIME is served.");
            result = json{{"timestampValue", formatMicros(commitTime)}};
        } else if (t.contains("increment") || t.contains("maximum") || t.contains("minimum")) {
            const char* kind = t.contains("increment") ? "increment" : t.contains("maximum") ? "maximum" : "minimum";
            const json operand = normalizeValue(t[kind], at + "." + kind);
            if (valueType(operand) != ValueType::Number)
                throw invalidArgument("Invalid value at '" + at + "." + kind + "': the operand must be a number.");
            const bool numeric = current && valueType(*current) == ValueType::Number;
            if (std::string(kind) == "increment")
                result = numeric ? numberAdd(*current, operand) : operand;
            else if (!numeric)
                result = operand;
            else {
                const int c = compareValues(*current, operand);
                result = (std::string(kind) == "maximum" ? c >= 0 : c <= 0) ? *current : operand;
            }
        } else {
            const bool append = t.contains("appendMissingElements");
            const json operand
                = normalizeValue(json{{"arrayValue", t[append ? "appendMissingElements" : "removeAllFromArray"]}}, at);
            json values = json::array();
            if (current && arrayValues(*current)) values = *arrayValues(*current);
            const json* changes = arrayValues(operand);
            if (append) {
                for (const auto& e : *changes) {
                    bool present = false;
                    for (const auto& v : values) present = present || valuesEqual(v, e);
                    if (!present) values.push_back(e);
                }
            } else {
                json kept = json::array();
                for (const auto& v : values) {
                    bool removed = false;
                    for (const auto& e : *changes) removed = removed || valuesEqual(v, e);
                    if (!removed) kept.push_back(v);
                }
                values = std::move(kept);
            }
            result = values.empty() ? json{{"arrayValue", json::object()}}
                                    : json{{"arrayValue", json{{"values", values}}}};
        }
        setField(fields, path, result);
        results.push_back(result);
    }
    return results;
}

} // namespace

void validateId(const std::string& id, const std::string& what)
{
    if (id.empty()) throw invalidArgument(what + " has an empty path segment.");
    if (!isValidUtf8(id)) throw invalidArgument(what + " has an id that is not valid UTF-8.");
    if (id.size() > 1500) throw invalidArgument(what + " has an id longer than 1500 bytes.");
    if (id.find('/') != std::string::npos)
        throw invalidArgument(what + " has the id \"" + id + "\", which contains '/'.");
    if (id == "." || id == "..") throw invalidArgument(what + " has the id \"" + id + "\", which is not allowed.");
    if (id.size() >= 4 && id.compare(0, 2, "__") == 0 && id.compare(id.size() - 2, 2, "__") == 0)
        throw invalidArgument(what + " has the id \"" + id + "\": ids matching __.*__ are reserved.");
}

std::string documentName(const std::string& database, const DocKey& key)
{
    return database + "/documents/" + relativeName(key);
}

json documentJson(
    const std::string& database, const DocKey& key, const StoredDocument& doc, const std::vector<FieldPath>* mask)
{
    json out = json::object();
    out["name"] = documentName(database, key);
    if (mask) {
        json fields = json::object();
        for (const auto& path : *mask)
            if (const json* v = findField(doc.fields, path)) setField(fields, path, *v);
        if (!fields.empty()) out["fields"] = std::move(fields);
    } else if (!doc.fields.empty()) {
        out["fields"] = doc.fields;
    }
    out["createTime"] = formatMicros(doc.createTime);
    out["updateTime"] = formatMicros(doc.updateTime);
    return out;
}

int64_t Firestore::nextTime()
{
    lastTime_ = std::max(nowMicros(), lastTime_ + 1);
    return lastTime_;
}

void Firestore::putDocument(const std::string& database, const DocKey& key, json fields)
{
    std::unique_lock lock(mutex_);
    const int64_t t = nextTime();
    databases_[database].docs[key] = StoredDocument{std::move(fields), t, t};
}

void Firestore::clearDatabase(const std::string& database)
{
    std::unique_lock lock(mutex_);
    databases_.erase(database);
}

size_t Firestore::documentCount(const std::string& database) const
{
    std::shared_lock lock(mutex_);
    auto it = databases_.find(database);
    return it == databases_.end() ? 0 : it->second.docs.size();
}

json Firestore::handle(const std::string& method, const std::string& db, const std::vector<std::string>& segments,
    const std::string& verb, const Params& params, const std::string& body, int& status)
{
    status = 200;
    const std::string what = "Resource name \"" + documentName(db, segments) + "\"";
    for (const auto& id : segments) validateId(id, what);
    if (segments.size() > kMaxDepthSegments) throw invalidArgument(what + " is nested more than 100 levels deep.");
    const bool isDocument = !segments.empty() && segments.size() % 2 == 0;
    if (!verb.empty()) {
        if (method != "POST")
            throw ApiError(404, "NOT_FOUND", "Method " + method + " is not served for :" + verb + ".");
        checkParams(params, {});
        const json request = parseBody(body);
        if (!segments.empty() && !isDocument)
            throw invalidArgument(
                what + " is not a document or the documents root; :" + verb + " needs a parent document.");
        if (verb == "runQuery") return runQuery(db, segments, request);
        if (verb == "listCollectionIds") return listCollectionIds(db, segments, request);
        if (segments.empty() && verb == "commit") return commit(db, request);
        if (segments.empty() && verb == "batchGet") return batchGet(db, request);
        throw ApiError(404, "NOT_FOUND", "The method :" + verb + " is not served by this emulator.");
    }
    if (segments.empty())
        throw ApiError(404, "NOT_FOUND", "No method is served at " + db + "/documents for " + method + ".");
    if (method == "GET") {
        if (isDocument) return get(db, segments, params);
        return list(db, DocKey(segments.begin(), segments.end() - 1), segments.back(), params);
    }
    if (method == "POST" && !isDocument)
        return create(db, DocKey(segments.begin(), segments.end() - 1), segments.back(), params, parseBody(body));
    if (method == "PATCH" && isDocument) return patch(db, segments, params, parseBody(body));
    if (method == "DELETE" && isDocument) return remove(db, segments, params);
    throw ApiError(404, "NOT_FOUND", "Method " + method + " is not served for " + what + ".");
}

json Firestore::get(const std::string& db, const DocKey& key, const Params& params)
{
    checkParams(params, {"mask.fieldPaths", "transaction", "readTime"});
    const auto mask = parseMask(paramValues(params, "mask.fieldPaths"));
    const bool masked = paramValue(params, "mask.fieldPaths").has_value();
    std::shared_lock lock(mutex_);
    auto d = databases_.find(db);
    if (d != databases_.end()) {
        auto it = d->second.docs.find(key);
        if (it != d->second.docs.end()) return documentJson(db, key, it->second, masked ? &mask : nullptr);
    }
    throw notFound("Document \"" + documentName(db, key) + "\" not found.");
}

json Firestore::list(const std::string& db, const DocKey& parent, const std::string& collectionId, const Params& params)
{
    checkParams(
        params, {"pageSize", "pageToken", "orderBy", "mask.fieldPaths", "showMissing", "transaction", "readTime"});
    const bool showMissing = boolParam(params, "showMissing", false);
    const auto orderText = paramValue(params, "orderBy");
    if (showMissing && orderText && !orderText->empty())
        throw invalidArgument("showMissing cannot be combined with orderBy.");
    int64_t pageSize = 0;
    if (auto p = paramValue(params, "pageSize"))
        pageSize = intParam("pageSize", *p, 0, std::numeric_limits<int32_t>::max());
    size_t offset = 0;
    if (auto token = paramValue(params, "pageToken"); token && !token->empty()) {
        const auto decoded = base64UrlDecode(*token);
        if (!decoded || decoded->rfind("o:", 0) != 0) throw invalidArgument("Invalid page token \"" + *token + "\".");
        offset = static_cast<size_t>(intParam("pageToken", decoded->substr(2), 0, std::numeric_limits<int32_t>::max()));
    }
    std::vector<Order> orders;
    if (orderText && !orderText->empty()) {
        for (std::string part : splitString(*orderText, ',')) {
            while (!part.empty() && part.front() == ' ') part.erase(part.begin());
            while (!part.empty() && part.back() == ' ') part.pop_back();
            Order o;
            const size_t space = part.find(' ');
            std::string direction = space == std::string::npos ? "" : toLower(part.substr(space + 1));
            while (!direction.empty() && direction.front() == ' ') direction.erase(direction.begin());
            if (!direction.empty() && direction != "asc" && direction != "desc")
                throw invalidArgument("Invalid orderBy \"" + *orderText + "\": the direction must be asc or desc.");
            o.field = parseFieldPath(part.substr(0, space));
            o.descending = direction == "desc";
            orders.push_back(o);
        }
    }
    if (orders.empty() || !isNamePath(orders.back().field))
        orders.push_back(Order{{"__name__"}, orders.empty() ? false : orders.back().descending});
    const auto mask = parseMask(paramValues(params, "mask.fieldPaths"));
    const bool masked = paramValue(params, "mask.fieldPaths").has_value();

    std::shared_lock lock(mutex_);
    json documents = json::array();
    auto d = databases_.find(db);
    std::vector<json> entries;
    if (d != databases_.end()) {
        DocKey prefix = parent;
        prefix.push_back(collectionId);
        std::vector<Row> rows;
        std::vector<DocKey> missing;
        for (auto it = d->second.docs.lower_bound(prefix); it != d->second.docs.end() && hasPrefix(it->first, prefix);
             ++it) {
            if (it->first.size() == prefix.size() + 1) {
                Row row{&it->first, &it->second, {}};
                if (fillOrderValues(row, orders)) rows.push_back(std::move(row));
            } else if (showMissing) {
                DocKey owner(it->first.begin(), it->first.begin() + static_cast<long>(prefix.size() + 1));
                if (!d->second.docs.count(owner) && (missing.empty() || missing.back() != owner))
                    missing.push_back(owner);
            }
        }
        sortRows(rows, orders);
        if (showMissing) {
            // Merge the name-only entries in name order.
            size_t r = 0, m = 0;
            while (r < rows.size() || m < missing.size()) {
                if (m == missing.size() || (r < rows.size() && compareKeys(*rows[r].key, missing[m]) < 0)) {
                    entries.push_back(documentJson(db, *rows[r].key, *rows[r].doc, masked ? &mask : nullptr));
                    ++r;
                } else {
                    entries.push_back(json{{"name", documentName(db, missing[m])}});
                    ++m;
                }
            }
        } else {
            for (const auto& row : rows)
                entries.push_back(documentJson(db, *row.key, *row.doc, masked ? &mask : nullptr));
        }
    }
    const size_t end = pageSize > 0 ? std::min(entries.size(), offset + static_cast<size_t>(pageSize)) : entries.size();
    for (size_t i = offset; i < end; ++i) documents.push_back(std::move(entries[i]));
    json reply = json::object();
    if (!documents.empty()) reply["documents"] = std::move(documents);
    if (end < entries.size()) reply["nextPageToken"] = base64UrlEncode("o:" + std::to_string(end));
    return reply;
}

json Firestore::create(const std::string& db, const DocKey& parent, const std::string& collectionId,
    const Params& params, const json& body)
{
    checkParams(params, {"documentId", "mask.fieldPaths"});
    checkMembers(body, {"name", "fields", "createTime", "updateTime"}, "document");
    if (body.contains("name") && !(body["name"].is_string() && body["name"].get<std::string>().empty()))
        throw invalidArgument("A document to create must not carry a name; give its id as documentId.");
    std::string id = paramValue(params, "documentId").value_or("");
    const bool generated = id.empty();
    if (generated) id = randomAlnum(20);
    DocKey key = parent;
    key.push_back(collectionId);
    key.push_back(id);
    validateId(id, "Document id");
    json fields = body.contains("fields") && !body["fields"].is_null()
        ? normalizeFields(body["fields"], "document.fields")
        : json::object();
    const std::string name = documentName(db, key);
    if (name.size() > kMaxNameBytes)
        throw invalidArgument("Document name \"" + name.substr(0, 64) + "...\" is longer than 6 KiB.");
    if (const size_t size = documentSize(relativeName(key), fields); size > kMaxDocumentSize)
        throw invalidArgument("Document \"" + name + "\" cannot be written because its size (" + std::to_string(size)
            + " bytes) exceeds the maximum allowed size of 1,048,576 bytes.");
    const auto mask = parseMask(paramValues(params, "mask.fieldPaths"));
    const bool masked = paramValue(params, "mask.fieldPaths").has_value();
    std::unique_lock lock(mutex_);
    auto& docs = databases_[db].docs;
    if (docs.count(key)) throw alreadyExists("Document already exists: " + name);
    const int64_t t = nextTime();
    auto& stored = docs[key] = StoredDocument{std::move(fields), t, t};
    return documentJson(db, key, stored, masked ? &mask : nullptr);
}

json Firestore::patch(const std::string& db, const DocKey& key, const Params& params, const json& body)
{
    checkParams(
        params, {"updateMask.fieldPaths", "mask.fieldPaths", "currentDocument.exists", "currentDocument.updateTime"});
    checkMembers(body, {"name", "fields", "createTime", "updateTime"}, "document");
    const std::string name = documentName(db, key);
    if (body.contains("name") && body["name"] != name && body["name"] != "")
        throw invalidArgument("The document name in the body (" + preview(body["name"])
            + ") differs from the one in the URL (" + name + ").");
    json write = json::object();
    json doc = body;
    doc["name"] = name;
    write["update"] = doc;
    if (paramValue(params, "updateMask.fieldPaths")) {
        json paths = json::array();
        for (const auto& p : paramValues(params, "updateMask.fieldPaths")) paths.push_back(p);
        write["updateMask"] = json{{"fieldPaths", paths}};
    }
    const Precondition p = preconditionFromParams(params);
    json pre = json::object();
    if (p.exists) pre["exists"] = *p.exists;
    if (p.updateTime) pre["updateTime"] = formatMicros(*p.updateTime);
    if (!pre.empty()) write["currentDocument"] = pre;
    commit(db, json{{"writes", json::array({write})}});
    const auto mask = parseMask(paramValues(params, "mask.fieldPaths"));
    const bool masked = paramValue(params, "mask.fieldPaths").has_value();
    std::shared_lock lock(mutex_);
    const auto& docs = databases_[db].docs;
    auto it = docs.find(key);
    if (it == docs.end()) throw notFound("Document \"" + name + "\" not found.");
    return documentJson(db, key, it->second, masked ? &mask : nullptr);
}

json Firestore::remove(const std::string& db, const DocKey& key, const Params& params)
{
    checkParams(params, {"currentDocument.exists", "currentDocument.updateTime"});
    json write = json{{"delete", documentName(db, key)}};
    const Precondition p = preconditionFromParams(params);
    if (p.exists) write["currentDocument"] = json{{"exists", *p.exists}};
    if (p.updateTime) write["currentDocument"] = json{{"updateTime", formatMicros(*p.updateTime)}};
    commit(db, json{{"writes", json::array({write})}});
    return json::object();
}

json Firestore::listCollectionIds(const std::string& db, const DocKey& parent, const json& body)
{
    checkMembers(body, {"pageSize", "pageToken", "readTime"}, "request");
    int64_t pageSize = 0;
    if (body.contains("pageSize")) pageSize = nonNegativeInt(body["pageSize"], "page_size");
    size_t offset = 0;
    if (body.contains("pageToken")) {
        if (!body["pageToken"].is_string())
            throw invalidArgument("Invalid value at 'page_token' (TYPE_STRING), " + preview(body["pageToken"]));
        const std::string token = body["pageToken"].get<std::string>();
        if (!token.empty()) {
            const auto decoded = base64UrlDecode(token);
            if (!decoded || decoded->rfind("o:", 0) != 0)
                throw invalidArgument("Invalid page token \"" + token + "\".");
            offset = static_cast<size_t>(
                intParam("pageToken", decoded->substr(2), 0, std::numeric_limits<int32_t>::max()));
        }
    }
    std::vector<std::string> ids;
    {
        std::shared_lock lock(mutex_);
        auto d = databases_.find(db);
        if (d != databases_.end()) {
            for (auto it = d->second.docs.lower_bound(parent);
                 it != d->second.docs.end() && hasPrefix(it->first, parent); ++it) {
                if (it->first.size() > parent.size() && (ids.empty() || ids.back() != it->first[parent.size()]))
                    ids.push_back(it->first[parent.size()]);
            }
        }
    }
    // Keys are in segment order, so equal ids are adjacent and already sorted.
    json reply = json::object();
    const size_t end = pageSize > 0 ? std::min(ids.size(), offset + static_cast<size_t>(pageSize)) : ids.size();
    json out = json::array();
    for (size_t i = offset; i < end; ++i) out.push_back(ids[i]);
    if (!out.empty()) reply["collectionIds"] = out;
    if (end < ids.size()) reply["nextPageToken"] = base64UrlEncode("o:" + std::to_string(end));
    return reply;
}

json Firestore::batchGet(const std::string& db, const json& body)
{
    checkMembers(body, {"documents", "mask", "transaction", "newTransaction", "readTime"}, "request");
    if (!body.contains("documents") || !body["documents"].is_array())
        throw invalidArgument("Invalid value at 'documents': expected a list of document names.");
    std::vector<FieldPath> mask;
    const bool masked = body.contains("mask");
    if (masked) {
        checkMembers(body["mask"], {"fieldPaths"}, "mask");
        for (const auto& p : body["mask"].value("fieldPaths", json::array()))
            mask.push_back(parseFieldPath(p.get<std::string>()));
    }
    std::vector<std::pair<std::string, DocKey>> keys;
    for (const auto& n : body["documents"]) {
        if (!n.is_string()) throw invalidArgument("Invalid value at 'documents': expected document names.");
        keys.emplace_back(n.get<std::string>(), keyFromName(db, n.get<std::string>(), "documents"));
    }
    std::shared_lock lock(mutex_);
    const std::string readTime = formatMicros(std::max(nowMicros(), lastTime_));
    json reply = json::array();
    auto d = databases_.find(db);
    for (const auto& [name, key] : keys) {
        const StoredDocument* doc = nullptr;
        if (d != databases_.end()) {
            auto it = d->second.docs.find(key);
            if (it != d->second.docs.end()) doc = &it->second;
        }
        if (doc)
            reply.push_back(
                json{{"found", documentJson(db, key, *doc, masked ? &mask : nullptr)}, {"readTime", readTime}});
        else
            reply.push_back(json{{"missing", name}, {"readTime", readTime}});
    }
    return reply;
}

json Firestore::commit(const std::string& db, const json& body)
{
    checkMembers(body, {"writes", "transaction"}, "request");
    json writes = json::array();
    if (body.contains("writes")) {
        if (!body["writes"].is_array()) throw invalidArgument("Invalid value at 'writes': expected a list.");
        writes = body["writes"];
    }
    // Check every write before taking the lock.
    struct Parsed {
        DocKey key;
        std::string name;
        bool isDelete = false;
        bool isTransformOnly = false;
        json fields;
        std::optional<std::vector<FieldPath>> mask;
        json transforms;
        Precondition pre;
    };
    std::vector<Parsed> parsed;
    for (size_t i = 0; i < writes.size(); ++i) {
        const json& w = writes[i];
        const std::string at = "writes[" + std::to_string(i) + "]";
        checkMembers(w, {"update", "delete", "transform", "updateMask", "updateTransforms", "currentDocument"}, at);
        const int kinds = int(w.contains("update")) + int(w.contains("delete")) + int(w.contains("transform"));
        if (kinds != 1)
            throw invalidArgument(
                "Invalid value at '" + at + "': a write holds exactly one of update, delete, transform.");
        Parsed p;
        if (w.contains("update")) {
            const json& doc = w["update"];
            checkMembers(doc, {"name", "fields", "createTime", "updateTime"}, at + ".update");
            if (!doc.contains("name") || !doc["name"].is_string())
                throw invalidArgument("Invalid value at '" + at + ".update.name': a document name is required.");
            p.name = doc["name"].get<std::string>();
            p.key = keyFromName(db, p.name, at + ".update.name");
            if (doc.contains("fields") && !doc["fields"].is_null())
                p.fields = normalizeFields(doc["fields"], at + ".update.fields");
            else
                p.fields = json::object();
            if (w.contains("updateMask")) {
                checkMembers(w["updateMask"], {"fieldPaths"}, at + ".update_mask");
                std::vector<FieldPath> mask;
                const json paths = w["updateMask"].value("fieldPaths", json::array());
                if (!paths.is_array())
                    throw invalidArgument("Invalid value at '" + at + ".update_mask.field_paths': expected a list.");
                for (const auto& path : paths) {
                    if (!path.is_string())
                        throw invalidArgument("Invalid value at '" + at + ".update_mask.field_paths': expected texts.");
                    mask.push_back(parseFieldPath(path.get<std::string>()));
                }
                p.mask = std::move(mask);
            }
        } else if (w.contains("delete")) {
            if (!w["delete"].is_string())
                throw invalidArgument("Invalid value at '" + at + ".delete': a document name is required.");
            if (w.contains("updateMask") || w.contains("updateTransforms"))
                throw invalidArgument("Invalid value at '" + at + "': a delete cannot carry updateMask or transforms.");
            p.name = w["delete"].get<std::string>();
            p.key = keyFromName(db, p.name, at + ".delete");
            p.isDelete = true;
        } else {
            if (w.contains("updateMask"))
                throw invalidArgument("Invalid value at '" + at + "': updateMask goes only with update.");
            const json& t = w["transform"];
            checkMembers(t, {"document", "fieldTransforms"}, at + ".transform");
            if (!t.contains("document") || !t["document"].is_string())
                throw invalidArgument("Invalid value at '" + at + ".transform.document': a document name is required.");
            p.name = t["document"].get<std::string>();
            p.key = keyFromName(db, p.name, at + ".transform.document");
            p.isTransformOnly = true;
            p.transforms = t.value("fieldTransforms", json::array());
        }
        if (w.contains("updateTransforms")) p.transforms = w["updateTransforms"];
        if (w.contains("currentDocument")) p.pre = preconditionFromJson(w["currentDocument"], at + ".current_document");
        parsed.push_back(std::move(p));
    }

    std::unique_lock lock(mutex_);
    auto& docs = databases_[db].docs;
    Staging staging{docs, {}};
    const int64_t commitTime = nextTime();
    json results = json::array();
    for (size_t i = 0; i < parsed.size(); ++i) {
        Parsed& p = parsed[i];
        const StoredDocument* existing = staging.find(p.key);
        checkPrecondition(p.pre, existing, p.name);
        if (p.isDelete) {
            staging.changes[p.key] = std::nullopt;
            results.push_back(json::object());
            continue;
        }
        if (p.isTransformOnly && !existing && p.pre.exists.value_or(false))
            throw notFound("No document to update: " + p.name);
        StoredDocument next;
        next.createTime = existing ? existing->createTime : commitTime;
        next.updateTime = commitTime;
        if (p.isTransformOnly) {
            next.fields = existing ? existing->fields : json::object();
        } else if (p.mask) {
            next.fields = existing ? existing->fields : json::object();
            for (const auto& path : *p.mask) {
                if (isNamePath(path)) throw invalidArgument("__name__ cannot be in an update mask.");
                if (const json* v = findField(p.fields, path))
                    setField(next.fields, path, *v);
                else
                    removeField(next.fields, path);
            }
        } else {
            next.fields = std::move(p.fields);
        }
        json result = json{{"updateTime", formatMicros(commitTime)}};
        if (!p.transforms.is_null()) {
            json transformResults = applyTransforms(
                next.fields, p.transforms, commitTime, "writes[" + std::to_string(i) + "].update_transforms");
            if (!transformResults.empty()) result["transformResults"] = transformResults;
        }
        if (const size_t size = documentSize(relativeName(p.key), next.fields); size > kMaxDocumentSize)
            throw invalidArgument("Document \"" + p.name + "\" cannot be written because its size ("
                + std::to_string(size) + " bytes) exceeds the maximum allowed size of 1,048,576 bytes.");
        staging.changes[p.key] = std::move(next);
        results.push_back(std::move(result));
    }
    for (auto& [key, change] : staging.changes) {
        if (change)
            docs[key] = std::move(*change);
        else
            docs.erase(key);
    }
    json reply = json::object();
    if (!results.empty()) reply["writeResults"] = results;
    reply["commitTime"] = formatMicros(commitTime);
    return reply;
}

json Firestore::runQuery(const std::string& db, const DocKey& parent, const json& body)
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
    if (q.contains("where")) {
        where = parseFilter(q["where"], "structured_query.where");
        FilterStats stats;
        collectStats(*where, stats, inequalityFields);
        if (stats.notInOrNotEqual > 1)
            throw invalidArgument("A query can have at most one 'NOT_IN' or 'NOT_EQUAL' filter.");
        if (stats.notIn && (stats.in || stats.arrayContainsAny || stats.orFilter))
            throw invalidArgument("'NOT_IN' cannot be used in the same query with 'IN', 'ARRAY_CONTAINS_ANY' or 'OR'.");
        if (const size_t n = disjunctions(*where); n > 30)
            throw invalidArgument(
                "The query has " + std::to_string(n) + " disjunctions in disjunctive normal form; the limit is 30.");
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

    std::shared_lock lock(mutex_);
    const std::string readTime = formatMicros(std::max(nowMicros(), lastTime_));
    std::vector<Row> rows;
    Matcher matcher(db);
    auto d = databases_.find(db);
    if (d != databases_.end()) {
        DocKey prefix = parent;
        if (!allDescendants) prefix.push_back(collectionId);
        for (auto it = d->second.docs.lower_bound(prefix); it != d->second.docs.end() && hasPrefix(it->first, prefix);
             ++it) {
            const DocKey& key = it->first;
            if (allDescendants ? key[key.size() - 2] != collectionId : key.size() != prefix.size() + 1) continue;
            if (where && !matcher.matches(*where, key, it->second)) continue;
            Row row{&key, &it->second, {}};
            if (fillOrderValues(row, orders)) rows.push_back(std::move(row));
        }
    }
    sortRows(rows, orders);
    json reply = json::array();
    int64_t skipped = 0;
    int64_t produced = 0;
    for (const auto& row : rows) {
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
        if (produced >= limit) break;
        json element = json::object();
        element["document"] = documentJson(db, *row.key, *row.doc, projected ? &projection : nullptr);
        element["readTime"] = readTime;
        if (produced == 0 && skipped > 0) element["skippedResults"] = skipped;
        reply.push_back(std::move(element));
        ++produced;
    }
    if (reply.empty()) {
        json element = json{{"readTime", readTime}};
        if (skipped > 0) element["skippedResults"] = skipped;
        reply.push_back(std::move(element));
    }
    return reply;
}

} // namespace emulator
