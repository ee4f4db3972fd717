#include "firestore_model/query_filter_rules.h"

#include <QStringList>
#include <algorithm>
#include <vector>

#include "admin/firestore/collection_reference.h"

namespace vantrel {

using Json = nlohmann::ordered_json;

namespace {

// One field or unary filter of the condition.
struct Leaf {
    QString field;
    QString op;
    const Json* value = nullptr;
};

struct Problem {
    QString text;
};

QString fieldOf(const Json& filter)
{
    if (!filter.contains("field") || !filter["field"].is_object()) return QString();
    const Json& f = filter["field"];
    return f.contains("fieldPath") && f["fieldPath"].is_string() ? QString::fromStdString(f["fieldPath"].get<std::string>())
                                                                 : QString();
}

QString opOf(const Json& filter)
{
    return filter.contains("op") && filter["op"].is_string() ? QString::fromStdString(filter["op"].get<std::string>())
                                                           : QString();
}

bool isRange(const QString& op)
{
    return op == QLatin1String("LESS_THAN") || op == QLatin1String("LESS_THAN_OR_EQUAL")
        || op == QLatin1String("GREATER_THAN") || op == QLatin1String("GREATER_THAN_OR_EQUAL");
}

bool isInequality(const QString& op)
{
    return isRange(op) || op == QLatin1String("NOT_EQUAL") || op == QLatin1String("NOT_IN")
        || op == QLatin1String("IS_NOT_NAN") || op == QLatin1String("IS_NOT_NULL");
}

const Json* listValues(const Json* value)
{
    if (!value || !value->is_object() || !value->contains("arrayValue")) return nullptr;
    const Json& array = (*value)["arrayValue"];
    if (!array.is_object() || !array.contains("values") || !array["values"].is_array()) return nullptr;
    return &array["values"];
}

bool isReference(const Json& value)
{
    return value.is_object() && value.size() == 1 && value.contains("referenceValue");
}

// The disjunctions of the condition, each the list of its leaves (as the
// service counts them: an IN or ARRAY_CONTAINS_ANY of n values is n).
struct Checker {
    // Never grows past this: the conjunctions point at the leaves.
    Checker() { leaves.reserve(101); }
    std::vector<Leaf> leaves;
    bool orFilter = false;

    // Reads one filter object; its leaves go to `leaves`. Gives the conjunctions.
    std::vector<std::vector<const Leaf*>> read(const Json& filter, bool top)
    {
        if (!filter.is_object()) throw Problem{QStringLiteral("A filter is not an object.")};
        int members = 0;
        for (const char* kind : {"compositeFilter", "fieldFilter", "unaryFilter"})
            if (filter.contains(kind) && !filter[kind].is_null()) ++members;
        if (members == 0) {
            if (top) return {};
            throw Problem{QStringLiteral("A nested filter holds no condition: give it one or remove it.")};
        }
        if (members > 1)
            throw Problem{QStringLiteral("A filter holds one condition, but this one has %1 (unary, field, composite): "
                                         "remove all but one, or put them in a composite filter.")
                              .arg(members)};
        if (filter.contains("compositeFilter")) return composite(filter["compositeFilter"]);
        if (filter.contains("unaryFilter")) return {{leaf(filter["unaryFilter"], false)}};
        return {{leaf(filter["fieldFilter"], true)}};
    }

    std::vector<std::vector<const Leaf*>> composite(const Json& c)
    {
        const QString op = opOf(c);
        if (op != QLatin1String("AND") && op != QLatin1String("OR"))
            throw Problem{QStringLiteral("Choose AND or OR for the composite filter.")};
        if (!c.contains("filters") || !c["filters"].is_array() || c["filters"].empty())
            throw Problem{QStringLiteral("A composite filter needs at least one nested filter.")};
        if (op == QLatin1String("OR") && c["filters"].size() > 1) orFilter = true;
        std::vector<std::vector<const Leaf*>> out;
        if (op == QLatin1String("OR")) {
            for (const Json& f : c["filters"]) {
                auto part = read(f, false);
                out.insert(out.end(), part.begin(), part.end());
                if (out.size() > 30) throw tooManyDisjunctions();
            }
            return out;
        }
        out = {{}};
        for (const Json& f : c["filters"]) {
            const auto part = read(f, false);
            std::vector<std::vector<const Leaf*>> next;
            for (const auto& left : out)
                for (const auto& right : part) {
                    auto both = left;
                    both.insert(both.end(), right.begin(), right.end());
                    next.push_back(std::move(both));
                    if (next.size() > 30) throw tooManyDisjunctions();
                }
            out = std::move(next);
        }
        return out;
    }

    static Problem tooManyDisjunctions()
    {
        return Problem{QStringLiteral("This condition has more than 30 alternatives once its ORs (and IN or "
                                      "ARRAY_CONTAINS_ANY values under AND) are spread out; Firestore takes at most 30.")};
    }

    const Leaf* leaf(const Json& f, bool withValue)
    {
        const QString kind = withValue ? QStringLiteral("field filter") : QStringLiteral("unary filter");
        Leaf l{fieldOf(f), opOf(f), nullptr};
        if (l.field.isEmpty()) throw Problem{QStringLiteral("Choose the field of the %1.").arg(kind)};
        if (l.op.isEmpty()) throw Problem{QStringLiteral("Choose the operator of the %1 on %2.").arg(kind, l.field)};
        if (withValue) {
            if (!f.contains("value") || !f["value"].is_object() || f["value"].empty())
                throw Problem{QStringLiteral("Enter the value of the field filter on %1.").arg(l.field)};
            l.value = &f["value"];
            checkValue(l);
        }
        if (leaves.size() >= 100)
            throw Problem{QStringLiteral("A query takes at most 100 conditions.")};
        leaves.push_back(l);
        return &leaves.back();
    }

    static void checkValue(const Leaf& l)
    {
        const bool list = l.op == QLatin1String("IN") || l.op == QLatin1String("NOT_IN")
            || l.op == QLatin1String("ARRAY_CONTAINS_ANY");
        const bool name = l.field == QLatin1String("__name__");
        if (list) {
            const Json* values = listValues(l.value);
            if (!values || values->empty())
                throw Problem{QStringLiteral("%1 on %2 needs at least one value.").arg(l.op, l.field)};
            const size_t most = l.op == QLatin1String("NOT_IN") ? 10 : 30;
            if (values->size() > most)
                throw Problem{QStringLiteral("%1 compares with at most %2 values; this one has %3.")
                                  .arg(l.op)
                                  .arg(most)
                                  .arg(values->size())};
            if (name && l.op != QLatin1String("ARRAY_CONTAINS_ANY"))
                for (const Json& v : *values)
                    if (!isReference(v))
                        throw Problem{QStringLiteral("The document id (__name__) is compared with references "
                                                     "(choose the kind \"reference\").")};
        } else if (name && !isReference(*l.value)) {
            throw Problem{
                QStringLiteral("The document id (__name__) is compared with references (choose the kind \"reference\").")};
        }
        if (name && l.op.startsWith(QLatin1String("ARRAY_CONTAINS")))
            throw Problem{QStringLiteral("The document id (__name__) holds no array: %1 cannot be used on it.").arg(l.op)};
        if (isNaNValue(*l.value) && l.op != QLatin1String("EQUAL") && l.op != QLatin1String("NOT_EQUAL"))
            throw Problem{QStringLiteral("NaN can only be compared with EQUAL or NOT_EQUAL, not with %1.").arg(l.op)};
    }
};

void checkWhole(const Checker& checker, const std::vector<std::vector<const Leaf*>>& disjunctions)
{
    int notInOrNotEqual = 0;
    bool notIn = false, notEqual = false, notNullOrNaN = false, in = false, arrayContainsAny = false;
    QStringList inequalityFields;
    size_t alternatives = 0;
    for (const Leaf& l : checker.leaves) {
        if (l.op == QLatin1String("NOT_IN")) notIn = true, ++notInOrNotEqual;
        if (l.op == QLatin1String("NOT_EQUAL")) notEqual = true, ++notInOrNotEqual;
        if (l.op == QLatin1String("IS_NOT_NULL") || l.op == QLatin1String("IS_NOT_NAN")) notNullOrNaN = true;
        if (l.op == QLatin1String("IN")) in = true;
        if (l.op == QLatin1String("ARRAY_CONTAINS_ANY")) arrayContainsAny = true;
        if (isInequality(l.op) && !inequalityFields.contains(l.field)) inequalityFields << l.field;
    }
    if (notInOrNotEqual > 1) throw Problem{QStringLiteral("A query can have only one NOT_EQUAL or NOT_IN filter.")};
    if (notEqual && notNullOrNaN)
        throw Problem{QStringLiteral("NOT_EQUAL cannot be used in the same query as IS_NOT_NULL or IS_NOT_NAN.")};
    if (notIn && (in || arrayContainsAny || checker.orFilter))
        throw Problem{QStringLiteral("NOT_IN cannot be used in the same query as IN, ARRAY_CONTAINS_ANY or OR.")};
    if (inequalityFields.size() > 10)
        throw Problem{QStringLiteral("Range and inequality filters can be on at most 10 fields; these are on %1.")
                          .arg(inequalityFields.size())};
    for (const auto& conjunction : disjunctions) {
        int arrayContains = 0, anyOf = 0;
        bool rangeOnField = false, equalityOnName = false, equalityOnField = false;
        size_t spread = 1;
        for (const Leaf* l : conjunction) {
            if (l->op == QLatin1String("ARRAY_CONTAINS")) ++arrayContains;
            if (l->op == QLatin1String("ARRAY_CONTAINS_ANY")) ++anyOf;
            const bool name = l->field == QLatin1String("__name__");
            if (isRange(l->op) && !name) rangeOnField = true;
            if (l->op == QLatin1String("EQUAL") || l->op == QLatin1String("IN"))
                (name ? equalityOnName : equalityOnField) = true;
            if (l->op == QLatin1String("IN") || l->op == QLatin1String("ARRAY_CONTAINS_ANY"))
                if (const Json* values = listValues(l->value)) spread *= std::max<size_t>(1, values->size());
        }
        if (arrayContains > 1)
            throw Problem{QStringLiteral("Only one ARRAY_CONTAINS can be used in each alternative of a query.")};
        if (anyOf > 1)
            throw Problem{QStringLiteral("Only one ARRAY_CONTAINS_ANY can be used in each alternative of a query.")};
        if (arrayContains && anyOf)
            throw Problem{QStringLiteral("ARRAY_CONTAINS and ARRAY_CONTAINS_ANY cannot be used together.")};
        if (rangeOnField && equalityOnName && !equalityOnField)
            throw Problem{QStringLiteral("A range on a field whose only equality is on the document id (__name__) is "
                                         "not supported by Firestore.")};
        alternatives += spread;
        if (alternatives > 30) throw Checker::tooManyDisjunctions();
    }
}

} // namespace

std::optional<QString> queryFilterProblem(const Json& where)
{
    try {
        // The leaves point into the filter: it outlives them.
        static const Json none = Json::object();
        Checker checker;
        const auto disjunctions = checker.read(where.is_null() ? none : where, true);
        checkWhole(checker, disjunctions);
    } catch (const Problem& p) {
        return p.text;
    }
    return std::nullopt;
}

} // namespace vantrel
