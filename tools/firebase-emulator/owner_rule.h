#pragma once
// The owner rule for end users (option --owner-field): an end-user ID token
// may read and write only documents whose owner field holds its own uid. It
// creates documents only with its own uid, and only the current owner may
// change the owner field. A query must filter on owner == uid; listings,
// collection ids and transforms are refused. Refusals are 403
// PERMISSION_DENIED "Missing or insufficient permissions.", as the service
// answers when security rules deny a request.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "firestore_documents.h"
#include "firestore_params.h"
#include "util.h"

namespace emulator {

// The stored fields of a document of the request's database; none when missing.
using FieldsLookup = std::function<std::optional<json>(const DocKey&)>;

// Throws ApiError 403 when the request breaks the rule. `segments` and `verb`
// are those of Firestore::handle; malformed requests are let through for the
// handler to refuse.
void checkOwnerRule(const std::string& ownerField, const std::string& uid, const std::string& method,
    const std::string& database, const std::vector<std::string>& segments, const std::string& verb,
    const Params& params, const std::string& body, const FieldsLookup& lookup);

} // namespace emulator
