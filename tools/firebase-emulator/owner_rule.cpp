#include "owner_rule.h"

#include <algorithm>

#include "api_error.h"

namespace emulator {

namespace {

[[noreturn]] void denied()
{
    throw ApiError(403, "PERMISSION_DENIED", "Missing or insufficient permissions.");
}

bool holdsUid(const json& fields, const std::string& field, const std::string& uid)
{
    if (!fields.is_object() || !fields.contains(field)) return false;
    const json& value = fields[field];
    return value.is_object() && value.contains("stringValue") && value["stringValue"] == uid;
}

// An update of `key` with `fields`, changing only `mask` when one is given.
void checkWrite(const std::string& ownerField, const std::string& uid, const DocKey& key, const json& fields,
    const std::optional<std::vector<std::string>>& mask, const FieldsLookup& lookup)
{
    const auto existing = lookup(key);
    if (existing && !holdsUid(*existing, ownerField, uid)) denied();
    const bool ownerChanges = !mask || std::find(mask->begin(), mask->end(), ownerField) != mask->end();
    if (!ownerChanges) {
        if (!existing) denied(); // a new document must name its owner
        return;
    }
    if (!fields.is_object() || !fields.contains(ownerField)) denied();
    const json& value = fields[ownerField];
    if (!value.is_object() || !value.contains("stringValue")) denied();
    // The current owner may give the document away; anyone else creates only their own.
    if (!existing && value["stringValue"] != uid) denied();
}

// True when `filter` (or an AND of filters around it) requires owner == uid.
bool requiresOwner(const json& filter, const std::string& ownerField, const std::string& uid)
{
    if (!filter.is_object()) return false;
    if (filter.contains("fieldFilter")) {
        const json& f = filter["fieldFilter"];
        return f.is_object() && f.value("op", std::string()) == "EQUAL" && f.contains("field") && f["field"].is_object()
            && f["field"].value("fieldPath", std::string()) == ownerField && f.contains("value")
            && f["value"].is_object() && f["value"].contains("stringValue") && f["value"]["stringValue"] == uid;
    }
    if (filter.contains("compositeFilter")) {
        const json& c = filter["compositeFilter"];
        if (!c.is_object() || c.value("op", std::string()) != "AND" || !c.contains("filters")
            || !c["filters"].is_array())
            return false;
        for (const json& inner : c["filters"])
            if (requiresOwner(inner, ownerField, uid)) return true;
    }
    return false;
}

} // namespace

void checkOwnerRule(const std::string& ownerField, const std::string& uid, const std::string& method,
    const std::string& database, const std::vector<std::string>& segments, const std::string& verb,
    const Params& params, const std::string& body, const FieldsLookup& lookup)
{
    json request = json::object();
    if (!body.empty()) {
        request = json::parse(body, nullptr, false);
        if (request.is_discarded() || !request.is_object()) return;
    }
    const bool isDocument = !segments.empty() && segments.size() % 2 == 0;
    if (verb == "runQuery") {
        if (!request.contains("structuredQuery") || !request["structuredQuery"].is_object()) return;
        const json& query = request["structuredQuery"];
        if (!query.contains("where") || !requiresOwner(query["where"], ownerField, uid)) denied();
        return;
    }
    if (verb == "batchGet") {
        if (!request.contains("documents") || !request["documents"].is_array()) return;
        for (const json& name : request["documents"]) {
            if (!name.is_string()) return;
            const auto fields = lookup(keyFromName(database, name.get<std::string>(), "documents"));
            if (!fields || !holdsUid(*fields, ownerField, uid)) denied();
        }
        return;
    }
    if (verb == "commit") {
        if (!request.contains("writes") || !request["writes"].is_array()) return;
        for (const json& write : request["writes"]) {
            if (!write.is_object()) return;
            if (write.contains("transform") || write.contains("updateTransforms")) denied();
            if (write.contains("delete") && write["delete"].is_string()) {
                const auto fields = lookup(keyFromName(database, write["delete"].get<std::string>(), "delete"));
                if (!fields || !holdsUid(*fields, ownerField, uid)) denied();
            } else if (write.contains("update") && write["update"].is_object()) {
                const json& doc = write["update"];
                if (!doc.contains("name") || !doc["name"].is_string()) return;
                std::optional<std::vector<std::string>> mask;
                if (write.contains("updateMask") && write["updateMask"].is_object()) {
                    mask.emplace();
                    for (const json& path : write["updateMask"].value("fieldPaths", json::array()))
                        if (path.is_string()) mask->push_back(path.get<std::string>());
                }
                checkWrite(ownerField, uid, keyFromName(database, doc["name"].get<std::string>(), "update"),
                    doc.value("fields", json::object()), mask, lookup);
            }
        }
        return;
    }
    if (!verb.empty()) denied();
    if (method == "GET") {
        if (!isDocument) denied(); // a listing cannot be limited to the owner's documents
        const auto fields = lookup(DocKey(segments.begin(), segments.end()));
        if (!fields || !holdsUid(*fields, ownerField, uid)) denied();
        return;
    }
    if (method == "POST" && !isDocument) {
        const json fields = request.value("fields", json::object());
        if (!holdsUid(fields, ownerField, uid)) denied();
        return;
    }
    if (method == "PATCH" && isDocument) {
        std::optional<std::vector<std::string>> mask;
        if (paramValue(params, "updateMask.fieldPaths")) mask = paramValues(params, "updateMask.fieldPaths");
        checkWrite(ownerField, uid, DocKey(segments.begin(), segments.end()), request.value("fields", json::object()),
            mask, lookup);
        return;
    }
    if (method == "DELETE" && isDocument) {
        const auto fields = lookup(DocKey(segments.begin(), segments.end()));
        if (!fields || !holdsUid(*fields, ownerField, uid)) denied();
    }
}

} // namespace emulator
