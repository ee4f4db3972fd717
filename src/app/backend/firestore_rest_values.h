#pragma once
// Plain JSON documents in the value form of the Firestore v1 REST interface
// and back: texts, numbers, booleans, null, lists and maps, so that a record
// written by one installation reads back the same in another.
#include <QString>

#include <nlohmann/json.hpp>

namespace vantrel::firestore_rest {

// {"fields": {...}} of a JSON object.
nlohmann::ordered_json fieldsOf(const nlohmann::ordered_json& object);
nlohmann::ordered_json valueOf(const nlohmann::ordered_json& value);

// The JSON object of a Document's "fields" (missing: an empty object).
// Timestamps, references and bytes read as their texts, geopoints as maps.
nlohmann::ordered_json objectOf(const nlohmann::ordered_json& fields);
nlohmann::ordered_json plainValue(const nlohmann::ordered_json& value);

// A field path segment as the service writes it: backticks around names that
// are not plain identifiers.
QString fieldPath(const QString& field);

} // namespace vantrel::firestore_rest
