#pragma once
// Values in the form of the Firestore v1 REST interface ({"stringValue": ...})
// and the plain JSON the app keeps: texts, numbers, booleans, null, lists and
// maps, so that a record written by one client reads back the same in another.
#include <QString>
#include <stdexcept>

#include <QtGlobal>
#include <nlohmann/json.hpp>

namespace vantrel::rest {

// A value the interface cannot carry (an integer beyond 64 bits).
class ValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// {"integerValue": "n"}: the service keeps 64-bit signed integers and takes
// them as decimal texts.
nlohmann::ordered_json integerValue(qint64 n);
// The same from any decimal text; ValueError "the integer N does not fit in
// 64 bits" for one outside the signed 64-bit range: never a value the service
// would refuse, nor one rounded without being asked.
nlohmann::ordered_json integerValue(const QString& decimal);
// {"doubleValue": x}; NaN and the infinities as the texts the interface takes.
nlohmann::ordered_json doubleValue(double x);

// A plain JSON value as a REST value; ValueError for an unsigned integer
// above the signed 64-bit range.
nlohmann::ordered_json valueOf(const nlohmann::ordered_json& value);
// {"fields": {...}} of a JSON object (no member "fields" when it is empty).
nlohmann::ordered_json fieldsOf(const nlohmann::ordered_json& object);

// The plain JSON of a REST value. Timestamps, references and bytes read as
// their texts, geopoints as maps; what is not a value reads as null.
nlohmann::ordered_json plainValue(const nlohmann::ordered_json& value);
// The JSON object of a document's "fields" (not an object: an empty object).
nlohmann::ordered_json objectOf(const nlohmann::ordered_json& fields);

} // namespace vantrel::rest
