#include "firestore.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <mutex>

#include "aggregation.h"
#include "api_error.h"
#include "firestore_writes.h"
#include "query_engine.h"
#include "values.h"

namespace emulator {

namespace {

// The orders of a list's orderBy ("a desc, `b c`"): commas and blanks
// inside a back-quoted segment belong to the field path.
std::vector<std::string> splitOutsideQuotes(const std::string& text, char separator)
{
    std::vector<std::string> out(1);
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '\\' && i + 1 < text.size()) {
            out.back() += c;
            out.back() += text[++i];
            continue;
        }
        if (c == '`') quoted = !quoted;
        if (c == separator && !quoted) {
            out.emplace_back();
            continue;
        }
        out.back() += c;
    }
    return out;
}

} // namespace

int64_t Firestore::nextTime()
{
    lastTime_ = std::max(nowMicros(), lastTime_ + 1);
    return lastTime_;
}

void Firestore::putDocument(const std::string& database, const DocKey& key, json fields)
{
    std::unique_lock lock(mutex_);
    const int64_t t = nextTime();
    writable(database).docs[key] = StoredDocument{std::move(fields), t, t};
}

Firestore::Database& Firestore::writable(const std::string& db)
{
    auto [it, added] = databases_.try_emplace(db);
    if (added) it->second.createTime = nextTime();
    return it->second;
}

void Firestore::addDatabase(const std::string& database, const std::string& type)
{
    std::unique_lock lock(mutex_);
    writable(database).type = type;
}

namespace {

constexpr std::string_view kDefaultDatabase = "(default)";

// "projects/P/databases/D" split into P and D.
std::pair<std::string, std::string> splitDatabaseName(const std::string& db)
{
    const size_t slash = db.find("/databases/");
    return {db.substr(9, slash - 9), db.substr(slash + 11)};
}

// A stable UUID4-shaped id for a database name.
std::string databaseUid(const std::string& db)
{
    const uint64_t a = std::hash<std::string>{}(db);
    const uint64_t b = std::hash<std::string>{}(db + "#uid");
    char out[37];
    std::snprintf(out, sizeof out, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
        static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xfff),
        static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3fff)), static_cast<unsigned long long>(b & 0xffffffffffffULL));
    return out;
}

} // namespace

json Firestore::databaseJson(const std::string& db, const Database* stored) const
{
    const std::string time = formatMicros(stored ? stored->createTime : startTime_);
    return json{{"name", db}, {"uid", databaseUid(db)}, {"createTime", time}, {"updateTime", time},
        {"locationId", "nam5"}, {"type", stored ? stored->type : std::string("FIRESTORE_NATIVE")},
        {"concurrencyMode", "PESSIMISTIC"}, {"versionRetentionPeriod", "3600s"}, {"earliestVersionTime", time},
        {"pointInTimeRecoveryEnablement", "POINT_IN_TIME_RECOVERY_DISABLED"},
        {"appEngineIntegrationMode", "DISABLED"}, {"deleteProtectionState", "DELETE_PROTECTION_DISABLED"},
        {"databaseEdition", "STANDARD"}, {"etag", databaseUid(db + time)}};
}

json Firestore::listDatabases(const std::string& project) const
{
    const std::string prefix = "projects/" + project + "/databases/";
    const std::string defaultName = prefix + std::string(kDefaultDatabase);
    std::shared_lock lock(mutex_);
    json list = json::array();
    auto stored = databases_.find(defaultName);
    list.push_back(databaseJson(defaultName, stored == databases_.end() ? nullptr : &stored->second));
    for (auto it = databases_.lower_bound(prefix); it != databases_.end() && it->first.rfind(prefix, 0) == 0; ++it)
        if (it->first != defaultName) list.push_back(databaseJson(it->first, &it->second));
    return json{{"databases", list}};
}

json Firestore::getDatabase(const std::string& project, const std::string& databaseId) const
{
    const std::string db = "projects/" + project + "/databases/" + databaseId;
    checkExists(db);
    std::shared_lock lock(mutex_);
    auto stored = databases_.find(db);
    return databaseJson(db, stored == databases_.end() ? nullptr : &stored->second);
}

void Firestore::checkExists(const std::string& db) const
{
    const auto [project, id] = splitDatabaseName(db);
    if (id == kDefaultDatabase) return;
    std::shared_lock lock(mutex_);
    if (!databases_.count(db))
        throw ApiError(404, "NOT_FOUND", "The database " + id + " does not exist for project " + project);
}

void Firestore::clearDatabase(const std::string& database)
{
    std::unique_lock lock(mutex_);
    databases_.erase(database);
}

size_t Firestore::documentCount(const std::string& database) const
{
    std::shared_lock lock(mutex_);
    auto it = databases_.find(database);
    return it == databases_.end() ? 0 : it->second.docs.size();
}

std::optional<json> Firestore::documentFields(const std::string& database, const DocKey& key) const
{
    std::shared_lock lock(mutex_);
    auto db = databases_.find(database);
    if (db == databases_.end()) return std::nullopt;
    auto doc = db->second.docs.find(key);
    if (doc == db->second.docs.end()) return std::nullopt;
    return doc->second.fields;
}

json Firestore::handle(const std::string& method, const std::string& db, const std::vector<std::string>& segments,
    const std::string& verb, const Params& params, const std::string& body, int& status)
{
    status = 200;
    const std::string what = "Resource name \"" + documentName(db, segments) + "\"";
    for (const auto& id : segments) validateId(id, what);
    if (segments.size() > kMaxDepthSegments) throw invalidArgument(what + " is nested more than 100 levels deep.");
    const bool isDocument = !segments.empty() && segments.size() % 2 == 0;
    const bool reads = verb.empty() ? method == "GET" : verb != "commit";
    if (reads) checkExists(db);
    if (!verb.empty()) {
        if (method != "POST")
            throw ApiError(404, "NOT_FOUND", "Method " + method + " is not served for :" + verb + ".");
        checkParams(params, {});
        const json request = parseBody(body);
        if (!segments.empty() && !isDocument)
            throw invalidArgument(
                what + " is not a document or the documents root; :" + verb + " needs a parent document.");
        if (verb == "runQuery") return runQuery(db, segments, request);
        if (verb == "runAggregationQuery") return runAggregationQuery(db, segments, request);
        if (verb == "listCollectionIds") return listCollectionIds(db, segments, request);
        if (segments.empty() && verb == "commit") return commit(db, request);
        if (segments.empty() && verb == "batchGet") return batchGet(db, request);
        throw ApiError(404, "NOT_FOUND", "The method :" + verb + " is not served by this emulator.");
    }
    if (segments.empty())
        throw ApiError(404, "NOT_FOUND", "No method is served at " + db + "/documents for " + method + ".");
    if (method == "GET") {
        if (isDocument) return get(db, segments, params);
        return list(db, DocKey(segments.begin(), segments.end() - 1), segments.back(), params);
    }
    if (method == "POST" && !isDocument)
        return create(db, DocKey(segments.begin(), segments.end() - 1), segments.back(), params, parseBody(body));
    if (method == "PATCH" && isDocument) return patch(db, segments, params, parseBody(body));
    if (method == "DELETE" && isDocument) return remove(db, segments, params);
    throw ApiError(404, "NOT_FOUND", "Method " + method + " is not served for " + what + ".");
}

json Firestore::get(const std::string& db, const DocKey& key, const Params& params)
{
    checkParams(params, {"mask.fieldPaths", "transaction", "readTime"});
    const auto mask = parseMask(paramValues(params, "mask.fieldPaths"));
    const bool masked = paramValue(params, "mask.fieldPaths").has_value();
    std::shared_lock lock(mutex_);
    auto d = databases_.find(db);
    if (d != databases_.end()) {
        auto it = d->second.docs.find(key);
        if (it != d->second.docs.end()) return documentJson(db, key, it->second, masked ? &mask : nullptr);
    }
    throw notFound("Document \"" + documentName(db, key) + "\" not found.");
}

json Firestore::list(const std::string& db, const DocKey& parent, const std::string& collectionId, const Params& params)
{
    checkParams(
        params, {"pageSize", "pageToken", "orderBy", "mask.fieldPaths", "showMissing", "transaction", "readTime"});
    const bool showMissing = boolParam(params, "showMissing", false);
    const auto orderText = paramValue(params, "orderBy");
    if (showMissing && orderText && !orderText->empty())
        throw invalidArgument("showMissing cannot be combined with orderBy.");
    int64_t pageSize = 0;
    if (auto p = paramValue(params, "pageSize"))
        pageSize = intParam("pageSize", *p, 0, std::numeric_limits<int32_t>::max());
    size_t offset = 0;
    if (auto token = paramValue(params, "pageToken"); token && !token->empty()) {
        const auto decoded = base64UrlDecode(*token);
        if (!decoded || decoded->rfind("o:", 0) != 0) throw invalidArgument("Invalid page token \"" + *token + "\".");
        offset = static_cast<size_t>(intParam("pageToken", decoded->substr(2), 0, std::numeric_limits<int32_t>::max()));
    }
    std::vector<Order> orders;
    if (orderText && !orderText->empty()) {
        for (std::string part : splitOutsideQuotes(*orderText, ',')) {
            while (!part.empty() && part.front() == ' ') part.erase(part.begin());
            while (!part.empty() && part.back() == ' ') part.pop_back();
            Order o;
            const std::vector<std::string> words = splitOutsideQuotes(part, ' ');
            const size_t space = words.size() > 1 ? words[0].size() : std::string::npos;
            std::string direction = space == std::string::npos ? "" : toLower(part.substr(space + 1));
            while (!direction.empty() && direction.front() == ' ') direction.erase(direction.begin());
            if (!direction.empty() && direction != "asc" && direction != "desc")
                throw invalidArgument("Invalid orderBy \"" + *orderText + "\": the direction must be asc or desc.");
            o.field = parseFieldPath(part.substr(0, space));
            o.descending = direction == "desc";
            orders.push_back(o);
        }
    }
    if (orders.empty() || !isNamePath(orders.back().field))
        orders.push_back(Order{{"__name__"}, orders.empty() ? false : orders.back().descending});
    const auto mask = parseMask(paramValues(params, "mask.fieldPaths"));
    const bool masked = paramValue(params, "mask.fieldPaths").has_value();

    std::shared_lock lock(mutex_);
    json documents = json::array();
    auto d = databases_.find(db);
    std::vector<json> entries;
    if (d != databases_.end()) {
        DocKey prefix = parent;
        prefix.push_back(collectionId);
        std::vector<Row> rows;
        std::vector<DocKey> missing;
        for (auto it = d->second.docs.lower_bound(prefix); it != d->second.docs.end() && hasPrefix(it->first, prefix);
             ++it) {
            if (it->first.size() == prefix.size() + 1) {
                Row row{&it->first, &it->second, {}};
                if (fillOrderValues(row, orders)) rows.push_back(std::move(row));
            } else if (showMissing) {
                DocKey owner(it->first.begin(), it->first.begin() + static_cast<long>(prefix.size() + 1));
                if (!d->second.docs.count(owner) && (missing.empty() || missing.back() != owner))
                    missing.push_back(owner);
            }
        }
        sortRows(rows, orders);
        if (showMissing) {
            // Merge the name-only entries in name order.
            size_t r = 0, m = 0;
            while (r < rows.size() || m < missing.size()) {
                if (m == missing.size() || (r < rows.size() && compareKeys(*rows[r].key, missing[m]) < 0)) {
                    entries.push_back(documentJson(db, *rows[r].key, *rows[r].doc, masked ? &mask : nullptr));
                    ++r;
                } else {
                    entries.push_back(json{{"name", documentName(db, missing[m])}});
                    ++m;
                }
            }
        } else {
            for (const auto& row : rows)
                entries.push_back(documentJson(db, *row.key, *row.doc, masked ? &mask : nullptr));
        }
    }
    const size_t end = pageSize > 0 ? std::min(entries.size(), offset + static_cast<size_t>(pageSize)) : entries.size();
    for (size_t i = offset; i < end; ++i) documents.push_back(std::move(entries[i]));
    json reply = json::object();
    if (!documents.empty()) reply["documents"] = std::move(documents);
    if (end < entries.size()) reply["nextPageToken"] = base64UrlEncode("o:" + std::to_string(end));
    return reply;
}

json Firestore::create(const std::string& db, const DocKey& parent, const std::string& collectionId,
    const Params& params, const json& body)
{
    checkParams(params, {"documentId", "mask.fieldPaths"});
    checkMembers(body, {"name", "fields", "createTime", "updateTime"}, "document");
    if (body.contains("name") && !(body["name"].is_string() && body["name"].get<std::string>().empty()))
        throw invalidArgument("A document to create must not carry a name; give its id as documentId.");
    std::string id = paramValue(params, "documentId").value_or("");
    const bool generated = id.empty();
    if (generated) id = randomAlnum(20);
    DocKey key = parent;
    key.push_back(collectionId);
    key.push_back(id);
    validateId(id, "Document id");
    json fields = body.contains("fields") && !body["fields"].is_null()
        ? normalizeFields(body["fields"], "document.fields")
        : json::object();
    const std::string name = documentName(db, key);
    if (name.size() > kMaxNameBytes)
        throw invalidArgument("Document name \"" + name.substr(0, 64) + "...\" is longer than 6 KiB.");
    if (const size_t size = documentSize(relativeName(key), fields); size > kMaxDocumentSize)
        throw invalidArgument("Document \"" + name + "\" cannot be written because its size (" + std::to_string(size)
            + " bytes) exceeds the maximum allowed size of 1,048,576 bytes.");
    const auto mask = parseMask(paramValues(params, "mask.fieldPaths"));
    const bool masked = paramValue(params, "mask.fieldPaths").has_value();
    std::unique_lock lock(mutex_);
    auto& docs = writable(db).docs;
    if (docs.count(key)) throw alreadyExists("Document already exists: " + name);
    const int64_t t = nextTime();
    auto& stored = docs[key] = StoredDocument{std::move(fields), t, t};
    return documentJson(db, key, stored, masked ? &mask : nullptr);
}

json Firestore::patch(const std::string& db, const DocKey& key, const Params& params, const json& body)
{
    checkParams(
        params, {"updateMask.fieldPaths", "mask.fieldPaths", "currentDocument.exists", "currentDocument.updateTime"});
    checkMembers(body, {"name", "fields", "createTime", "updateTime"}, "document");
    const std::string name = documentName(db, key);
    if (body.contains("name") && body["name"] != name && body["name"] != "")
        throw invalidArgument("The document name in the body (" + preview(body["name"])
            + ") differs from the one in the URL (" + name + ").");
    json write = json::object();
    json doc = body;
    doc["name"] = name;
    write["update"] = doc;
    if (paramValue(params, "updateMask.fieldPaths")) {
        json paths = json::array();
        for (const auto& p : paramValues(params, "updateMask.fieldPaths")) paths.push_back(p);
        write["updateMask"] = json{{"fieldPaths", paths}};
    }
    const Precondition p = preconditionFromParams(params);
    json pre = json::object();
    if (p.exists) pre["exists"] = *p.exists;
    if (p.updateTime) pre["updateTime"] = formatMicros(*p.updateTime);
    if (!pre.empty()) write["currentDocument"] = pre;
    commit(db, json{{"writes", json::array({write})}});
    const auto mask = parseMask(paramValues(params, "mask.fieldPaths"));
    const bool masked = paramValue(params, "mask.fieldPaths").has_value();
    std::shared_lock lock(mutex_);
    const auto& docs = databases_.at(db).docs; // the commit above made it
    auto it = docs.find(key);
    if (it == docs.end()) throw notFound("Document \"" + name + "\" not found.");
    return documentJson(db, key, it->second, masked ? &mask : nullptr);
}

json Firestore::remove(const std::string& db, const DocKey& key, const Params& params)
{
    checkParams(params, {"currentDocument.exists", "currentDocument.updateTime"});
    json write = json{{"delete", documentName(db, key)}};
    const Precondition p = preconditionFromParams(params);
    if (p.exists) write["currentDocument"] = json{{"exists", *p.exists}};
    if (p.updateTime) write["currentDocument"] = json{{"updateTime", formatMicros(*p.updateTime)}};
    commit(db, json{{"writes", json::array({write})}});
    return json::object();
}

json Firestore::listCollectionIds(const std::string& db, const DocKey& parent, const json& body)
{
    checkMembers(body, {"pageSize", "pageToken", "readTime"}, "request");
    int64_t pageSize = 0;
    if (body.contains("pageSize")) pageSize = nonNegativeInt(body["pageSize"], "page_size");
    size_t offset = 0;
    if (body.contains("pageToken")) {
        if (!body["pageToken"].is_string())
            throw invalidArgument("Invalid value at 'page_token' (TYPE_STRING), " + preview(body["pageToken"]));
        const std::string token = body["pageToken"].get<std::string>();
        if (!token.empty()) {
            const auto decoded = base64UrlDecode(token);
            if (!decoded || decoded->rfind("o:", 0) != 0)
                throw invalidArgument("Invalid page token \"" + token + "\".");
            offset = static_cast<size_t>(
                intParam("pageToken", decoded->substr(2), 0, std::numeric_limits<int32_t>::max()));
        }
    }
    std::vector<std::string> ids;
    {
        std::shared_lock lock(mutex_);
        auto d = databases_.find(db);
        if (d != databases_.end()) {
            for (auto it = d->second.docs.lower_bound(parent);
                 it != d->second.docs.end() && hasPrefix(it->first, parent); ++it) {
                if (it->first.size() > parent.size() && (ids.empty() || ids.back() != it->first[parent.size()]))
                    ids.push_back(it->first[parent.size()]);
            }
        }
    }
    // Keys are in segment order, so equal ids are adjacent and already sorted.
    json reply = json::object();
    const size_t end = pageSize > 0 ? std::min(ids.size(), offset + static_cast<size_t>(pageSize)) : ids.size();
    json out = json::array();
    for (size_t i = offset; i < end; ++i) out.push_back(ids[i]);
    if (!out.empty()) reply["collectionIds"] = out;
    if (end < ids.size()) reply["nextPageToken"] = base64UrlEncode("o:" + std::to_string(end));
    return reply;
}

json Firestore::batchGet(const std::string& db, const json& body)
{
    checkMembers(body, {"documents", "mask", "transaction", "newTransaction", "readTime"}, "request");
    if (!body.contains("documents") || !body["documents"].is_array())
        throw invalidArgument("Invalid value at 'documents': expected a list of document names.");
    std::vector<FieldPath> mask;
    const bool masked = body.contains("mask");
    if (masked) {
        checkMembers(body["mask"], {"fieldPaths"}, "mask");
        for (const auto& p : body["mask"].value("fieldPaths", json::array()))
            mask.push_back(parseFieldPath(p.get<std::string>()));
    }
    // A name asked for twice is answered once.
    std::vector<std::pair<std::string, DocKey>> keys;
    for (const auto& n : body["documents"]) {
        if (!n.is_string()) throw invalidArgument("Invalid value at 'documents': expected document names.");
        DocKey key = keyFromName(db, n.get<std::string>(), "documents");
        const bool seen = std::any_of(keys.begin(), keys.end(), [&](const auto& k) { return k.second == key; });
        if (!seen) keys.emplace_back(n.get<std::string>(), std::move(key));
    }
    std::shared_lock lock(mutex_);
    const std::string readTime = formatMicros(std::max(nowMicros(), lastTime_));
    json reply = json::array();
    auto d = databases_.find(db);
    for (const auto& [name, key] : keys) {
        const StoredDocument* doc = nullptr;
        if (d != databases_.end()) {
            auto it = d->second.docs.find(key);
            if (it != d->second.docs.end()) doc = &it->second;
        }
        if (doc)
            reply.push_back(
                json{{"found", documentJson(db, key, *doc, masked ? &mask : nullptr)}, {"readTime", readTime}});
        else
            reply.push_back(json{{"missing", name}, {"readTime", readTime}});
    }
    return reply;
}

json Firestore::commit(const std::string& db, const json& body)
{
    // Every write is checked before the lock is taken.
    std::vector<Write> writes = parseWrites(db, body);
    std::unique_lock lock(mutex_);
    auto& docs = writable(db).docs;
    const int64_t commitTime = nextTime();
    json results = applyWrites(docs, std::move(writes), commitTime);
    json reply = json::object();
    if (!results.empty()) reply["writeResults"] = results;
    reply["commitTime"] = formatMicros(commitTime);
    return reply;
}

json Firestore::runQuery(const std::string& db, const DocKey& parent, const json& body)
{
    const StructuredQuery query = parseStructuredQuery(db, parent, body);
    std::shared_lock lock(mutex_);
    const std::string readTime = formatMicros(std::max(nowMicros(), lastTime_));
    auto d = databases_.find(db);
    return executeQuery(db, parent, query, d == databases_.end() ? nullptr : &d->second.docs, readTime);
}

json Firestore::runAggregationQuery(const std::string& db, const DocKey& parent, const json& body)
{
    const AggregationQuery query = parseAggregationQuery(db, parent, body);
    std::shared_lock lock(mutex_);
    const std::string readTime = formatMicros(std::max(nowMicros(), lastTime_));
    auto d = databases_.find(db);
    return executeAggregation(db, parent, query, d == databases_.end() ? nullptr : &d->second.docs, readTime);
}

} // namespace emulator
