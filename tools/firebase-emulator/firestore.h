#pragma once
// In-memory Cloud Firestore v1: the documents of every project and database
// and the REST methods over them. Requests are checked and parsed before the
// store is locked; the query engine and the commit writes live beside this.
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "firestore_documents.h"
#include "firestore_params.h"
#include "util.h"

namespace emulator {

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
    // The stored fields of one document (normalised values); none when missing.
    std::optional<json> documentFields(const std::string& database, const DocKey& key) const;

    // The databases of a project: "(default)" always, and every database a
    // document was written into, in the shape of projects.databases.list.
    json listDatabases(const std::string& project) const;
    // One database's resource; throws NOT_FOUND when it does not exist.
    json getDatabase(const std::string& project, const std::string& databaseId) const;
    // An empty database of the given type (FIRESTORE_NATIVE or DATASTORE_MODE), for seeding.
    void addDatabase(const std::string& database, const std::string& type);

private:
    struct Database {
        DocumentMap docs;
        int64_t createTime = 0;
        std::string type = "FIRESTORE_NATIVE";
    };

    // The database a write goes into, made on its first write.
    Database& writable(const std::string& db); // call under the write lock
    // Refuses a read of a named database nothing was written into.
    void checkExists(const std::string& db) const;
    json databaseJson(const std::string& db, const Database* stored) const;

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
    json runAggregationQuery(const std::string& db, const DocKey& parent, const json& body);

    int64_t nextTime(); // strictly increasing server clock; call under the write lock

    mutable std::shared_mutex mutex_;
    std::map<std::string, Database> databases_;
    int64_t lastTime_ = 0;
    const int64_t startTime_ = nowMicros(); // when "(default)" came to be
};

} // namespace emulator
