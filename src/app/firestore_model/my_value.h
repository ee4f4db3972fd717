#pragma once
// One typed value of the Firestore REST interface ({"stringValue": ...},
// {"integerValue": ...}, ...) and what the browser shows for it.
#include <QString>
#include <optional>

#include <nlohmann/json.hpp>

namespace vantrel {

class MyValue {
public:
    explicit MyValue(nlohmann::ordered_json json = nlohmann::ordered_json::object());

    const nlohmann::ordered_json& json() const { return json_; }

    // The display value: texts, 64-bit integers, doubles, booleans, lists and
    // maps of display values; Firestore null as "NULL_VALUE"; timestamps as
    // their formatted UTC clock time. None for bytes, an array without
    // "values", and anything unknown.
    std::optional<nlohmann::ordered_json> value() const;
    // The text form of value(): "null" when there is none.
    QString text() const;

    // The name of the member that is set ("integerValue", ...), or none.
    std::optional<QString> type() const;
    // Null, map, geo point, array and timestamp values cannot be offered as filter samples.
    bool filterNotAllowed() const;

    // Replaces the value with `text`, keeping its type. False (value
    // unchanged) for a double that `text` does not spell, and for the types a
    // text cannot become (array, boolean, geo point, map, none).
    bool update(const QString& text);

    // A double as the service takes it: a JSON number, or the texts "NaN",
    // "Infinity" and "-Infinity" (JSON has no number for them).
    static nlohmann::ordered_json doubleJson(double value);
    // A double as a person types it: a number in the C locale, or NaN,
    // Infinity and -Infinity spelled as the grid shows them; none otherwise.
    static std::optional<double> parseDoubleText(const QString& text);
    // The double a value object holds ({"doubleValue": 1.5 | "NaN" | ...}),
    // none for any other value.
    static std::optional<double> doubleOf(const nlohmann::ordered_json& json);

    // The display value of a REST value object.
    static std::optional<nlohmann::ordered_json> displayValue(const nlohmann::ordered_json& json);
    // displayText(displayValue(json)), without the display value in between
    // for the kinds a grid is full of; none where displayValue gives none.
    static std::optional<QString> displayValueText(const nlohmann::ordered_json& json);

private:
    nlohmann::ordered_json json_;
};

} // namespace vantrel
