#pragma once
// The display form of a map value: field name -> display value.
#include <nlohmann/json.hpp>

namespace vantrel {

struct MyMapValue {
    // `mapValue` is the member's content ({"fields": {...}}); fields in the
    // order received, a field without display value as null; no fields: {}.
    static nlohmann::ordered_json toDartMap(const nlohmann::ordered_json& mapValue);
};

} // namespace vantrel
