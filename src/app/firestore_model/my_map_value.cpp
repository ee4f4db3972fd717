#include "firestore_model/my_map_value.h"

#include "firestore_model/firestore_value.h"

namespace vantrel {

nlohmann::ordered_json MyMapValue::toDartMap(const nlohmann::ordered_json& mapValue)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (!mapValue.is_object()) return out;
    const auto fields = mapValue.find("fields");
    if (fields == mapValue.end() || !fields->is_object()) return out;
    for (const auto& [key, value] : fields->items()) out[key] = plainJson(value);
    return out;
}

} // namespace vantrel
