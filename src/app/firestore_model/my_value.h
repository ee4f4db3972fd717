#pragma once
// One value of the Firestore REST interface as a filter takes it: its type,
// whether it can be a filter's sample, and its change from a typed text. Its
// texts come from the value model (firestore_value.h).
#include <QString>
#include <optional>

#include <nlohmann/json.hpp>

namespace vantrel {

class MyValue {
public:
    explicit MyValue(nlohmann::ordered_json json = nlohmann::ordered_json::object());

    const nlohmann::ordered_json& json() const { return json_; }

    // The grid cell's text of the value (cellText).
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

private:
    nlohmann::ordered_json json_;
};

} // namespace vantrel
