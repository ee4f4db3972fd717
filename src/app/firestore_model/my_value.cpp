#include "firestore_model/my_value.h"

#include <QLocale>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "firestore_model/display_text.h"
#include "firestore_model/my_map_value.h"

namespace vantrel {

using Json = nlohmann::ordered_json;

namespace {

const Json* member(const Json& json, const char* name)
{
    if (!json.is_object()) return nullptr;
    const auto it = json.find(name);
    return it == json.end() ? nullptr : &*it;
}

// Doubles come as JSON numbers, or as "NaN" / "Infinity" / "-Infinity".
std::optional<double> readDouble(const Json& json)
{
    if (json.is_number()) return json.get<double>();
    if (!json.is_string()) return std::nullopt;
    const std::string& s = json.get_ref<const std::string&>();
    if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (s == "Infinity") return std::numeric_limits<double>::infinity();
    if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
    bool ok = false;
    const double d = QString::fromStdString(s).toDouble(&ok);
    return ok ? std::optional<double>(d) : std::nullopt;
}

QString timestampText(const Json& json)
{
    return timestampDisplayText(
        json.is_string() ? QString::fromStdString(json.get_ref<const std::string&>()) : QString());
}

constexpr std::array<const char*, 10> kTypeOrder{"integerValue", "arrayValue", "booleanValue", "geoPointValue",
    "mapValue", "nullValue", "referenceValue", "stringValue", "timestampValue", "doubleValue"};

} // namespace

MyValue::MyValue(Json json) : json_(std::move(json))
{ }

namespace {

// The value members of one Firestore value, found in one pass over its
// members (a value has one; the grid reads thousands of them).
struct ValueMembers {
    const Json* array = nullptr;
    const Json* boolean = nullptr;
    const Json* doubleValue = nullptr;
    const Json* geo = nullptr;
    const Json* integer = nullptr;
    const Json* map = nullptr;
    const Json* null = nullptr;
    const Json* reference = nullptr;
    const Json* string = nullptr;
    const Json* timestamp = nullptr;

    explicit ValueMembers(const Json& json)
    {
        if (!json.is_object()) return;
        for (const auto& [name, value] : json.items()) {
            const Json** slot = slotFor(name);
            if (slot && !*slot) *slot = &value;
        }
    }

    const Json** slotFor(const std::string& name)
    {
        if (name.size() < 8 || name.compare(name.size() - 5, 5, "Value") != 0) return nullptr;
        const std::string_view kind(name.data(), name.size() - 5);
        if (kind == "string") return &string;
        if (kind == "integer") return &integer;
        if (kind == "double") return &doubleValue;
        if (kind == "timestamp") return &timestamp;
        if (kind == "boolean") return &boolean;
        if (kind == "map") return &map;
        if (kind == "array") return &array;
        if (kind == "null") return &null;
        if (kind == "reference") return &reference;
        if (kind == "geoPoint") return &geo;
        return nullptr;
    }
};

} // namespace

std::optional<Json> MyValue::displayValue(const Json& json)
{
    const ValueMembers m(json);
    if (m.array) {
        if (const Json* values = member(*m.array, "values"); values && values->is_array()) {
            Json out = Json::array();
            for (const Json& element : *values) {
                std::optional<Json> shown = displayValue(element);
                out.push_back(shown ? std::move(*shown) : Json());
            }
            return out;
        }
    }
    if (m.boolean && m.boolean->is_boolean()) return *m.boolean;
    if (m.doubleValue) {
        if (auto number = readDouble(*m.doubleValue)) return Json(*number);
    }
    if (m.geo && m.geo->is_object()) {
        Json out = Json::object();
        const Json* lat = member(*m.geo, "latitude");
        const Json* lng = member(*m.geo, "longitude");
        out["latitude"] = lat ? readDouble(*lat).value_or(0.0) : 0.0;
        out["longitude"] = lng ? readDouble(*lng).value_or(0.0) : 0.0;
        return out;
    }
    if (const Json* i = m.integer) {
        if (i->is_number_integer()) return Json(i->get<qint64>());
        if (i->is_string()) {
            bool ok = false;
            const qint64 n = QString::fromStdString(i->get_ref<const std::string&>()).toLongLong(&ok);
            return ok ? Json(n) : *i;
        }
    }
    if (m.map) return MyMapValue::toDartMap(*m.map);
    if (m.null) return Json("NULL_VALUE");
    if (m.reference && m.reference->is_string()) return *m.reference;
    if (m.string && m.string->is_string()) return *m.string;
    if (m.timestamp) return Json(timestampText(*m.timestamp).toStdString());
    return std::nullopt;
}

std::optional<QString> MyValue::displayValueText(const Json& json)
{
    // A value has one member: its kind. Anything else takes the long way.
    if (json.is_object() && json.size() == 1) {
        const auto member = json.begin();
        const std::string& name = member.key();
        const Json& v = member.value();
        if ((name == "stringValue" || name == "referenceValue") && v.is_string())
            return QString::fromStdString(v.get_ref<const std::string&>());
        if (name == "integerValue") {
            if (v.is_number_integer()) return QString::number(v.get<qint64>());
            if (v.is_string()) {
                const QString text = QString::fromStdString(v.get_ref<const std::string&>());
                bool ok = false;
                const qint64 n = text.toLongLong(&ok);
                return ok ? QString::number(n) : text;
            }
        }
        if (name == "booleanValue" && v.is_boolean())
            return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
        if (name == "doubleValue") {
            const std::optional<double> number = readDouble(v);
            return number ? std::optional<QString>(displayDoubleText(*number)) : std::nullopt;
        }
        if (name == "nullValue") return QStringLiteral("NULL_VALUE");
        if (name == "timestampValue") return timestampText(v);
    }
    const std::optional<Json> shown = displayValue(json);
    return shown ? std::optional<QString>(displayText(*shown)) : std::nullopt;
}

std::optional<Json> MyValue::value() const
{
    return displayValue(json_);
}

QString MyValue::text() const
{
    const std::optional<Json> shown = value();
    if (!shown) return QStringLiteral("null");
    return displayText(*shown);
}

std::optional<QString> MyValue::type() const
{
    for (const char* name : kTypeOrder)
        if (member(json_, name)) return QString::fromLatin1(name);
    return std::nullopt;
}

bool MyValue::filterNotAllowed() const
{
    const std::optional<QString> t = type();
    if (!t) return false;
    return *t == QLatin1String("nullValue") || *t == QLatin1String("mapValue") || *t == QLatin1String("geoPointValue")
        || *t == QLatin1String("arrayValue") || *t == QLatin1String("timestampValue");
}

bool MyValue::update(const QString& text)
{
    const std::optional<QString> t = type();
    if (!t) return false;
    const std::string name = t->toStdString();
    if (name == "integerValue" || name == "nullValue" || name == "referenceValue" || name == "stringValue"
        || name == "timestampValue") {
        json_[name] = text.toStdString();
        return true;
    }
    if (name == "doubleValue") {
        const std::optional<double> d = parseDoubleText(text);
        if (!d) return false;
        json_[name] = doubleJson(*d);
        return true;
    }
    return false;
}

Json MyValue::doubleJson(double value)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    return value;
}

std::optional<double> MyValue::parseDoubleText(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed == QLatin1String("NaN")) return std::numeric_limits<double>::quiet_NaN();
    if (trimmed == QLatin1String("Infinity")) return std::numeric_limits<double>::infinity();
    if (trimmed == QLatin1String("-Infinity")) return -std::numeric_limits<double>::infinity();
    bool ok = false;
    const double d = QLocale::c().toDouble(trimmed, &ok);
    return ok ? std::optional<double>(d) : std::nullopt;
}

std::optional<double> MyValue::doubleOf(const Json& json)
{
    const Json* d = json.is_object() && json.size() == 1 ? member(json, "doubleValue") : nullptr;
    return d ? readDouble(*d) : std::nullopt;
}

} // namespace vantrel
