#pragma once
// The restrictions the service puts on a where-condition, checked before the
// query is sent so that the user reads what to change in the builder's own
// words (the service answers such a query with 400 INVALID_ARGUMENT).
#include <QString>
#include <optional>

#include <nlohmann/json.hpp>

namespace vantrel {

// The first problem of `where` (a filter object as the builder sends it):
// - every filter holds exactly one condition; every condition has its field,
//   operator and value (composite: AND or OR and at least one filter);
// - IN and ARRAY_CONTAINS_ANY compare with 1 to 30 values, NOT_IN with 1 to 10;
// - at most one NOT_EQUAL or NOT_IN; NOT_EQUAL not with IS_NOT_NULL or
//   IS_NOT_NAN; NOT_IN not with IN, ARRAY_CONTAINS_ANY or OR;
// - at most 30 disjunctions in disjunctive normal form; in each, at most one
//   ARRAY_CONTAINS and one ARRAY_CONTAINS_ANY, never both, and no range on a
//   field whose only equality is on __name__;
// - range or inequality filters on at most 10 fields; at most 100 conditions;
// - __name__ compared with references only, never with an array operator;
// - NaN compared only for (in)equality.
// None when the service takes it. An empty object (no condition) is fine.
std::optional<QString> queryFilterProblem(const nlohmann::ordered_json& where);

} // namespace vantrel
