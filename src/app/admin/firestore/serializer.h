#pragma once
// Turns document values into the typed value JSON of the Firestore REST
// interface, and checks document data before it is written.
#include <optional>

#include <nlohmann/json.hpp>

#include "admin/firestore/value.h"

namespace vantrel {

class Serializer {
public:
    // One value object ({"stringValue": ...}); an argument error named
    // "value" for kinds that cannot be sent.
    nlohmann::ordered_json encodeValue(const DocumentValue& value) const;
    // The "fields" object of a map value: every entry encoded, in order.
    nlohmann::ordered_json encodeFields(const DocumentData& map) const;
};

// Checks a document's data; argument errors name "Firestore document" or
// "field name" (a key the service would refuse).
void validateDocumentData(const DocumentData& data);
// Checks one value found at `path` (none for the document itself).
void validateUserInput(const DocumentValue& value, const std::optional<FieldPath>& path);

} // namespace vantrel
