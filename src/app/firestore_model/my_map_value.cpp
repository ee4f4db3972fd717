#include "firestore_model/my_map_value.h"

#include "firestore_model/my_value.h"

namespace vantrel {

nlohmann::ordered_json MyMapValue::toDartMap(const nlohmann::ordered_json& mapValue)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (!mapValue.is_object()) return out;
    const auto fields = mapValue.find("fields");
    if (fields == mapValue.end() || !fields->is_object()) return out;
    for (const auto& [key, value] : fields->items()) {
        std::optional<nlohmann::ordered_json> shown = MyValue::displayValue(value);
        out[key] = shown ? std::move(*shown) : nlohmann::ordered_json();
    }
    return out;
}

} // namespace vantrel
