#include "firestore/my_value.h"

#include <QLocale>
#include <array>
#include <cmath>
#include <limits>

#include "core/date_format.h"
#include "firestore/display_text.h"
#include "firestore/my_map_value.h"
#include "firestore/my_string.h"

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
    const QString text = json.is_string() ? QString::fromStdString(json.get_ref<const std::string&>()) : QString();
    const QDateTime dt = MyString::toDateTime(text);
    return dt.isValid() ? VantrelDateFormat::toCurrentFormat(dt) : text;
}

constexpr std::array<const char*, 10> kTypeOrder{"integerValue", "arrayValue", "booleanValue", "geoPointValue",
    "mapValue", "nullValue", "referenceValue", "stringValue", "timestampValue", "doubleValue"};

} // namespace

MyValue::MyValue(Json json) : json_(std::move(json))
{ }

std::optional<Json> MyValue::displayValue(const Json& json)
{
    if (const Json* array = member(json, "arrayValue")) {
        if (const Json* values = member(*array, "values"); values && values->is_array()) {
            Json out = Json::array();
            for (const Json& element : *values) {
                std::optional<Json> shown = displayValue(element);
                out.push_back(shown ? std::move(*shown) : Json());
            }
            return out;
        }
    }
    if (const Json* b = member(json, "booleanValue"); b && b->is_boolean()) return *b;
    if (const Json* d = member(json, "doubleValue")) {
        if (auto number = readDouble(*d)) return Json(*number);
    }
    if (const Json* geo = member(json, "geoPointValue"); geo && geo->is_object()) {
        Json out = Json::object();
        const Json* lat = member(*geo, "latitude");
        const Json* lng = member(*geo, "longitude");
        out["latitude"] = lat ? readDouble(*lat).value_or(0.0) : 0.0;
        out["longitude"] = lng ? readDouble(*lng).value_or(0.0) : 0.0;
        return out;
    }
    if (const Json* i = member(json, "integerValue")) {
        if (i->is_number_integer()) return Json(i->get<qint64>());
        if (i->is_string()) {
            bool ok = false;
            const qint64 n = QString::fromStdString(i->get_ref<const std::string&>()).toLongLong(&ok);
            return ok ? Json(n) : *i;
        }
    }
    if (const Json* map = member(json, "mapValue")) return MyMapValue::toDartMap(*map);
    if (member(json, "nullValue")) return Json("NULL_VALUE");
    if (const Json* r = member(json, "referenceValue"); r && r->is_string()) return *r;
    if (const Json* s = member(json, "stringValue"); s && s->is_string()) return *s;
    if (const Json* t = member(json, "timestampValue")) return Json(timestampText(*t).toStdString());
    return std::nullopt;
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
        bool ok = false;
        const double d = text.trimmed().toDouble(&ok);
        if (!ok) return false;
        json_[name] = d;
        return true;
    }
    return false;
}

} // namespace vantrel
