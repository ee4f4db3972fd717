#pragma once
// The plain form of a map value: field name -> plain JSON of its value.
#include <nlohmann/json.hpp>

namespace vantrel {

struct MyMapValue {
    // `mapValue` is the member's content ({"fields": {...}}); fields in the
    // order received, each by plainJson (firestore_value.h); no fields: {}.
    static nlohmann::ordered_json toDartMap(const nlohmann::ordered_json& mapValue);
};

} // namespace vantrel
