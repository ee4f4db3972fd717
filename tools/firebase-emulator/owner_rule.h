#pragma once
// The security rules of the project's firestore.rules, for end users (option
// --owner-field, the field that names a record's owner):
// - firebase_creds/{record}: read, change and delete only one's own records,
//   create them only with one's own uid; a change keeps the owner, or (moving
//   a guest's projects into an account) changes the owner and the sealed
//   secret "bytes" and nothing else.
// - account_keys/{uid}: one document named by its owner's uid; read by its
//   owner, created and changed only by that uid with the owner field equal to
//   the document id; never deleted.
// - Everything else is refused, as are listings, collection ids, transforms
//   and queries that do not filter on owner == uid.
// Refusals are 403 PERMISSION_DENIED "Missing or insufficient permissions.",
// as the service answers when security rules deny a request.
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

// Throws ApiError 403 when the request breaks the rules. `segments` and `verb`
// are those of Firestore::handle; malformed requests are let through for the
// handler to refuse.
void checkOwnerRule(const std::string& ownerField, const std::string& uid, const std::string& method,
    const std::string& database, const std::vector<std::string>& segments, const std::string& verb,
    const Params& params, const std::string& body, const FieldsLookup& lookup);

} // namespace emulator
