#pragma once
// Key test on maps with text keys: true when every key is present, checked in
// order and stopping at the first missing one. An empty list gives true.
#include <QStringList>
#include <QVariantMap>
#include <nlohmann/json.hpp>

namespace vantrel::VantrelMap {

template <typename Map, typename Keys> bool containsAllKeys(const Map& map, const Keys& keys)
{
    for (const auto& key : keys) {
        if (!map.contains(key)) return false;
    }
    return true;
}

inline bool containsAllKeys(const nlohmann::ordered_json& object, const QStringList& keys)
{
    if (!object.is_object()) return keys.isEmpty();
    for (const auto& key : keys) {
        if (!object.contains(key.toStdString())) return false;
    }
    return true;
}

} // namespace vantrel::VantrelMap
