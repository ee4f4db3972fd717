#pragma once
// Stored documents: their keys, full names, limits and JSON form.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "util.h"
#include "values.h"

namespace emulator {

constexpr size_t kMaxDocumentSize = 1048576;
constexpr size_t kMaxNameBytes = 6144;
constexpr size_t kMaxDepthSegments = 200; // 100 levels of collection/document pairs

struct StoredDocument {
    json fields = json::object(); // normalised values
    int64_t createTime = 0; // microseconds since the epoch
    int64_t updateTime = 0;
};

// Document ids below the documents root: c, d, c2, d2, ... (even length).
using DocKey = std::vector<std::string>;

// The documents of one database, in key order.
using DocumentMap = std::map<DocKey, StoredDocument>;

// The key's path below the documents root: c/d/...
std::string relativeName(const DocKey& key);
bool hasPrefix(const DocKey& key, const DocKey& prefix);
// Segment by segment; -1, 0 or 1.
int compareKeys(const DocKey& a, const DocKey& b);

// Full document name of `key` in `database`.
std::string documentName(const std::string& database, const DocKey& key);
// Parses a full document name of `database` into its key.
DocKey keyFromName(const std::string& database, const std::string& name, const std::string& where);
// Checks one collection or document id of a path (throws ApiError 400).
void validateId(const std::string& id, const std::string& what);

// Field paths of a mask parameter.
std::vector<FieldPath> parseMask(const std::vector<std::string>& paths);
// The JSON form of a stored document, optionally restricted to a field mask.
json documentJson(const std::string& database, const DocKey& key, const StoredDocument& doc,
    const std::vector<FieldPath>* mask = nullptr);

} // namespace emulator
