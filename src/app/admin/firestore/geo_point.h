#pragma once
// A point on Earth: latitude -90..90, longitude -180..180.
#include <QString>

#include <nlohmann/json.hpp>

namespace vantrel {

class GeoPoint {
public:
    // Fails with an argument error on NaN or out-of-range coordinates.
    GeoPoint(double latitude, double longitude);

    double latitude() const { return latitude_; }
    double longitude() const { return longitude_; }

    // {"geoPointValue": {"latitude": .., "longitude": ..}}
    nlohmann::ordered_json toProto() const;
    QString toString() const;

    bool operator==(const GeoPoint& o) const { return latitude_ == o.latitude_ && longitude_ == o.longitude_; }
    bool operator!=(const GeoPoint& o) const { return !(*this == o); }

private:
    double latitude_;
    double longitude_;
};

} // namespace vantrel
