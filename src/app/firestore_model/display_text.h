#pragma once
// Text forms of display values, as the grid, the CSV file and the filter
// builder write them: texts unchanged, numbers in their shortest exact form,
// lists "[a, b]", maps "{k: v}", no value "null".
#include <QString>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/double_text.h"

namespace vantrel {

QString displayText(const nlohmann::ordered_json& value);
// A server timestamp (RFC 3339) in local time as the grid shows it
// ("March 4, 2024 5:06:07\u202FPM"); a text that is not one, unchanged.
// Rows repeat timestamps (every row of a reply has its read time): the
// last few hundred are kept.
QString timestampDisplayText(const QString& rfc3339);

} // namespace vantrel
