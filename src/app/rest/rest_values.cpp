#include "rest/rest_values.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vantrel::rest {

using json = nlohmann::ordered_json;

namespace {

[[noreturn]] void tooLarge(const std::string& decimal)
{
    throw ValueError("the integer " + decimal + " does not fit in 64 bits");
}

std::optional<qint64> integerOfText(const std::string& text)
{
    qint64 n = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, n);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return n;
}

} // namespace

json integerValue(qint64 n)
{
    return json{{"integerValue", std::to_string(n)}};
}

json integerValue(const QString& decimal)
{
    const std::string text = decimal.toStdString();
    const std::optional<qint64> n = integerOfText(text);
    if (!n) tooLarge(text);
    return integerValue(*n);
}

json doubleValue(double x)
{
    if (std::isnan(x)) return json{{"doubleValue", "NaN"}};
    if (std::isinf(x)) return json{{"doubleValue", x > 0 ? "Infinity" : "-Infinity"}};
    return json{{"doubleValue", x}};
}

json valueOf(const json& value)
{
    switch (value.type()) {
    case json::value_t::boolean:
        return json{{"booleanValue", value.get<bool>()}};
    case json::value_t::number_integer:
        return integerValue(value.get<qint64>());
    case json::value_t::number_unsigned: {
        const auto n = value.get<quint64>();
        if (n > quint64(std::numeric_limits<qint64>::max())) tooLarge(std::to_string(n));
        return integerValue(qint64(n));
    }
    case json::value_t::number_float:
        return doubleValue(value.get<double>());
    case json::value_t::string:
        return json{{"stringValue", value.get<std::string>()}};
    case json::value_t::array: {
        json values = json::array();
        for (const auto& element : value) values.push_back(valueOf(element));
        json array = json::object();
        if (!values.empty()) array["values"] = std::move(values);
        return json{{"arrayValue", std::move(array)}};
    }
    case json::value_t::object:
        return json{{"mapValue", fieldsOf(value)}};
    default:
        return json{{"nullValue", nullptr}};
    }
}

json fieldsOf(const json& object)
{
    json fields = json::object();
    for (const auto& [key, value] : object.items()) fields[key] = valueOf(value);
    json out = json::object();
    if (!fields.empty()) out["fields"] = std::move(fields);
    return out;
}

json plainValue(const json& value)
{
    if (!value.is_object() || value.empty()) return nullptr;
    const auto member = value.begin();
    const std::string kind = member.key();
    const json& inner = member.value();
    if (kind == "booleanValue") return inner.is_boolean() ? inner : json(nullptr);
    if (kind == "integerValue") {
        // 64-bit signed, as the service keeps them.
        if (inner.is_number_unsigned())
            return inner.get<quint64>() > quint64(std::numeric_limits<qint64>::max()) ? json(nullptr)
                                                                                       : json(inner.get<qint64>());
        if (inner.is_number_integer()) return json(inner.get<qint64>());
        if (inner.is_string()) {
            const std::optional<qint64> n = integerOfText(inner.get_ref<const std::string&>());
            return n ? json(*n) : json(nullptr);
        }
        return nullptr;
    }
    if (kind == "doubleValue") {
        if (inner.is_number()) return json(inner.get<double>());
        if (inner == "NaN") return json(std::numeric_limits<double>::quiet_NaN());
        if (inner == "Infinity") return json(std::numeric_limits<double>::infinity());
        if (inner == "-Infinity") return json(-std::numeric_limits<double>::infinity());
        return nullptr;
    }
    if (kind == "stringValue" || kind == "timestampValue" || kind == "referenceValue" || kind == "bytesValue")
        return inner.is_string() ? inner : json(nullptr);
    if (kind == "geoPointValue") {
        const auto coordinate = [&inner](const char* name) {
            return inner.is_object() && inner.contains(name) && inner[name].is_number() ? inner[name].get<double>()
                                                                                         : 0.0;
        };
        json point = json::object();
        point["latitude"] = coordinate("latitude");
        point["longitude"] = coordinate("longitude");
        return point;
    }
    if (kind == "arrayValue") {
        json out = json::array();
        if (inner.is_object() && inner.contains("values") && inner["values"].is_array())
            for (const auto& element : inner["values"]) out.push_back(plainValue(element));
        return out;
    }
    if (kind == "mapValue") return objectOf(inner.is_object() ? inner.value("fields", json::object()) : json::object());
    return nullptr;
}

json objectOf(const json& fields)
{
    json out = json::object();
    if (!fields.is_object()) return out;
    for (const auto& [key, value] : fields.items()) out[key] = plainValue(value);
    return out;
}

} // namespace vantrel::rest
