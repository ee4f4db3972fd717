#include "firestore_model/display_text.h"

#include <QHash>
#include <charconv>
#include <cmath>
#include <string>

#include "core/date_format.h"
#include "firestore_model/my_string.h"

namespace vantrel {

QString displayDoubleText(double value)
{
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    if (value == 0) return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    // The shortest round-trip digits in scientific form: d[.ddd]e[+-]x.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string scientific(buffer, result.ptr);
    const size_t e = scientific.find('e');
    std::string mantissa = scientific.substr(0, e);
    const int exponent = std::stoi(scientific.substr(e + 1));
    const bool negative = mantissa.front() == '-';
    if (negative) mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;

    std::string out = negative ? "-" : "";
    const double magnitude = std::fabs(value);
    if (magnitude >= 1e21 || magnitude < 1e-6) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += exponent >= 0 ? "e+" : "e-";
        out += std::to_string(std::abs(exponent));
        return QString::fromStdString(out);
    }
    if (exponent < 0) {
        out += "0." + std::string(size_t(-exponent - 1), '0') + digits;
    } else if (size_t(exponent) + 1 >= digits.size()) {
        out += digits + std::string(size_t(exponent) + 1 - digits.size(), '0') + ".0";
    } else {
        out += digits.substr(0, size_t(exponent) + 1) + "." + digits.substr(size_t(exponent) + 1);
    }
    return QString::fromStdString(out);
}

QString displayText(const nlohmann::ordered_json& value)
{
    switch (value.type()) {
    case nlohmann::ordered_json::value_t::string:
        return QString::fromStdString(value.get_ref<const std::string&>());
    case nlohmann::ordered_json::value_t::number_integer:
        return QString::number(value.get<qint64>());
    case nlohmann::ordered_json::value_t::number_unsigned:
        return QString::number(value.get<quint64>());
    case nlohmann::ordered_json::value_t::number_float:
        return displayDoubleText(value.get<double>());
    case nlohmann::ordered_json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case nlohmann::ordered_json::value_t::array: {
        QString out = QStringLiteral("[");
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += QStringLiteral(", ");
            first = false;
            out += displayText(element);
        }
        return out + QLatin1Char(']');
    }
    case nlohmann::ordered_json::value_t::object: {
        QString out = QStringLiteral("{");
        bool first = true;
        for (const auto& [key, entry] : value.items()) {
            if (!first) out += QStringLiteral(", ");
            first = false;
            out += QString::fromStdString(key) + QStringLiteral(": ") + displayText(entry);
        }
        return out + QLatin1Char('}');
    }
    default:
        return QStringLiteral("null");
    }
}

QString displayText(const std::optional<nlohmann::ordered_json>& value)
{
    return value ? displayText(*value) : QStringLiteral("null");
}

QString timestampDisplayText(const QString& rfc3339)
{
    thread_local QHash<QString, QString> cache;
    if (const auto it = cache.constFind(rfc3339); it != cache.constEnd()) return *it;
    const QDateTime dt = MyString::toDateTime(rfc3339);
    QString text = dt.isValid() ? VantrelDateFormat::toCurrentFormat(dt) : rfc3339;
    if (cache.size() >= 512) cache.clear();
    cache.insert(rfc3339, text);
    return text;
}

} // namespace vantrel
