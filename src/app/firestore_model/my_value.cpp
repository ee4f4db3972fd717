#include "firestore_model/my_value.h"

#include <QLocale>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "firestore_model/firestore_value.h"

namespace vantrel {

using Json = nlohmann::ordered_json;

namespace {

const Json* member(const Json& json, const char* name)
{
    if (!json.is_object()) return nullptr;
    const auto it = json.find(name);
    return it == json.end() ? nullptr : &*it;
}

constexpr std::array<const char*, 10> kTypeOrder{"integerValue", "arrayValue", "booleanValue", "geoPointValue",
    "mapValue", "nullValue", "referenceValue", "stringValue", "timestampValue", "doubleValue"};

} // namespace

MyValue::MyValue(Json json) : json_(std::move(json))
{ }

QString MyValue::text() const
{
    return cellText(json_);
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
    return FirestoreValue::doubleJson(value);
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
    return d ? FirestoreValue::readDouble(*d) : std::nullopt;
}

} // namespace vantrel
