#include "firestore_model/collection_sort.h"

namespace vantrel {

namespace {
QString directionName(CollectionSortDirection direction)
{
    return direction == CollectionSortDirection::descending ? QStringLiteral("DESCENDING")
                                                            : QStringLiteral("ASCENDING");
}
} // namespace

std::optional<nlohmann::ordered_json> CollectionSort::toList() const
{
    if (direction == CollectionSortDirection::none) return std::nullopt;
    nlohmann::ordered_json order = nlohmann::ordered_json::object();
    order["field"] = {{"fieldPath", FieldPath({fieldName}).formattedName().toStdString()}};
    order["direction"] = directionName(direction).toStdString();
    return nlohmann::ordered_json::array({order});
}

std::vector<QueryOrder> CollectionSort::orders() const
{
    if (direction == CollectionSortDirection::none) return {};
    return {QueryOrder{FieldPath({fieldName}), directionName(direction)}};
}

QString CollectionSort::toString() const
{
    QString suffix;
    if (direction == CollectionSortDirection::descending) suffix = QStringLiteral("DESC");
    if (direction == CollectionSortDirection::ascending) suffix = QStringLiteral("ASC");
    return fieldName + QLatin1Char(' ') + suffix;
}

} // namespace vantrel
