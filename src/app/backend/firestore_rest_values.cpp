#include "backend/firestore_rest_values.h"

#include <QRegularExpression>
#include <limits>

namespace vantrel::firestore_rest {

using json = nlohmann::ordered_json;

json valueOf(const json& value)
{
    switch (value.type()) {
    case json::value_t::null:
        return json{{"nullValue", nullptr}};
    case json::value_t::boolean:
        return json{{"booleanValue", value.get<bool>()}};
    case json::value_t::number_integer:
        return json{{"integerValue", std::to_string(value.get<std::int64_t>())}};
    case json::value_t::number_unsigned:
        return json{{"integerValue", std::to_string(value.get<std::uint64_t>())}};
    case json::value_t::number_float:
        return json{{"doubleValue", value.get<double>()}};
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
            return inner.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())
                ? json(nullptr)
                : json(inner.get<std::int64_t>());
        if (inner.is_number_integer()) return json(inner.get<std::int64_t>());
        if (inner.is_string()) {
            const std::string text = inner.get<std::string>();
            try {
                size_t used = 0;
                const long long n = std::stoll(text, &used);
                if (used == text.size()) return json(static_cast<std::int64_t>(n));
            } catch (const std::exception&) { }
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
        json point = json::object();
        point["latitude"] = inner.value("latitude", 0.0);
        point["longitude"] = inner.value("longitude", 0.0);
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

QString fieldPath(const QString& field)
{
    // \z, not $: $ also matches before a final line break.
    static const QRegularExpression plain(QStringLiteral("\\A[A-Za-z_][A-Za-z0-9_]*\\z"));
    if (plain.match(field).hasMatch()) return field;
    QString escaped = field;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('`'), QStringLiteral("\\`"));
    return QLatin1Char('`') + escaped + QLatin1Char('`');
}

} // namespace vantrel::firestore_rest
