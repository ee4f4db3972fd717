#include "admin/firestore/geo_point.h"

#include <cmath>

#include "admin/client/admin_error.h"

namespace vantrel {

GeoPoint::GeoPoint(double latitude, double longitude) : latitude_(latitude), longitude_(longitude)
{
    if (std::isnan(latitude))
        throw ArgumentError::withDouble(QStringLiteral("latitude"),
            QStringLiteral("Value for argument \"latitude\" is not a valid number"), latitude);
    if (std::isnan(longitude))
        throw ArgumentError::withDouble(QStringLiteral("longitude"),
            QStringLiteral("Value for argument \"longitude\" is not a valid number"), longitude);
    if (latitude < -90 || latitude > 90)
        throw ArgumentError::withDouble(
            QStringLiteral("latitude"), QStringLiteral("Latitude must be in the range of [-90, 90]"), latitude);
    if (longitude < -180 || longitude > 180)
        throw ArgumentError::withDouble(
            QStringLiteral("longitude"), QStringLiteral("Longitude must be in the range of [-180, 180]"), longitude);
}

nlohmann::ordered_json GeoPoint::toProto() const
{
    nlohmann::ordered_json point = nlohmann::ordered_json::object();
    point["latitude"] = latitude_;
    point["longitude"] = longitude_;
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["geoPointValue"] = std::move(point);
    return out;
}

QString GeoPoint::toString() const
{
    return QStringLiteral("GeoPoint(latitude: %1, longitude: %2)").arg(doubleText(latitude_), doubleText(longitude_));
}

} // namespace vantrel
