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
#include "firestore_model/value_input.h"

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
    // Not sent: the field's sample value (the kind a typed value starts
    // as), the text the user typed for the value and the kind chosen for it.
    nlohmann::ordered_json sample;
    QString text;
    std::optional<ValueInputKind> kind;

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

// The operator names offered for `field`, in menu order: every field
// operator of the service (ranges on every kind, the array ones too), but no
// array operator on the document id, which holds no array.
QStringList fieldOperators(const std::optional<FieldPath>& field = std::nullopt);
inline const QStringList kUnaryOperators{
    QStringLiteral("IS_NAN"), QStringLiteral("IS_NULL"), QStringLiteral("IS_NOT_NAN"), QStringLiteral("IS_NOT_NULL")};
inline const QStringList kCompositeOperators{QStringLiteral("AND"), QStringLiteral("OR")};

// Whether `op` compares with a list of values (IN, NOT_IN, ARRAY_CONTAINS_ANY).
bool isListOperator(const std::optional<QString>& op);

// The kind typed values are read as: the one chosen, else a reference for
// the document id, else the sample's (an array's elements'), else the
// compared value's (for a filter read back from the tab), else a string.
ValueInputKind valueKind(const QueryFieldFilter& filter);

// What typed values are read against: the database a reference names
// (projects/P/databases/D) and the collection whose document ids a bare id
// on __name__ names.
struct FilterValueContext {
    QString database;
    QString collectionPath;
};

// Makes the compared value from `text`, read by the one reader of typed
// values (parseValueInput) as valueKind(filter): for IN, NOT_IN and
// ARRAY_CONTAINS_ANY a list (a JSON array, or values separated by ";" when
// the text holds one, else by ","); otherwise one value. A text that is no
// value of the kind leaves no value, and the line says why. Gives the line
// shown under the value box: what will be compared, or why the text was not
// taken.
QString applyValueText(QueryFieldFilter& filter, const QString& text, const FilterValueContext& context = {});

} // namespace vantrel
