#include "firestore_model/display_text.h"

#include <QHash>

#include "core/date_format.h"
#include "firestore_model/my_string.h"

namespace vantrel {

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
