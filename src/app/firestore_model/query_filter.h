#pragma once
// The where-condition of a collection query as the filter builder edits it:
// the filter objects of the REST interface (a filter holds an optional
// composite, field and unary member; a composite holds nested filters), every
// member optional, and their JSON as it goes into the request. Objects are
// shared so that the builder's tree can address them while they change.
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin/firestore/path.h"

namespace vantrel {

struct QueryFilter;
using QueryFilterPtr = std::shared_ptr<QueryFilter>;

// The field of a filter is a path of segments: a grid column is one
// segment whatever its name holds; a filter read from JSON keeps the
// segments its quoted path spells.
struct QueryUnaryFilter {
    std::optional<FieldPath> field;
    std::optional<QString> op;
};

struct QueryFieldFilter {
    std::optional<FieldPath> field;
    std::optional<QString> op;
    std::optional<nlohmann::ordered_json> value;
    // Not sent: the field's sample value (the type every compared value
    // takes) and the text the user typed for the value.
    nlohmann::ordered_json sample;
    QString text;

    // "IS_NAN" for EQUAL and "IS_NOT_NAN" for NOT_EQUAL when the value is the
    // double NaN (an equality never matches NaN, the service asks for the
    // unary form); none otherwise.
    std::optional<QString> nanOperator() const;
};

struct QueryCompositeFilter {
    std::optional<QString> op;
    std::optional<std::vector<QueryFilterPtr>> filters;
};

struct QueryFilter {
    std::shared_ptr<QueryCompositeFilter> compositeFilter;
    std::shared_ptr<QueryFieldFilter> fieldFilter;
    std::shared_ptr<QueryUnaryFilter> unaryFilter;

    // {"compositeFilter", "fieldFilter", "unaryFilter"}, each only when set;
    // an empty filter is an empty object. A field filter that compares with
    // NaN for (in)equality is written as its unary filter when that member
    // is free. Field paths are written quoted (FieldPath::formattedName).
    nlohmann::ordered_json toJson() const;
    // Reads what toJson wrote; members it does not know are dropped.
    static QueryFilterPtr fromJson(const nlohmann::ordered_json& json);
    bool isEmpty() const { return !compositeFilter && !fieldFilter && !unaryFilter; }
};

// The operator names offered for a field whose sample has `type`
// ("integerValue", ...): none for types that cannot be compared.
QStringList fieldOperators(const std::optional<QString>& type);
inline const QStringList kUnaryOperators{
    QStringLiteral("IS_NAN"), QStringLiteral("IS_NULL"), QStringLiteral("IS_NOT_NAN"), QStringLiteral("IS_NOT_NULL")};
inline const QStringList kCompositeOperators{QStringLiteral("AND"), QStringLiteral("OR")};

// Whether `op` compares with a list of values (IN, NOT_IN).
bool isListOperator(const std::optional<QString>& op);

// The type the compared values take: the sample's; for a filter read back
// from the tab (no sample), its value's, or its first list element's.
std::optional<QString> comparedType(const QueryFieldFilter& filter);

// Makes the compared value from `text` and the operator: for IN and NOT_IN a
// list (a JSON array or comma-separated values, each typed like the sample),
// otherwise one value of the sample's type (an integer takes the text as it
// is, a real number keeps its value when the text is not a number, a boolean
// becomes true or false for those words in any case and otherwise keeps the
// sample's value). Gives the line shown under the value box: what will be
// compared, or why the text was not taken.
QString applyValueText(QueryFieldFilter& filter, const QString& text);

} // namespace vantrel
