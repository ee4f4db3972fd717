#pragma once
// The order of a collection query: one field and a direction.
#include <QString>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin/firestore/collection_reference.h"
#include "core/grid_defaults.h"

namespace vantrel {

using CollectionSortDirection = SortDirection;

struct CollectionSort {
    // A grid column: one top-level field, whatever its name holds ("a.b"
    // is the field named a.b, not b inside a).
    QString fieldName;
    CollectionSortDirection direction = CollectionSortDirection::none;

    // None for no direction; otherwise [{"field": {"fieldPath": the field's
    // path, quoted as the service reads it}, "direction": "ASCENDING" |
    // "DESCENDING"}].
    std::optional<nlohmann::ordered_json> toList() const;
    // The same as the orders runQuery takes (empty for no direction).
    std::vector<QueryOrder> orders() const;
    // "name DESC", "name ASC", "name " for no direction.
    QString toString() const;

    bool operator==(const CollectionSort&) const = default;
};

} // namespace vantrel
