#pragma once
// In-memory Cloud Firestore v1: documents of every project and database,
// the document methods, commit and runQuery.
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "util.h"

namespace emulator {

using Params = std::vector<std::pair<std::string, std::string>>;

struct StoredDocument {
    json fields = json::object(); // normalised values
    int64_t createTime = 0; // microseconds since the epoch
    int64_t updateTime = 0;
};

// Document ids below the documents root: c, d, c2, d2, ... (even length).
using DocKey = std::vector<std::string>;

class Firestore {
public:
    // One call of the REST interface. `database` is "projects/P/databases/D",
    // `segments` the decoded ids below ".../documents", `verb` the custom
    // method after ':' (empty for the standard methods). Gives the reply body
    // and fills `status`; throws ApiError for refusals.
    json handle(const std::string& method, const std::string& database, const std::vector<std::string>& segments,
        const std::string& verb, const Params& params, const std::string& body, int& status);

    // Seeding and the emulator-only reset.
    void putDocument(const std::string& database, const DocKey& key, json fields);
    void clearDatabase(const std::string& database);
    size_t documentCount(const std::string& database) const;

private:
    struct Database {
        std::map<DocKey, StoredDocument> docs;
    };

    json get(const std::string& db, const DocKey& key, const Params& params);
    json list(const std::string& db, const DocKey& parent, const std::string& collectionId, const Params& params);
    json create(const std::string& db, const DocKey& parent, const std::string& collectionId, const Params& params,
        const json& body);
    json patch(const std::string& db, const DocKey& key, const Params& params, const json& body);
    json remove(const std::string& db, const DocKey& key, const Params& params);
    json listCollectionIds(const std::string& db, const DocKey& parent, const json& body);
    json commit(const std::string& db, const json& body);
    json batchGet(const std::string& db, const json& body);
    json runQuery(const std::string& db, const DocKey& parent, const json& body);

    int64_t nextTime(); // strictly increasing server clock; call under the write lock

    mutable std::shared_mutex mutex_;
    std::map<std::string, Database> databases_;
    int64_t lastTime_ = 0;
};

// Full document name of `key` in `database`.
std::string documentName(const std::string& database, const DocKey& key);
// The JSON form of a stored document, optionally restricted to a field mask.
json documentJson(const std::string& database, const DocKey& key, const StoredDocument& doc,
    const std::vector<std::vector<std::string>>* mask = nullptr);
// Checks one collection or document id of a path (throws ApiError 400).
void validateId(const std::string& id, const std::string& what);

} // namespace emulator
