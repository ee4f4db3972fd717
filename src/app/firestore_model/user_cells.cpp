#include "firestore_model/user_cells.h"

namespace vantrel {

namespace {

QString textForm(const nlohmann::ordered_json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return QStringLiteral("null");
    case nlohmann::json::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    case nlohmann::json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case nlohmann::json::value_t::array: {
        QStringList items;
        for (const auto& item : value) items << textForm(item);
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case nlohmann::json::value_t::object: {
        QStringList entries;
        for (auto it = value.begin(); it != value.end(); ++it)
            entries << QString::fromStdString(it.key()) + QStringLiteral(": ") + textForm(it.value());
        return QLatin1Char('{') + entries.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    default:
        return QString::fromStdString(value.dump());
    }
}

} // namespace

const QStringList& userColumns()
{
    static const QStringList columns{QStringLiteral("uid"), QStringLiteral("email"), QStringLiteral("emailVerified"),
        QStringLiteral("displayName"), QStringLiteral("photoUrl"), QStringLiteral("phoneNumber"),
        QStringLiteral("disabled"), QStringLiteral("providerData"), QStringLiteral("metadata"),
        QStringLiteral("passwordHash"), QStringLiteral("passwordSalt"), QStringLiteral("tokensValidAfterTime"),
        QStringLiteral("multiFactor")};
    return columns;
}

QString userCellText(const nlohmann::ordered_json& value)
{
    return value.is_null() ? QStringLiteral("_") : textForm(value);
}

QStringList userCells(const nlohmann::ordered_json& record)
{
    QStringList cells;
    for (const QString& column : userColumns()) {
        const auto it = record.find(column.toStdString());
        cells << userCellText(it == record.end() ? nlohmann::ordered_json() : *it);
    }
    return cells;
}

} // namespace vantrel
