#include "owner_rule.h"

#include <algorithm>
#include <string_view>

#include "api_error.h"
#include "values.h"

namespace emulator {

namespace {

// What the rules file says of one top-level collection.
struct CollectionRules {
    std::string_view name;
    bool namedByOwner; // the document id is its owner's uid
    bool deletable;
    // The fields that may change along with the owner; none: the owner never changes.
    std::vector<std::string_view> movesWithOwner;
};

const CollectionRules kCollections[] = {
    {"firebase_creds", false, true, {"bytes"}},
    {"account_keys", true, false, {}},
};

[[noreturn]] void denied()
{
    throw ApiError(403, "PERMISSION_DENIED", "Missing or insufficient permissions.");
}

const CollectionRules* rulesOfCollection(const std::string& collection)
{
    for (const CollectionRules& rules : kCollections)
        if (rules.name == collection) return &rules;
    return nullptr;
}

// The rules of the document `key`; refused below any collection they name.
const CollectionRules& rulesOf(const DocKey& key)
{
    const CollectionRules* rules = key.size() == 2 ? rulesOfCollection(key[0]) : nullptr;
    if (!rules) denied();
    return *rules;
}

std::optional<std::string> ownerOf(const json& fields, const std::string& field)
{
    if (!fields.is_object() || !fields.contains(field)) return std::nullopt;
    const json& value = fields[field];
    if (!value.is_object() || !value.contains("stringValue") || !value["stringValue"].is_string())
        return std::nullopt;
    return value["stringValue"].get<std::string>();
}

void checkRead(const std::string& ownerField, const std::string& uid, const DocKey& key, const FieldsLookup& lookup)
{
    rulesOf(key);
    const auto fields = lookup(key);
    if (!fields || ownerOf(*fields, ownerField) != uid) denied();
}

void checkDelete(const std::string& ownerField, const std::string& uid, const DocKey& key, const FieldsLookup& lookup)
{
    if (!rulesOf(key).deletable) denied();
    checkRead(ownerField, uid, key, lookup);
}

// The document as a write of `fields` (changing only `mask` when one is given) leaves it.
json afterWrite(const std::optional<json>& existing, const json& fields, const std::optional<std::vector<std::string>>& mask)
{
    const json given = fields.is_object() ? fields : json::object();
    if (!mask) return given;
    json after = existing.value_or(json::object());
    for (const std::string& text : *mask) {
        const FieldPath path = parseFieldPath(text);
        if (const json* value = findField(given, path))
            setField(after, path, *value);
        else
            removeField(after, path);
    }
    return after;
}

// A write of `fields` to `key`; `creating` when the request only creates.
void checkWrite(const std::string& ownerField, const std::string& uid, const DocKey& key, const json& fields,
    const std::optional<std::vector<std::string>>& mask, bool creating, const FieldsLookup& lookup)
{
    const CollectionRules& rules = rulesOf(key);
    const auto existing = creating ? std::nullopt : lookup(key);
    const json after = afterWrite(existing, fields, mask);
    const auto newOwner = ownerOf(after, ownerField);
    if (!newOwner) denied();
    if (rules.namedByOwner && (key[1] != uid || *newOwner != uid)) denied();
    if (!existing) {
        if (*newOwner != uid) denied();
        return;
    }
    const auto oldOwner = ownerOf(*existing, ownerField);
    if (oldOwner != uid) denied();
    if (*newOwner == *oldOwner) return;
    // The owner changes: nothing else may but what moves with it.
    auto mayChange = [&](const std::string& name) {
        return name == ownerField
            || std::find(rules.movesWithOwner.begin(), rules.movesWithOwner.end(), name)
            != rules.movesWithOwner.end();
    };
    for (const auto& [name, value] : after.items())
        if (!mayChange(name) && (!existing->contains(name) || (*existing)[name] != value)) denied();
    for (const auto& [name, value] : existing->items())
        if (!mayChange(name) && !after.contains(name)) denied();
}

std::optional<std::vector<std::string>> maskOf(const json& write)
{
    if (!write.contains("updateMask") || !write["updateMask"].is_object()) return std::nullopt;
    std::vector<std::string> mask;
    for (const json& path : write["updateMask"].value("fieldPaths", json::array()))
        if (path.is_string()) mask.push_back(path.get<std::string>());
    return mask;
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

// A query reads one top-level collection the rules name, limited to the caller's documents.
void checkQuery(const std::string& ownerField, const std::string& uid, const std::vector<std::string>& segments,
    const json& query)
{
    if (!segments.empty() || !query.contains("from") || !query["from"].is_array() || query["from"].size() != 1)
        denied();
    const json& from = query["from"][0];
    if (!from.is_object() || !from.contains("collectionId") || !from["collectionId"].is_string()
        || from.value("allDescendants", false) != false
        || !rulesOfCollection(from["collectionId"].get<std::string>()))
        denied();
    if (!query.contains("where") || !requiresOwner(query["where"], ownerField, uid)) denied();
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
    const DocKey key(segments.begin(), segments.end());
    if (verb == "runQuery") {
        if (!request.contains("structuredQuery") || !request["structuredQuery"].is_object()) return;
        checkQuery(ownerField, uid, segments, request["structuredQuery"]);
        return;
    }
    if (verb == "batchGet") {
        if (!request.contains("documents") || !request["documents"].is_array()) return;
        for (const json& name : request["documents"]) {
            if (!name.is_string()) return;
            checkRead(ownerField, uid, keyFromName(database, name.get<std::string>(), "documents"), lookup);
        }
        return;
    }
    if (verb == "commit") {
        if (!request.contains("writes") || !request["writes"].is_array()) return;
        for (const json& write : request["writes"]) {
            if (!write.is_object()) return;
            if (write.contains("transform") || write.contains("updateTransforms")) denied();
            if (write.contains("delete") && write["delete"].is_string()) {
                checkDelete(ownerField, uid, keyFromName(database, write["delete"].get<std::string>(), "delete"), lookup);
            } else if (write.contains("update") && write["update"].is_object()) {
                const json& doc = write["update"];
                if (!doc.contains("name") || !doc["name"].is_string()) return;
                checkWrite(ownerField, uid, keyFromName(database, doc["name"].get<std::string>(), "update"),
                    doc.value("fields", json::object()), maskOf(write), false, lookup);
            }
        }
        return;
    }
    if (!verb.empty()) denied();
    if (method == "GET") {
        if (!isDocument) denied(); // a listing cannot be limited to the owner's documents
        checkRead(ownerField, uid, key, lookup);
        return;
    }
    if (method == "POST" && !isDocument) {
        // A new document with the id asked for, or one the service makes up.
        DocKey created = key;
        created.push_back(paramValue(params, "documentId").value_or(std::string()));
        checkWrite(ownerField, uid, created, request.value("fields", json::object()), std::nullopt, true, lookup);
        return;
    }
    if (method == "PATCH" && isDocument) {
        std::optional<std::vector<std::string>> mask;
        if (paramValue(params, "updateMask.fieldPaths")) mask = paramValues(params, "updateMask.fieldPaths");
        checkWrite(ownerField, uid, key, request.value("fields", json::object()), mask, false, lookup);
        return;
    }
    if (method == "DELETE" && isDocument) checkDelete(ownerField, uid, key, lookup);
}

} // namespace emulator
