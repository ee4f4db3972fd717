#pragma once
// A leaf of a JSON tree that JSON has no kind for (a time, a place, a link,
// bytes): its label ("Timestamp") and its text, carried in a JSON binary
// value so that it can sit among ordinary JSON values and never reads as a
// text or a map. The JSON tree viewer draws it as the text under the label.
#include <QString>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantrel {

struct LabelledLeaf {
    QString label;
    QString text;
};

nlohmann::ordered_json labelledLeaf(const QString& label, const QString& text);
// The same from UTF-8 texts.
nlohmann::ordered_json labelledLeaf(std::string_view label, std::string_view text);
// The leaf `json` holds; none for every other JSON value.
std::optional<LabelledLeaf> readLabelledLeaf(const nlohmann::ordered_json& json);

} // namespace vantrel
